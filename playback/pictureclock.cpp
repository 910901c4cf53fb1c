/*
 * Chooses the picture time from the clock and the sound's time, and keeps the result from going
 * back until Restart resets all the state.
 */
#include "playback/pictureclock.h"

#include <algorithm>

void PictureClock::Restart() {
    *this = PictureClock();
}

std::int64_t PictureClock::Choose(std::int64_t clock, std::optional<std::int64_t> sound) {
    std::int64_t due = clock;
    if (sound) {
        if (!lastSound_ || clock < lastCheck_) {
            lastSound_ = sound;
            lastCheck_ = clock;
        } else if (clock - lastCheck_ >= kRunCheckMs) {
            // Over 20 ms of clock the sound must advance at least 5: advancing 4 gives 16 < 20, so
            // it stops pacing the picture.
            soundRuns_ = (*sound - *lastSound_) * 4 >= clock - lastCheck_;
            lastSound_ = sound;
            lastCheck_ = clock;
        }
        if (soundRuns_ && *sound >= clock - kMaxDrift && *sound <= clock + kMaxDrift) {
            due = *sound;
        }
    } else {
        lastSound_.reset();
        soundRuns_ = true;
    }
    shown_ = std::max(shown_, due);
    return shown_;
}
