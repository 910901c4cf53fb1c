// Fuzz target of the AVI reader: any bytes are opened as a file, and every stream is read,
// converted and decoded as the player would, through the AVIFile services.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"

namespace {

// The input as a file without touching the disk: an anonymous memory file by its /proc path.
class MemoryFile {
  public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("avi", MFD_CLOEXEC)) {
        if (fd_ >= 0 && (size == 0 || write(fd_, data, size) == static_cast<ssize_t>(size))) {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

void ExerciseStream(PAVISTREAM s) {
    AVISTREAMINFOA info{};
    AVIStreamInfoA(s, &info, sizeof info);
    const LONG start = AVIStreamStart(s);
    const LONG length = AVIStreamLength(s);
    AVIStreamSampleToTime(s, start + length);
    AVIStreamTimeToSample(s, 1000);
    AVIStreamTimeToSample(s, -5);
    LONG formatSize = 0;
    AVIStreamReadFormat(s, 0, nullptr, &formatSize);
    std::vector<std::uint8_t> buffer(16384);
    LONG bytes = 0, samples = 0;
    // Start and length are kept below 2^30 by the reader, so these sums cannot overflow.
    for (LONG i = start; i < start + length && i < start + 4; ++i) {
        AVIStreamRead(s, i, 1000, buffer.data(), static_cast<LONG>(buffer.size()), &bytes,
                      &samples);
    }
    AVIStreamRead(s, start + length - 1, AVISTREAMREAD_CONVENIENT, buffer.data(), 16384, &bytes,
                  &samples);
    if (PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr)) {
        for (LONG i : {start, start + 2, start + 1, start + length - 1}) {
            AVIStreamGetFrame(frames, i);
        }
        AVIStreamGetFrameClose(frames);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = avifile::AviReader::Open(
        avifile::MemorySource(std::vector<std::uint8_t>(data, data + size)));
    if (reader) {
        std::vector<std::uint8_t> chunk;
        for (const auto& stream : reader->Streams()) {
            std::size_t n = 0;
            for (const auto& c : stream.chunks) {
                if (++n > 64) {
                    break;
                }
                reader->ReadChunk(c, chunk);
            }
        }
    }
    MemoryFile file(data, size);
    PAVIFILE avi = nullptr;
    if (file.Path().empty() ||
        AVIFileOpenA(&avi, file.Path().c_str(), OF_READ, nullptr) != AVIERR_OK) {
        return 0;
    }
    for (LONG i = 0; i < 8; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(avi, &s, 0, i) != AVIERR_OK) {
            break;
        }
        ExerciseStream(s);
        AVIStreamRelease(s);
    }
    AVIFileRelease(avi);
    return 0;
}
