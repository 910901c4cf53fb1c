#include "platform/avicap/aviwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/logging/logging.h"

namespace avicap {
namespace {

constexpr std::uint32_t kMoviData = 2048;  // the first chunk starts here
constexpr std::uint32_t AVIF_HASINDEX = 0x10, AVIF_ISINTERLEAVED = 0x100,
                        AVIF_WASCAPTUREFILE = 0x10000;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
constexpr std::uint64_t kMaxRiff = 0x7FFFFFFFull;  // AVI 1.0: one RIFF of at most 2 GB

class Buffer {
  public:
    void Fcc(const char* f) { Raw(f, 4); }
    void U32(std::uint32_t v) { Raw(&v, 4); }
    void U16(std::uint16_t v) { Raw(&v, 2); }
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::size_t Pos() const { return bytes.size(); }
    void Patch32(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    std::vector<std::uint8_t> bytes;
};

// Codec data beyond this does not fit the headers before the first chunk.
constexpr std::size_t kMaxCodecData = 1024;

// The OpenDML video properties header (vprp) of an interlaced stream: the broadcast standard the
// frame size belongs to (576 lines PAL, 480 NTSC), 4:3, and its two fields in the order they were
// taken, each with its first active line of the standard's frame (PAL: the top field from line
// 23, the bottom one from line 336; NTSC: the bottom field from line 21, the top one from 283).
void PutVideoProperties(Buffer& b, const BITMAPINFOHEADER& header, FieldOrder fields) {
    const auto width = static_cast<std::uint32_t>(header.biWidth);
    const auto height =
        static_cast<std::uint32_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    const bool ntsc = height == 480;
    enum : std::uint32_t { kUnknown = 0, kPalSquare, kPal601, kNtscSquare, kNtsc601 };
    std::uint32_t token = kUnknown;
    if (width == 720)
        token = ntsc ? kNtsc601 : kPal601;
    else if (width == (ntsc ? 640u : 768u))
        token = ntsc ? kNtscSquare : kPalSquare;
    const bool topFirst = fields == FieldOrder::TopFirst;
    const std::uint32_t topLine = ntsc ? 283 : 23, bottomLine = ntsc ? 21 : 336;
    b.Fcc("vprp");
    b.U32(9 * 4 + 2 * 8 * 4);
    b.U32(token);
    b.U32(ntsc ? 2 : 1);      // VideoStandard: PAL 1, NTSC 2
    b.U32(ntsc ? 60 : 50);    // fields per second
    b.U32(width);             // dwHTotalInT
    b.U32(ntsc ? 525 : 625);  // dwVTotalInLines
    b.U32((4u << 16) | 3u);   // dwFrameAspectRatio 4:3
    b.U32(width);
    b.U32(height);
    b.U32(2);  // nbFieldPerFrame
    for (const std::uint32_t line :
         {topFirst ? topLine : bottomLine, topFirst ? bottomLine : topLine}) {
        b.U32(height / 2);  // CompressedBMHeight
        b.U32(width);       // CompressedBMWidth
        b.U32(height / 2);  // ValidBMHeight
        b.U32(width);       // ValidBMWidth
        b.U32(0);           // ValidBMXOffset
        b.U32(0);           // ValidBMYOffset
        b.U32(0);           // VideoXOffsetInT
        b.U32(line);        // VideoYValidStartLine
    }
}

// The video stream's format chunk: the bitmap header followed by the codec's own data (its
// size counted into biSize, as AVI writers do), padded to an even size; for an interlaced
// stream, its video properties after it.
void PutVideoFormat(Buffer& b, const AviVideoInfo& video) {
    BITMAPINFOHEADER header = video.format;
    header.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + video.codecData.size());
    b.Fcc("strf");
    b.U32(header.biSize);
    b.Raw(&header, sizeof(BITMAPINFOHEADER));
    b.Raw(video.codecData.data(), video.codecData.size());
    if (header.biSize % 2)
        b.Raw("", 1);
    if (video.fields != FieldOrder::Progressive)
        PutVideoProperties(b, header, video.fields);
}

std::uint32_t Fourcc(const char* f) {
    std::uint32_t v;
    std::memcpy(&v, f, 4);
    return v;
}

}  // namespace

AviWriter::~AviWriter() {
    if (fd_ >= 0)
        Close();
}

bool AviWriter::PWrite(const void* data, std::size_t size, std::uint64_t offset) {
    if (error_)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool AviWriter::Open(const std::string& path, const AviVideoInfo& video,
                     const std::optional<WAVEFORMATEX>& audio, std::uint32_t chunkGranularity,
                     std::uint32_t maxIndexEntries) {
    if (video.codecData.size() > kMaxCodecData) {
        error_ = EINVAL;
        return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    video_ = video;
    hasAudio_ = audio.has_value();
    if (hasAudio_)
        wfx_ = *audio;
    granularity_ = chunkGranularity;
    maxIndex_ = maxIndexEntries;

    Buffer b;
    b.Fcc("RIFF");
    b.U32(0);
    b.Fcc("AVI ");
    b.Fcc("LIST");
    const std::size_t hdrlSize = b.Pos();
    b.U32(0);
    b.Fcc("hdrl");
    b.Fcc("avih");
    b.U32(56);
    b.U32(video.microSecPerFrame);
    avihMaxBytes_ = b.Pos();
    b.U32(0);             // dwMaxBytesPerSec
    b.U32(granularity_);  // dwPaddingGranularity
    b.U32(AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_WASCAPTUREFILE);
    avihTotalFrames_ = b.Pos();
    b.U32(0);                  // dwTotalFrames
    b.U32(0);                  // dwInitialFrames
    b.U32(hasAudio_ ? 2 : 1);  // dwStreams
    avihSuggested_ = b.Pos();
    b.U32(0);  // dwSuggestedBufferSize
    b.U32(static_cast<std::uint32_t>(video.format.biWidth));
    b.U32(static_cast<std::uint32_t>(video.format.biHeight < 0 ? -video.format.biHeight
                                                               : video.format.biHeight));
    for (int i = 0; i < 4; ++i)
        b.U32(0);

    auto strh = [&](const char* type, std::uint32_t handler, std::uint32_t scale,
                    std::uint32_t rate, std::uint32_t sampleSize, std::uint64_t* lengthAt,
                    std::uint64_t* suggestedAt, int w, int h) {
        b.Fcc("strh");
        b.U32(56);
        b.Fcc(type);
        b.U32(handler);
        b.U32(0);  // flags
        b.U16(0);  // priority
        b.U16(0);  // language
        b.U32(0);  // initial frames
        b.U32(scale);
        b.U32(rate);
        b.U32(0);  // start
        *lengthAt = b.Pos();
        b.U32(0);
        *suggestedAt = b.Pos();
        b.U32(0);
        b.U32(0xFFFFFFFF);  // quality: default
        b.U32(sampleSize);
        b.U16(0);
        b.U16(0);
        b.U16(static_cast<std::uint16_t>(w));
        b.U16(static_cast<std::uint16_t>(h));
    };
    b.Fcc("LIST");
    std::size_t strlSize = b.Pos();
    b.U32(0);
    b.Fcc("strl");
    strh("vids", video.handler, video.microSecPerFrame, 1000000, 0, &vidsLength_, &vidsSuggested_,
         video.format.biWidth,
         video.format.biHeight < 0 ? -video.format.biHeight : video.format.biHeight);
    PutVideoFormat(b, video);
    b.Patch32(strlSize, static_cast<std::uint32_t>(b.Pos() - strlSize - 4));
    if (hasAudio_) {
        b.Fcc("LIST");
        strlSize = b.Pos();
        b.U32(0);
        b.Fcc("strl");
        strh("auds", 0, wfx_.nBlockAlign, wfx_.nAvgBytesPerSec, wfx_.nBlockAlign, &audsLength_,
             &audsSuggested_, 0, 0);
        b.Fcc("strf");
        WAVEFORMATEX w = wfx_;
        w.cbSize = 0;
        b.U32(sizeof(WAVEFORMATEX));
        b.Raw(&w, sizeof(WAVEFORMATEX));
        b.Patch32(strlSize, static_cast<std::uint32_t>(b.Pos() - strlSize - 4));
    }
    b.Patch32(hdrlSize, static_cast<std::uint32_t>(b.Pos() - hdrlSize - 4));
    // JUNK up to the movi list, whose first chunk starts at kMoviData.
    const std::size_t junkAt = b.Pos();
    b.Fcc("JUNK");
    b.U32(static_cast<std::uint32_t>(kMoviData - 12 - junkAt - 8));
    b.bytes.resize(kMoviData - 12, 0);
    moviList_ = b.Pos();
    b.Fcc("LIST");
    b.U32(4);
    b.Fcc("movi");
    end_ = b.Pos();
    if (!PWrite(b.bytes.data(), b.bytes.size(), 0))
        return false;
    return Checkpoint();
}

bool AviWriter::WriteChunk(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                           std::uint32_t flags) {
    if (fd_ < 0 || error_)
        return false;
    std::size_t padded = size + (size & 1);
    std::size_t junk = 0;
    if (granularity_ > 1) {
        const std::uint64_t next = end_ + 8 + padded;
        junk = (granularity_ - next % granularity_) % granularity_;
        if (junk && junk < 8)
            junk += granularity_;
    }
    if (end_ + 8 + padded + junk + 16ull * (index_.size() + 2) > kMaxRiff) {
        error_ = EFBIG;
        return false;
    }
    std::vector<std::uint8_t> out(8 + padded + junk, 0);
    std::memcpy(out.data(), &id, 4);
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(out.data() + 4, &size32, 4);
    if (size)
        std::memcpy(out.data() + 8, data, size);
    if (junk) {
        std::memcpy(out.data() + 8 + padded, "JUNK", 4);
        const auto j = static_cast<std::uint32_t>(junk - 8);
        std::memcpy(out.data() + 8 + padded + 4, &j, 4);
    }
    if (!PWrite(out.data(), out.size(), end_)) {
        // Cut off whatever part of the chunk reached the disk.
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0)
            qCWarning(lcCapture, "capture file: a partly written chunk could not be cut off: %s",
                      std::strerror(errno));
        return false;
    }
    index_.push_back({id, flags, static_cast<std::uint32_t>(end_ - (moviList_ + 8)), size32});
    end_ += out.size();
    return true;
}

bool AviWriter::WriteVideo(const std::uint8_t* data, std::size_t size, bool keyFrame) {
    const bool raw = video_.format.biCompression == BI_RGB;
    if (!WriteChunk(Fourcc(raw ? "00db" : "00dc"), data, size,
                    keyFrame && size ? AVIIF_KEYFRAME : 0))
        return false;
    ++videoFrames_;
    maxVideoChunk_ = std::max(maxVideoChunk_, static_cast<std::uint32_t>(size));
    return true;
}

bool AviWriter::WriteAudio(const std::uint8_t* data, std::size_t size) {
    if (!hasAudio_ || size == 0)
        return hasAudio_;
    if (!WriteChunk(Fourcc("01wb"), data, size, AVIIF_KEYFRAME))
        return false;
    audioBytes_ += size;
    maxAudioChunk_ = std::max(maxAudioChunk_, static_cast<std::uint32_t>(size));
    return true;
}

bool AviWriter::WriteHeaderFields() {
    const std::uint64_t seconds = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(videoFrames_) * video_.microSecPerFrame / 1000000);
    bool ok = Put32(4, static_cast<std::uint32_t>(end_ - 8)) &&
              Put32(moviList_ + 4, static_cast<std::uint32_t>(end_ - moviList_ - 8)) &&
              Put32(avihTotalFrames_, videoFrames_) && Put32(vidsLength_, videoFrames_) &&
              Put32(vidsSuggested_, maxVideoChunk_ + 8) &&
              Put32(avihSuggested_, std::max(maxVideoChunk_, maxAudioChunk_) + 8) &&
              Put32(avihMaxBytes_, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                       0xFFFFFFFF, (end_ - kMoviData) / seconds)));
    if (ok && hasAudio_)
        ok = Put32(audsLength_,
                   static_cast<std::uint32_t>(audioBytes_ / std::max<WORD>(1, wfx_.nBlockAlign))) &&
             Put32(audsSuggested_, maxAudioChunk_ + 8);
    return ok;
}

