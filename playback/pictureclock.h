// The time whose picture shows while a clip plays. With sound, the picture follows the sound
// the device has played, so that the two stay together; but only while that sound runs and
// stays near the clock. A sound that stands still (a sound server that has not begun to play,
// or stalls) or has drifted far from the clock leaves the picture to the clock, so that the
// picture never waits on a position that is not moving. And the picture never goes back while
// the clip plays: when the sound, running again, is a little behind the picture shown, the
// picture waits for it rather than showing earlier pictures again.
//
// Used on the UI thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

class PictureClock {
  public:
    // Sound this far from the clock no longer paces the picture.
    static constexpr std::int64_t kMaxDrift = 250;
    // The sound counts as running when, over at least this much of the clock, it moved on by a
    // quarter of that or more.
    static constexpr std::int64_t kRunCheckMs = 20;

    // A fresh start of the clock or of the sound (a play, a jump): nothing shown yet, the sound
    // taken as running.
    void Restart();
    // clock: the clock's time; sound: the time of the sound played, when the clip's sound plays
    // and paces the picture. Returns the time whose picture is due.
    std::int64_t Choose(std::int64_t clock, std::optional<std::int64_t> sound);

  private:
    std::int64_t shown_ = std::numeric_limits<std::int64_t>::min();
    std::optional<std::int64_t> lastSound_;  // the sound at the last check
    std::int64_t lastCheck_ = 0;             // and the clock then
    bool soundRuns_ = true;
};
