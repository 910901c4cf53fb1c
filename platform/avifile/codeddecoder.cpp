#include "platform/avifile/codeddecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/avifile/avifile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avifile {
namespace {

// Pictures at least this large (320x240) are decoded with threads.
constexpr std::int64_t kThreadedPixels = 320 * 240;
// libavcodec holds back at most 16 pictures, and a B-frame run is at most 16 long.
constexpr std::int64_t kMaxLead = 33;
// A chunk this small that follows a packed one is a placeholder (an uncoded VOP), not a
// picture of its own.
constexpr std::size_t kMaxPlaceholderBytes = 19;
constexpr int kVopTypeB = 2;

// The VOPs of an MPEG-4 chunk: each from its start code (00 00 01 B6) to the next; the first
// also carries the headers before it. A chunk without a VOP is one piece.
struct Vop {
    std::size_t begin;
    std::size_t end;
    int type;  // 0 I, 1 P, 2 B, 3 S; -1 without a VOP header
};

std::vector<Vop> SplitVops(const std::uint8_t* data, std::size_t size) {
    std::vector<Vop> vops;
    for (std::size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
            if (!vops.empty()) {
                vops.back().end = i;
            }
            vops.push_back({vops.empty() ? 0 : i, size, data[i + 4] >> 6});
            i += 3;
        }
    }
    if (vops.empty()) {
        vops.push_back({0, size, -1});
    }
    return vops;
}

constexpr std::uint32_t Fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// Tags that writers put into AVI files and libavformat's RIFF table lacks.
struct ExtraTag {
    std::uint32_t fourcc;  // upper case; matched in any case
    AVCodecID id;
};
constexpr ExtraTag kExtraVideoTags[] = {
    {Fourcc('H', 'E', 'V', 'C'), AV_CODEC_ID_HEVC}, {Fourcc('H', '2', '6', '5'), AV_CODEC_ID_HEVC},
    {Fourcc('X', '2', '6', '5'), AV_CODEC_ID_HEVC}, {Fourcc('H', 'V', 'C', '1'), AV_CODEC_ID_HEVC},
    {Fourcc('H', 'E', 'V', '1'), AV_CODEC_ID_HEVC}, {Fourcc('A', 'V', '0', '1'), AV_CODEC_ID_AV1}};

std::uint32_t UpperFourcc(std::uint32_t fourcc) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<std::uint8_t>(fourcc >> (8 * i));
        if (c >= 'a' && c <= 'z') {
            c = static_cast<std::uint8_t>(c - 'a' + 'A');
        }
        out |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    return out;
}

// The decoder a FOURCC names: the RIFF table first, then the tags it lacks, then the tags of
// QuickTime files (which some AVI writers borrow).
AVCodecID CodecOfFourcc(std::uint32_t fourcc) {
    const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
    if (const AVCodecID id = av_codec_get_id(riff, fourcc); id != AV_CODEC_ID_NONE) {
        return id;
    }
    for (const ExtraTag& tag : kExtraVideoTags) {
        if (tag.fourcc == UpperFourcc(fourcc)) {
            return tag.id;
        }
    }
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    return av_codec_get_id(mov, fourcc);
}

}  // namespace

bool CodedDecoder::Open(const BITMAPINFOHEADER& format, int width, int height) {
    AVCodecID id = CodecOfFourcc(format.biCompression);
    if (id == AV_CODEC_ID_NONE) {
        id = CodecOfFourcc(stream_->header.fccHandler);
    }
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) {
        return false;
    }
    ctx_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    if (!ctx_ || !packet_) {
        return false;
    }
    ctx_->width = width;
    ctx_->height = height;
    ctx_->codec_tag = format.biCompression;
    ctx_->bits_per_coded_sample = format.biBitCount;
    // Pictures from this size on decode with as many threads as the machine has cores (libav's
    // choice), frame and slice threads: a picture then comes back some chunks later than
    // without threads, which Picture allows for. Smaller ones are not worth the threads.
    const bool threaded = static_cast<std::int64_t>(width) * height >= kThreadedPixels;
    ctx_->thread_count = threaded ? 0 : 1;
    ctx_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const auto& bytes = stream_->format;
    // Codec data follows the 40-byte header (some writers count it into biSize).
    const std::size_t headerSize = sizeof(BITMAPINFOHEADER);
    if (bytes.size() > headerSize) {
        const std::size_t n = bytes.size() - headerSize;
        ctx_->extradata = static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata) {
            return false;
        }
        std::memcpy(ctx_->extradata, bytes.data() + headerSize, n);
        ctx_->extradata_size = static_cast<int>(n);
        if (format.biBitCount <= 8 && n >= 4) {
            palette_.assign(AVPALETTE_SIZE, 0);
            const std::size_t entries = std::min<std::size_t>(n / 4, 256);
            for (std::size_t i = 0; i < entries; ++i) {
                const std::uint8_t* q = bytes.data() + headerSize + i * 4;
                const std::uint32_t argb = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                std::memcpy(&palette_[i * 4], &argb, 4);
            }
        }
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    // A library decoder with threads of its own (dav1d) of a format that does not reorder is
    // asked to give each picture back as soon as its chunk is fed, as libav's own decoders
    // do; its threads still work within the picture.
    if ((codec->capabilities & AV_CODEC_CAP_OTHER_THREADS) &&
        !(desc && (desc->props & AV_CODEC_PROP_REORDER))) {
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
        return false;
    }
    intraOnly_ = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    mpeg4_ = id == AV_CODEC_ID_MPEG4;
    pipeline_ =
        ctx_->active_thread_type & FF_THREAD_FRAME ? std::max(ctx_->thread_count - 1, 0) : 0;
    learnedKey_.assign(stream_->chunks.size(), 0);
    return true;
}

