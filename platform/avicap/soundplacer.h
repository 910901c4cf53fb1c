// Places the sound of a recording on the capture clock. Each block of sound comes with the
// capture-clock time of its first sample; blocks normally follow one another back to back, but
// when the input's position and the clock part by more than the tolerance (the input stopped
// for a while, or its own clock runs fast or slow), the next block goes where the clock says:
// a gap becomes silence at its place, sound ahead of the clock is dropped. A block whose time
// says "move" is held until the next block confirms it, so one late time stamp (a thread that
// ran late) moves nothing.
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
    bool first_ = true;
};

}  // namespace avicap
