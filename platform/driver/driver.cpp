// Installable drivers on top of the module loader.
#include "platform/driver/driver.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/kernel/kernel.h"

// One open driver instance; its address is the HDRVR handed to the caller.
struct HDRVR__ {
    HMODULE module = nullptr;
    DRIVERPROC proc = nullptr;
    DWORD_PTR id = 0;
};

namespace {

// A loaded driver module and the number of instances open on it. The module receives DRV_LOAD
// and DRV_ENABLE when its first instance opens, DRV_DISABLE and DRV_FREE when its last closes.
struct LoadedModule {
    DRIVERPROC proc = nullptr;
    int instances = 0;
};

// All driver state sits behind one recursive mutex, so a driver procedure called while OpenDriver
// or CloseDriver holds it can call back into these functions on the same thread without
// deadlocking.
struct DriverTable {
    std::recursive_mutex lock;
    std::map<HMODULE, LoadedModule> modules;
    std::map<HDRVR, std::unique_ptr<HDRVR__>> instances;
};

// The table is built on first use, so it exists before any driver call, however early that call
// comes.
DriverTable& Table() {
    static DriverTable table;
    return table;
}

// Frees a module on every early return unless released.
class ModuleRef {
  public:
    explicit ModuleRef(HMODULE module) : module_(module) {}
    ~ModuleRef() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    ModuleRef(const ModuleRef&) = delete;
    ModuleRef& operator=(const ModuleRef&) = delete;
    HMODULE Get() const { return module_; }
    HMODULE Release() { return std::exchange(module_, nullptr); }

  private:
    HMODULE module_;
};

// Converts UTF-16 to UTF-8, joining a high surrogate with a following low one: D83D DE00 gives
// U+1F600, written as F0 9F 98 80.
std::string ToUtf8(LPCWSTR text) {
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The caller holds the table lock; an unknown handle gives null.
HDRVR__* Find(HDRVR driver) {
    auto& table = Table();
    auto it = table.instances.find(driver);
    return it == table.instances.end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" HDRVR OpenDriver(LPCWSTR driverName, LPCWSTR sectionName, LPARAM lParam2) {
    if (!driverName || !*driverName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = ToUtf8(driverName);
    auto& table = Table();
    std::lock_guard guard(table.lock);

    // Every instance holds one reference of the module loader; the first also loads the driver.
    ModuleRef module(LoadLibraryA(name.c_str()));
    if (!module.Get()) {
        return nullptr;
    }
    auto instance = std::make_unique<HDRVR__>();
    // The handle is the instance's address, known before DRV_LOAD, so the driver sees the same
    // value in every message.
    auto* handle = reinterpret_cast<HDRVR>(instance.get());
    instance->module = module.Get();

    auto known = table.modules.find(module.Get());
    // A module that is not in the table, or that has no open instance, must be loaded and enabled
    // first.
    const bool first = known == table.modules.end() || known->second.instances == 0;
    if (first) {
        auto proc = reinterpret_cast<DRIVERPROC>(GetProcAddress(module.Get(), "DriverProc"));
        // Each early return from here on drops the loader reference through ModuleRef.
        if (!proc) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        // An answer of 0 to DRV_LOAD means the driver refuses to load; the answer to DRV_ENABLE is
        // not checked.
        if (proc(0, handle, DRV_LOAD, 0, 0) == 0) {
            return nullptr;
        }
        proc(0, handle, DRV_ENABLE, 0, 0);
        // The count starts at 0 and is raised only once DRV_OPEN succeeds.
        known = table.modules.insert_or_assign(module.Get(), LoadedModule{proc, 0}).first;
    }
    instance->proc = known->second.proc;

    // The section name travels as lParam1; DRV_OPEN's answer becomes the id passed with every
    // later message, and 0 means refusal.
    instance->id = static_cast<DWORD_PTR>(
        instance->proc(0, handle, DRV_OPEN, reinterpret_cast<LPARAM>(sectionName), lParam2));
    if (instance->id == 0) {
        // A refused first instance undoes the load, so a later open loads the module afresh.
        if (first) {
            instance->proc(0, handle, DRV_DISABLE, 0, 0);
            instance->proc(0, handle, DRV_FREE, 0, 0);
            table.modules.erase(known);
        }
        return nullptr;
    }
    ++known->second.instances;
    // The loader reference now belongs to the instance and is freed by CloseDriver.
    module.Release();
    table.instances.emplace(handle, std::move(instance));
    return handle;
}

// Copies the procedure and id under the lock, then calls the driver without it, so other threads
// can open, close or message drivers while a message runs.
extern "C" LRESULT SendDriverMessage(HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2) {
    DRIVERPROC proc = nullptr;
    DWORD_PTR id = 0;
    {
        auto& table = Table();
        std::lock_guard guard(table.lock);
        const HDRVR__* instance = Find(driver);
        if (!instance) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        proc = instance->proc;
        id = instance->id;
    }
    return proc(id, driver, message, lParam1, lParam2);
}

extern "C" LRESULT CloseDriver(HDRVR driver, LPARAM lParam1, LPARAM lParam2) {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.instances.find(driver);
    if (it == table.instances.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Removing the handle before DRV_CLOSE makes it unknown to any other call from then on.
    std::unique_ptr<HDRVR__> instance = std::move(it->second);
    table.instances.erase(it);

    // The instance is gone whatever the driver answers to DRV_CLOSE.
    instance->proc(instance->id, driver, DRV_CLOSE, lParam1, lParam2);
    // Declared here so the loader reference is freed only at the end of the function, after
    // DRV_DISABLE and DRV_FREE have run in the module.
    ModuleRef module(instance->module);
    auto known = table.modules.find(instance->module);
    if (known != table.modules.end() && --known->second.instances == 0) {
        instance->proc(0, driver, DRV_DISABLE, 0, 0);
        instance->proc(0, driver, DRV_FREE, 0, 0);
        table.modules.erase(known);
    }
    // The result is TRUE for every known handle, whatever the driver answered.
    return TRUE;
}

extern "C" HMODULE GetDriverModuleHandle(HDRVR driver) {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const HDRVR__* instance = Find(driver);
    return instance ? instance->module : nullptr;
}
