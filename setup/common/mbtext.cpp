#include "setup/common/mbtext.h"

namespace setup_text {

namespace {

// Length in bytes of the character starting at text[pos]. Texts are UTF-8: a lead byte with its
// continuation bytes is one character; a stray byte counts on its own.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    std::size_t n = 1;
    while (n < length && pos + n < text.size() &&
           (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::size_t CharCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += CharLength(text, pos)) {
        ++count;
    }
    return count;
}

bool EqualPrefix(std::string_view a, std::string_view b, std::size_t count, bool ignoreCase) {
    std::size_t pa = 0;
    std::size_t pb = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool endA = pa >= a.size();
        const bool endB = pb >= b.size();
        if (endA || endB) {
            return endA && endB;  // equal only when both end at the same character
        }
        const std::size_t la = CharLength(a, pa);
        const std::size_t lb = CharLength(b, pb);
        if (la != lb) {
            return false;
        }
        if (la == 1) {
            const char ca = ignoreCase ? FoldAscii(a[pa]) : a[pa];
            const char cb = ignoreCase ? FoldAscii(b[pb]) : b[pb];
            if (ca != cb) {
                return false;
            }
        } else if (a.substr(pa, la) != b.substr(pb, lb)) {
            return false;
        }
        pa += la;
        pb += lb;
    }
    return true;
}

}  // namespace setup_text
