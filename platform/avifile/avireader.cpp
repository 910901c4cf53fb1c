#include "platform/avifile/avireader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace avifile {
namespace {

constexpr std::uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

constexpr std::uint32_t kRiff = Tag('R', 'I', 'F', 'F');
constexpr std::uint32_t kList = Tag('L', 'I', 'S', 'T');
constexpr std::uint32_t kAvi = Tag('A', 'V', 'I', ' ');
constexpr std::uint32_t kAvix = Tag('A', 'V', 'I', 'X');
constexpr std::uint32_t kHdrl = Tag('h', 'd', 'r', 'l');
constexpr std::uint32_t kStrl = Tag('s', 't', 'r', 'l');
constexpr std::uint32_t kMovi = Tag('m', 'o', 'v', 'i');
constexpr std::uint32_t kRec = Tag('r', 'e', 'c', ' ');
constexpr std::uint32_t kAvih = Tag('a', 'v', 'i', 'h');
constexpr std::uint32_t kStrh = Tag('s', 't', 'r', 'h');
constexpr std::uint32_t kStrf = Tag('s', 't', 'r', 'f');
constexpr std::uint32_t kStrn = Tag('s', 't', 'r', 'n');
constexpr std::uint32_t kIndx = Tag('i', 'n', 'd', 'x');
constexpr std::uint32_t kIdx1 = Tag('i', 'd', 'x', '1');

constexpr std::uint32_t kIndexOfIndexes = 0x00;
constexpr std::uint32_t kIndexOfChunks = 0x01;
constexpr std::uint32_t kIdx1KeyFrame = 0x10;
constexpr std::uint32_t kIdx1List = 0x01;
constexpr std::size_t kMaxFormatBytes = 1 << 20;
constexpr int kMaxRiffParts = 100000;
constexpr int kMaxListDepth = 4;
constexpr std::uint32_t kMaxSampleNumber = 0x3FFFFFFF;

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint64_t Le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// Stream number of a data chunk id ("00dc", "01wb" ...), or -1.
int StreamNumberOf(std::uint32_t id) {
    const char a = static_cast<char>(id & 0xFF);
    const char b = static_cast<char>((id >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9') {
        return -1;
    }
    return (a - '0') * 10 + (b - '0');
}

// A standard-index chunk id "ix##".
bool IsIndexChunk(std::uint32_t id) {
    return (id & 0xFFFF) == (Tag('i', 'x', 0, 0) & 0xFFFF);
}

struct RiffChunk {
    std::uint32_t id;
    std::uint64_t size;
    std::uint64_t pos;   // of the chunk's header
    std::uint64_t data;  // of the chunk's data
};

// The list type of a LIST chunk ("hdrl", "movi" ...), or 0 for any other chunk.
std::uint32_t ListTypeOf(const ByteSource& src, const RiffChunk& chunk) {
    std::uint8_t type[4];
    if (chunk.id != kList || chunk.size < 4 || !src.ReadAt(chunk.data, type, 4)) {
        return 0;
    }
    return Le32(type);
}

// Calls visit(chunk) for each chunk between begin and end in turn, and stops at the first one
// whose header cannot be read or that does not end by `end`. Returns where it stopped.
template <typename Visit>
std::uint64_t ForEachWholeChunk(const ByteSource& src, std::uint64_t begin, std::uint64_t end,
                                Visit&& visit) {
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
        std::uint8_t ck[8];
        if (!src.ReadAt(pos, ck, 8)) {
            return pos;
        }
        const RiffChunk chunk{Le32(ck), Le32(ck + 4), pos, pos + 8};
        if (chunk.data + chunk.size > end) {
            return pos;
        }
        visit(chunk);
        pos = chunk.data + chunk.size + (chunk.size & 1);
    }
    return pos;
}

class FileSource final : public ByteSource {
  public:
    explicit FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
        if (offset > size_ || size > size_ - offset) {
            return false;
        }
        auto* out = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            out += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

class BufferSource final : public ByteSource {
  public:
    explicit BufferSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) {
            return false;
        }
        if (size > 0) {
            std::memcpy(buffer, bytes_.data() + offset, size);
        }
        return true;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(size));
}

