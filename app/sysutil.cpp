/*
 * Answers operating-system questions for the application: a temporary file name, the free space on
 * a volume, the system and Windows directories, a string from a module's version resource, and the
 * running Windows class. CSysUtil keeps KERNEL32 loaded for its lifetime. This lets GetDiskFree
 * look up GetDiskFreeSpaceExA once and fall back to GetDiskFreeSpaceA. GetOSClass needs no
 * instance.
 */
#include "app/sysutil.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

using DiskFreeSpaceExFn = BOOL (*)(LPCSTR, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*);

}  // namespace

// The handle stays loaded until destruction; when the load fails, GetDiskFree returns 0 for every
// path.
CSysUtil::CSysUtil() {
    kernel_ = LoadLibraryA("KERNEL32.DLL");
}

CSysUtil::~CSysUtil() {
    if (kernel_) {
        FreeLibrary(kernel_);
    }
}

void CSysUtil::GetTempFile(std::string& out) {
    out.clear();
    std::array<char, MAX_PATH> dir{};
    if (GetTempPathA(static_cast<DWORD>(dir.size()), dir.data()) == 0) {
        return;
    }
    std::array<char, MAX_PATH> name{};
    // With prefix "avi" and unique number 0 the system picks the name and creates the empty file,
    // so the file already exists when out is set; any failure leaves out empty.
    if (GetTempFileNameA(dir.data(), "avi", 0, name.data()) == 0) {
        return;
    }
    out = name.data();
}

ULONGLONG CSysUtil::GetDiskFree(const char* path) {
    // Only absolute paths name a file system here; network paths (leading backslash) and
    // relative or too short paths have no answer.
    if (!path || path[0] == '\\' || path[0] != '/') {
        return 0;
    }
    if (std::string_view(path).size() < 3) {
        return 0;
    }
    if (!kernel_) {
        return 0;
    }
    // The flag makes the lookup happen once, so a missing entry point is not searched for again on
    // every call.
    if (!freeSpaceExLookedUp_) {
        freeSpaceEx_ = GetProcAddress(kernel_, "GetDiskFreeSpaceExA");
        freeSpaceExLookedUp_ = true;
    }
    if (freeSpaceEx_) {
        auto* fn = reinterpret_cast<DiskFreeSpaceExFn>(freeSpaceEx_);
        ULARGE_INTEGER caller{}, total{}, totalFree{};
        if (!fn(path, &caller, &total, &totalFree)) {
            return 0;
        }
        // The volume's total free bytes, not the caller's quota share returned in caller.
        return totalFree.QuadPart;
    }
    // Reached only when the Ex entry point is absent; for example 8 sectors per cluster times 512
    // bytes times 2,000,000 free clusters gives 8,192,000,000 bytes.
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA(path, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
        return 0;
    }
    // Computed in 64 bits: a 32-bit product wraps on any volume with more than 4 GB free.
    return static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector * freeClusters;
}

UINT CSysUtil::GetSysDir(std::string& out) {
    std::array<char, MAX_PATH> buffer{};
    const UINT n = GetSystemDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    // Forces termination; n is the API's own count, which exceeds MAX_PATH when the path did not
    // fit.
    buffer.back() = '\0';
    out = buffer.data();
    return n;
}

UINT CSysUtil::GetWinDir(std::string& out) {
    std::array<char, MAX_PATH> buffer{};
    const UINT n = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    buffer.back() = '\0';
    out = buffer.data();
    return n;
}

BOOL CSysUtil::GetVersionString(const char* valueName, std::string& out, const char* module) {
    out.clear();
    if (!valueName) {
        return FALSE;
    }
    std::array<char, 257> self{};
    if (!module) {
        // At most 256 characters go into the 257-byte zeroed array, so a zero always follows the
        // name.
        if (GetModuleFileNameA(nullptr, self.data(), 256) == 0) {
            return FALSE;
        }
        module = self.data();
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(module, &handle);
    if (size == 0) {
        return FALSE;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(module, 0, size, block.data())) {
        return FALSE;
    }
    // Only this one language and code-page block is queried; a value stored under another block
    // gives FALSE.
    const std::string subBlock = std::string("\\StringFileInfo\\041104b0\\") + valueName;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), subBlock.c_str(), &value, &length) || !value) {
        return FALSE;
    }
    const auto* text = static_cast<const char*>(value);
    // The length counts the terminating zero when there is one; never read past it.
    std::string result(text, length);
    if (const auto zero = result.find('\0'); zero != std::string::npos) {
        result.resize(zero);
    }
    out = std::move(result);
    return TRUE;
}

OSClass GetOSClass() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&info)) {
        return OSClass::Other;
    }
    // On the 9x platform the high word carries the version, so only the low word is compared:
    // 0x040003B6 gives build 950.
    const DWORD build = info.dwBuildNumber & 0xFFFF;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (info.dwMinorVersion == 0) {
            switch (build) {
                case 950:
                    return OSClass::Win95Build950;
                case 1111:
                    return OSClass::Win95Build1111;
                case 1212:
                    return OSClass::Win95Build1212;
                default:
                    return OSClass::Win9x;
            }
        }
        // Minor version 10 also counts as Win9x; any other minor version on this platform is
        // Other.
        return info.dwMinorVersion == 10 ? OSClass::Win9x : OSClass::Other;
    }
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion == 4) {
            return OSClass::WinNT4;
        }
        if (info.dwMajorVersion == 5) {
            return OSClass::Win2000;
        }
    }
    return OSClass::Other;
}
