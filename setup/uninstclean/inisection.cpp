/*
 * Converts between the profile functions' zero-separated section lists and vectors of lines.
 * Reading grows its buffer until the whole section fits, and writing joins the lines again with
 * the closing second zero.
 */
#include "setup/uninstclean/inisection.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace uninst {

std::vector<std::string> SplitSection(const char* buffer, std::size_t used) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Stops at the empty string that ends the list or at used; strnlen keeps a line that lacks its
    // zero within used.
    while (pos < used && buffer[pos] != '\0') {
        const std::size_t length = strnlen(buffer + pos, used - pos);
        lines.emplace_back(buffer + pos, length);
        pos += length + 1;
    }
    return lines;
}

std::vector<std::string> ReadWholeSection(const std::string& section, const std::string& file) {
    // The section read reports a cut-off list with size - 2; grow the buffer until it fits.
    constexpr DWORD kLargest = 64u << 20;
    for (DWORD size = 256;; size *= 2) {
        std::vector<char> buffer(size);
        const DWORD used =
            GetPrivateProfileSectionA(section.c_str(), buffer.data(), size, file.c_str());
        // A 256-byte read reported as 254 was cut, so 512 is tried next; at 64 MiB the read is
        // taken as it is, cut or not.
        if (used + 2 < size || size >= kLargest) {
            return SplitSection(buffer.data(), std::min<std::size_t>(used, size));
        }
    }
}

bool WriteSection(const std::string& section, const std::vector<std::string>& lines,
                  const std::string& file) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\0';
    }
    text += '\0';
    return WritePrivateProfileSectionA(section.c_str(), text.data(), file.c_str()) != FALSE;
}

}  // namespace uninst