std::unique_ptr<ByteSource> MemorySource(std::vector<std::uint8_t> bytes) {
    return std::make_unique<BufferSource>(std::move(bytes));
}

std::unique_ptr<AviReader> AviReader::Open(std::unique_ptr<ByteSource> source) {
    if (!source) {
        return nullptr;
    }
    std::unique_ptr<AviReader> reader(new AviReader(std::move(source)));
    if (!reader->Parse()) {
        return nullptr;
    }
    return reader;
}

std::unique_ptr<AviReader> AviReader::OpenFile(const std::string& path) {
    return Open(OpenFileSource(path));
}

bool AviReader::ReadBytes(std::uint64_t offset, void* buffer, std::size_t size) const {
    return source_->ReadAt(offset, buffer, size);
}

bool AviReader::ReadChunk(const Chunk& chunk, std::vector<std::uint8_t>& out) const {
    out.resize(chunk.size);
    return source_->ReadAt(chunk.offset, out.data(), chunk.size);
}

bool AviReader::Parse() {
    const std::uint64_t fileSize = source_->Size();
    std::uint8_t head[12];
    if (!source_->ReadAt(0, head, 12) || Le32(head) != kRiff || Le32(head + 8) != kAvi) {
        return false;
    }
    bool haveHeaders = false;
    std::uint64_t offset = 0;
    std::uint64_t lastPartEnd = 0;
    while (offset + 12 <= fileSize && riffParts_ < kMaxRiffParts) {
        if (!source_->ReadAt(offset, head, 12) || Le32(head) != kRiff) {
            break;
        }
        const std::uint32_t form = Le32(head + 8);
        const std::uint64_t declared = Le32(head + 4);
        if ((riffParts_ == 0 && form != kAvi) || (riffParts_ > 0 && form != kAvix)) {
            break;
        }
        // An unfinished recording leaves the size 0 or too large: the part then runs to the end.
        const bool sizeValid = declared >= 4 && offset + 8 + declared <= fileSize;
        const std::uint64_t partEnd = sizeValid ? offset + 8 + declared : fileSize;
        lastPartEnd = partEnd;
        std::uint64_t pos = offset + 12;
        while (pos + 8 <= partEnd) {
            std::uint8_t ck[8];
            if (!source_->ReadAt(pos, ck, 8)) {
                break;
            }
            const std::uint32_t id = Le32(ck);
            const std::uint64_t size = Le32(ck + 4);
            const std::uint64_t data = pos + 8;
            const bool whole = data + size <= partEnd;
            if (const std::uint32_t type = ListTypeOf(*source_, {id, size, pos, data}); type != 0) {
                const std::uint64_t listEnd = whole ? data + size : partEnd;
                if (type == kHdrl && riffParts_ == 0 && !haveHeaders) {
                    haveHeaders = ParseHeaderList(data + 4, listEnd);
                    // A header list cut short by the end of the file is damaged when it does
                    // not hold every stream it announces.
                    if (!whole &&
                        (streams_.empty() ||
                         streams_.size() < std::min<std::size_t>(main_.streams, kMaxStreams))) {
                        return false;
                    }
                } else if (type == kMovi) {
                    if (moviLists_.empty()) {
                        firstMoviFourcc_ = data;
                    }
                    moviLists_.push_back({data + 4, listEnd});
                }
            } else if (id == kIdx1 && riffParts_ == 0 && whole) {
                haveIdx1_ = true;
                idx1Offset_ = data;
                idx1Size_ = static_cast<std::uint32_t>(size);
            }
            if (!whole) {
                break;
            }
            pos = data + size + (size & 1);
        }
        ++riffParts_;
        if (!sizeValid) {
            break;
        }
        offset += 8 + declared + (declared & 1);
    }
    if (!haveHeaders) {
        return false;
    }
    if (ReadOpenDmlIndexes()) {
        indexKind_ = IndexKind::kOpenDml;
    } else if (ReadIdx1()) {
        indexKind_ = IndexKind::kIdx1;
    } else {
        // A recording killed between two header updates: its last movi list ends where the RIFF
        // header said, but whole chunks follow up to the end of the file, as in a cut file.
        if (!moviLists_.empty() && moviLists_.back().end == lastPartEnd && lastPartEnd < fileSize) {
            moviLists_.back().end = fileSize;
        }
        ScanMovi();
        indexKind_ = IndexKind::kScan;
    }
    Finish();
    return true;
}

