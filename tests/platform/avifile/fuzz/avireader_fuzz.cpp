// Fuzz target of the AVI reader: any bytes are opened as a file, and every stream is read,
// converted and decoded as the player would, through the AVIFile services, in the decoder's own
// layout and as 24-bit pictures. The same bytes also fill the shapes of file that random bytes
// seldom reach: chunks inside `rec ` lists, an idx1 counting from the file's start, OpenDML
// super indexes that list one standard index twice, and uncompressed 8-, 16- and 32-bit video.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"
#include "tests/platform/avifile/riff_builder.h"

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
    BITMAPINFOHEADER want24{};
    want24.biSize = sizeof want24;
    want24.biPlanes = 1;
    want24.biBitCount = 24;
    want24.biCompression = BI_RGB;
    for (const BITMAPINFOHEADER* wanted : {static_cast<const BITMAPINFOHEADER*>(nullptr),
                                           static_cast<const BITMAPINFOHEADER*>(&want24)}) {
        if (PGETFRAME frames = AVIStreamGetFrameOpen(s, wanted)) {
            for (LONG i : {start, start + 2, start + 1, start + length - 1}) {
                AVIStreamGetFrame(frames, i);
            }
            AVIStreamGetFrameClose(frames);
        }
    }
}

// Takes bytes from the input, in turn; zeros once it is used up.
class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    riff::Bytes Take(std::size_t n) {
        riff::Bytes out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(Next());
        }
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// An OpenDML index head (entry size in longs, sub-type, type, entries, chunk id, reserved).
riff::Bytes IndexHead(std::uint16_t longs, std::uint8_t type, std::uint32_t entries) {
    riff::Bytes b;
    riff::Put16(b, longs);
    b.push_back(0);
    b.push_back(type);
    riff::Put32(b, entries);
    riff::PutTag(b, "00db");
    for (int i = 0; i < 3; ++i) {
        riff::Put32(b, 0);
    }
    return b;
}

// A small AVI file of one of the shapes above, its sizes and contents taken from the input.
riff::Bytes ShapedFile(Bytes in) {
    const int shape = in.Next() % 4;
    const std::int32_t w = 1 + in.Next() % 16;
    const std::int32_t h = 1 + in.Next() % 16;
    static constexpr std::uint16_t kDepths[] = {8, 16, 24, 32};
    const std::uint16_t bits = kDepths[in.Next() % 4];
    const bool topDown = in.Next() & 1;
    riff::Bytes format = riff::BitmapHeader(w, topDown ? -h : h, bits);
    if (bits == 16 && (in.Next() & 1)) {
        format[16] = 3;  // BI_BITFIELDS, with the three masks
        const riff::Bytes masks = in.Take(12);
        format.insert(format.end(), masks.begin(), masks.end());
    } else if (bits == 8) {
        const riff::Bytes palette = in.Take(4u * (in.Next() % 8));
        format.insert(format.end(), palette.begin(), palette.end());
    }
    const int frames = 1 + in.Next() % 6;
    std::vector<riff::Bytes> chunks;
    for (int i = 0; i < frames; ++i) {
        chunks.push_back(riff::Chunk("00db", in.Take(in.Next() % 64)));
    }
    riff::Bytes indx;
    std::vector<riff::Bytes> movi;
    std::vector<riff::Bytes> tail;
    if (shape == 0) {
        // Chunks in rec lists, one or two a list; no index, so they are found by scanning.
        for (std::size_t i = 0; i < chunks.size(); i += 2) {
            std::vector<riff::Bytes> rec = {chunks[i]};
            if (i + 1 < chunks.size()) {
                rec.push_back(chunks[i + 1]);
            }
            movi.push_back(riff::List("rec ", rec));
        }
    } else {
        movi = chunks;
    }
    const riff::Bytes strh =
        riff::StreamHeader("vids", "\0\0\0\0", 1, 10, 0, static_cast<std::uint32_t>(frames), 0,
                           static_cast<std::int16_t>(w), static_cast<std::int16_t>(h));
    std::vector<riff::Bytes> strl = {riff::Chunk("strh", strh), riff::Chunk("strf", format)};
    // Where movi's data begins in the file: RIFF head (12), hdrl, LIST head (8), 'movi'.
    const auto hdrlSize = [&] {
        std::vector<riff::Bytes> list = strl;
        if (shape == 2) {
            list.push_back(riff::Chunk("indx", riff::Bytes(24 + 2 * 16)));
        }
        return riff::List("hdrl", {riff::Chunk("avih", riff::MainHeader(1, w, h)),
                                   riff::List("strl", list)})
            .size();
    }();
    const std::uint64_t moviData = 12 + hdrlSize + 12;
    if (shape == 1 || shape == 2) {
        // Offsets of the chunks' headers in the file.
        std::vector<std::uint64_t> at;
        std::uint64_t pos = moviData;
        for (const auto& c : chunks) {
            at.push_back(pos);
            pos += c.size();
        }
        if (shape == 1) {
            riff::Bytes idx1;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                riff::PutTag(idx1, "00db");
                riff::Put32(idx1, 0x10);
                riff::Put32(idx1, static_cast<std::uint32_t>(at[i]));  // from the file's start
                riff::Put32(idx1, static_cast<std::uint32_t>(chunks[i].size() - 8));
            }
            tail.push_back(riff::Chunk("idx1", idx1));
        } else {
            // One standard index behind movi (base offset 0: the entries are the chunks' data
            // offsets), listed twice by the super index.
            riff::Bytes ix = IndexHead(2, 1, static_cast<std::uint32_t>(chunks.size()));
            ix.resize(12);  // base offset and reserved long follow
            for (int i = 0; i < 3; ++i) {
                riff::Put32(ix, 0);
            }
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                riff::Put32(ix, static_cast<std::uint32_t>(at[i] + 8));
                riff::Put32(ix, static_cast<std::uint32_t>(chunks[i].size() - 8));
            }
            const std::uint64_t ixAt = pos;  // the ix00 chunk's header, right behind movi
            riff::Bytes super = IndexHead(4, 0, 2);
            for (int copy = 0; copy < 2; ++copy) {
                riff::Put32(super, static_cast<std::uint32_t>(ixAt));
                riff::Put32(super, 0);
                riff::Put32(super, static_cast<std::uint32_t>(ix.size() + 8));
                riff::Put32(super, static_cast<std::uint32_t>(chunks.size()));
            }
            strl.push_back(riff::Chunk("indx", super));
            tail.push_back(riff::Chunk("ix00", ix));
        }
    }
    std::vector<riff::Bytes> parts = {
        riff::List("hdrl",
                   {riff::Chunk("avih", riff::MainHeader(1, w, h)), riff::List("strl", strl)}),
        riff::List("movi", movi)};
    parts.insert(parts.end(), tail.begin(), tail.end());
    return riff::List("AVI ", parts, "RIFF");
}

// Opens the bytes as a file through the services and exercises its first streams.
void ExerciseFile(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    PAVIFILE avi = nullptr;
    if (file.Path().empty() ||
        AVIFileOpenA(&avi, file.Path().c_str(), OF_READ, nullptr) != AVIERR_OK) {
        return;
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
    ExerciseFile(data, size);
    const riff::Bytes shaped = ShapedFile(Bytes(data, size));
    ExerciseFile(shaped.data(), shaped.size());
    return 0;
}
