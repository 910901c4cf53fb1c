// inicheck: checks a settings file.
//
// Every section and every key of a section must appear once: Windows reads only the first
// occurrence of either, so a later one is dead text that looks alive. Each duplicate is reported
// with the line it is on and the line of the occurrence that counts.
//
// For every section with a BUFFER key it reads the section as the program does, counts it as code
// page 932 counts it (every line with its terminator) and requires BUFFER to exceed that size by
// more than 2 plus some headroom for later edits of the texts. Prints one line per section.
//
// Exits 1 when a BUFFER is wrong or a section or key is duplicated, 2 when the file is unreadable.
//
//   inicheck FILE.INI
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/profiletext.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

namespace {

using vidorra::kernel::Kind;

// Headroom a section keeps beyond the minimum: a tenth of its size, at least 32 bytes.
std::size_t Headroom(std::size_t size) {
    return std::max<std::size_t>(32, size / 10);
}

struct Layout {
    std::vector<std::string> sections;    // each name once, in file order
    std::vector<std::string> duplicates;  // one message per duplicated section or key
};

// Walks the file's lines as the profile functions do, noting the sections and every section or
// key that appears a second time (names compare without regard to case).
Layout ReadLayout(const std::string& text) {
    Layout layout;
    std::map<std::string, std::size_t> sectionLines;  // lower-case name -> line of first header
    std::map<std::string, std::size_t> keyLines;      // keys of the current section occurrence
    std::string section;
    std::size_t number = 0;
    vidorra::kernel::ForEachLineOf(vidorra::kernel::SkipBom(text), [&](std::string_view raw) {
        ++number;
        const auto line = vidorra::kernel::ParseLine(raw);
        if (line.kind == Kind::Section) {
            section = std::string(line.name);
            keyLines.clear();
            auto [first, added] =
                sectionLines.emplace(vidorra::kernel::LowerAscii(line.name), number);
            if (added) {
                layout.sections.push_back(section);
            } else {
                layout.duplicates.push_back("line " + std::to_string(number) + ": section [" +
                                            section + "] again (first at line " +
                                            std::to_string(first->second) +
                                            "; only that one counts)");
            }
        } else if (line.kind == Kind::Entry && line.hasEquals) {
            auto [first, added] = keyLines.emplace(vidorra::kernel::LowerAscii(line.name), number);
            if (!added) {
                layout.duplicates.push_back("line " + std::to_string(number) + ": key " +
                                            std::string(line.name) + " again in [" + section +
                                            "] (first at line " + std::to_string(first->second) +
                                            "; only that one counts)");
            }
        }
    });
    return layout;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inicheck FILE.INI\n");
        return 2;
    }
    const char* path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "inicheck: cannot read %s\n", path);
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Layout layout = ReadLayout(text);
    int failures = 0;
    for (const std::string& duplicate : layout.duplicates) {
        std::printf("DUPLICATE %s\n", duplicate.c_str());
        ++failures;
    }
    for (const std::string& section : layout.sections) {
        const UINT buffer = GetPrivateProfileIntA(section.c_str(), "BUFFER", 0, path);
        if (buffer == 0) {
            continue;
        }
        std::vector<char> sectionText(1 << 20);
        const DWORD read = GetPrivateProfileSectionA(section.c_str(), sectionText.data(),
                                                     static_cast<DWORD>(sectionText.size()), path);
        const std::size_t size =
            vidorra::kernel::Cp932Length(std::string_view(sectionText.data(), read));
        const std::size_t needed = size + 3 + Headroom(size);
        const bool ok = buffer >= needed;
        std::printf("%-14s size %6zu  BUFFER %10u  needs >= %6zu  %s\n", section.c_str(), size,
                    buffer, needed, ok ? "ok" : "TOO SMALL");
        failures += ok ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