bool AviReader::ParseHeaderList(std::uint64_t begin, std::uint64_t end) {
    bool haveMain = false;
    ForEachWholeChunk(*source_, begin, end, [&](const RiffChunk& chunk) {
        if (chunk.id == kAvih && chunk.size >= 40) {
            std::uint8_t h[40];
            if (source_->ReadAt(chunk.data, h, 40)) {
                main_.microSecPerFrame = Le32(h);
                main_.flags = Le32(h + 12);
                main_.totalFrames = Le32(h + 16);
                main_.streams = Le32(h + 24);
                main_.width = Le32(h + 32);
                main_.height = Le32(h + 36);
                haveMain = true;
            }
        } else if (ListTypeOf(*source_, chunk) == kStrl && streams_.size() < kMaxStreams) {
            std::vector<std::uint64_t> indx;
            streams_.emplace_back();
            ParseStreamList(chunk.data + 4, chunk.data + chunk.size, indx);
            superIndexes_.push_back(std::move(indx));
        }
    });
    return haveMain || !streams_.empty();
}

void AviReader::ParseStreamList(std::uint64_t begin, std::uint64_t end,
                                std::vector<std::uint64_t>& indx) {
    Stream& s = streams_.back();
    ForEachWholeChunk(*source_, begin, end, [&](const RiffChunk& chunk) {
        const std::uint32_t id = chunk.id;
        const std::uint64_t size = chunk.size;
        const std::uint64_t data = chunk.data;
        if (id == kStrh && size >= 48) {
            std::uint8_t h[56] = {};
            if (source_->ReadAt(data, h, std::min<std::uint64_t>(size, 56))) {
                StreamHeader& sh = s.header;
                sh.fccType = Le32(h);
                sh.fccHandler = Le32(h + 4);
                sh.flags = Le32(h + 8);
                sh.priority = Le16(h + 12);
                sh.language = Le16(h + 14);
                sh.initialFrames = Le32(h + 16);
                sh.scale = Le32(h + 20);
                sh.rate = Le32(h + 24);
                // Start and length stay below 2^30 so that start + length never overflows
                // the signed 32-bit sample numbers of the services.
                sh.start = std::min<std::uint32_t>(Le32(h + 28), kMaxSampleNumber);
                sh.length = Le32(h + 32);
                sh.suggestedBufferSize = Le32(h + 36);
                sh.quality = Le32(h + 40);
                sh.sampleSize = Le32(h + 44);
                sh.frameLeft = static_cast<std::int16_t>(Le16(h + 48));
                sh.frameTop = static_cast<std::int16_t>(Le16(h + 50));
                sh.frameRight = static_cast<std::int16_t>(Le16(h + 52));
                sh.frameBottom = static_cast<std::int16_t>(Le16(h + 54));
            }
        } else if (id == kStrf && size <= kMaxFormatBytes) {
            s.format.resize(size);
            if (!source_->ReadAt(data, s.format.data(), size)) {
                s.format.clear();
            }
        } else if (id == kStrn && size > 0) {
            std::string name(std::min<std::uint64_t>(size, 63), '\0');
            if (source_->ReadAt(data, name.data(), name.size())) {
                name.resize(std::strlen(name.c_str()));
                s.name = name;
            }
        } else if (id == kIndx && size >= 24) {
            indx.push_back(chunk.pos);
        }
    });
}

