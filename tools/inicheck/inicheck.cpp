// inicheck: checks the BUFFER values of a settings file. For every section with a BUFFER key it
// reads the section as the program does, counts it as code page 932 counts it (every line with
// its terminator) and requires BUFFER to exceed that size by more than 2 plus some headroom for
// later edits of the texts. Prints one line per section; exits 1 when a BUFFER is wrong.
//
//   inicheck FILE.INI
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"

namespace {

// Headroom a section keeps beyond the minimum: a tenth of its size, at least 32 bytes.
std::size_t Headroom(std::size_t size) {
    return std::max<std::size_t>(32, size / 10);
}

std::vector<std::string> SectionNames(const char* path) {
    std::vector<std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '[') {
            continue;
        }
        const auto close = line.find(']', first);
        if (close != std::string::npos) {
            names.push_back(line.substr(first + 1, close - first - 1));
        }
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inicheck FILE.INI\n");
        return 2;
    }
    const char* path = argv[1];
    if (std::ifstream probe(path); !probe) {
        std::fprintf(stderr, "inicheck: cannot read %s\n", path);
        return 2;
    }
    int failures = 0;
    for (const std::string& section : SectionNames(path)) {
        const UINT buffer = GetPrivateProfileIntA(section.c_str(), "BUFFER", 0, path);
        if (buffer == 0) {
            continue;
        }
        std::vector<char> text(1 << 20);
        const DWORD read = GetPrivateProfileSectionA(section.c_str(), text.data(),
                                                     static_cast<DWORD>(text.size()), path);
        const std::size_t size = vidorra::kernel::Cp932Length(std::string_view(text.data(), read));
        const std::size_t needed = size + 3 + Headroom(size);
        const bool ok = buffer >= needed;
        std::printf("%-14s size %6zu  BUFFER %10u  needs >= %6zu  %s\n", section.c_str(), size,
                    buffer, needed, ok ? "ok" : "TOO SMALL");
        failures += ok ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
