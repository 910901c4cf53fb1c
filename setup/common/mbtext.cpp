#include "setup/common/mbtext.h"

#include "platform/kernel/textcodec.h"

namespace setup_text {

namespace {

// Length in bytes of the character starting at text[pos]. Texts are UTF-8: a valid sequence is
// one character; a byte that is not part of one counts on its own.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    return vidorra::kernel::DecodeUtf8(text, pos).length;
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