bool CodedDecoder::IsKey(std::int64_t chunk) const {
    const auto i = static_cast<std::size_t>(chunk);
    return intraOnly_ || stream_->chunks[i].key || learnedKey_[i];
}

// The latest key chunk at least `lead` chunks before `position`; the stream's first chunk when
// none is.
std::int64_t CodedDecoder::RestartPoint(std::int64_t position, std::int64_t lead) const {
    for (std::int64_t k = position - lead; k > 0; --k) {
        if (IsKey(k) && stream_->chunks[static_cast<std::size_t>(k)].size > 0) {
            return k;
        }
    }
    return 0;
}

const AVFrame* CodedDecoder::Picture(std::int64_t position) {
    const auto count = static_cast<std::int64_t>(stream_->chunks.size());
    if (position < 0 || position >= count) {
        return nullptr;
    }
    // A picture shows from the chunk at whose feeding it came back (its emit chunk) on. What
    // shows at `position` is the last picture that came back at or before it: known once a
    // later one has come back, or the decoder has been fed far enough past it, or drained.
    bool restarted = false;
    if (fed_ < 0 || position < currentEmit_) {
        Restart(RestartPoint(position, lead_));  // a jump back
        restarted = true;
    } else if (drained_ && position > fed_) {
        Restart(RestartPoint(position, lead_));  // playing on after a jump
    } else if (const std::int64_t k = RestartPoint(position, lead_); k > fed_ + 1) {
        Restart(k);  // a key chunk ahead: skip the chunks between
    }
    for (;;) {
        FillTo(position, restarted);
        // A picture is whole when it was coded at or after the restart; one shown from an
        // earlier chunk needs a restart further back (and the delay learned says how far).
        if (current_ && (restartAt_ == 0 || currentChunk_ >= restartAt_)) {
            return current_.get();
        }
        if (restartAt_ == 0) {
            return nullptr;  // nothing shows yet, as at the start of the stream
        }
        Restart(RestartPoint(std::min(position, restartAt_ - 1), lead_));
        restarted = true;
    }
}

// Feeds chunks until the picture showing at `position` is known and takes it as the current
// one. After a jump the decoder is drained there instead of being fed ahead, so a jump costs
// only the chunks up to its target; playing on from there restarts once.
void CodedDecoder::FillTo(std::int64_t position, bool jumped) {
    const auto count = static_cast<std::int64_t>(stream_->chunks.size());
    for (;;) {
        while (!ahead_.empty() && ahead_.front().emitAt <= position) {
            TakeCurrent();
        }
        const bool known = !ahead_.empty() || drained_ || fed_ >= position + pipeline_;
        if (known) {
            return;
        }
        if (fed_ < position) {
            Feed(++fed_);
        } else if (jumped || fed_ + 1 >= count) {
            Drain();
        } else {
            Feed(++fed_);
        }
    }
}

void CodedDecoder::TakeCurrent() {
    Emitted e = std::move(ahead_.front());
    ahead_.pop_front();
    current_ = std::move(e.frame);
    currentEmit_ = e.emitAt;
    currentChunk_ = e.chunk;
    ++serial_;
}

