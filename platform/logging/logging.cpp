/*
 * Defines the three logging categories; each shows warnings and above by default.
 */
#include "platform/logging/logging.h"

Q_LOGGING_CATEGORY(lcCapture, "vidorra.capture", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSound, "vidorra.sound", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindow, "vidorra.window", QtWarningMsg)
