// The user interface's logging category: failures that the program shows no message for are
// still reported on standard error.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(vidorraUi)
