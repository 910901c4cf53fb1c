/*
 * Turns the running system's version record into one code for the installer. GetOSVer reads the
 * record and picks a branch by platform, then hands the version numbers and service text to a
 * helper; the helper maps known combinations to codes and gives 0 for all others.
 */
#include "setup/osprobe/osprobe.h"

#include <cstring>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "setup/common/export.h"

namespace {

LONG Windows9xCode(DWORD minor, std::string_view service) {
    if (minor == 0) {
        // Texts compare exactly, so any service text other than these letters gives the plain code
        // 10.
        if (service == "A") {
            return 11;
        }
        if (service == "B") {
            return 12;
        }
        if (service == "C") {
            return 13;
        }
        return 10;
    }
    if (minor == 10) {
        return service == "A" ? 22 : 21;
    }
    return 0;
}

LONG WindowsNtCode(DWORD major, DWORD minor, std::string_view service) {
    if (major == 3 && minor == 50) {
        return 31;
    }
    if (major == 3 && minor == 51) {
        return 32;
    }
    if (major == 4 && minor == 0) {
        constexpr std::string_view kPrefix = "Service Pack ";
        // Only the prefix plus one character passes: "Service Pack 3" gives 40 + 3 = 43, while
        // "Service Pack 6", a longer text or no service pack gives 0.
        if (service.size() == kPrefix.size() + 1 && service.starts_with(kPrefix)) {
            const char level = service.back();
            if (level >= '1' && level <= '5') {
                return 40 + (level - '0');
            }
        }
    }
    return 0;
}

}  // namespace

SETUP_EXPORT LONG GetOSVer() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) {
        return 0;
    }
    // Bounded by the field's size, so a text without its zero still ends inside the record.
    const std::string_view service(info.szCSDVersion,
                                   strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
    switch (info.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            return 1;
        case VER_PLATFORM_WIN32_WINDOWS:
            return info.dwMajorVersion == 4 ? Windows9xCode(info.dwMinorVersion, service) : 0;
        case VER_PLATFORM_WIN32_NT:
            return WindowsNtCode(info.dwMajorVersion, info.dwMinorVersion, service);
        default:
            return 0;
    }
}
