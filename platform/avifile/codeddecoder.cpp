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

// libavcodec holds back at most 16 pictures, and a B-frame run is at most 16 long: a decoder
// started this many chunks before a position gives that position's picture as one that
// decoded the whole stream would.
constexpr std::int64_t kReorderLead = 33;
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
    frame_.reset(av_frame_alloc());
    scratch_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!ctx_ || !frame_ || !scratch_ || !packet_) {
        return false;
    }
    ctx_->width = width;
    ctx_->height = height;
    ctx_->codec_tag = format.biCompression;
    ctx_->bits_per_coded_sample = format.biBitCount;
    ctx_->thread_count = 1;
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
    if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
        return false;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    intraOnly_ = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    lead_ = desc && (desc->props & AV_CODEC_PROP_REORDER) ? kReorderLead : 0;
    mpeg4_ = id == AV_CODEC_ID_MPEG4;
    learnedKey_.assign(stream_->chunks.size(), 0);
    return true;
}

bool CodedDecoder::IsKey(std::int64_t chunk) const {
    const auto i = static_cast<std::size_t>(chunk);
    return intraOnly_ || stream_->chunks[i].key || learnedKey_[i];
}

// The latest key chunk early enough for `position`; the stream's first chunk when none is.
std::int64_t CodedDecoder::RestartPoint(std::int64_t position) const {
    for (std::int64_t k = position - lead_; k > 0; --k) {
        if (IsKey(k) && stream_->chunks[static_cast<std::size_t>(k)].size > 0) {
            return k;
        }
    }
    return 0;
}

const AVFrame* CodedDecoder::Picture(std::int64_t position) {
    if (position < 0 || position >= static_cast<std::int64_t>(stream_->chunks.size())) {
        return nullptr;
    }
    if (fed_ >= position) {
        // Nothing came back since the picture showing: it still shows at this position (when
        // it came back late enough after a restart to be whole).
        if (shownAt_ >= 0 && shownAt_ <= position &&
            (restartAt_ == 0 || shownAt_ >= restartAt_ + lead_)) {
            return frame_.get();
        }
        Restart(RestartPoint(position));
    } else if (fed_ < 0) {
        Restart(RestartPoint(position));
    } else if (const std::int64_t k = RestartPoint(position); k > fed_ + 1) {
        Restart(k);  // a key chunk ahead: skip the chunks between
    }
    while (fed_ < position) {
        Feed(++fed_);
    }
    return shownAt_ >= 0 ? frame_.get() : nullptr;
}

// A fresh decoder state that the next feed starts at chunk `from` (a key chunk or the first).
void CodedDecoder::Restart(std::int64_t from) {
    avcodec_flush_buffers(ctx_.get());
    restartAt_ = from;
    fed_ = from - 1;
    shownAt_ = -1;
    pendingVops_.clear();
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
        Receive(chunk);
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
        Receive(chunk);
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

// Takes every picture the decoder gives back after chunk `fedChunk` was fed.
void CodedDecoder::Receive(std::int64_t fedChunk) {
    for (;;) {
        av_frame_unref(scratch_.get());
        if (avcodec_receive_frame(ctx_.get(), scratch_.get()) < 0) {
            return;
        }
        std::swap(frame_, scratch_);
        shownAt_ = fedChunk;
        ++serial_;
        const std::int64_t from = frame_->pts;
        if (frame_->key_frame && frame_->pict_type == AV_PICTURE_TYPE_I && from >= 0 &&
            from < static_cast<std::int64_t>(learnedKey_.size())) {
            learnedKey_[static_cast<std::size_t>(from)] = 1;
        }
    }
}

}  // namespace avifile
