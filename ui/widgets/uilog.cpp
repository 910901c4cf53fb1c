/*
 * Defines the logging category its header declares, named vidorra.ui.
 */
#include "ui/widgets/uilog.h"

Q_LOGGING_CATEGORY(vidorraUi, "vidorra.ui")
