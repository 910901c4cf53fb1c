/*
 * Tests module loading through the kernel's LoadLibraryA, GetProcAddress, FreeLibrary and
 * GetModuleFileNameA, using KernelTestModule.dll from the test binary folder. Module's destructor
 * frees a non-null handle when it leaves scope, so each test releases what it loaded. Call runs an
 * export as int() and returns -1 for a null address, so a missing export fails the expected value
 * instead of crashing. The tests cover the name search (case, extension, system versus current
 * directory), ordinals, reference counts, made-up handles, the kernel library and the exports
 * kernel.ini hides, and the program's path with its override and truncation.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using kernel_test::WriteKernelIni;
using testing_support::BinDir;
using testing_support::TempDir;

// Returns the folder GetSystemDirectoryA reports; the system-directory test copies a module into
// it.
std::string SystemDirectory() {
    char buffer[MAX_PATH];
    GetSystemDirectoryA(buffer, MAX_PATH);
    return buffer;
}

// Holds a module for the test and frees it afterwards.
struct Module {
    HMODULE handle;
    explicit Module(const char* name) : handle(LoadLibraryA(name)) {}
    ~Module() {
        if (handle) {
            FreeLibrary(handle);
        }
    }
};

using IntFunction = int (*)();

// A null address gives -1, which no expected value in these tests equals.
int Call(FARPROC address) {
    return address ? reinterpret_cast<IntFunction>(address)() : -1;
}

TEST(Modules, FoundBesideTheExecutableWithoutRegardToCase) {
    std::string absolute = (BinDir() / "KernelTestModule.dll").string();
    // The names are exact, upper case, without extension, and an absolute path; each must find the
    // same file.
    for (const char* name :
         {"KernelTestModule.dll", "KERNELTESTMODULE.DLL", "kerneltestmodule", absolute.c_str()}) {
        Module module(name);
        ASSERT_NE(module.handle, nullptr) << name;
        EXPECT_EQ(Call(GetProcAddress(module.handle, "TestModuleAnswer")), 42) << name;
    }
    // A trailing dot means "no extension": the file name is taken as it is, without ".DLL".
    Module noExtension("KernelTestModule.");
    EXPECT_EQ(noExtension.handle, nullptr);
    // Read right after the failed load, so it reports that failure.
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, FoundInTheSystemDirectoryButNeverInTheCurrentOne) {
    // The copy is named with an upper-case ".DLL" but loaded as "sysonly", so the search ignores
    // case and adds the extension.
    std::filesystem::copy_file(BinDir() / "KernelTestModule.dll",
                               std::filesystem::path(SystemDirectory()) / "SysOnly.DLL");
    Module fromSystem("sysonly");
    ASSERT_NE(fromSystem.handle, nullptr);
    EXPECT_EQ(Call(GetProcAddress(fromSystem.handle, "TestModuleAnswer")), 42);

    TempDir cwd{"cwd"};
    std::filesystem::copy_file(BinDir() / "KernelTestModule.dll", cwd / "CwdOnly.dll");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.Path());
    Module fromCwd("CwdOnly.dll");
    Module relative("./CwdOnly.dll");
    // The folder is restored before any check, so a failing expectation cannot leave the process
    // in the temporary folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ(fromCwd.handle, nullptr);
    EXPECT_EQ(relative.handle, nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Modules, OrdinalsNamesAndErrors) {
    Module module("KernelTestModule.dll");
    ASSERT_NE(module.handle, nullptr);
    // Ordinals are passed as small integers cast to LPCSTR; the test module's exports 5 and 11
    // return their own ordinal, and nothing has ordinal 6.
    EXPECT_EQ(Call(GetProcAddress(module.handle, reinterpret_cast<LPCSTR>(5))), 5);
    EXPECT_EQ(Call(GetProcAddress(module.handle, reinterpret_cast<LPCSTR>(11))), 11);
    EXPECT_EQ(GetProcAddress(module.handle, reinterpret_cast<LPCSTR>(6)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module.handle, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // Handles are counted: a second load and free leave the first one usable.
    HMODULE second = LoadLibraryA("KernelTestModule.dll");
    // The second load returns the same handle, and its FreeLibrary drops only that reference, so
    // the module stays loaded until Module's destructor.
    EXPECT_EQ(second, module.handle);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Call(GetProcAddress(module.handle, "TestModuleAnswer")), 42);
    // A made-up value that LoadLibraryA never returned.
    HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x4321));
    EXPECT_FALSE(FreeLibrary(bogus));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
}

TEST(Modules, Kernel32IsThisLibraryAndCanHideExports) {
    Module kernel("KERNEL32.DLL");
    ASSERT_NE(kernel.handle, nullptr);
    auto address = GetProcAddress(kernel.handle, "GetDiskFreeSpaceExA");
    // The address is this library's own function, so the kernel32 name resolves to the kernel
    // library.
    EXPECT_EQ(reinterpret_cast<void*>(address), reinterpret_cast<void*>(&GetDiskFreeSpaceExA));
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(kernel.handle, path, MAX_PATH), 0u);
    EXPECT_EQ(std::filesystem::path(path).filename(), "libvidorra_kernel.so");

    // kernel.ini is written after the load, yet the next lookups already hide the listed names;
    // GetDiskFreeSpaceA is not listed and stays visible.
    WriteKernelIni("[Exports]\nHidden=GetVersionExA, GetDiskFreeSpaceExA\n");
    EXPECT_EQ(GetProcAddress(kernel.handle, "GetDiskFreeSpaceExA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(kernel.handle, "GetVersionExA"), nullptr);
    EXPECT_NE(GetProcAddress(kernel.handle, "GetDiskFreeSpaceA"), nullptr);
    // Hiding applies to the kernel library only.
    Module other("KernelTestModule.dll");
    // Written after the other module is loaded, and its export still resolves.
    WriteKernelIni("[Exports]\nHidden=TestModuleAnswer\n");
    EXPECT_NE(GetProcAddress(other.handle, "TestModuleAnswer"), nullptr);
}

TEST(Modules, ModuleFileNameOfTheProgramAndTruncation) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    // With no override, the path is the one /proc/self/exe links to.
    EXPECT_EQ(std::string(path), std::filesystem::read_symlink("/proc/self/exe").string());

    WriteKernelIni("[Module]\nExePath=/some/dir/vidorra\n");
    length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    EXPECT_EQ(std::string(path), "/some/dir/vidorra");
    // 17 is the character count of "/some/dir/vidorra", without the terminator.
    EXPECT_EQ(length, 17u);
    char small[8];
    SetLastError(0);
    // With 8 bytes the call returns 8, keeps 7 characters plus a terminator and sets the error;
    // clearing the error first shows the call set it.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "/some/d");

    Module module("KernelTestModule.dll");
    ASSERT_GT(GetModuleFileNameA(module.handle, path, MAX_PATH), 0u);
    // A loaded module reports the path it was loaded from.
    EXPECT_EQ(std::filesystem::path(path), BinDir() / "KernelTestModule.dll");
}

}  // namespace
