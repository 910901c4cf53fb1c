// UTF-8 decoding and text measuring for the code page the program was written for (932,
// Japanese). All text is UTF-8 here; where the program counts bytes of code-page-932 text, these
// functions count them. This is the one UTF-8 decoder of the program: every part that walks text
// character by character uses DecodeUtf8.
#pragma once

#include <cstddef>
#include <string_view>

namespace vidorra::kernel {

// One character of UTF-8 text. A byte that does not begin a valid sequence (a stray continuation
// byte, a lead byte without its continuation bytes, an overlong form, a surrogate, a value beyond
// U+10FFFF) is a character of its own: one byte long, not valid, U+FFFD.
struct Utf8Char {
    char32_t codePoint;
    std::size_t length;  // bytes, 1..4
    bool valid;
};

// The character that starts at text[pos] (pos < text.size()).
Utf8Char DecodeUtf8(std::string_view text, std::size_t pos);

// Bytes the character takes in code page 932: ASCII and half-width katakana 1, every other
// character that code page 932 encodes 2, a character it cannot encode 1 (the "?" it is replaced
// by), an invalid byte 1.
std::size_t Cp932Bytes(const Utf8Char& c);

// Number of bytes `utf8` takes in code page 932: ASCII and half-width katakana 1 byte, every other
// character that code page 932 encodes 2 bytes, and characters it cannot encode 1 byte (the "?"
// they are replaced by). Bytes that are not valid UTF-8 count 1 each.
std::size_t Cp932Length(std::string_view utf8);

// The longest run of whole characters at the start of `utf8` whose code-page-932 size is at most
// `limit` bytes, as a length in UTF-8 bytes.
std::size_t Cp932Floor(std::string_view utf8, std::size_t limit);

// The largest length <= `limit` at which `text` can be cut without splitting a UTF-8 sequence.
// Bytes that do not form a valid sequence are treated as single characters.
std::size_t Utf8Floor(std::string_view text, std::size_t limit);

}  // namespace vidorra::kernel
