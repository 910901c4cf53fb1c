// ALSA's own error messages ("ALSA lib pcm.c:... Unknown PCM ...", a dozen of them on a machine
// without a sound card) go to the vidorra.sound category at debug level instead of standard
// error: off unless asked for (QT_LOGGING_RULES="vidorra.sound.debug=true"). The program reports
// every failure that matters to the user itself. Installed when the platform library loads,
// before any ALSA call.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "platform/logging/logging.h"

namespace {

void ToSoundCategory(const char* file, int line, const char* function, int error,
                     const char* format, ...) {
    if (!lcSound().isDebugEnabled()) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qCDebug(lcSound, "ALSA %s:%d (%s): %s%s%s", file ? file : "?", line, function ? function : "?",
            text, error ? ": " : "", error ? snd_strerror(error) : "");
}

[[maybe_unused]] const bool kInstalled = [] {
    snd_lib_error_set_handler(&ToSoundCategory);
    return true;
}();

}  // namespace
