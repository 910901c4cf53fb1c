// Comparison of texts character by character, as the setup libraries compare hardware IDs and
// INI lines: a multi-byte character counts as one character and is compared byte for byte; only
// the single-byte letters A-Z/a-z fold when case is ignored.
#pragma once

#include <cstddef>
#include <string_view>

namespace setup_text {

// Number of characters of the text (a multi-byte sequence counts once).
std::size_t CharCount(std::string_view text);

// Compares the first `count` characters of a and b (fewer when both end earlier, together).
// Returns true when they are equal.
bool EqualPrefix(std::string_view a, std::string_view b, std::size_t count, bool ignoreCase);

// Whole-text equality, character by character.
inline bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
    return a.size() == b.size() && EqualPrefix(a, b, CharCount(a) + 1, ignoreCase);
}

}  // namespace setup_text
