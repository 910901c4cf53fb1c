// Modules: LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleFileNameA on dlopen and friends.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernellog.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

using namespace vidorra::kernel;

namespace {

// Follows the /proc/self/exe link; the result is empty when the link cannot be read.
std::string RealExecutablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Path of this library, which answers for "KERNEL32.DLL".
std::string KernelLibraryPath() {
    // dladdr on the address of GetTickCount, a function of this library, yields the file of the
    // shared object that holds it; the result is empty when dladdr finds none or gives no name.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetTickCount), &info) != 0 && info.dli_fname) {
        return info.dli_fname;
    }
    return {};
}

// Every handle LoadLibraryA gave out, with its count, so FreeLibrary never passes dlclose a
// handle it does not own.
class ModuleTable {
  public:
    // dlopen hands back the same handle for a library it already loaded, so the count rises once
    // per successful LoadLibraryA. kernel_ remembers which handle is this library, so
    // GetProcAddress can apply the hidden-export list.
    void Add(void* handle, bool isKernel) {
        std::lock_guard lock(mutex_);
        ++counts_[handle];
        if (isKernel) {
            kernel_ = handle;
        }
    }
    bool Contains(void* handle) {
        std::lock_guard lock(mutex_);
        return counts_.count(handle) != 0;
    }
    bool IsKernel(void* handle) {
        std::lock_guard lock(mutex_);
        return handle != nullptr && handle == kernel_;
    }
    // Drops one reference; false when the handle is unknown.
    bool Remove(void* handle) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(handle);
        if (it == counts_.end()) {
            return false;
        }
        // Only the last matching FreeLibrary erases the entry. Loaded twice, the count goes 2, 1,
        // 0, and at zero the kernel mark is cleared too.
        if (--it->second == 0) {
            counts_.erase(it);
            if (handle == kernel_) {
                kernel_ = nullptr;
            }
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::map<void*, int> counts_;
    void* kernel_ = nullptr;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
ModuleTable& Modules() {
    static ModuleTable table;
    return table;
}

// Reads the setting anew on each call, splits it on commas, trims spaces and tabs, and compares
// each item with case. For example, "Foo, Bar" yields "Foo" and "Bar", and empty items never
// match.
bool IsHiddenKernelExport(std::string_view name) {
    std::string hidden = KernelConfigString("Exports", "Hidden", "");
    std::size_t pos = 0;
    // The test is <= rather than <, so the item after the last comma is still examined; the loop
    // itself ends at the break, where no comma is left.
    while (pos <= hidden.size()) {
        std::size_t comma = hidden.find(',', pos);
        std::string_view item = std::string_view(hidden).substr(
            pos, comma == std::string::npos ? std::string::npos : comma - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (!item.empty() && item == name) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return false;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The path must lie strictly below the folder: the path must be longer and continue with '/'. For
// folder "/opt/app", "/opt/app/x.so" passes, while "/opt/app2/x.so" and "/opt/app" itself fail. An
// empty path, which an unresolvable real path gives, always fails.
bool Inside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

// The folders code is loaded from: the program's own folder and, when it is the user's own, the
// system root (its system folder holds the drivers an emulated installation brings). Nothing
// that another user could have put in a shared or foreign folder runs in this process.
std::vector<std::string> TrustedFolders() {
    std::vector<std::string> folders;
    if (std::string exe = RealPath(DirName(RealExecutablePath())); !exe.empty()) {
        folders.push_back(exe);
    }
    if (SystemRootIsOwn()) {
        if (std::string root = RealPath(SystemRoot()); !root.empty()) {
            folders.push_back(root);
        }
    }
    return folders;
}

// The check runs on the path with links resolved, so a link in a trusted folder that points
// elsewhere is judged by where it leads.
bool Trusted(const std::string& path) {
    const std::string real = RealPath(path);
    for (const std::string& folder : TrustedFolders()) {
        if (Inside(real, folder)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string wanted = name;
    std::string path;
    bool isKernel = false;
    // Only an absolute path is taken. A relative one leaves path empty and ends in
    // ERROR_MOD_NOT_FOUND below.
    if (wanted.find('/') != std::string::npos) {
        // A path is loaded as given; relative paths would depend on the current directory.
        if (wanted.front() == '/') {
            path = wanted;
        }
    } else {
        // Windows rule: no extension means ".DLL"; a trailing dot means "no extension at all".
        if (wanted.back() == '.') {
            wanted.pop_back();
        } else if (wanted.find('.') == std::string::npos) {
            wanted += ".DLL";
        }
        if (EqualsNoCase(wanted, "KERNEL32.DLL") || EqualsNoCase(wanted, "KERNEL32")) {
            path = KernelLibraryPath();
            isKernel = true;
        } else {
            // The executable's folder is searched first; the system directory is searched only
            // when the system root is the user's own.
            std::vector<std::string> folders{DirName(RealExecutablePath())};
            if (SystemRootIsOwn()) {
                folders.push_back(SystemDirectory());
            }
            for (const std::string& folder : folders) {
                std::string found = FindNoCase(folder, wanted);
                if (!found.empty() && IsFile(folder + "/" + found)) {
                    path = folder + "/" + found;
                    break;
                }
            }
        }
    }
    // Repeated here because the absolute-path and kernel branches have not yet checked for a
    // regular file.
    if (path.empty() || !IsFile(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // This library is exempt; every other module must resolve inside a trusted folder.
    if (!isKernel && !Trusted(path)) {
        ReportProblem("refused to load " + path +
                      ": only the program's folder and the user's own system root hold modules");
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // RTLD_NOW binds every symbol at load time, so unresolved imports fail here. Every dlopen
    // failure is reported as ERROR_BAD_EXE_FORMAT.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    Modules().Add(handle, isKernel);
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !Modules().Contains(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string symbol;
    // A pointer value below 0x10000 is an ordinal, so 5 looks up "ORDINAL_5". The hidden list
    // applies only to names.
    auto value = reinterpret_cast<std::uintptr_t>(name);
    if (value < 0x10000) {
        symbol = "ORDINAL_" + std::to_string(value);
    } else {
        symbol = name;
        if (Modules().IsKernel(module) && IsHiddenKernelExport(symbol)) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    void* address = ::dlsym(module, symbol.c_str());
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
    // Only handles counted by LoadLibraryA reach dlclose, one dlclose for each earlier load.
    if (!module || !Modules().Remove(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::dlclose(module);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        // A configured ExePath takes the place of the real executable path.
        path = KernelConfigString("Module", "ExePath", "");
        if (path.empty()) {
            path = RealExecutablePath();
        }
    } else {
        if (!Modules().Contains(module)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        link_map* map = nullptr;
        // The link map gives the loaded file name. The main program's entry has an empty l_name,
        // so that case falls back to the executable path.
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = map->l_name && *map->l_name ? map->l_name : RealExecutablePath();
    }
    // This is checked only after the handle, so an unknown handle reports ERROR_INVALID_HANDLE
    // even with no buffer.
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The path fits when it and its terminator fit in size bytes. With size 10, a 9-byte path is
    // copied and 9 is returned; a 10-byte path takes the cut branch and returns 10.
    if (path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    // Too small: what fits, terminated, and the buffer size as the result.
    std::size_t length = Utf8Floor(path, size - 1);
    std::memcpy(buffer, path.data(), length);
    buffer[length] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // extern "C"
