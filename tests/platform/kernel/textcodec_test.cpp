/*
 * Tests the text helpers that work between UTF-8 and code page 932. Cp932Length predicts the
 * encoded byte count and is checked against glibc's iconv. DecodeUtf8 reads one code point at an
 * offset and reports its length and whether it was valid. Utf8Floor and Cp932Floor turn a byte
 * limit into the longest UTF-8 prefix that never splits a character.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/kernel/textcodec.h"

namespace {

using vidorra::kernel::Cp932Floor;
using vidorra::kernel::Cp932Length;
using vidorra::kernel::DecodeUtf8;
using vidorra::kernel::Utf8Floor;

// Byte count of glibc's own conversion to CP932, for text it can fully convert.
std::size_t IconvLength(const std::string& utf8) {
    // Any failure, opening the converter or converting, returns (size_t)-1, which the caller
    // asserts against.
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return static_cast<std::size_t>(-1);
    }
    std::string in = utf8;
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    // Twice the UTF-8 size plus slack is ample, since no character here takes more code-page-932
    // bytes than UTF-8 bytes.
    std::string out(in.size() * 2 + 8, '\0');
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Bytes written are the buffer size minus what is left.
    return rc == static_cast<std::size_t>(-1) ? static_cast<std::size_t>(-1) : out.size() - outLeft;
}

TEST(TextCodec, Cp932LengthMatchesIconv) {
    const char* texts[] = {
        "",
        "plain ASCII 123",
        "キャプチャを終了しました。",
        "ｶﾀｶﾅ half width",
        "ＭＳ Ｐゴシック",
        "mixed 日本語 and ﾃｽﾄ ①",
        "～∥－￢",
    };
    for (const char* text : texts) {
        std::size_t expected = IconvLength(text);
        ASSERT_NE(expected, static_cast<std::size_t>(-1)) << text;
        EXPECT_EQ(Cp932Length(text), expected) << text;
    }
}

TEST(TextCodec, UnencodableAndInvalidTextCountsOneBytePerCharacter) {
    // A character with no code-page-932 form counts as one replacement byte.
    EXPECT_EQ(Cp932Length("\xF0\x9F\x98\x80"), 1u);  // an emoji becomes "?"
    EXPECT_EQ(Cp932Length("a\xC3\xA9"
                          "b"),
              3u);                           // e-acute is not in CP932
    // Each byte that is not valid UTF-8 counts as one byte on its own.
    EXPECT_EQ(Cp932Length("\xFF\xFE"), 2u);  // not UTF-8 at all
    EXPECT_EQ(Cp932Length("\xE3\x81"), 2u);  // a cut sequence
}

TEST(TextCodec, Utf8FloorNeverSplitsASequence) {
    std::string text = "aあb";  // a, 3-byte, b
    struct Case {
        std::size_t limit;
        std::size_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Floor(text, c.limit), c.expected) << c.limit;
    }
    EXPECT_EQ(Utf8Floor("\x80\x80\x80\x80", 2), 2u);  // stray continuation bytes are characters
}

TEST(TextCodec, DecodeUtf8TakesValidSequencesWholeAndBadBytesOneByOne) {
    struct Case {
        std::string text;
        char32_t codePoint;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"あ", 0x3042, 3, true},
        {"\xF0\x9F\x8E\xA5", 0x1F3A5, 4, true},
        {"\x80", 0xFFFD, 1, false},              // stray continuation byte
        {"\xE3\x81", 0xFFFD, 1, false},          // cut short
        {"\xE3\x41\x81", 0xFFFD, 1, false},      // continuation missing
        {"\xC0\x80", 0xFFFD, 1, false},          // overlong form
        {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // beyond U+10FFFF
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const Case& c : cases) {
        const auto got = DecodeUtf8(c.text, 0);
        EXPECT_EQ(got.codePoint, c.codePoint) << c.text;
        EXPECT_EQ(got.length, c.length) << c.text;
        EXPECT_EQ(got.valid, c.valid) << c.text;
    }
    // Offset 1 starts at あ, so the length is that of its 3-byte sequence.
    EXPECT_EQ(DecodeUtf8("xあ", 1).length, 3u);  // from a position inside the text
}

TEST(TextCodec, Cp932FloorKeepsWholeCharactersThatFit) {
    const std::string text = "aｶあb";  // 1 + 1 + 2 + 1 code-page-932 bytes; 1 + 3 + 3 + 1 UTF-8
    struct Case {
        std::size_t limit;
        std::size_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 7}, {5, 8}, {99, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(Cp932Floor(text, c.limit), c.expected) << c.limit;
    }
}

}  // namespace
