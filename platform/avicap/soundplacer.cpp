#include "platform/avicap/soundplacer.h"

#include <algorithm>

namespace avicap {

SoundPlacer::SoundPlacer(std::uint32_t blockAlign, std::uint8_t silence, std::int64_t tolerance,
                         std::int64_t lossThreshold)
    : blockAlign_(std::max<std::uint32_t>(blockAlign, 1)),
      silence_(silence),
      tolerance_(tolerance),
      lossThreshold_(lossThreshold) {}

void SoundPlacer::Add(const std::uint8_t* data, std::size_t bytes, std::int64_t atFrame,
                      std::vector<std::uint8_t>* out) {
    bytes -= bytes % blockAlign_;
    if (bytes == 0)
        return;
    Block next{std::vector<std::uint8_t>(data, data + bytes), atFrame};
    if (held_) {
        // Time stamps come late, never early (the reading thread may run late, the samples were
        // there before): of the held block's own time and the one its successor implies, the
        // earlier is the better.
        const std::int64_t implied = next.at - Frames(*held_);
        std::int64_t at = std::min(held_->at, implied);
        // The input stopped right after the held block (its successor begins well after the
        // block's end): the block is the sound that waited in the input when the stop began,
        // read and timed after it. It was captured right after the sound before it (the first
        // block has none: it goes where its time says).
        if (!first_ && implied - held_->at > tolerance_)
            at = std::min(held_->at, placed_);
        Place(std::move(*held_), at, out);
    }
    held_ = std::move(next);
}

void SoundPlacer::Flush(std::vector<std::uint8_t>* out) {
    if (held_) {
        const std::int64_t at = held_->at;
        Place(std::move(*held_), at, out);
        held_.reset();
    }
}

void SoundPlacer::Place(Block block, std::int64_t at, std::vector<std::uint8_t>* out) {
    std::int64_t offset = at - placed_;  // > 0: the input is behind the clock
    const bool move = first_ || offset > tolerance_ || offset < -tolerance_;
    const bool first = first_;
    first_ = false;
    if (!move)
        offset = 0;
    std::size_t skip = 0;
    if (offset > 0) {
        // A gap: silence up to the block's place. Before the first block it is only the time the
        // input took to start, not lost sound.
        out->insert(out->end(), static_cast<std::size_t>(offset) * blockAlign_, silence_);
        if (!first && offset > lossThreshold_) {
            lostFrames_ += offset;
            ++gaps_;
            gapList_.push_back({placed_, offset});
        } else if (!first) {
            ++corrections_;
            silenceAdded_ += offset;
        }
        placed_ += offset;
    } else if (offset < 0) {
        // Sound ahead of the clock (or captured before it started): its first samples go.
        skip = static_cast<std::size_t>(std::min(-offset, Frames(block))) * blockAlign_;
        if (!first) {
            ++corrections_;
            dropped_ += static_cast<std::int64_t>(skip / blockAlign_);
        }
    }
    out->insert(out->end(), block.data.begin() + static_cast<std::ptrdiff_t>(skip),
                block.data.end());
    placed_ += static_cast<std::int64_t>((block.data.size() - skip) / blockAlign_);
}

}  // namespace avicap
