// The program's own sound on the sound server, as a mixer with two lines:
//   - Output (the speakers destination): every stream the program plays (the monitoring stream,
//     the player's sound, the program's sounds), found on the server by the program's process id;
//   - Monitor (the line-input source): the monitoring stream that plays the capture's sound
//     input while the live picture runs (avicap/soundmonitor.h), heard at Monitor x Output.
// Volumes are two channel values 0..65535 (65535 = the stream's full level, 100 %) and a mute
// flag per line. Setting a line acts only on those streams: never on a device, never on another
// program's stream. The levels are the program's own state, kept while no stream exists and
// given to each stream as it starts. Changes made outside (pavucontrol, pactl) to the monitoring
// stream come back into the line the program drives (the one it set last: the line input, or the
// speakers line on Bt878-family cards) and are reported to the observers.
//
// Thread safety: every function may be called from any thread except the sound server's loop
// thread; the state is guarded by one mutex. Observers run on the loop's thread or on the thread
// that set the value, without the mutex held.
#pragma once

#include <pulse/pulseaudio.h>

#include <array>
#include <cstdint>
#include <functional>

#include "platform/win32/types.h"

namespace ownsound {

enum class Line { Output = 0, Monitor = 1 };

struct Level {
    std::array<DWORD, 2> volume{0xFFFF, 0xFFFF};  // left, right
    bool muted = false;
};

Level Get(Line line);
// Sets a line and applies it to its streams on the server (when one runs). Values above 65535
// are clamped.
void SetVolume(Line line, DWORD left, DWORD right);
void SetMute(Line line, bool muted);

// What the monitoring stream is to be played at: Monitor x Output, for a stream of that
// channel map.
pa_cvolume MonitorVolume(const pa_channel_map& map);
bool MonitorMuted();
// The stream property that marks the monitoring stream, so that it is never taken for one of the
// program's other streams.
inline constexpr const char* kMonitoringProperty = "vidorra.monitoring";

// The monitoring stream's sink input on the server (PA_INVALID_INDEX when none runs); set by the
// monitor once its stream plays, so that changes to it come back into the Monitor line.
// Call it from a thread other than the loop's.
void SetMonitorStream(std::uint32_t sinkInput, const pa_channel_map& map);
std::uint32_t MonitorStream();

// Called after a line's volume (`volume` true) or mute changed, by the program or outside. Once
// RemoveObserver returns, the observer is not running and will not be called again.
using Observer = std::function<void(Line line, bool volume)>;
int AddObserver(Observer observer);
void RemoveObserver(int id);

// Channel values <-> server volumes (PA_VOLUME_NORM = 65535).
pa_volume_t ToServer(DWORD level);
DWORD FromServer(pa_volume_t volume);
// The left and right levels of a server volume (a mono or centre channel counts for both sides;
// several channels on one side give the largest).
std::array<DWORD, 2> LevelsOf(const pa_cvolume& volume, const pa_channel_map& map);
// A server volume for a channel map from left and right levels.
pa_cvolume VolumeFor(const pa_channel_map& map, std::array<DWORD, 2> levels);

}  // namespace ownsound
