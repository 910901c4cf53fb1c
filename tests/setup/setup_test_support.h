// Helpers for the setup-library tests: loading a library as the installer does, and laying out
// the emulated Windows installation in the test's system root.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace setup_test {

// A library loaded with LoadLibraryA and freed at the end of the scope.
class Library {
  public:
    explicit Library(const char* name) : module_(LoadLibraryA(name)) {}
    ~Library() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }

    template <typename Proc>
    Proc Find(const char* name) const {
        return reinterpret_cast<Proc>(GetProcAddress(module_, name));
    }
    template <typename Proc>
    Proc FindOrdinal(int ordinal) const {
        return reinterpret_cast<Proc>(
            GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(ordinal))));
    }

  private:
    HMODULE module_;
};

// The Windows version the kernel reports, written to kernel.ini [Version] (other sections of
// kernel.ini are kept).
inline void SetWindowsVersion(DWORD platform, DWORD major, DWORD minor, DWORD build,
                              const std::string& csd) {
    const std::string file = (testing_support::SystemRoot() / "kernel.ini").string();
    const std::pair<const char*, std::string> values[] = {{"PlatformId", std::to_string(platform)},
                                                          {"Major", std::to_string(major)},
                                                          {"Minor", std::to_string(minor)},
                                                          {"Build", std::to_string(build)},
                                                          {"CSDVersion", "\"" + csd + "\""}};
    for (const auto& [key, value] : values) {
        ASSERT_TRUE(WritePrivateProfileStringA("Version", key, value.c_str(), file.c_str()));
    }
}

inline void SetWindows98() {
    SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998, "");
}

inline std::filesystem::path WindowsDir() {
    std::array<char, MAX_PATH> dir{};
    const UINT n = GetWindowsDirectoryA(dir.data(), MAX_PATH);
    return std::string(dir.data(), n);
}

inline std::filesystem::path SystemDir() {
    std::array<char, MAX_PATH> dir{};
    const UINT n = GetSystemDirectoryA(dir.data(), MAX_PATH);
    return std::string(dir.data(), n);
}

// The names a shared object exports (nm -D --defined-only).
inline std::set<std::string> ExportedNames(const std::filesystem::path& file) {
    const auto nm = testing_support::RunCommand({"nm", "-D", "--defined-only", file.string()});
    EXPECT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        names.insert(name);
    }
    return names;
}

}  // namespace setup_test
