// Text conversion to UTF-16 for the services that take wide strings (the driver names).
#include <string>

#include "platform/driver/driver.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"

namespace {

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;

}  // namespace

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int length,
                                   LPWSTR out, int size) {
    // A length of 0 is refused and -1 means zero-terminated; a size of 0 asks only for the count,
    // so `out` may then be null.
    if (!source || length == 0 || length < -1 || size < 0 || (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // CP_ACP is decoded as UTF-8, the same as CP_UTF8.
    if (codePage != CP_ACP && codePage != CP_UTF8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted too, so "ab" counts 3 wide characters.
    const size_t bytes =
        length == -1 ? std::char_traits<char>::length(source) + 1 : static_cast<size_t>(length);
    const std::string_view text(source, bytes);

    std::u16string wide;
    for (size_t i = 0; i < bytes;) {
        const vidorra::kernel::Utf8Char decoded = vidorra::kernel::DecodeUtf8(text, i);
        i += decoded.length;
        if (!decoded.valid && (flags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        char32_t c = decoded.codePoint;  // U+FFFD for an invalid byte
        // Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600, which gives
        // D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    // The count is the same one a write would return, terminator included for -1.
    if (size == 0) {
        return static_cast<int>(wide.size());
    }
    // Nothing is written when the result does not fit.
    if (wide.size() > static_cast<size_t>(size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wide.copy(out, wide.size());
    return static_cast<int>(wide.size());
}
