// setupcall LIBRARY EXPORT [ARGUMENTS...]
//
// Loads a setup library the way the installer does (LoadLibraryA, GetProcAddress), calls one of
// its exports with the arguments given and prints "result=<n>" (and, for GetHardWareKey,
// "key=<out key>"). Examples:
//   setupcall osprobe GetOSVer
//   setupcall cardprobe GetHardWareKey 'VEN_109E&DEV_036E'
//   setupcall cardprobe GetHardWareID 'PCI\VEN_109E&DEV_036E&SUBSYS_00000000\BUS_00&DEV_0B'
//   VEN_109E DEV_036E setupcall uninstclean UninstInitialize setupcall gfxsetup SetupDXRumTime
//   /media/cdrom/directx [window-handle-hex]
// Exit status: 0 when the export was called, 2 for a usage error, 3 when the library or the
// export cannot be found.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"
#include "setup/cardprobe/cardprobe.h"
#include "setup/gfxsetup/gfxsetup.h"
#include "setup/osprobe/osprobe.h"
#include "setup/uninstclean/uninstclean.h"

namespace {

class Module {
  public:
    explicit Module(const char* name) : handle_(LoadLibraryA(name)) {}
    ~Module() {
        if (handle_) {
            FreeLibrary(handle_);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    template <typename Proc>
    Proc Find(const char* name) const {
        return reinterpret_cast<Proc>(GetProcAddress(handle_, name));
    }

  private:
    HMODULE handle_;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: setupcall LIBRARY EXPORT [ARGUMENTS...]\n"
                 "  cardprobe GetHardWareKey ID\n"
                 "  cardprobe GetHardWareID DEVICE-PATH VENDOR DEVICE\n"
                 "  uninstclean UninstInitialize | UninstUnInitialize\n"
                 "  osprobe GetOSVer\n"
                 "  gfxsetup GetDXVer\n"
                 "  gfxsetup SetupDXRumTime PATH [WINDOW-HEX]\n");
    return 2;
}

int Missing(const char* what, const char* name) {
    std::fprintf(stderr, "setupcall: %s %s not found\n", what, name);
    return 3;
}

void PrintResult(LONG result) {
    std::printf("result=%d\n", static_cast<int>(result));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const char* library = argv[1];
    const std::string_view name = argv[2];
    const int extra = argc - 3;
    char** args = argv + 3;

    Module module(library);
    if (!module) {
        return Missing("library", library);
    }
    const auto proc = module.Find<FARPROC>(argv[2]);
    if (!proc) {
        return Missing("export", argv[2]);
    }

    if (name == "GetHardWareKey" && extra == 1) {
        std::array<char, 256> key{};
        const LONG result = module.Find<GetHardWareKeyProc>(argv[2])(args[0], key.data());
        PrintResult(result);
        std::printf("key=%s\n", key.data());
    } else if (name == "GetHardWareID" && extra == 3) {
        PrintResult(module.Find<GetHardWareIDProc>(argv[2])(args[0], args[1], args[2]));
    } else if ((name == "UninstInitialize" || name == "UninstUnInitialize") && extra == 0) {
        PrintResult(module.Find<UninstProc>(argv[2])(0, 0, 0));
    } else if (name == "GetOSVer" && extra == 0) {
        PrintResult(module.Find<GetOSVerProc>(argv[2])());
    } else if (name == "GetDXVer" && extra == 0) {
        PrintResult(module.Find<GetDXVerProc>(argv[2])());
    } else if (name == "SetupDXRumTime" && (extra == 1 || extra == 2)) {
        const auto window = extra == 2 ? std::strtoull(args[1], nullptr, 16) : 0;
        PrintResult(module.Find<SetupDXRumTimeProc>(argv[2])(
            reinterpret_cast<HWND>(static_cast<UINT_PTR>(window)), args[0]));
    } else {
        return Usage();
    }
    std::fflush(stdout);
    return 0;
}
