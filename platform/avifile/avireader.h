// RIFF/AVI reader: the headers, formats and chunk index of every stream of an AVI file.
//
// Reads AVI 1.0 (idx1), OpenDML (AVIX parts, indx super indexes, ix## standard indexes) and files
// whose index is missing or cut short, whose whole chunks are then found by scanning movi (also
// the chunks behind the last one an idx1 lists, and the whole samples of a chunk of sound that
// the end of a cut file runs through). Every
// size and count read from the file is checked against the bytes that really exist, so a
// truncated or hostile file is refused or read as far as it is whole. Also used by tests of the
// recording side to check the files it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace avifile {

// Where the bytes come from: a file or a memory buffer.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly size bytes at offset; false when they are not all there.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
};

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);
std::unique_ptr<ByteSource> MemorySource(std::vector<std::uint8_t> bytes);

struct StreamHeader {
    std::uint32_t fccType = 0;
    std::uint32_t fccHandler = 0;
    std::uint32_t flags = 0;
    std::uint16_t priority = 0;
    std::uint16_t language = 0;
    std::uint32_t initialFrames = 0;
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t quality = 0;
    std::uint32_t sampleSize = 0;
    std::int16_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};

struct Chunk {
    std::uint64_t offset = 0;  // of the chunk's data
    std::uint32_t size = 0;
    bool key = false;
};

enum class IndexKind { kOpenDml, kIdx1, kScan };

struct Stream {
    StreamHeader header;
    std::vector<std::uint8_t> format;
    std::string name;
    std::vector<Chunk> chunks;
    // Audio with a fixed sample size: byte position of each chunk in the stream's data.
    std::vector<std::uint64_t> chunkBytePos;
    std::uint64_t totalBytes = 0;
};

struct MainHeader {
    std::uint32_t microSecPerFrame = 0;
    std::uint32_t flags = 0;
    std::uint32_t totalFrames = 0;
    std::uint32_t streams = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class AviReader {
  public:
    // Null when the bytes are not an AVI file with at least a header list.
    static std::unique_ptr<AviReader> Open(std::unique_ptr<ByteSource> source);
    static std::unique_ptr<AviReader> OpenFile(const std::string& path);

    const MainHeader& Main() const { return main_; }
    const std::vector<Stream>& Streams() const { return streams_; }
    std::uint64_t FileSize() const { return source_->Size(); }
    IndexKind Index() const { return indexKind_; }
    int RiffParts() const { return riffParts_; }

    // Reads one whole chunk's data into out.
    bool ReadChunk(const Chunk& chunk, std::vector<std::uint8_t>& out) const;
    bool ReadBytes(std::uint64_t offset, void* buffer, std::size_t size) const;

    // At most this many streams are kept; further strl lists are ignored.
    static constexpr std::size_t kMaxStreams = 128;

  private:
    explicit AviReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    bool Parse();
    bool ParseHeaderList(std::uint64_t begin, std::uint64_t end);
    void ParseStreamList(std::uint64_t begin, std::uint64_t end, std::vector<std::uint64_t>& indx);
    bool ReadOpenDmlIndexes();
    bool ReadIdx1();
    void ScanMovi();
    void ScanList(std::uint64_t begin, std::uint64_t end, int depth);
    void AddChunk(std::uint32_t id, std::uint64_t dataOffset, std::uint32_t size, bool key);
    void Finish();

    std::unique_ptr<ByteSource> source_;
    MainHeader main_;
    std::vector<Stream> streams_;
    std::vector<std::vector<std::uint64_t>> superIndexes_;  // per stream: indx chunk offsets
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    std::vector<Range> moviLists_;  // data of each movi list (after the 'movi' fourcc)
    std::uint64_t firstMoviFourcc_ = 0;
    bool haveIdx1_ = false;
    std::uint64_t idx1Offset_ = 0;
    std::uint32_t idx1Size_ = 0;
    IndexKind indexKind_ = IndexKind::kScan;
    int riffParts_ = 0;
};

}  // namespace avifile
