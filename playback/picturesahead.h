// The pictures the player has decoded ahead of their time: consecutive frames of the video
// stream, ready to draw, the oldest first. The worker decodes into it while the picture showing
// lasts, and Play fills the first few before the clock starts, so that a decoder that is slow
// for a moment (its threads starting, a busy machine) is carried by the pictures already made
// instead of showing late. Its size is bounded by a count and by memory: a 1080p clip keeps
// eight pictures, a 4K one two.
//
// Not thread-safe: the view guards it with a mutex of its own.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <deque>

class PicturesAhead {
  public:
    static constexpr std::size_t kMaxPictures = 8;
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    // The picture of `frame`, when it is here (a null image: the stream shows none there); the
    // older ones are dropped (they will not be shown again while the clip plays forward). Null
    // when it is not here.
    const QImage* Take(std::int64_t frame);
    // The picture of `frame`, dropping nothing; null when it is not here.
    const QImage* Find(std::int64_t frame) const;
    // Whether `frame` is the next one to add: the pictures here run up to the one before it.
    // A frame before or beyond them (a jump) empties the queue first: those pictures belong
    // to another stretch of the clip.
    bool Wants(std::int64_t frame);
    bool Has(std::int64_t frame) const { return Find(frame) != nullptr; }
    // Whether `frame` would be the next one here (none here yet, or the one after the last).
    bool Follows(std::int64_t frame) const {
        return pictures_.empty() || frame == pictures_.back().frame + 1;
    }
    bool Full() const;
    // Adds the picture of the next frame (one that Wants accepted); a null picture where the
    // stream shows none.
    void Push(std::int64_t frame, QImage picture);
    void Clear() { pictures_.clear(); }
    std::size_t Count() const { return pictures_.size(); }
    // The first frame here, or -1.
    std::int64_t Front() const { return pictures_.empty() ? -1 : pictures_.front().frame; }

  private:
    struct Picture {
        std::int64_t frame;
        QImage image;
    };
    std::deque<Picture> pictures_;
};
