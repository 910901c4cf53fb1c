// Writer of interleaved AVI 1.0 capture files with an idx1 index.
//
// Layout: RIFF 'AVI ' { LIST hdrl { avih, LIST strl (vids), [LIST strl (auds)] }, JUNK up to the
// 2048-byte boundary, LIST movi { 00dc/00db and 01wb chunks, each aligned to the chunk
// granularity with JUNK }, idx1 }. Chunks are written straight to the file (no user-space
// buffering); Checkpoint() rewrites the RIFF, movi and length fields in place, so a process
// killed between checkpoints leaves a file whose headers describe every chunk up to the last
// checkpoint (readers find the chunks by scanning movi, as the index is written only at Close).
// A write error (full disk, file size limit) is sticky: later writes fail, and Close() cuts the
// file back to its last whole chunk and completes it as far as space allows.
#pragma once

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
    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates (truncates) the file and writes the headers. False and errno-like `Error()` on
    // failure.
    bool Open(const std::string& path, const AviVideoInfo& video,
              const std::optional<WAVEFORMATEX>& audio, std::uint32_t chunkGranularity,
              std::uint32_t maxIndexEntries);
    // A video frame; size 0 writes an empty chunk (a dropped frame: players repeat the last one).
    bool WriteVideo(const std::uint8_t* data, std::size_t size, bool keyFrame);
    bool WriteAudio(const std::uint8_t* data, std::size_t size);
    // Rewrites the size and length fields so the file is readable up to here.
    bool Checkpoint();
    // Writes the index and final headers and closes the file. True when the file is complete.
    bool Close();

    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    bool IndexFull() const { return maxIndex_ && index_.size() >= maxIndex_; }
    std::uint64_t FileSize() const { return end_; }
    std::uint32_t VideoFrames() const { return videoFrames_; }
    std::uint64_t AudioBytes() const { return audioBytes_; }

  private:
    struct IndexEntry {
        std::uint32_t id, flags, offset, size;
    };
    bool WriteChunk(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                    std::uint32_t flags);
    bool PWrite(const void* data, std::size_t size, std::uint64_t offset);
    bool Put32(std::uint64_t offset, std::uint32_t value) { return PWrite(&value, 4, offset); }
    bool WriteHeaderFields();

    int fd_ = -1;
    int error_ = 0;
    bool hasAudio_ = false;
    WAVEFORMATEX wfx_{};
    AviVideoInfo video_{};
    std::uint32_t granularity_ = 0;
    std::uint32_t maxIndex_ = 0;
    std::uint64_t end_ = 0;       // end of the last whole chunk
    std::uint64_t moviList_ = 0;  // offset of the LIST header of movi
    std::uint32_t videoFrames_ = 0, maxVideoChunk_ = 0, maxAudioChunk_ = 0;
    std::uint64_t audioBytes_ = 0;
    // Offsets of the fields Checkpoint rewrites.
    std::uint64_t avihTotalFrames_ = 0, avihSuggested_ = 0, avihMaxBytes_ = 0;
    std::uint64_t vidsLength_ = 0, vidsSuggested_ = 0, audsLength_ = 0, audsSuggested_ = 0;
    std::vector<IndexEntry> index_;
};

}  // namespace avicap
