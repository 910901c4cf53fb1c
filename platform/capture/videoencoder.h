// Compression of captured frames with a codec of the codec list, through libavcodec.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/videoformat.h"

namespace vidcap {

class VideoEncoder {
  public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // handler 0 or 'DIB ' stores frames uncompressed. False when the codec is not installed or
    // cannot compress this format.
    bool Open(FOURCC handler, const VideoFormat& input, std::uint32_t microSecPerFrame);
    bool Uncompressed() const { return uncompressed_; }
    // The stream format written to the file.
    BITMAPINFOHEADER OutputFormat() const { return output_; }
    FOURCC Handler() const { return handler_; }
    // Compresses one frame of the input format. An empty packet means the codec held the frame
    // back (the file then repeats the previous one).
    bool Encode(const std::uint8_t* frame, std::vector<std::uint8_t>* packet, bool* keyFrame);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    VideoFormat input_;
    BITMAPINFOHEADER output_{};
    FOURCC handler_ = 0;
    bool uncompressed_ = true;
};

}  // namespace vidcap