// A standard index (ix## chunk, or an indx that indexes chunks directly) at chunkPos. At most
// `room` entries are taken (what is left of what the file can hold); room is reduced by them.
static bool ReadStandardIndex(const ByteSource& src, std::uint64_t chunkPos, Stream& stream,
                              std::uint64_t& room) {
    std::uint8_t h[32];
    if (!src.ReadAt(chunkPos, h, 32)) {
        return false;
    }
    const std::uint64_t size = Le32(h + 4);
    const std::uint16_t longsPerEntry = Le16(h + 8);
    const std::uint8_t indexType = h[11];
    const std::uint64_t entries = Le32(h + 12);
    const std::uint64_t base = Le64(h + 20);
    const std::uint64_t fileSize = src.Size();
    // The table must lie within the file before anything is allocated for it.
    if (indexType != kIndexOfChunks || longsPerEntry != 2 || size < 24 ||
        chunkPos + 8 + size > fileSize || entries > (size - 24) / 8) {
        return false;
    }
    std::vector<std::uint8_t> table(entries * 8);
    if (!src.ReadAt(chunkPos + 32, table.data(), table.size())) {
        return false;
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t offset = base + Le32(&table[i * 8]);
        const std::uint32_t raw = Le32(&table[i * 8 + 4]);
        const std::uint32_t chunkSize = raw & 0x7FFFFFFF;
        if (offset < base || offset > fileSize || chunkSize > fileSize - offset) {
            return true;  // the file ends here: keep what is whole
        }
        if (room == 0) {
            return true;  // more chunks than the file can hold: the rest cannot be real
        }
        --room;
        stream.chunks.push_back({offset, chunkSize, (raw & 0x80000000u) == 0});
    }
    return true;
}

bool AviReader::ReadOpenDmlIndexes() {
    bool any = false;
    // Every chunk takes at least its 8-byte header, so a file holds at most size / 8 of them,
    // whatever its indexes claim; and a standard index is read once however often the super
    // indexes list it. Opening costs time and memory in proportion to the file's size.
    std::uint64_t room = source_->Size() / 8;
    std::unordered_set<std::uint64_t> read;
    for (std::size_t n = 0; n < streams_.size(); ++n) {
        for (const std::uint64_t pos : superIndexes_[n]) {
            std::uint8_t h[32];
            if (!source_->ReadAt(pos, h, 32)) {
                continue;
            }
            const std::uint64_t size = Le32(h + 4);
            const std::uint16_t longsPerEntry = Le16(h + 8);
            const std::uint8_t indexType = h[11];
            const std::uint64_t entries = Le32(h + 12);
            if (indexType == kIndexOfChunks) {
                if (read.insert(pos).second) {
                    any = ReadStandardIndex(*source_, pos, streams_[n], room) || any;
                }
                continue;
            }
            if (indexType != kIndexOfIndexes || longsPerEntry != 4 || entries > (size - 24) / 16 ||
                pos + 32 + entries * 16 > source_->Size()) {
                continue;
            }
            std::vector<std::uint8_t> table(entries * 16);
            if (!source_->ReadAt(pos + 32, table.data(), table.size())) {
                continue;
            }
            for (std::uint64_t i = 0; i < entries; ++i) {
                const std::uint64_t ixPos = Le64(&table[i * 16]);
                std::uint8_t id[4];
                if (!source_->ReadAt(ixPos, id, 4) || !IsIndexChunk(Le32(id))) {
                    break;
                }
                if (!read.insert(ixPos).second) {
                    continue;  // listed before: its chunks are in already
                }
                if (!ReadStandardIndex(*source_, ixPos, streams_[n], room)) {
                    break;
                }
                any = true;
            }
        }
    }
    if (!any) {
        for (auto& s : streams_) {
            s.chunks.clear();
        }
    }
    return any;
}

