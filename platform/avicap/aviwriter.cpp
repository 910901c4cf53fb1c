#include "platform/avicap/aviwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/logging/logging.h"

namespace avicap {
namespace {

constexpr std::uint32_t kMoviAlign = 2048;  // the first chunk starts on such a boundary
constexpr std::uint32_t AVIF_HASINDEX = 0x10, AVIF_ISINTERLEAVED = 0x100,
                        AVIF_WASCAPTUREFILE = 0x10000;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
constexpr std::uint64_t kMaxRiff = 0x7FFFFFFFull;  // AVI 1.0: one RIFF of at most 2 GB
// OpenDML index types (bIndexType) and the flag of a standard index entry that is no key frame.
enum class IndexType : std::uint8_t { OfIndexes = 0x00, OfChunks = 0x01 };
constexpr std::uint32_t kNotKeyFrame = 0x80000000u;
constexpr std::uint32_t kStdIndexHeader = 32;  // chunk header and the index's own fields
constexpr std::uint32_t kDmlhSize = 248;

class Buffer {
  public:
    void Fcc(const char* f) { Raw(f, 4); }
    void U64(std::uint64_t v) { Raw(&v, 8); }
    void U32(std::uint32_t v) { Raw(&v, 4); }
    void U16(std::uint16_t v) { Raw(&v, 2); }
    void U8(std::uint8_t v) { Raw(&v, 1); }
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Zeros(std::size_t n) { bytes.resize(bytes.size() + n, 0); }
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

constexpr std::uint32_t SuperIndexBytes() {
    return 8 + 24 + 16 * 256;
}

}  // namespace

AviWriter::AviWriter(std::uint64_t segmentBytes)
    : firstLimit_(segmentBytes < kSegmentBytes ? segmentBytes : kMaxRiff),
      segmentLimit_(std::min(segmentBytes, kSegmentBytes)) {
    static_assert(SuperIndexBytes() == 8 + 24 + 16 * kSuperEntries);
}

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

// The headers up to the first movi list, with the offsets of the fields written later.
std::vector<std::uint8_t> AviWriter::HeaderBytes() {
    const AviVideoInfo& video = video_;
    const int height = video.format.biHeight < 0 ? -video.format.biHeight : video.format.biHeight;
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
    b.U32(static_cast<std::uint32_t>(height));
    b.Zeros(16);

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
    // Room for a stream's super index, JUNK until Close fills it.
    auto superIndexRoom = [&](StreamIndex& s) {
        s.superAt = b.Pos();
        b.Fcc("JUNK");
        b.U32(SuperIndexBytes() - 8);
        b.Zeros(SuperIndexBytes() - 8);
    };
    b.Fcc("LIST");
    std::size_t strlSize = b.Pos();
    b.U32(0);
    b.Fcc("strl");
    strh("vids", video.handler, video.microSecPerFrame, 1000000, 0, &vidsLength_, &vidsSuggested_,
         video.format.biWidth, height);
    PutVideoFormat(b, video);
    superIndexRoom(streams_[0]);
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
        superIndexRoom(streams_[1]);
        b.Patch32(strlSize, static_cast<std::uint32_t>(b.Pos() - strlSize - 4));
    }
    // Room for LIST odml { dmlh }.
    odmlAt_ = b.Pos();
    b.Fcc("JUNK");
    b.U32(12 + kDmlhSize);
    b.Zeros(12 + kDmlhSize);
    b.Patch32(hdrlSize, static_cast<std::uint32_t>(b.Pos() - hdrlSize - 4));
    // JUNK up to the movi list, whose first chunk starts on the next boundary.
    const std::size_t junkAt = b.Pos();
    moviData_ = (junkAt + 8 + 12 + kMoviAlign - 1) / kMoviAlign * kMoviAlign;
    b.Fcc("JUNK");
    b.U32(static_cast<std::uint32_t>(moviData_ - 12 - junkAt - 8));
    b.bytes.resize(moviData_ - 12, 0);
    moviList_ = b.Pos();
    b.Fcc("LIST");
    b.U32(4);
    b.Fcc("movi");
    return std::move(b.bytes);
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
    streams_[0].chunkId = Fourcc(video.format.biCompression == BI_RGB ? "00db" : "00dc");
    streams_[1].chunkId = Fourcc("01wb");
    const std::vector<std::uint8_t> header = HeaderBytes();
    riffStart_ = 0;
    end_ = header.size();
    if (!PWrite(header.data(), header.size(), 0))
        return false;
    return Checkpoint();
}

std::uint64_t AviWriter::StandardIndexBytes(int stream, std::size_t extra) const {
    std::uint64_t bytes = 0;
    for (int i = 0; i < 2; ++i) {
        const std::size_t n = streams_[i].entries.size() + (i == stream ? extra : 0);
        if (n)
            bytes += kStdIndexHeader + 8ull * n;
    }
    return bytes;
}

// Whether a chunk of `bytes` (padding included) still fits in the current segment, with the
// indexes the segment will end with.
bool AviWriter::Fits(int stream, std::uint64_t bytes) const {
    std::uint64_t need = end_ + bytes + StandardIndexBytes(stream, 1) - riffStart_;
    if (segment_ == 0) {
        if (maxIndex_ && idx1_.size() >= maxIndex_)
            return false;
        need += 8 + 16 * (idx1_.size() + 1);
    }
    return need <= (segment_ == 0 ? firstLimit_ : segmentLimit_);
}

bool AviWriter::MakeRoom(int stream, std::uint64_t bytes) {
    if (Fits(stream, bytes))
        return true;
    if (StandardIndexBytes(-1, 0) == 0) {  // a chunk larger than a whole segment
        error_ = EFBIG;
        return false;
    }
    if (segment_ + 1 >= kSuperEntries) {
        indexFull_ = true;
        return false;
    }
    if (!EndSegment() || !StartSegment())
        return false;
    if (Fits(stream, bytes))
        return true;
    error_ = EFBIG;
    return false;
}

// The current segment's standard indexes, at the end of its movi list; each becomes an entry of
// its stream's super index.
bool AviWriter::WriteStandardIndexes() {
    const std::uint64_t base = moviList_;
    for (int i = 0; i < 2; ++i) {
        StreamIndex& s = streams_[i];
        if (s.entries.empty())
            continue;
        Buffer b;
        b.Raw(i == 0 ? "ix00" : "ix01", 4);
        b.U32(static_cast<std::uint32_t>(24 + 8 * s.entries.size()));
        b.U16(2);  // wLongsPerEntry
        b.U8(0);   // bIndexSubType
        b.U8(static_cast<std::uint8_t>(IndexType::OfChunks));
        b.U32(static_cast<std::uint32_t>(s.entries.size()));
        b.U32(s.chunkId);
        b.U64(base);
        b.U32(0);
        b.Raw(s.entries.data(), 8 * s.entries.size());
        if (!PWrite(b.bytes.data(), b.bytes.size(), end_))
            return false;
        s.segments.push_back({end_, static_cast<std::uint32_t>(b.bytes.size()),
                              static_cast<std::uint32_t>(s.segmentLength)});
        end_ += b.bytes.size();
        s.entries.clear();
        s.segmentLength = 0;
    }
    return true;
}

// Closes the current segment: its standard indexes, the first segment's idx1 room, its sizes.
bool AviWriter::EndSegment() {
    if (!WriteStandardIndexes())
        return false;
    const std::uint64_t moviEnd = end_;
    if (segment_ == 0) {
        firstFrames_ = videoFrames_;
        // The first segment's idx1 is written by Close; until then its room is JUNK.
        std::vector<std::uint8_t> room(8 + 16 * idx1_.size(), 0);
        std::memcpy(room.data(), "JUNK", 4);
        const auto n = static_cast<std::uint32_t>(16 * idx1_.size());
        std::memcpy(room.data() + 4, &n, 4);
        if (!PWrite(room.data(), room.size(), end_))
            return false;
        idx1At_ = end_;
        end_ += room.size();
    }
    return Put32(moviList_ + 4, static_cast<std::uint32_t>(moviEnd - moviList_ - 8)) &&
           Put32(riffStart_ + 4, static_cast<std::uint32_t>(end_ - riffStart_ - 8));
}

bool AviWriter::StartSegment() {
    Buffer b;
    b.Fcc("RIFF");
    b.U32(16);
    b.Fcc("AVIX");
    b.Fcc("LIST");
    b.U32(4);
    b.Fcc("movi");
    if (!PWrite(b.bytes.data(), b.bytes.size(), end_))
        return false;
    ++segment_;
    riffStart_ = end_;
    moviList_ = end_ + 12;
    end_ += b.bytes.size();
    return true;
}

bool AviWriter::WriteChunk(int stream, std::uint32_t id, const std::uint8_t* data, std::size_t size,
                           bool key) {
    if (fd_ < 0 || error_ || indexFull_)
        return false;
    const std::size_t padded = size + (size & 1);
    auto junkAfter = [&](std::uint64_t at) -> std::size_t {
        if (granularity_ <= 1)
            return 0;
        const std::uint64_t next = at + 8 + padded;
        std::size_t junk = (granularity_ - next % granularity_) % granularity_;
        if (junk && junk < 8)
            junk += granularity_;
        return junk;
    };
    if (!MakeRoom(stream, 8 + padded + junkAfter(end_) + granularity_))
        return false;
    const std::size_t junk = junkAfter(end_);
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
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
            const int error = errno;
            qCWarning(lcCapture, "capture file: a partly written chunk could not be cut off: %s",
                      std::strerror(error));
        }
        return false;
    }
    if (segment_ == 0)
        idx1_.push_back({id, key ? AVIIF_KEYFRAME : 0,
                         static_cast<std::uint32_t>(end_ - (moviList_ + 8)), size32});
    streams_[stream].entries.push_back(
        {static_cast<std::uint32_t>(end_ + 8 - moviList_), size32 | (key ? 0 : kNotKeyFrame)});
    end_ += out.size();
    WriteOut();
    return true;
}

