// GetVersionExA: the Windows version configured in kernel.ini ([Version]).
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

using namespace vidorra::kernel;

extern "C" BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD platform = static_cast<DWORD>(KernelConfigInt("Version", "PlatformId", 2));
    DWORD major = static_cast<DWORD>(KernelConfigInt("Version", "Major", 5));
    DWORD minor = static_cast<DWORD>(KernelConfigInt("Version", "Minor", 0));
    DWORD build = static_cast<DWORD>(KernelConfigInt("Version", "Build", 2195));
    // Written in quotes (CSDVersion=" A") the service text keeps its leading blank, as Windows 98
    // Second Edition reports it.
    std::string csd = KernelConfigString("Version", "CSDVersion", "");
    if (platform == VER_PLATFORM_WIN32_WINDOWS) {
        // Windows 9x puts the major and minor version into the high word of the build number.
        build = MAKELONG(LOWORD(build), static_cast<WORD>((major & 0xFF) << 8 | (minor & 0xFF)));
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = platform;
    std::size_t length = Utf8Floor(csd, sizeof(info->szCSDVersion) - 1);
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    std::memcpy(info->szCSDVersion, csd.data(), length);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
