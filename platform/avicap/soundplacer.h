// Places the sound of a recording on the capture clock. Each block of sound comes with the
// capture-clock time of its first sample; blocks normally follow one another back to back, but
// when the input's position and the clock part by more than the tolerance (the input stopped
// for a while, or its own clock runs fast or slow), the next block goes where the clock says:
// a gap becomes silence at its place, sound ahead of the clock is dropped. A block whose time
// says "move" is held until the next block confirms it, so one late time stamp (a thread that
// ran late) moves nothing; and a block followed by a stop of the input (read, and timed late,
// when the stop had begun) stays right after the sound before it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace avicap {

class SoundPlacer {
  public:
    // rate in samples a second; blockAlign bytes a sample frame; silence the byte value of
    // silence; tolerance and lossThreshold in sample frames.
    SoundPlacer(std::uint32_t blockAlign, std::uint8_t silence, std::int64_t tolerance,
                std::int64_t lossThreshold);

    // A block of `bytes` bytes whose first sample was captured at `atFrame` (sample frames since
    // the capture clock's start). What is ready to be written goes to `out`.
    void Add(const std::uint8_t* data, std::size_t bytes, std::int64_t atFrame,
             std::vector<std::uint8_t>* out);
    // Places the block still held (at its own time).
    void Flush(std::vector<std::uint8_t>* out);

    std::int64_t Placed() const { return placed_; }  // sample frames given out so far
    // Silence put in for gaps longer than the loss threshold (sample frames), and the number
    // of such gaps.
    std::int64_t LostFrames() const { return lostFrames_; }
    int Gaps() const { return gaps_; }
    // Each such gap: where it begins in the placed sound and how long it is (sample frames).
    struct Gap {
        std::int64_t at, length;
    };
    const std::vector<Gap>& GapList() const { return gapList_; }
    // The corrections that kept the sound with the clock (an input clock running fast or slow,
    // a short stop): how many, the silence they put in and the sound ahead of the clock they
    // dropped (sample frames; the gaps above not counted).
    int Corrections() const { return corrections_; }
    std::int64_t SilenceAdded() const { return silenceAdded_; }
    std::int64_t Dropped() const { return dropped_; }

  private:
    struct Block {
        std::vector<std::uint8_t> data;
        std::int64_t at;
    };
    void Place(Block block, std::int64_t at, std::vector<std::uint8_t>* out);
    std::int64_t Frames(const Block& b) const {
        return static_cast<std::int64_t>(b.data.size() / blockAlign_);
    }

    std::uint32_t blockAlign_;
    std::uint8_t silence_;
    std::int64_t tolerance_, lossThreshold_;
    std::optional<Block> held_;
    std::int64_t placed_ = 0;
    std::int64_t lostFrames_ = 0;
    int gaps_ = 0;
    std::vector<Gap> gapList_;
    int corrections_ = 0;
    std::int64_t silenceAdded_ = 0, dropped_ = 0;
    bool first_ = true;
};

}  // namespace avicap
