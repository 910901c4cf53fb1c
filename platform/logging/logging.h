// The logging categories of the platform services. Failures that the program's design lets
// pass silently (a sound write that failed, a frame rate the device did not take, a file that
// could not be cut back) are reported here on standard error, so a user can tell what went
// wrong. Warnings are on by default, debug messages off; QT_LOGGING_RULES changes that, e.g.
// QT_LOGGING_RULES="vidorra.capture.debug=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCapture)  // vidorra.capture: capture devices, recordings, files
Q_DECLARE_LOGGING_CATEGORY(lcSound)    // vidorra.sound: sound input and output
Q_DECLARE_LOGGING_CATEGORY(lcWindow)   // vidorra.window: window messages
