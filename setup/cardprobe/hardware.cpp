/*
 * Probes the registry for the capture card through a RegistryApi, so a test can supply the
 * functions. Key owns one open handle and closes it when it goes out of scope. FindHardwareKey
 * walks the device subkeys of the dynamic Config Manager list, and CheckHardwareId reads one
 * device's ID.
 */
#include "setup/cardprobe/hardware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "setup/common/mbtext.h"

namespace cardprobe {

namespace {

constexpr DWORD kBufferSize = 256;
using Buffer = std::array<char, kBufferSize>;

std::string Text(LPCSTR text) {
    // A null argument becomes empty, so the prefix sought is then only "PCI\".
    return text ? std::string(text) : std::string();
}

// An open key of the given registry, closed when the owner goes.
class Key {
  public:
    explicit Key(const RegistryApi& registry) : registry_(registry) {}
    ~Key() {
        if (key_) {
            registry_.closeKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Open(HKEY parent, const char* subKey) {
        return registry_.openKey(parent, subKey, 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key_; }

    // Reads a string value into out (always zero-terminated, at most 255 characters). On failure
    // out keeps what it held.
    bool ReadValue(const char* name, Buffer& out) const {
        // Holds one byte more than the size passed to queryValue, and that byte stays zero, so
        // strlen stops within data even when a 256-byte value has no terminator.
        std::array<char, kBufferSize + 1> data{};
        DWORD size = kBufferSize;
        if (registry_.queryValue(key_, name, nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(data.data()), &size) != ERROR_SUCCESS) {
            return false;
        }
        out.fill(0);
        std::memcpy(out.data(), data.data(),
                    std::min<std::size_t>(std::strlen(data.data()), kBufferSize - 1));
        return true;
    }

  private:
    const RegistryApi& registry_;
    HKEY key_ = nullptr;
};

}  // namespace

RegistryApi SystemRegistry() {
    return RegistryApi{&RegOpenKeyExA, &RegEnumKeyExA, &RegQueryValueExA, &RegCloseKey};
}

LONG FindHardwareKey(const RegistryApi& registry, LPCSTR idText, LPSTR outKey) {
    Key list(registry);
    if (!list.Open(HKEY_DYN_DATA, "Config Manager\\Enum")) {
        return -1;
    }
    const std::string wanted = "PCI\\" + Text(idText);
    // The prefix is counted in characters, because EqualPrefix steps through the text by character
    // rather than by byte.
    const std::size_t wantedChars = setup_text::CharCount(wanted);
    Buffer value{};
    LONG result = 1;
    for (DWORD index = 0;; ++index) {
        Buffer name{};
        DWORD nameSize = kBufferSize;
        const LONG rc = registry.enumKey(list.Get(), index, name.data(), &nameSize, nullptr,
                                         nullptr, nullptr, nullptr);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            result = -2;
            break;
        }
        if (rc != ERROR_SUCCESS) {
            result = 1;
            break;
        }
        // Forces a terminator in case the name filled the buffer.
        name.back() = '\0';
        Key device(registry);
        if (!device.Open(list.Get(), name.data())) {
            result = -1;
            break;
        }
        // A device without a readable value ends the walk with -2. value then keeps whatever the
        // previous device gave.
        if (!device.ReadValue("HardWareKey", value)) {
            result = -2;
            break;
        }
        if (setup_text::EqualPrefix(wanted, value.data(), wantedChars, true)) {
            result = 0;
            break;
        }
    }
    if (outKey) {
        // outKey needs 256 bytes: the copy includes the terminator. It receives an empty string
        // when no value was read.
        std::memcpy(outKey, value.data(), std::strlen(value.data()) + 1);
    }
    return result;
}

LONG CheckHardwareId(const RegistryApi& registry, LPCSTR devicePath, LPCSTR vendorPart,
                     LPCSTR devicePart) {
    const std::string keyPath = "Enum\\" + Text(devicePath);
    Key device(registry);
    if (!device.Open(HKEY_LOCAL_MACHINE, keyPath.c_str())) {
        return -1;
    }
    Buffer value{};
    if (!device.ReadValue("HardwareID", value)) {
        return -2;
    }
    // Prints the value read and the prefix sought to standard output, which is flushed before the
    // function returns.
    std::printf("HardwareID: %s\n", value.data());
    const std::string wanted = "PCI\\" + Text(vendorPart) + "&" + Text(devicePart);
    std::printf("Wanted String: %s\n", wanted.c_str());
    LONG result = 1;
    // Here case counts, and the stored ID only has to begin with the prefix: "PCI\12&34" matches
    // "PCI\12&34&X", but a shorter ID fails.
    if (setup_text::EqualPrefix(value.data(), wanted, setup_text::CharCount(wanted), false)) {
        std::printf("Insert Card \n");
        result = 0;
    }
    std::fflush(stdout);
    return result;
}

}  // namespace cardprobe
