// Text conversion to UTF-16 for the services that take wide strings (the driver names).
#include <string>

#include "platform/driver/driver.h"
#include "platform/kernel/kernel.h"

namespace {

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Decodes one UTF-8 sequence at data[i]; returns false for an invalid or truncated one.
bool DecodeOne(const unsigned char* data, size_t length, size_t& i, char32_t& out) {
    const unsigned char lead = data[i];
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        ++i;
        return false;
    }
    if (i + extra >= length) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((data[i + k] & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        c = (c << 6) | (data[i + k] & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    i += extra + 1;
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    out = c;
    return true;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int length,
                                   LPWSTR out, int size) {
    if (!source || length == 0 || length < -1 || size < 0 || (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (codePage != CP_ACP && codePage != CP_UTF8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t bytes =
        length == -1 ? std::char_traits<char>::length(source) + 1 : static_cast<size_t>(length);
    const auto* data = reinterpret_cast<const unsigned char*>(source);

    std::u16string wide;
    for (size_t i = 0; i < bytes;) {
        char32_t c = 0;
        if (!DecodeOne(data, bytes, i, c)) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    if (size == 0) {
        return static_cast<int>(wide.size());
    }
    if (wide.size() > static_cast<size_t>(size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wide.copy(out, wide.size());
    return static_cast<int>(wide.size());
}
