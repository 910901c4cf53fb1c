// The program's own sound lines on the sound server (see ownsound.h).
#include "platform/mixer/ownsound.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging/logging.h"
#include "platform/mixer/mixer.h"
#include "platform/mixer/pulseserver.h"

namespace ownsound {

namespace {

// Everything below is guarded by `mutex`.
struct State {
    std::mutex mutex;
    std::array<Level, 2> lines{};
    std::uint32_t monitor = PA_INVALID_INDEX;
    pa_channel_map monitorMap{};
    // Counts the program's own changes, so that a server answer that predates one of them is
    // not taken for a change made outside. Moved on only with the loop's lock held as well, in
    // one step with sending the change to the server (ChangeOwn).
    std::uint64_t ownChanges = 0;
    // The line the program set last: the one a change made outside is given to.
    Line driven = Line::Monitor;
    std::map<int, Observer> observers;
    int nextObserver = 1;
    // Held while observers run (not `mutex`): removing an observer waits for a call in flight.
    std::recursive_mutex notifying;
    // The server connection whose events we follow.
    std::weak_ptr<pulse::Server> watched;
};

State& S() {
    static State state;
    return state;
}

Level& LineOf(State& s, Line line) {
    return s.lines[static_cast<std::size_t>(line)];
}

void Notify(Line line, bool volume) {
    std::lock_guard calls(S().notifying);
    std::vector<Observer> observers;
    {
        std::lock_guard guard(S().mutex);
        for (const auto& [id, observer] : S().observers) {
            observers.push_back(observer);
        }
    }
    for (const Observer& observer : observers) {
        observer(line, volume);
    }
}

bool IsOwn(const pa_proplist* props) {
    const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    return pid && std::to_string(::getpid()) == pid;
}

std::array<DWORD, 2> Product(const std::array<DWORD, 2>& a, const std::array<DWORD, 2>& b) {
    return {static_cast<DWORD>((std::uint64_t{a[0]} * b[0] + 32767) / 65535),
            static_cast<DWORD>((std::uint64_t{a[1]} * b[1] + 32767) / 65535)};
}

// The monitoring stream's levels and mute; the mutex must be held.
std::array<DWORD, 2> MonitorLevelsLocked(State& s) {
    return Product(LineOf(s, Line::Monitor).volume, LineOf(s, Line::Output).volume);
}
bool MonitorMutedLocked(State& s) {
    return LineOf(s, Line::Monitor).muted || LineOf(s, Line::Output).muted;
}

bool IsLeft(pa_channel_position_t p) {
    return p == PA_CHANNEL_POSITION_FRONT_LEFT || p == PA_CHANNEL_POSITION_REAR_LEFT ||
           p == PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_LEFT ||
           p == PA_CHANNEL_POSITION_TOP_FRONT_LEFT || p == PA_CHANNEL_POSITION_TOP_REAR_LEFT;
}

bool IsRight(pa_channel_position_t p) {
    return p == PA_CHANNEL_POSITION_FRONT_RIGHT || p == PA_CHANNEL_POSITION_REAR_RIGHT ||
           p == PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_RIGHT ||
           p == PA_CHANNEL_POSITION_TOP_FRONT_RIGHT || p == PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
}

void Discard(pa_operation* op) {
    if (op) {
        pa_operation_unref(op);
    }
}

// Loop thread: a stream of ours other than the monitor plays at the Output level.
void ApplyOutputTo(pa_context* context, const pa_sink_input_info& info) {
    std::array<DWORD, 2> levels;
    bool muted;
    {
        std::lock_guard guard(S().mutex);
        if (info.index == S().monitor || pa_proplist_gets(info.proplist, kMonitoringProperty)) {
            return;
        }
        levels = LineOf(S(), Line::Output).volume;
        muted = LineOf(S(), Line::Output).muted;
    }
    pa_cvolume volume = VolumeFor(info.channel_map, levels);
    Discard(pa_context_set_sink_input_volume(context, info.index, &volume, nullptr, nullptr));
    Discard(pa_context_set_sink_input_mute(context, info.index, muted, nullptr, nullptr));
}

// Loop thread: the monitoring stream as the server reports it. A value that differs from what the
// program set was changed outside; it becomes the level of the line the program drives.
void TakeMonitorState(const pa_sink_input_info& info, std::uint64_t changesWhenAsked) {
    bool volumeChanged = false;
    bool muteChanged = false;
    Line changed = Line::Monitor;
    {
        std::lock_guard guard(S().mutex);
        State& s = S();
        if (info.index != s.monitor || changesWhenAsked != s.ownChanges) {
            qCDebug(lcSound, "own sound: stream %u changed; not taken (monitor %u, %s)", info.index,
                    s.monitor,
                    changesWhenAsked != s.ownChanges ? "own change pending" : "other stream");
            return;  // another stream by now, or an own change is still on its way
        }
        // The change belongs to the line the program drives.
        changed = s.driven;
        const Line other = changed == Line::Output ? Line::Monitor : Line::Output;
        const std::array<DWORD, 2> seen = LevelsOf(info.volume, info.channel_map);
        if (seen != MonitorLevelsLocked(s)) {
            const std::array<DWORD, 2> by = LineOf(s, other).volume;
            std::array<DWORD, 2>& line = LineOf(s, changed).volume;
            for (std::size_t c = 0; c < 2; ++c) {
                line[c] = by[c] == 0
                              ? line[c]
                              : static_cast<DWORD>(std::min<std::uint64_t>(
                                    0xFFFF, (std::uint64_t{seen[c]} * 65535 + by[c] / 2) / by[c]));
            }
            volumeChanged = true;
        }
        const bool muted = info.mute != 0;
        if (muted != MonitorMutedLocked(s)) {
            LineOf(s, changed).muted = muted;
            if (!muted) {
                LineOf(s, other).muted = false;
            }
            muteChanged = true;
        }
    }
    if (volumeChanged) {
        Notify(changed, true);
    }
    if (muteChanged) {
        Notify(changed, false);
    }
}

// What an answer about a stream needs to know of the moment it was asked, carried in the
// answer's user data (no allocation that a dropped connection could leak): the count of the
// program's own changes then, and whether the stream was new.
void* PackQuery(std::uint64_t changes, bool isNew) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>((changes << 1) | (isNew ? 1 : 0)));
}
std::uint64_t ChangesOf(void* query) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(query)) >> 1;
}
bool IsNewOf(void* query) {
    return (reinterpret_cast<std::uintptr_t>(query) & 1) != 0;
}

