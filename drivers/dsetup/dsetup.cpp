/*
 * Stands in for DirectX set-up by keeping its state in dsetup.ini in the system directory.
 * DirectXSetupGetVersion reads [Installed]. DirectXSetupA records its arguments under [LastSetup],
 * takes its result from [Setup] Result or from whether the path is a folder, and on success writes
 * [Installed]. Because of this, a version query fails until a successful installation has run or
 * [Installed] has been written by hand. ORDINAL_11 and ORDINAL_5 only forward to the two named
 * functions.
 */
#include "drivers/dsetup/dsetup.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/kernel/kernel.h"

#define DSETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string ConfigPath() {
    std::array<char, MAX_PATH> dir{};
    const UINT n = GetSystemDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
    // A result of 0, or one at or above the buffer size (the directory did not fit), yields an
    // empty path. Every caller then skips the file, so nothing is read or kept.
    if (n == 0 || n >= dir.size()) {
        return {};
    }
    return std::string(dir.data(), n) + "/dsetup.ini";
}

// A number from the configuration, decimal or 0x-hexadecimal; nullopt when absent or not a number.
std::optional<long long> ReadNumber(const std::string& file, const char* section, const char* key) {
    std::array<char, 64> text{};
    // A missing key and an empty value both come back as 0 characters and are treated alike, as
    // absent.
    if (file.empty() ||
        GetPrivateProfileStringA(section, key, "", text.data(), static_cast<DWORD>(text.size()),
                                 file.c_str()) == 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 follows strtoll's prefixes: "0x1B4" is hexadecimal and "436" decimal, but a leading 0
    // means octal, so "010" reads as 8.
    const long long value = std::strtoll(text.data(), &end, 0);
    // Text after the number ("12abc") or an out-of-range value makes the whole key count as
    // absent.
    if (errno != 0 || end == text.data() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

void WriteHex(const std::string& file, const char* section, const char* key, DWORD value) {
    std::array<char, 16> text{};
    // Example: 0x00040007 is written as "0x00040007", which ReadNumber reads back as hexadecimal.
    std::snprintf(text.data(), text.size(), "0x%08X", value);
    WritePrivateProfileStringA(section, key, text.data(), file.c_str());
}

bool IsFolder(LPCSTR path) {
    // A null or empty path counts as no folder without asking the file system.
    const DWORD attributes = path && *path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

DSETUP_EXPORT INT DirectXSetupGetVersion(DWORD* version, DWORD* revision) {
    if (!version || !revision) {
        return 0;
    }
    const std::string file = ConfigPath();
    const auto installedVersion = ReadNumber(file, "Installed", "Version");
    // Only Version is required; a missing or malformed Revision is reported as 0.
    if (!installedVersion) {
        return 0;
    }
    *version = static_cast<DWORD>(*installedVersion);
    *revision = static_cast<DWORD>(ReadNumber(file, "Installed", "Revision").value_or(0));
    return 1;
}

DSETUP_EXPORT INT DirectXSetupA(HWND window, LPCSTR path, DWORD flags) {
    const std::string file = ConfigPath();
    if (!file.empty()) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "0x%llX",
                      static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
        WritePrivateProfileStringA("LastSetup", "Window", text.data(), file.c_str());
        WritePrivateProfileStringA("LastSetup", "Path", path ? path : "", file.c_str());
        WriteHex(file, "LastSetup", "Flags", flags);
    }
    const auto configured = ReadNumber(file, "Setup", "Result");
    // A configured result wins over the folder test. With Result=-3 the call fails even for an
    // existing folder, and with Result=1 it succeeds and asks for a restart.
    const INT result = configured
                           ? static_cast<INT>(*configured)
                           : (IsFolder(path) ? dsetup::kSuccess : dsetup::kErrorBadSourceDir);
    // Only results 0 and 1 write [Installed]; any other result leaves the previous installation
    // state as it was.
    if (!file.empty() && (result == dsetup::kSuccess || result == dsetup::kSuccessRestart)) {
        // Without [Setup] InstallVersion and InstallRevision, the defaults 0x00040007 and 0x1B4
        // are stored.
        WriteHex(file, "Installed", "Version",
                 static_cast<DWORD>(ReadNumber(file, "Setup", "InstallVersion")
                                        .value_or(dsetup::kDefaultInstallVersion)));
        WriteHex(file, "Installed", "Revision",
                 static_cast<DWORD>(ReadNumber(file, "Setup", "InstallRevision")
                                        .value_or(dsetup::kDefaultInstallRevision)));
    }
    return result;
}

// The same two functions under the names the module loader gives to ordinals 11 and 5.
DSETUP_EXPORT INT ORDINAL_11(DWORD* version, DWORD* revision) {
    return DirectXSetupGetVersion(version, revision);
}

DSETUP_EXPORT INT ORDINAL_5(HWND window, LPCSTR path, DWORD flags) {
    return DirectXSetupA(window, path, flags);
}