bool AviWriter::Checkpoint() {
    if (fd_ < 0)
        return false;
    if (error_)
        return false;
    return WriteHeaderFields();
}

bool AviWriter::Close() {
    if (fd_ < 0)
        return false;
    const int earlier = error_;
    error_ = 0;  // the header fields are rewritten in place, which needs no new space
    bool complete = earlier == 0;
    const std::uint64_t moviEnd = end_;
    if (::ftruncate(fd_, static_cast<off_t>(moviEnd)) != 0) {
        qCWarning(lcCapture, "capture file: could not be cut to its last whole chunk: %s",
                  std::strerror(errno));
        complete = false;
    }
    std::vector<std::uint8_t> idx(8 + 16 * index_.size());
    std::memcpy(idx.data(), "idx1", 4);
    const auto n = static_cast<std::uint32_t>(16 * index_.size());
    std::memcpy(idx.data() + 4, &n, 4);
    if (!index_.empty())
        std::memcpy(idx.data() + 8, index_.data(), n);
    const bool indexed = PWrite(idx.data(), idx.size(), moviEnd);
    if (indexed) {
        end_ = moviEnd + idx.size();
        // RIFF covers the index; movi ends before it.
        error_ = 0;
        WriteHeaderFields();
        Put32(moviList_ + 4, static_cast<std::uint32_t>(moviEnd - moviList_ - 8));
    } else {
        // No room for the index: leave the chunks without one (readers scan movi).
        qCWarning(lcCapture,
                  "capture file: no room for the index; readers find the frames by "
                  "scanning");
        error_ = 0;
        if (::ftruncate(fd_, static_cast<off_t>(moviEnd)) != 0)
            qCWarning(lcCapture, "capture file: the partial index could not be cut off: %s",
                      std::strerror(errno));
        end_ = moviEnd;
        WriteHeaderFields();
        complete = false;
    }
    if (error_)
        complete = false;
    error_ = earlier ? earlier : error_;
    const bool synced = ::fsync(fd_) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        qCWarning(lcCapture, "capture file: could not be written to the disk: %s",
                  std::strerror(synced ? errno : syncError));
        complete = false;
    }
    return complete;
}

}  // namespace avicap
