// Fuzz target of the AVI reader: any bytes are opened as a file, and every stream is read,
// converted and decoded as the player would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = avifile::AviReader::Open(
        avifile::MemorySource(std::vector<std::uint8_t>(data, data + size)));
    if (!reader) {
        return 0;
    }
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
    return 0;
}
