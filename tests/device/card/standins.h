// Test helpers for the card's stand-in libraries: the emulated Windows version, the stand-ins
// (or their variants) installed into the system root's system directory, the registry value
// naming the TV control library, and the test signal device as the only capture device.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace standins {

// The folder the stand-ins are built into (the programs' folder); the card tests themselves run
// from a sub-folder without them, so that only what a test installs is found.
inline std::filesystem::path BuiltDir() {
    auto dir = testing_support::BinDir();
    if (!std::filesystem::exists(dir / "kavri.dll")) {
        dir = dir.parent_path();
    }
    return dir;
}

// "95" (build 950), "98", "nt4" or "2000".
inline void SetWindows(const std::string& which) {
    std::string version;
    if (which == "95") {
        version = "PlatformId=1\nMajor=4\nMinor=0\nBuild=950\n";
    } else if (which == "98") {
        version = "PlatformId=1\nMajor=4\nMinor=10\nBuild=1998\n";
    } else if (which == "nt4") {
        version = "PlatformId=2\nMajor=4\nMinor=0\nBuild=1381\n";
    } else {
        version = "PlatformId=2\nMajor=5\nMinor=0\nBuild=2195\n";
    }
    testing_support::WriteFile(testing_support::SystemRoot() / "kernel.ini",
                               "[Version]\n" + version);
}

inline std::filesystem::path SystemDir() {
    char buffer[MAX_PATH] = {};
    GetSystemDirectoryA(buffer, sizeof(buffer));
    std::filesystem::create_directories(buffer);
    return buffer;
}

// Copies stand-in `file` (from variant folder `variant`, or the full one) into the system
// directory under `file`'s name; returns the installed path.
inline std::filesystem::path Install(const std::string& file, const std::string& variant = "") {
    auto from =
        variant.empty() ? BuiltDir() / file : BuiltDir() / "stand-in-variants" / variant / file;
    auto to = SystemDir() / file;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

// Writes HKEY_LOCAL_MACHINE "SOFTWARE\Intel\Intercast\TVControl" "TVControlDLL".
inline void RegisterTvControl(const std::string& value, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Intel\\Intercast\\TVControl", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (type == REG_SZ) {
        RegSetValueExA(key, "TVControlDLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    } else {
        const DWORD number = 1;
        RegSetValueExA(key, "TVControlDLL", 0, type, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
    }
    RegCloseKey(key);
}

// The vendor libraries of a Windows 9x installation: TV control library registered, video
// library under `videoFile` from `videoVariant`.
inline void InstallVendorLibraries(const std::string& tvVariant = "",
                                   const std::string& videoVariant = "",
                                   const std::string& videoFile = "BtVid_32.dll") {
    RegisterTvControl(Install("TVCtrl32.dll", tvVariant).string());
    Install(videoFile, videoVariant);
}

inline void UseTestSignalDevice() {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
}

}  // namespace standins