// A fresh decoder state that the next feed starts at chunk `from` (a key chunk or the first).
void CodedDecoder::Restart(std::int64_t from) {
    avcodec_flush_buffers(ctx_.get());
    restartAt_ = from;
    fed_ = from - 1;
    drained_ = false;
    ahead_.clear();
    current_.reset();
    currentEmit_ = -1;
    currentChunk_ = -1;
    pendingVops_.clear();
}

// The end of the input: every picture still in the decoder's threads comes back.
void CodedDecoder::Drain() {
    avcodec_send_packet(ctx_.get(), nullptr);
    Receive();
    drained_ = true;
}

void CodedDecoder::Feed(std::int64_t chunk) {
    const Chunk& c = stream_->chunks[static_cast<std::size_t>(chunk)];
    // An empty chunk is a dropped frame: the picture before it goes on showing.
    const bool have = c.size > 0 && reader_->ReadChunk(c, buffer_);
    if (mpeg4_) {
        FeedVops(chunk, have);
        return;
    }
    if (have && SendBytes(buffer_.data(), buffer_.size(), chunk)) {
        Receive();
    }
}

// MPEG-4 "packed bitstream": a chunk may hold a reference VOP and the B-VOP(s) after it, whose
// own places are later chunks (more B-VOPs, or placeholders). The VOPs queue up and each chunk
// feeds the oldest one, so every picture comes back at its own position.
void CodedDecoder::FeedVops(std::int64_t chunk, bool have) {
    if (have) {
        const std::vector<Vop> vops = SplitVops(buffer_.data(), buffer_.size());
        const bool placeholder =
            vops.size() == 1 && vops[0].type != kVopTypeB && buffer_.size() <= kMaxPlaceholderBytes;
        if (!pendingVops_.empty() && vops.size() > 1) {
            // A placeholder is missing: the VOP still owed has lost its place (as in ffmpeg).
            pendingVops_.clear();
        }
        if (pendingVops_.empty() || !placeholder) {
            for (const Vop& v : vops) {
                pendingVops_.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(v.begin),
                                          buffer_.begin() + static_cast<std::ptrdiff_t>(v.end));
            }
        }
    }
    if (pendingVops_.empty()) {
        return;
    }
    const std::vector<std::uint8_t> vop = std::move(pendingVops_.front());
    pendingVops_.pop_front();
    if (SendBytes(vop.data(), vop.size(), chunk)) {
        Receive();
    }
}

bool CodedDecoder::SendBytes(const std::uint8_t* data, std::size_t size, std::int64_t chunk) {
    av_packet_unref(packet_.get());
    if (av_new_packet(packet_.get(), static_cast<int>(size)) < 0) {
        return false;
    }
    std::memcpy(packet_->data, data, size);
    // The chunk's number travels with its picture, so key pictures are learned where they lie.
    packet_->pts = chunk;
    packet_->dts = chunk;
    if (stream_->chunks[static_cast<std::size_t>(chunk)].key) {
        packet_->flags |= AV_PKT_FLAG_KEY;
    }
    if (!palette_.empty()) {
        if (std::uint8_t* side =
                av_packet_new_side_data(packet_.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
            std::memcpy(side, palette_.data(), AVPALETTE_SIZE);
        }
    }
    const int rc = avcodec_send_packet(ctx_.get(), packet_.get());
    av_packet_unref(packet_.get());
    return rc >= 0;  // a damaged chunk: later ones may still decode
}

// Takes every picture the decoder gives back so far, each with the chunk at whose feeding a
// decoder without threads would have given it back (libav keeps that as pkt_dts through its
// frame threads); those that only the end of the input gives back are not shown, as without
// threads they would never come back while the stream plays.
void CodedDecoder::Receive() {
    for (;;) {
        av::FramePtr frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(ctx_.get(), frame.get()) < 0) {
            return;
        }
        const std::int64_t emitAt = frame->pkt_dts;
        const std::int64_t chunk = frame->pts;
        if (chunk >= 0 && chunk < static_cast<std::int64_t>(learnedKey_.size()) &&
            frame->key_frame && frame->pict_type == AV_PICTURE_TYPE_I) {
            learnedKey_[static_cast<std::size_t>(chunk)] = 1;
        }
        if (emitAt == AV_NOPTS_VALUE || emitAt < restartAt_) {
            continue;
        }
        // How long pictures stay in the decoder: a restart that far before a position shows
        // the picture coded after it.
        if (chunk >= 0 && emitAt - chunk > lead_) {
            lead_ = std::min(emitAt - chunk, kMaxLead);
        }
        ahead_.push_back({std::move(frame), emitAt, chunk});
    }
}

}  // namespace avifile