void AviWriter::WriteOut() {
    if (!writeOut_ || end_ - writeOutAsked_ < kWriteOutStep)
        return;
    // Only started here: errors of the writing itself come back from Close's fsync. From a
    // stretch further back: a page the last stretch ended in, written again after it while the
    // disk was still writing it (and so passed over then), goes this time.
    const std::uint64_t from = writeOutAsked_ > kWriteOutStep ? writeOutAsked_ - kWriteOutStep : 0;
    if (::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(end_ - from),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        const int error = errno;
        qCDebug(lcCapture, "capture file: no write-out: %s", std::strerror(error));
        writeOut_ = false;
        return;
    }
    writeOutAsked_ = end_;
    if (writeOutAsked_ < uncachedTo_ + kCacheLag + kWriteOutStep)
        return;
    // The cache lets go of what the disk has (what it has not yet stays). The range starts a lag
    // further back, from a stretch's boundary, so that a part the disk did not have last time,
    // and a large page cut by the last range's end, go this time.
    const std::uint64_t upTo = writeOutAsked_ - kCacheLag;
    const std::uint64_t dropFrom =
        (uncachedTo_ > kCacheLag ? uncachedTo_ - kCacheLag : 0) / kWriteOutStep * kWriteOutStep;
    ::posix_fadvise(fd_, static_cast<off_t>(dropFrom), static_cast<off_t>(upTo - dropFrom),
                    POSIX_FADV_DONTNEED);
    uncachedTo_ = upTo;
}

