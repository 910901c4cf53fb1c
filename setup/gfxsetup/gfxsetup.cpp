#include "setup/gfxsetup/gfxsetup.h"

#include "drivers/dsetup/dsetup.h"
#include "platform/kernel/kernel.h"
#include "setup/common/export.h"

namespace {

// Flags of the run-time installation as the installer has always passed them.
constexpr DWORD kSetupFlags = 0x00010018;

// The two functions imported from DSETUP.dll by ordinal, resolved once on first use (as a
// load-time import would be) and released when this library is unloaded.
class DSetupImport {
  public:
    DSetupImport() : module_(LoadLibraryA("DSETUP.dll")) {
        if (module_) {
            getVersion_ = reinterpret_cast<DirectXSetupGetVersionProc>(
                GetProcAddress(module_, Ordinal(dsetup::kOrdinalGetVersion)));
            setup_ = reinterpret_cast<DirectXSetupProc>(
                GetProcAddress(module_, Ordinal(dsetup::kOrdinalSetup)));
        }
    }
    ~DSetupImport() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    DSetupImport(const DSetupImport&) = delete;
    DSetupImport& operator=(const DSetupImport&) = delete;

    DirectXSetupGetVersionProc GetVersion() const { return getVersion_; }
    DirectXSetupProc Setup() const { return setup_; }

    static const DSetupImport& Instance() {
        static const DSetupImport instance;
        return instance;
    }

  private:
    // An ordinal travels as a name pointer whose value is below 0x10000.
    static LPCSTR Ordinal(int number) {
        return reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(number));
    }

    HMODULE module_ = nullptr;
    DirectXSetupGetVersionProc getVersion_ = nullptr;
    DirectXSetupProc setup_ = nullptr;
};

}  // namespace

SETUP_EXPORT LONG GetDXVer() {
    DWORD version = 0;
    DWORD revision = 0;
    const auto query = DSetupImport::Instance().GetVersion();
    if (!query || !query(&version, &revision)) {
        version = 0;
        revision = 0;
    }
    if (HIWORD(version) != 4) {
        return 100;
    }
    const WORD minor = LOWORD(version);
    if (minor <= 5) {
        return minor;
    }
    if (minor == 6) {
        return HIWORD(revision) < 2 ? 6 : 61;
    }
    return 61;
}

SETUP_EXPORT LONG SetupDXRumTime(HWND window, LPCSTR path) {
    const auto setup = DSetupImport::Instance().Setup();
    if (!setup) {
        return -1;
    }
    const INT result = setup(window, path, kSetupFlags);
    return (result == 0 || result == 1) ? 0 : -1;
}
