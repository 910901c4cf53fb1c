// Compression of captured frames with a codec of the codec list, through libavcodec.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avicap/videoformat.h"

namespace avicap {

class VideoEncoder {
  public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // handler 0 or 'DIB ' stores frames uncompressed. False when the codec is not installed or
    // cannot compress this format. The codec works with the settings it keeps (VcmGetSettings).
    // A lossless codec stores the frames in a pixel format that holds them exactly.
    bool Open(FOURCC handler, const VideoFormat& input, std::uint32_t microSecPerFrame);
    bool Uncompressed() const { return uncompressed_; }
    // The stream format written to the file.
    BITMAPINFOHEADER OutputFormat() const { return output_; }
    FOURCC Handler() const { return handler_; }
    // Data the codec's decoder needs before the first frame (stored after the stream format).
    const std::vector<std::uint8_t>& CodecData() const { return codecData_; }
    // One compressed frame: its data, whether it is a key frame, and the number of the frame
    // (in the order given to Encode, from 0) it holds.
    struct Packet {
        std::vector<std::uint8_t> data;
        bool key = true;
        std::int64_t frame = 0;
    };
    // Compresses the next frame of the input format. A codec may hold frames back and return
    // them later: every packet it gives out now is appended to `packets` (none, one or more).
    bool Encode(const std::uint8_t* frame, std::vector<Packet>* packets);
    // At the end: the packets of every frame the codec still holds.
    bool Drain(std::vector<Packet>* packets);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    VideoFormat input_;
    BITMAPINFOHEADER output_{};
    FOURCC handler_ = 0;
    std::vector<std::uint8_t> codecData_;
    bool uncompressed_ = true;
    std::int64_t next_ = 0;  // number of the next frame given to Encode
    bool ReceivePackets(std::vector<Packet>* packets);
};

}  // namespace avicap
