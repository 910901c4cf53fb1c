// Single JPEG pictures as MJPEG cameras deliver them, through libavcodec: the encoder the test
// signal device uses to deliver its frames as a camera does, and the decoder that turns a
// camera's frame into a picture for the preview, a still or a codec that wants raw frames.
//
// Threads: each object belongs to the one thread that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "platform/avicap/videoformat.h"

namespace avicap {

class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes a frame of `format` (BI_RGB or YUY2) as one JPEG picture into `out`, with
    // `comment` as its COM segment when not empty. False when the encoder cannot run.
    bool Encode(const VideoFormat& format, const std::uint8_t* data, const std::string& comment,
                std::vector<std::uint8_t>* out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes one JPEG picture into a top-down RGB888 image. With `reduce` 1, 2 or 3 the picture
    // is decoded at a half, a quarter or an eighth of its size, which costs a fraction of the
    // work. A null image when the data is no picture.
    QImage Decode(const std::uint8_t* data, std::size_t size, int reduce = 0);

    // Decodes one JPEG picture into a frame of `format` (BI_RGB or YUY2, the picture's size).
    bool DecodeInto(const std::uint8_t* data, std::size_t size, const VideoFormat& format,
                    std::uint8_t* out);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The reduction (0..3) that decodes a picture of `picture` size at no less than `target` size.
int JpegReductionFor(QSize picture, QSize target);

}  // namespace avicap
