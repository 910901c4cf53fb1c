// Text measuring for the code page the program was written for (932, Japanese). All text is UTF-8
// here; where the program counts bytes of code-page-932 text, these functions count them.
#pragma once

#include <cstddef>
#include <string_view>

namespace vidorra::kernel {

// Number of bytes `utf8` takes in code page 932: ASCII and half-width katakana 1 byte, every other
// character that code page 932 encodes 2 bytes, and characters it cannot encode 1 byte (the "?"
// they are replaced by). Bytes that are not valid UTF-8 count 1 each.
std::size_t Cp932Length(std::string_view utf8);

// The largest length <= `limit` at which `text` can be cut without splitting a UTF-8 sequence.
// Bytes that do not form a valid sequence are treated as single characters.
std::size_t Utf8Floor(std::string_view text, std::size_t limit);

}  // namespace vidorra::kernel