bool AviReader::ReadIdx1() {
    if (!haveIdx1_ || moviLists_.empty()) {
        return false;
    }
    const std::uint64_t entries = idx1Size_ / 16;
    std::vector<std::uint8_t> table(entries * 16);
    if (entries == 0 || !source_->ReadAt(idx1Offset_, table.data(), table.size())) {
        return false;
    }
    const std::uint64_t fileSize = source_->Size();
    // Offsets count from the 'movi' fourcc, or (in some writers' files) from the file's start.
    std::uint64_t base = firstMoviFourcc_;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &table[i * 16];
        if (Le32(e + 4) & kIdx1List) {
            continue;
        }
        std::uint8_t id[4];
        const std::uint64_t off = Le32(e + 8);
        if (source_->ReadAt(base + off, id, 4) && Le32(id) == Le32(e)) {
            break;
        }
        if (source_->ReadAt(off, id, 4) && Le32(id) == Le32(e)) {
            base = 0;
        }
        break;
    }
    std::uint64_t indexedEnd = 0;  // just behind the last chunk the index lists
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &table[i * 16];
        const std::uint32_t id = Le32(e);
        const std::uint32_t flags = Le32(e + 4);
        const int n = StreamNumberOf(id);
        if ((flags & kIdx1List) || n < 0 || static_cast<std::size_t>(n) >= streams_.size()) {
            continue;
        }
        const std::uint64_t data = base + Le32(e + 8) + 8;
        const std::uint32_t size = Le32(e + 12);
        if (data > fileSize || size > fileSize - data) {
            continue;
        }
        streams_[static_cast<std::size_t>(n)].chunks.push_back(
            {data, size, (flags & kIdx1KeyFrame) != 0});
        indexedEnd = std::max(indexedEnd, data + size + (size & 1));
    }
    // An index that ends before the movi data does (a writer that stopped updating it, a file
    // put together from pieces): the chunks behind the last one it lists are found by scanning.
    for (const Range& r : moviLists_) {
        if (indexedEnd > r.begin && indexedEnd < r.end) {
            ScanList(indexedEnd, r.end, 0);
        } else if (indexedEnd > 0 && r.begin >= indexedEnd) {
            ScanList(r.begin, r.end, 0);
        }
    }
    return true;
}

void AviReader::ScanMovi() {
    for (auto& s : streams_) {
        s.chunks.clear();
    }
    for (const Range& r : moviLists_) {
        ScanList(r.begin, r.end, 0);
    }
}

void AviReader::ScanList(std::uint64_t begin, std::uint64_t end, int depth) {
    // A chunk cut short ends the scan: it is not whole.
    const std::uint64_t stop = ForEachWholeChunk(*source_, begin, end, [&](const RiffChunk& chunk) {
        if (chunk.id == kList) {
            if (depth < kMaxListDepth && ListTypeOf(*source_, chunk) == kRec) {
                ScanList(chunk.data + 4, chunk.data + chunk.size, depth + 1);
            }
        } else if (!IsIndexChunk(chunk.id)) {
            const int n = StreamNumberOf(chunk.id);
            if (n >= 0 && static_cast<std::size_t>(n) < streams_.size()) {
                // Without an index the key frames are unknown; the first chunk always is one.
                auto& chunks = streams_[static_cast<std::size_t>(n)].chunks;
                chunks.push_back(
                    {chunk.data, static_cast<std::uint32_t>(chunk.size), chunks.empty()});
            }
        }
    });
    // Where the file itself ends inside a chunk of sound with a fixed sample size (a cut
    // recording), the whole samples that are there still count.
    std::uint8_t ck[8];
    if (end < source_->Size() || stop + 8 >= end || !source_->ReadAt(stop, ck, 8)) {
        return;
    }
    const int n = StreamNumberOf(Le32(ck));
    if (n < 0 || static_cast<std::size_t>(n) >= streams_.size()) {
        return;
    }
    Stream& s = streams_[static_cast<std::size_t>(n)];
    const std::uint32_t sampleSize = s.header.sampleSize;
    if (s.header.fccType != Tag('a', 'u', 'd', 's') || sampleSize == 0) {
        return;
    }
    const std::uint64_t whole = (end - (stop + 8)) / sampleSize * sampleSize;
    if (whole > 0 && whole < Le32(ck + 4)) {
        s.chunks.push_back({stop + 8, static_cast<std::uint32_t>(whole), s.chunks.empty()});
    }
}

void AviReader::Finish() {
    for (auto& s : streams_) {
        s.chunkBytePos.clear();
        s.totalBytes = 0;
        if (s.header.fccType == Tag('a', 'u', 'd', 's') && s.header.sampleSize > 0) {
            s.chunkBytePos.reserve(s.chunks.size());
            for (const Chunk& c : s.chunks) {
                s.chunkBytePos.push_back(s.totalBytes);
                s.totalBytes += c.size;
            }
        }
    }
}

}  // namespace avifile
