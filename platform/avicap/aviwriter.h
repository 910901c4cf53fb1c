// Writer of interleaved AVI capture files of any length: an AVI 1.0 file while it fits in one
// RIFF, continued as OpenDML (AVI 2.0) beyond.
//
// Layout: RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf, JUNK kept for indx } per
// stream, JUNK kept for LIST odml }, JUNK up to a 2048-byte boundary, LIST movi { 00dc/00db
// and 01wb chunks, each aligned to the chunk granularity with JUNK }, idx1 }. A file that
// outgrows the first RIFF (the AVI 1.0 limit of 2 GB, or the idx1's maximum of entries) goes on
// in RIFF 'AVIX' { LIST movi { chunks } } segments of 1 GB. From the second segment on, every
// segment's movi list ends with a standard index per stream (ix00, ix01), the first RIFF keeps
// room after its movi list for the idx1 of its own chunks, and Close fills the super indexes
// (indx, one per stream) and the odml header (dmlh: the frames of the whole file). An AVI 1.0
// reader sees the first RIFF as a whole file: its idx1 and avih dwTotalFrames count that
// segment only; the streams' lengths (strh dwLength) count the whole file.
//
// Crash safety: chunks are written straight to the file (no user-space buffering);
// Checkpoint() rewrites the current segment's RIFF and movi sizes and the length fields in
// place. Every index a reader would trust is published only by Close: until then the idx1 room,
// the indx and the odml header are JUNK. So a process killed at any point leaves a file without
// an index whose headers describe every chunk up to the last checkpoint, and readers find every
// whole chunk, in every segment, by scanning the movi lists.
// A write error (full disk, file size limit) is sticky: later writes fail, and Close() cuts the
// file back to its last whole chunk and completes it as far as space allows.
// Write-out: the writer has the disk start on each stretch of the file as soon as it is written
// (without waiting for it: the page cache still carries a disk that falls behind for a while),
// and what lies well behind the end leaves the page cache once the disk has it. Where the disk
// keeps up, a long recording thus holds little unwritten data: stopping it (Close's fsync) does not
// wait for the gigabytes the kernel would otherwise have left for later, and a fast recording
// does not push everything else out of the page cache.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/avicap/videoformat.h"
#include "platform/win32/types.h"

namespace avicap {

struct AviVideoInfo {
    BITMAPINFOHEADER format{};  // the stream format (biCompression = handler code or BI_RGB)
    FOURCC handler = 0;         // strh fccHandler ('DIB ' for uncompressed)
    std::uint32_t microSecPerFrame = 33333;
    std::vector<std::uint8_t> codecData;  // the codec's data for its decoder (after strf's header)
    FieldOrder fields = FieldOrder::Progressive;  // interlaced: said in a video properties header
};

class AviWriter {
  public:
    // The size of an AVIX segment by convention. The first RIFF grows to the AVI 1.0 limit, so
    // that a file kept below 2 GB is an AVI 1.0 file as a whole.
    static constexpr std::uint64_t kSegmentBytes = 1ull << 30;
    // `segmentBytes` below the convention makes every segment (the first too) that small;
    // readers take segments of any size.
    explicit AviWriter(std::uint64_t segmentBytes = kSegmentBytes);
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates (truncates) the file and writes the headers. False and errno-like `Error()` on
    // failure. `maxIndexEntries` (0: no limit) bounds the idx1, that is the first segment.
    bool Open(const std::string& path, const AviVideoInfo& video,
              const std::optional<WAVEFORMATEX>& audio, std::uint32_t chunkGranularity,
              std::uint32_t maxIndexEntries);
    // A video frame; size 0 writes an empty chunk (a dropped frame: players repeat the last one).
    bool WriteVideo(const std::uint8_t* data, std::size_t size, bool keyFrame);
    bool WriteAudio(const std::uint8_t* data, std::size_t size);
    // Rewrites the size and length fields so the file is readable up to here.
    bool Checkpoint();
    // Writes the indexes and final headers and closes the file. True when the file is complete.
    bool Close();

    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    // The super indexes have no room for another segment: nothing more can be written.
    bool IndexFull() const { return indexFull_; }
    std::uint64_t FileSize() const { return end_; }
    std::uint32_t VideoFrames() const { return videoFrames_; }
    std::uint64_t AudioBytes() const { return audioBytes_; }
    int Segments() const { return static_cast<int>(segment_) + 1; }