void OnSinkInputEvent(pulse::Server& server, std::uint32_t index, pulse::Server::Event event) {
    if (event == pulse::Server::Event::Remove) {
        return;
    }
    std::uint64_t changes;
    {
        std::lock_guard guard(S().mutex);
        changes = S().ownChanges;
    }
    pa_operation* op = pa_context_get_sink_input_info(
        server.Context(), index,
        [](pa_context* context, const pa_sink_input_info* info, int eol, void* query) {
            if (eol || !info || !IsOwn(info->proplist)) {
                return;
            }
            if (IsNewOf(query)) {
                ApplyOutputTo(context, *info);
            } else {
                TakeMonitorState(*info, ChangesOf(query));
            }
        },
        PackQuery(changes, event == pulse::Server::Event::New));
    if (op) {
        pa_operation_unref(op);
    }
}

// Follows the server's stream events once per connection. Returns the server, or null.
std::shared_ptr<pulse::Server> Watched() {
    std::shared_ptr<pulse::Server> server = pulse::Server::Get();
    if (!server) {
        return nullptr;
    }
    {
        std::lock_guard guard(S().mutex);
        if (S().watched.lock() == server) {
            return server;
        }
        S().watched = server;
    }
    pulse::Server::Lock lock(*server);
    pulse::Server* raw = server.get();
    server->AddListener([raw](std::uint32_t index, pulse::Server::Event event) {
        OnSinkInputEvent(*raw, index, event);
    });
    return server;
}

// The loop's lock must be held: the commands go out in the order of the changes they carry.
void ApplyMonitor(pulse::Server& server) {
    std::uint32_t index;
    pa_cvolume volume;
    bool muted;
    {
        std::lock_guard guard(S().mutex);
        index = S().monitor;
        volume = VolumeFor(S().monitorMap, MonitorLevelsLocked(S()));
        muted = MonitorMutedLocked(S());
    }
    if (index == PA_INVALID_INDEX) {
        return;
    }
    Discard(pa_context_set_sink_input_volume(server.Context(), index, &volume, nullptr, nullptr));
    Discard(pa_context_set_sink_input_mute(server.Context(), index, muted, nullptr, nullptr));
}

// The loop's lock must be held.
void ApplyOutput(pulse::Server& server) {
    Discard(pa_context_get_sink_input_info_list(
        server.Context(),
        [](pa_context* context, const pa_sink_input_info* info, int eol, void*) {
            if (!eol && info && IsOwn(info->proplist)) {
                ApplyOutputTo(context, *info);
            }
        },
        nullptr));
}

