#include "setup/cardprobe/cardprobe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "setup/common/export.h"
#include "setup/common/mbtext.h"
#include "setup/common/regkey.h"

namespace {

constexpr DWORD kBufferSize = 256;
using Buffer = std::array<char, kBufferSize>;

std::string Text(LPCSTR text) {
    return text ? std::string(text) : std::string();
}

// Reads a string value into out (always zero-terminated, at most 255 characters). On failure
// out keeps what it held.
bool ReadValue(HKEY key, const char* name, Buffer& out) {
    std::array<char, kBufferSize + 1> data{};
    DWORD size = kBufferSize;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()),
                         &size) != ERROR_SUCCESS) {
        return false;
    }
    out.fill(0);
    std::memcpy(out.data(), data.data(),
                std::min<std::size_t>(std::strlen(data.data()), kBufferSize - 1));
    return true;
}

}  // namespace

SETUP_EXPORT LONG GetHardWareKey(LPCSTR idText, LPSTR outKey) {
    setup_reg::RegKey list;
    if (list.Open(HKEY_DYN_DATA, "Config Manager\\Enum", KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return -1;
    }
    const std::string wanted = "PCI\\" + Text(idText);
    const std::size_t wantedChars = setup_text::CharCount(wanted);
    Buffer value{};
    LONG result = 1;
    for (DWORD index = 0;; ++index) {
        Buffer name{};
        DWORD nameSize = kBufferSize;
        const LONG rc = RegEnumKeyExA(list.Get(), index, name.data(), &nameSize, nullptr, nullptr,
                                      nullptr, nullptr);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            result = -2;
            break;
        }
        if (rc != ERROR_SUCCESS) {
            result = 1;
            break;
        }
        name.back() = '\0';
        setup_reg::RegKey device;
        if (device.Open(list.Get(), name.data(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
            result = -1;
            break;
        }
        if (!ReadValue(device.Get(), "HardWareKey", value)) {
            result = -2;
            break;
        }
        if (setup_text::EqualPrefix(wanted, value.data(), wantedChars, true)) {
            result = 0;
            break;
        }
    }
    if (outKey) {
        std::memcpy(outKey, value.data(), std::strlen(value.data()) + 1);
    }
    return result;
}

SETUP_EXPORT LONG GetHardWareID(LPCSTR devicePath, LPCSTR vendorPart, LPCSTR devicePart) {
    const std::string keyPath = "Enum\\" + Text(devicePath);
    setup_reg::RegKey device;
    if (device.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return -1;
    }
    Buffer value{};
    if (!ReadValue(device.Get(), "HardwareID", value)) {
        return -2;
    }
    std::printf("HardwareID: %s\n", value.data());
    const std::string wanted = "PCI\\" + Text(vendorPart) + "&" + Text(devicePart);
    std::printf("Wanted String: %s\n", wanted.c_str());
    LONG result = 1;
    if (setup_text::EqualPrefix(value.data(), wanted, setup_text::CharCount(wanted), false)) {
        std::printf("Insert Card \n");
        result = 0;
    }
    std::fflush(stdout);
    return result;
}
