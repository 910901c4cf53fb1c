// The pictures of a compressed video stream, position by position, decoded with libavcodec.
//
// AVI keeps no presentation times: a stream's chunks are its frames in decoding order, one per
// position. A decoder that reorders (B-frames) gives each picture back some chunks later; the
// picture showing at a position is the last one the decoder has given back once that
// position's chunk has been fed, as ffmpeg's own timing has it. So the first positions of a
// file with B-frames show no picture yet, and every picture appears the reorder delay after
// its chunk.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/avifile/avireader.h"
#include "platform/ffmpeg/avptr.h"
#include "platform/win32/types.h"

namespace avifile {

class CodedDecoder {
  public:
    CodedDecoder(std::shared_ptr<const AviReader> reader, const Stream* stream)
        : reader_(std::move(reader)), stream_(stream) {}

    // Finds the decoder that the stream's compression (or its handler) names and opens it.
    bool Open(const BITMAPINFOHEADER& format, int width, int height);

    // The picture showing at the stream's chunk `position` (counted from the stream's start),
    // or null when none shows yet or the chunks cannot be decoded. Valid until the next call.
    const AVFrame* Picture(std::int64_t position);
    // Changes whenever Picture hands out another picture.
    std::uint64_t Serial() const { return serial_; }

    bool IntraOnly() const { return intraOnly_; }
    // Chunks known to start a decodable run: marked in the index, learned while decoding, or
    // every chunk of an intra-only codec.
    bool IsKey(std::int64_t chunk) const;

  private:
    struct Emitted {
        av::FramePtr frame;
        std::int64_t emitAt;  // the chunk at whose feeding it came back
        std::int64_t chunk;   // the chunk it was coded in
    };

    std::int64_t RestartPoint(std::int64_t position, std::int64_t lead) const;
    void Restart(std::int64_t from);
    void FillTo(std::int64_t position, bool jumped);
    void TakeCurrent();
    void Drain();
    void Feed(std::int64_t chunk);
    void FeedVops(std::int64_t chunk, bool have);
    bool SendBytes(const std::uint8_t* data, std::size_t size, std::int64_t chunk);
    void Receive();

    std::shared_ptr<const AviReader> reader_;
    const Stream* stream_;
    bool intraOnly_ = false;
    bool mpeg4_ = false;
    // Chunks a frame-threaded decoder runs ahead of its pictures (threads - 1).
    std::int64_t pipeline_ = 0;
    // The most chunks a picture has stayed in the decoder (learned while decoding): a restart
    // this far before a position gives that position's picture whole.
    std::int64_t lead_ = 0;
    std::vector<std::uint8_t> learnedKey_;

    // Decoder state, owned by the decoder's one user: the chunk the last restart began at, the
    // last chunk fed since (-1: none), whether the end of input was sent, the pictures come back
    // for later positions, and the picture showing with its emit and coded chunks.
    std::int64_t restartAt_ = 0;
    std::int64_t fed_ = -1;
    bool drained_ = false;
    std::deque<Emitted> ahead_;
    av::FramePtr current_;
    std::int64_t currentEmit_ = -1;
    std::int64_t currentChunk_ = -1;
    std::uint64_t serial_ = 0;
    // MPEG-4 VOPs read and not yet fed (packed bitstream: see FeedVops).
    std::deque<std::vector<std::uint8_t>> pendingVops_;

    std::vector<std::uint8_t> buffer_;
    av::CodecContextPtr ctx_;
    av::PacketPtr packet_;
    std::vector<std::uint8_t> palette_;
};

}  // namespace avifile