// Makes a change of the program's own to a line (`change` updates the state, the mutex held, and
// says whether anything changed) and applies it to the line's streams. The change is counted
// and its commands are sent under the loop's lock, as one step for the loop thread: a stream
// event the loop takes before it asks the server about a state from before the change, and its
// answer finds the count moved on; an event taken after it asks behind the commands, and the
// server answers in order. (Counted first and sent later, an answer asked in between would show
// the old level under the new count, and be taken for a change made outside.) Returns whether
// the line changed.
bool ChangeOwn(Line line, const std::function<bool(Level&)>& change) {
    const std::shared_ptr<pulse::Server> server = Watched();
    std::optional<pulse::Server::Lock> lock;
    if (server) {
        lock.emplace(*server);
    }
    {
        std::lock_guard guard(S().mutex);
        if (!change(LineOf(S(), line))) {
            return false;
        }
        ++S().ownChanges;
        S().driven = line;
    }
    if (server) {
        if (line == Line::Output) {
            ApplyOutput(*server);
        }
        ApplyMonitor(*server);
    }
    return true;
}

}  // namespace

pa_volume_t ToServer(DWORD level) {
    return static_cast<pa_volume_t>(MixerRawFromLevel(level, 0, PA_VOLUME_NORM));
}

DWORD FromServer(pa_volume_t volume) {
    return MixerLevelFromRaw(static_cast<long>(volume), 0, PA_VOLUME_NORM);
}

std::array<DWORD, 2> LevelsOf(const pa_cvolume& volume, const pa_channel_map& map) {
    DWORD left = 0, right = 0, other = 0;
    bool anyLeft = false, anyRight = false;
    for (unsigned c = 0; c < volume.channels; ++c) {
        const DWORD level = FromServer(volume.values[c]);
        const pa_channel_position_t position =
            c < map.channels ? map.map[c] : PA_CHANNEL_POSITION_MONO;
        if (IsLeft(position)) {
            left = std::max(left, level);
            anyLeft = true;
        } else if (IsRight(position)) {
            right = std::max(right, level);
            anyRight = true;
        } else {
            other = std::max(other, level);
        }
    }
    return {anyLeft ? left : other, anyRight ? right : other};
}

pa_cvolume VolumeFor(const pa_channel_map& map, std::array<DWORD, 2> levels) {
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = static_cast<std::uint8_t>(std::max<unsigned>(map.channels, 1));
    for (unsigned c = 0; c < volume.channels; ++c) {
        const pa_channel_position_t position =
            c < map.channels ? map.map[c] : PA_CHANNEL_POSITION_MONO;
        const DWORD level = IsLeft(position)    ? levels[0]
                            : IsRight(position) ? levels[1]
                                                : std::max(levels[0], levels[1]);
        volume.values[c] = ToServer(level);
    }
    return volume;
}

Level Get(Line line) {
    std::lock_guard guard(S().mutex);
    return LineOf(S(), line);
}

void SetVolume(Line line, DWORD left, DWORD right) {
    const std::array<DWORD, 2> wanted{std::min<DWORD>(left, 0xFFFF),
                                      std::min<DWORD>(right, 0xFFFF)};
    if (ChangeOwn(line,
                  [&](Level& level) { return std::exchange(level.volume, wanted) != wanted; })) {
        Notify(line, true);
    }
}

void SetMute(Line line, bool muted) {
    if (ChangeOwn(line, [&](Level& level) { return std::exchange(level.muted, muted) != muted; })) {
        Notify(line, false);
    }
}

pa_cvolume MonitorVolume(const pa_channel_map& map) {
    std::lock_guard guard(S().mutex);
    return VolumeFor(map, MonitorLevelsLocked(S()));
}

bool MonitorMuted() {
    std::lock_guard guard(S().mutex);
    return MonitorMutedLocked(S());
}

void SetMonitorStream(std::uint32_t sinkInput, const pa_channel_map& map) {
    Watched();
    std::lock_guard guard(S().mutex);
    S().monitor = sinkInput;
    S().monitorMap = map;
}

std::uint32_t MonitorStream() {
    std::lock_guard guard(S().mutex);
    return S().monitor;
}

int AddObserver(Observer observer) {
    std::lock_guard guard(S().mutex);
    const int id = S().nextObserver++;
    S().observers.emplace(id, std::move(observer));
    return id;
}

void RemoveObserver(int id) {
    std::lock_guard calls(S().notifying);
    std::lock_guard guard(S().mutex);
    S().observers.erase(id);
}

}  // namespace ownsound
