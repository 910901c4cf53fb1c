/*
 * Decodes UTF-8 one character at a time and measures text in code-page-932 bytes. DecodeUtf8 uses
 * SequenceLength to learn how many bytes a lead byte needs, then gathers and checks them.
 * Cp932Length and Cp932Floor walk text with DecodeUtf8 and ask Cp932Bytes for each character's
 * size. Cp932Bytes passes every non-ASCII valid character to one process-wide Cp932Measure, which
 * converts each code point with iconv once and caches the answer under a mutex. Utf8Floor uses the
 * decoder only to check the sequence a cut would fall into.
 */
#include "platform/kernel/textcodec.h"

#include <iconv.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vidorra::kernel {

namespace {

// Length of the UTF-8 sequence starting with `lead`, or 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // The range starts at 0xC2 because 0xC0 and 0xC1 can only begin overlong encodings of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    // 0xF4 is the highest lead, since 0xF5 and above would start values beyond U+10FFFF; those
    // bytes and the continuation bytes 0x80..0xBF reach the final 0.
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Asks glibc's CP932 converter how many bytes one character takes (0 when it has no mapping).
class Cp932Measure {
  public:
    // A failed iconv_open leaves cd_ at (iconv_t)-1, which Convert and the destructor test for
    // instead of throwing.
    Cp932Measure() : cd_(::iconv_open("CP932", "UTF-32LE")) {}
    ~Cp932Measure() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) {
            ::iconv_close(cd_);
        }
    }
    Cp932Measure(const Cp932Measure&) = delete;
    Cp932Measure& operator=(const Cp932Measure&) = delete;

    std::size_t Bytes(char32_t codePoint) {
        // The lock covers both the cache and the converter's internal state, because one converter
        // serves every thread.
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(codePoint); it != cache_.end()) {
            return it->second;
        }
        std::size_t result = Convert(codePoint);
        // A failed conversion is cached as 0 too, so an unmappable code point reaches iconv only
        // once.
        cache_.emplace(codePoint, result);
        return result;
    }

  private:
    std::size_t Convert(char32_t codePoint) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            // Without the converter: the table-free rule for the Japanese ranges.
            return (codePoint >= 0xFF61 && codePoint <= 0xFF9F) ? 1 : 2;
        }
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // The code point goes in as four little-endian bytes to match the UTF-32LE source given to
        // iconv_open; U+3042 becomes 42 30 00 00. The reset call just before this clears any state
        // left by the previous character.
        unsigned char in[4] = {static_cast<unsigned char>(codePoint & 0xFF),
                               static_cast<unsigned char>((codePoint >> 8) & 0xFF),
                               static_cast<unsigned char>((codePoint >> 16) & 0xFF),
                               static_cast<unsigned char>((codePoint >> 24) & 0xFF)};
        char out[8];
        char* inPtr = reinterpret_cast<char*>(in);
        std::size_t inLeft = sizeof(in);
        char* outPtr = out;
        std::size_t outLeft = sizeof(out);
        // Any failure, whether no mapping or output that does not fit in eight bytes, counts as 0,
        // which Cp932Bytes turns into 1.
        if (::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            return 0;
        }
        // The bytes written equal the output space used: a two-byte result leaves outLeft at 6,
        // and 8 - 6 = 2.
        return sizeof(out) - outLeft;
    }

    iconv_t cd_;
    std::mutex mutex_;
    std::unordered_map<char32_t, std::size_t> cache_;
};

// The function-local static is built on first use, with thread-safe initialisation, and is then
// shared by every caller.
Cp932Measure& Measure() {
    static Cp932Measure measure;
    return measure;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t pos) {
    // An invalid result is one byte long, so a caller's walk always advances.
    constexpr Utf8Char kInvalid{0xFFFD, 1, false};
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = SequenceLength(lead);
    if (length == 1) {
        return {lead, 1, true};
    }
    if (length == 0 || pos + length > text.size()) {
        return kInvalid;
    }
    // The mask keeps the lead byte's payload bits: 0xFF >> 3 = 0x1F for length 2, 0x0F for length
    // 3 and 0x07 for length 4.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return kInvalid;
        }
        // For E3 81 82 the value goes 0x03, then 0x03 << 6 | 0x01 = 0xC1, then 0xC1 << 6 | 0x02 =
        // 0x3042.
        value = (value << 6) | (next & 0x3F);
    }
    // The table is indexed by length and holds the smallest value each length may encode. E0 80 80
    // decodes to 0, below 0x800, so it is rejected as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kInvalid;
    }
    return {value, length, true};
}

std::size_t Cp932Bytes(const Utf8Char& c) {
    if (!c.valid || c.codePoint < 0x80) {
        return 1;
    }
    const std::size_t bytes = Measure().Bytes(c.codePoint);
    return bytes == 0 ? 1 : bytes;
}

std::size_t Cp932Length(std::string_view utf8) {
    std::size_t total = 0;
    // pos grows by c.length, which is at least 1, so the loop ends even on invalid bytes.
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = DecodeUtf8(utf8, pos);
        total += Cp932Bytes(c);
        pos += c.length;
    }
    return total;
}

std::size_t Cp932Floor(std::string_view utf8, std::size_t limit) {
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Utf8Char c = DecodeUtf8(utf8, pos);
        const std::size_t bytes = Cp932Bytes(c);
        // The walk stops before a character that would overflow the limit and never splits one.
        // With limit 3 and "aあい" (1 + 2 + 2 bytes in 932), it stops after "aあ" and returns 4, that
        // prefix's UTF-8 length.
        if (used + bytes > limit) {
            break;
        }
        used += bytes;
        pos += c.length;
    }
    return pos;
}

std::size_t Utf8Floor(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) {
        return text.size();
    }
    // Walk back over at most three continuation bytes to the start of the sequence that holds
    // position `limit`; cut before it if that sequence is valid and would be split.
    std::size_t start = limit;
    // The walk stops after three bytes because no valid sequence is longer than four.
    while (start > 0 && limit - start < 3 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    // text[limit] is not a continuation byte, so a cut there splits nothing.
    if (start == limit) {
        return limit;
    }
    const Utf8Char c = DecodeUtf8(text, start);
    // For 61 E3 81 82 with limit 2, start walks back to 1, the three-byte sequence there ends past
    // 2, and the cut moves to 1. Stray continuation bytes decode as invalid and leave limit
    // unchanged.
    if (c.valid && start + c.length > limit) {
        return start;
    }
    return limit;
}

}  // namespace vidorra::kernel