bool AviWriter::WriteVideo(const std::uint8_t* data, std::size_t size, bool keyFrame) {
    if (!WriteChunk(0, streams_[0].chunkId, data, size, keyFrame && size))
        return false;
    ++videoFrames_;
    ++streams_[0].segmentLength;
    maxVideoChunk_ = std::max(maxVideoChunk_, static_cast<std::uint32_t>(size));
    return true;
}

bool AviWriter::WriteAudio(const std::uint8_t* data, std::size_t size) {
    if (!hasAudio_ || size == 0)
        return hasAudio_;
    if (!WriteChunk(1, streams_[1].chunkId, data, size, true))
        return false;
    audioBytes_ += size;
    streams_[1].segmentLength += size / std::max<WORD>(1, wfx_.nBlockAlign);
    maxAudioChunk_ = std::max(maxAudioChunk_, static_cast<std::uint32_t>(size));
    return true;
}

bool AviWriter::WriteHeaderFields() {
    const std::uint64_t seconds = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(videoFrames_) * video_.microSecPerFrame / 1000000);
    bool ok = Put32(riffStart_ + 4, static_cast<std::uint32_t>(end_ - riffStart_ - 8)) &&
              Put32(moviList_ + 4, static_cast<std::uint32_t>(end_ - moviList_ - 8)) &&
              Put32(avihTotalFrames_, segment_ == 0 ? videoFrames_ : firstFrames_) &&
              Put32(vidsLength_, videoFrames_) && Put32(vidsSuggested_, maxVideoChunk_ + 8) &&
              Put32(avihSuggested_, std::max(maxVideoChunk_, maxAudioChunk_) + 8) &&
              Put32(avihMaxBytes_, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                       0xFFFFFFFF, (end_ - moviData_) / seconds)));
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

