// The monitoring stream: while the live picture runs, the capture's sound input is played to the
// desktop's default output as a stream of the program's own, as the card's line input reached the
// speakers through the sound card's mixer. Its volume and mute are the mixer's line-input line
// (platform/mixer/ownsound.h); nothing else on the server is touched.
//
// Realised with libpulse, not with ALSA's pulse plugin: the program must find its own stream on
// the server to set its volume and mute and to hear of changes made to it in the desktop's mixer,
// which the plugin hides; libpulse also lets the streams ask for a short latency (40 ms input
// fragments, a 100 ms output target filled in 10 ms requests: about 50 ms from input to output,
// measured by bench sound-monitor-latency) and tells which source feeds which sink. Two streams on
// the server's main loop carry the sound: one records from the default source (the sound input the
// recording uses, also ALSA's "default" on a sound server), one plays to the default sink; every
// fragment read is written at once. A source that is the monitor of the very sink played to would
// feed the sound back into itself: then nothing is monitored (logged). Without a source the test
// signal's tone is played, as the recording would record it. Without a sound server there is no
// monitoring stream: the card's own mixer path is the user's.
//
// The input's peak level is logged once a second on vidorra.sound at info level while the stream
// plays (QT_LOGGING_RULES="vidorra.sound.info=true"), for setting the level of a tape being
// digitised: the program's windows have no place for a meter.
//
// Threads: constructed, queried and destroyed on one thread (the UI thread, whose event loop runs
// the level log); the streams' data moves on the sound server's loop thread. The peak level is an
// atomic.
#pragma once

#include <memory>

#include "platform/win32/types.h"

class QTimer;

namespace avicap {

class SoundMonitor {
  public:
    // Starts monitoring in the format (the capture's sound format).
    explicit SoundMonitor(const WAVEFORMATEX& format);
    ~SoundMonitor();
    SoundMonitor(const SoundMonitor&) = delete;
    SoundMonitor& operator=(const SoundMonitor&) = delete;

    // The stream plays (false: no server, feedback refused, or the server refused the streams).
    bool Running() const;
    // The highest absolute sample value of the input since the last call, as a fraction of full
    // scale (0..1); -1 while nothing was read.
    double TakePeak();

  private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
    std::unique_ptr<QTimer> levelLog_;
};

}  // namespace avicap
