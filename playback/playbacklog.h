// The playback's logging category: failures the player passes over (a sound sample that cannot
// be read) are still reported on standard error.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