    // The disk is asked to write each such stretch of new data; data further behind the end than
    // the cache lag leaves the page cache where the disk has it.
    static constexpr std::uint64_t kWriteOutStep = 8ull << 20;
    static constexpr std::uint64_t kCacheLag = 64ull << 20;

  private:
    static constexpr std::size_t kSuperEntries = 256;  // segments a file may have
    struct Idx1Entry {
        std::uint32_t id, flags, offset, size;
    };
    struct StdEntry {
        std::uint32_t offset, size;  // chunk data from the segment's base; bit 31: not a key
    };
    struct SuperEntry {
        std::uint64_t offset;
        std::uint32_t size, duration;
    };
    struct StreamIndex {
        std::uint32_t chunkId = 0;
        std::uint64_t superAt = 0;        // the JUNK kept for the stream's indx
        std::vector<StdEntry> entries;    // of the current segment
        std::uint64_t segmentLength = 0;  // frames (video) or sample frames (sound) in it
        std::vector<SuperEntry> segments;
    };

    std::vector<std::uint8_t> HeaderBytes();
    bool WriteChunk(int stream, std::uint32_t id, const std::uint8_t* data, std::size_t size,
                    bool key);
    bool MakeRoom(int stream, std::uint64_t bytes);
    bool Fits(int stream, std::uint64_t bytes) const;
    std::uint64_t StandardIndexBytes(int stream, std::size_t extra) const;
    bool EndSegment();
    bool WriteStandardIndexes();
    bool StartSegment();
    bool PublishOpenDml();
    bool PWrite(const void* data, std::size_t size, std::uint64_t offset);
    bool Put32(std::uint64_t offset, std::uint32_t value) { return PWrite(&value, 4, offset); }
    bool WriteHeaderFields();
    void WriteOut();

    const std::uint64_t firstLimit_, segmentLimit_;
    int fd_ = -1;
    int error_ = 0;
    bool indexFull_ = false;
    bool hasAudio_ = false;
    WAVEFORMATEX wfx_{};
    AviVideoInfo video_{};
    std::uint32_t granularity_ = 0;
    std::uint32_t maxIndex_ = 0;
    std::uint64_t end_ = 0;       // end of the last whole chunk
    std::uint64_t moviData_ = 0;  // the first chunk of the first segment starts here
    std::uint32_t segment_ = 0;   // the current segment, 0 for RIFF 'AVI '
    std::uint64_t riffStart_ = 0, moviList_ = 0;  // of the current segment
    std::uint32_t videoFrames_ = 0, maxVideoChunk_ = 0, maxAudioChunk_ = 0;
    std::uint64_t audioBytes_ = 0;
    std::uint32_t firstFrames_ = 0;  // video frames in the first segment, once it has ended
    // Offsets of the fields Checkpoint rewrites, and of the room kept for the idx1 and odml.
    std::uint64_t avihTotalFrames_ = 0, avihSuggested_ = 0, avihMaxBytes_ = 0;
    std::uint64_t vidsLength_ = 0, vidsSuggested_ = 0, audsLength_ = 0, audsSuggested_ = 0;
    std::uint64_t odmlAt_ = 0, idx1At_ = 0;
    // Write-out: the disk has been asked to write the file up to writeOutAsked_; the page cache
    // was last told to let go of it up to uncachedTo_. Off where the file system has no such
    // control.
    std::uint64_t writeOutAsked_ = 0, uncachedTo_ = 0;
    bool writeOut_ = true;
    std::vector<Idx1Entry> idx1_;  // the first segment's chunks
    std::array<StreamIndex, 2> streams_;
};

}  // namespace avicap
