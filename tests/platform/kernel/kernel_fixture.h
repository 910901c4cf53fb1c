// Helpers for the kernel service tests: the per-test system root and its kernel.ini.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace kernel_test {

inline std::string KernelIni() {
    return (testing_support::SystemRoot() / "kernel.ini").string();
}

// Writes kernel.ini with the given text (replacing what was there).
inline void WriteKernelIni(const std::string& text) {
    testing_support::WriteFile(KernelIni(), text);
}

inline std::string VersionIni(int platform, int major, int minor, int build,
                              const std::string& csd = "") {
    return "[Version]\nPlatformId=" + std::to_string(platform) +
           "\nMajor=" + std::to_string(major) + "\nMinor=" + std::to_string(minor) +
           "\nBuild=" + std::to_string(build) + "\nCSDVersion=\"" + csd + "\"\n";
}

}  // namespace kernel_test