// Fills the super indexes, the odml header and the first segment's idx1 of a file of more
// than one segment. The idx1 goes last: a reader that finds it without the super indexes would
// see the first segment only.
bool AviWriter::PublishOpenDml() {
    for (int i = 0; i < (hasAudio_ ? 2 : 1); ++i) {
        const StreamIndex& s = streams_[i];
        Buffer b;
        b.Fcc("indx");
        b.U32(SuperIndexBytes() - 8);
        b.U16(4);  // wLongsPerEntry
        b.U8(0);   // bIndexSubType
        b.U8(static_cast<std::uint8_t>(IndexType::OfIndexes));
        b.U32(static_cast<std::uint32_t>(s.segments.size()));
        b.U32(s.chunkId);
        b.Zeros(12);
        for (const SuperEntry& e : s.segments) {
            b.U64(e.offset);
            b.U32(e.size);
            b.U32(e.duration);
        }
        b.Zeros(SuperIndexBytes() - b.Pos());
        if (!PWrite(b.bytes.data(), b.bytes.size(), s.superAt))
            return false;
    }
    Buffer odml;
    odml.Fcc("LIST");
    odml.U32(4 + 8 + kDmlhSize);
    odml.Fcc("odml");
    odml.Fcc("dmlh");
    odml.U32(kDmlhSize);
    odml.U32(videoFrames_);
    odml.Zeros(kDmlhSize - 4);
    if (!PWrite(odml.bytes.data(), odml.bytes.size(), odmlAt_))
        return false;
    std::vector<std::uint8_t> idx(8 + 16 * idx1_.size());
    std::memcpy(idx.data(), "idx1", 4);
    const auto n = static_cast<std::uint32_t>(16 * idx1_.size());
    std::memcpy(idx.data() + 4, &n, 4);
    if (!idx1_.empty())
        std::memcpy(idx.data() + 8, idx1_.data(), n);
    return PWrite(idx.data(), idx.size(), idx1At_);
}

bool AviWriter::Close() {
    if (fd_ < 0)
        return false;
    const int earlier = error_;
    error_ = 0;  // the header fields are rewritten in place, which needs no new space
    bool complete = earlier == 0;
    const std::uint64_t moviEnd = end_;
    if (::ftruncate(fd_, static_cast<off_t>(moviEnd)) != 0) {
        const int error = errno;
        qCWarning(lcCapture, "capture file: could not be cut to its last whole chunk: %s",
                  std::strerror(error));
        complete = false;
    }
    bool indexed;
    if (segment_ == 0) {
        // One segment: an AVI 1.0 file, its idx1 after the movi list.
        std::vector<std::uint8_t> idx(8 + 16 * idx1_.size());
        std::memcpy(idx.data(), "idx1", 4);
        const auto n = static_cast<std::uint32_t>(16 * idx1_.size());
        std::memcpy(idx.data() + 4, &n, 4);
        if (!idx1_.empty())
            std::memcpy(idx.data() + 8, idx1_.data(), n);
        indexed = PWrite(idx.data(), idx.size(), moviEnd);
        if (indexed) {
            end_ = moviEnd + idx.size();
            // RIFF covers the index; movi ends before it.
            WriteHeaderFields();
            Put32(moviList_ + 4, static_cast<std::uint32_t>(moviEnd - moviList_ - 8));
        }
    } else {
        // The last segment's standard indexes end its movi list.
        indexed = WriteStandardIndexes() && WriteHeaderFields() && PublishOpenDml();
    }
    if (!indexed) {
        // No room for the index: leave the chunks without one (readers scan movi).
        qCWarning(lcCapture,
                  "capture file: no room for the index; readers find the frames by "
                  "scanning");
        error_ = 0;
        if (::ftruncate(fd_, static_cast<off_t>(moviEnd)) != 0) {
            const int error = errno;
            qCWarning(lcCapture, "capture file: the partial index could not be cut off: %s",
                      std::strerror(error));
        }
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
    const int closeError = errno;
    fd_ = -1;
    if (!synced || !closed) {
        qCWarning(lcCapture, "capture file: could not be written to the disk: %s",
                  std::strerror(synced ? closeError : syncError));
        complete = false;
    }
    return complete;
}

}  // namespace avicap
