// The sound choices the capture service keeps per user, in the platform's per-user store (the
// registry's HKEY_CURRENT_USER\Software\Vidorra\Sound), as the system's format chooser and sound
// settings kept theirs: the sound format last chosen in the format chooser ("Format", the 18-byte
// format record) and whether the card's sound is monitored during a recording
// ("MonitorWhileRecording", 0 or 1; default 1, as the card's sound kept reaching the speakers).
#pragma once

#include <optional>

#include "platform/win32/types.h"

namespace avicap {

// The stored format, when there is one and it can be recorded.
std::optional<WAVEFORMATEX> StoredSoundFormat();
void StoreSoundFormat(const WAVEFORMATEX& format);

bool MonitorWhileRecording();
void SetMonitorWhileRecording(bool on);

}  // namespace avicap
