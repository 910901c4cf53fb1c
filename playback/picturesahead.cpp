/*
 * Holds decoded pictures in a deque of consecutive frames, so a frame's index is its offset from
 * the front. Wants and Push append pictures, Take drops the older ones, and Full bounds the count
 * by the largest picture.
 */
#include "playback/picturesahead.h"

#include <algorithm>
#include <utility>

const QImage* PicturesAhead::Take(std::int64_t frame) {
    while (!pictures_.empty() && pictures_.front().frame < frame) {
        pictures_.pop_front();
    }
    return Find(frame);
}

const QImage* PicturesAhead::Find(std::int64_t frame) const {
    if (pictures_.empty() || frame < pictures_.front().frame || frame > pictures_.back().frame) {
        return nullptr;
    }
    // Example: with front frame 10, asking for 13 gives index 3. This is right only because Push
    // follows Wants, which keeps the frames consecutive.
    return &pictures_[static_cast<std::size_t>(frame - pictures_.front().frame)].image;
}

bool PicturesAhead::Wants(std::int64_t frame) {
    if (!pictures_.empty() &&
        (frame < pictures_.front().frame || frame > pictures_.back().frame + 1)) {
        pictures_.clear();
    }
    return Follows(frame);
}

bool PicturesAhead::Full() const {
    // The largest picture here sets the bound: a slot without a picture (a stream's start)
    // takes no memory, but the pictures behind it do.
    std::size_t bytes = 0;
    for (const Picture& p : pictures_) {
        bytes = std::max(bytes, static_cast<std::size_t>(p.image.sizeInBytes()));
    }
    if (pictures_.empty()) {
        return false;
    }
    const std::size_t limit =
        std::clamp<std::size_t>(kMaxBytes / std::max<std::size_t>(bytes, 1), 1, kMaxPictures);
    return pictures_.size() >= limit;
}

void PicturesAhead::Push(std::int64_t frame, QImage picture) {
    pictures_.push_back(Picture{frame, std::move(picture)});
}
