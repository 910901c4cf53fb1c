/*
 * Exports the two uninstall steps. UninstInitialize deletes the card's INF files in the Windows
 * folder's INF subfolder, staying within the Windows folder. UninstUnInitialize filters lines out
 * of two INI sections and writes those sections back. Both return 0 whatever happens.
 */
#include "setup/uninstclean/uninstclean.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"
#include "setup/common/export.h"
#include "setup/common/mbtext.h"
#include "setup/uninstclean/inffiles.h"
#include "setup/uninstclean/inisection.h"

namespace {

std::string WindowsDirectory() {
    std::array<char, MAX_PATH> dir{};
    const UINT n = GetWindowsDirectoryA(dir.data(), MAX_PATH);
    // A result of MAX_PATH or more means the buffer was too small; that result and a failure both
    // give an empty text.
    return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(dir.data(), n);
}

std::string SystemDirectory() {
    std::array<char, MAX_PATH> dir{};
    const UINT n = GetSystemDirectoryA(dir.data(), MAX_PATH);
    return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(dir.data(), n);
}

}  // namespace

SETUP_EXPORT LONG UninstInitialize(DWORD, DWORD, DWORD) {
    const std::string windows = WindowsDirectory();
    // Without the Windows folder there is no boundary, so nothing is searched.
    if (!windows.empty()) {
        uninst::DeleteCardInfFiles(uninst::FindFolderNoCase(windows, "INF"), windows);
    }
    return 0;
}

SETUP_EXPORT LONG UninstUnInitialize(DWORD, DWORD, DWORD) {
    // Bare names: the profile functions find them in the Windows directory, whatever their case.
    const std::string systemIni = "system.ini";
    const auto devices = uninst::ReadWholeSection("386Enh", systemIni);
    if (!devices.empty()) {
        std::vector<std::string> kept;
        for (const auto& line : devices) {
            // An exact, case-sensitive match; the same line written in other case is kept.
            if (line != "device=selvane.vxd") {
                kept.push_back(line);
            }
        }
        uninst::WriteSection("386Enh", kept, systemIni);
    }

    // An empty system folder gives "NUL=/Oleaut32.dll".
    const std::string pending = "NUL=" + SystemDirectory() + "/Oleaut32.dll";
    const std::string wininitIni = "wininit.ini";
    const auto renames = uninst::ReadWholeSection("rename", wininitIni);
    if (!renames.empty()) {
        std::vector<std::string> kept;
        for (const auto& line : renames) {
            // Whole lines compare character by character, folding only A-Z, so
            // "nul=C:/WIN/SYSTEM/OLEAUT32.DLL" matches "NUL=C:/WIN/SYSTEM/Oleaut32.dll".
            if (setup_text::Equal(line, pending, true)) {
                std::printf("Find Line %s\n", line.c_str());
            } else {
                kept.push_back(line);
            }
        }
        std::fflush(stdout);
        // The section is written back even when no line was removed.
        uninst::WriteSection("rename", kept, wininitIni);
    }
    return 0;
}
