// Helpers for the application core's tests: each test gives the program its own executable path
// (and so its own settings file) through the kernel's configuration in the test's system root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/histry.h"
#include "tests/support/test_support.h"

namespace app_test {

// The keyed settings a fresh installation starts with (FullScreen aside, which is never written).
inline void ExpectDefaultKeyedSettings(const CHistry& h) {
    EXPECT_EQ(h.CapAttrib.FrameRate, 15);
    EXPECT_EQ(h.CapAttrib.MaxRecTime, 10);
    EXPECT_EQ(h.CapAttrib.RecLimit, 1);
    EXPECT_EQ(h.CapAttrib.EnableCap, 1);
    EXPECT_EQ(h.CapAttrib.Overlay, 0);
    EXPECT_EQ(h.CapAttrib.SnapShotMethod, 1);
    EXPECT_EQ(h.AviAttrib.SnapShotMethod, 1);
    EXPECT_EQ(h.AudioAttrib.Volume, 126);
    EXPECT_EQ(h.AudioAttrib.AudioType, 2);
    EXPECT_EQ(h.AudioAttrib.Mute, 0);
    EXPECT_EQ(h.FileName, "");
}

// Writes <system root>/kernel.ini with [Module] ExePath=<exe> and any further text.
inline void WriteKernelIni(const std::filesystem::path& exe, const std::string& more = "") {
    testing_support::WriteFile(testing_support::SystemRoot() / "kernel.ini",
                               "[Module]\nExePath=" + exe.string() + "\n" + more);
}

// The settings file's entries in file order as "Section/Key=Value", for order-exact checks.
inline std::vector<std::string> Entries(const std::filesystem::path& ini) {
    std::vector<std::string> out;
    std::string section;
    std::string text = testing_support::ReadFile(ini);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else {
            out.push_back(section + "/" + line);
        }
    }
    return out;
}

}  // namespace app_test
