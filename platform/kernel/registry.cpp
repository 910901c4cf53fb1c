// Registry functions on the file-backed hives. Every call reads the hive under a lock shared with
// other processes and writes changes back atomically, so handles never hold stale data and two
// processes never lose each other's keys.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernellog.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

using namespace vidorra::kernel;

namespace {

// A key given as a root plus the names of the keys below it; an empty path is the root itself.
// Handles store this path, not a node, because every call parses the hive afresh.
struct KeyRef {
    RegistryRoot root;
    std::vector<std::string> path;
};

const char* HiveName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case RegistryRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegistryRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryRoot::Users:
            return "HKEY_USERS";
        case RegistryRoot::DynData:
            return "HKEY_DYN_DATA";
    }
    return "";
}

bool IsWindows9x() {
    return EmulatedPlatformId() == VER_PLATFORM_WIN32_WINDOWS;
}

// The folder read for the PCI devices shown under the dynamic data key and, on an emulated Windows
// 9x, under HKEY_LOCAL_MACHINE.
std::string PciFolder() {
    return KernelConfigString("Registry", "PciDevices", "/sys/bus/pci/devices");
}

// Open handles: each is an owned entry naming a root and a key path.
class HandleTable {
  public:
    // Handles grow by 8 from 0x1000, so the first is 0x1008, and a number is never given out twice
    // because next_ only grows.
    HKEY Add(KeyRef ref) {
        std::lock_guard lock(mutex_);
        next_ += 8;
        handles_.emplace(next_, std::move(ref));
        return reinterpret_cast<HKEY>(next_);
    }
    // Returns a copy, so the caller keeps a usable path after the table lock is released, even if
    // the handle is closed meanwhile.
    std::optional<KeyRef> Find(HKEY key) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(reinterpret_cast<std::uintptr_t>(key));
        if (it == handles_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    bool Remove(HKEY key) {
        std::lock_guard lock(mutex_);
        return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) != 0;
    }

  private:
    std::mutex mutex_;
    std::uintptr_t next_ = 0x1000;
    std::map<std::uintptr_t, KeyRef> handles_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Predefined keys map to their root with an empty path; any other value must be a handle in the
// table, and a closed or made-up one gives nothing.
std::optional<KeyRef> Resolve(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) {
        return KeyRef{RegistryRoot::ClassesRoot, {}};
    }
    if (key == HKEY_CURRENT_USER) {
        return KeyRef{RegistryRoot::CurrentUser, {}};
    }
    if (key == HKEY_LOCAL_MACHINE) {
        return KeyRef{RegistryRoot::LocalMachine, {}};
    }
    if (key == HKEY_USERS) {
        return KeyRef{RegistryRoot::Users, {}};
    }
    if (key == HKEY_DYN_DATA) {
        // The dynamic data key exists only on Windows 9x.
        if (!IsWindows9x()) {
            return std::nullopt;
        }
        return KeyRef{RegistryRoot::DynData, {}};
    }
    return Handles().Find(key);
}

// Empty parts are dropped, so leading, trailing or doubled backslashes are ignored: "\a\\b\" gives
// {"a", "b"}. A null or empty name gives no parts, meaning the key itself.
std::vector<std::string> SplitPath(LPCSTR subKey) {
    std::vector<std::string> parts;
    if (!subKey) {
        return parts;
    }
    std::string_view path(subKey);
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t sep = path.find('\\', pos);
        std::string_view part =
            path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        if (sep == std::string_view::npos) {
            break;
        }
        pos = sep + 1;
    }
    return parts;
}

// A hive loaded for one call, locked against other processes while it lives.
class HiveSession {
  public:
    // The lock file is shared by all hives in the folder, so one writer excludes the registry
    // calls of other processes on any hive. If the lock file cannot be opened the session goes on
    // without a lock; flock is retried only when a signal interrupts it.
    HiveSession(RegistryRoot root, bool write) : root_(root) {
        std::string folder = RegistryDirectory();
        path_ = folder + "/" + HiveName(root) + ".reg";
        lockFd_ = UniqueFd(
            ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (lockFd_.Valid()) {
            while (::flock(lockFd_.Get(), write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
        // The dynamic data tree is built from the PCI folder on every call and is never read from
        // or saved to a file.
        if (root == RegistryRoot::DynData) {
            tree_ = std::make_unique<RegistryKey>();
            AddPciDevices(PciFolder(), tree_.get(), nullptr);
            return;
        }
        std::string text;
        const DWORD read = ReadWholeFile(path_, text);
        // A missing file gives an empty hive silently; a read error or text that ParseHive rejects
        // goes through Damaged first.
        if (read == ERROR_SUCCESS) {
            tree_ = ParseHive(text);
        }
        if (!tree_) {
            if (read != ERROR_FILE_NOT_FOUND) {
                Damaged(read, write);
            }
            tree_ = std::make_unique<RegistryKey>();
        }
        // On an emulated Windows 9x, PCI devices are added to the local machine tree after it is
        // parsed.
        if (root == RegistryRoot::LocalMachine && IsWindows9x()) {
            AddPciDevices(PciFolder(), nullptr, tree_.get());
        }
    }

    RegistryKey* Root() { return tree_.get(); }
    bool ReadOnly() const { return root_ == RegistryRoot::DynData; }

    // Follows the path one child at a time; once a part is missing the result stays null. An empty
    // path gives the root.
    RegistryKey* Find(const std::vector<std::string>& path) {
        RegistryKey* key = tree_.get();
        for (const auto& part : path) {
            key = key ? key->Child(part) : nullptr;
        }
        return key;
    }

    // Refused for the dynamic data hive and for a damaged file left in place, so such a file is
    // never replaced by an empty hive.
    LONG Save() {
        if (ReadOnly() || keepFile_) {
            return ERROR_ACCESS_DENIED;
        }
        return static_cast<LONG>(ReplaceFileContents(path_, SerializeHive(*tree_)));
    }

  private:
    // The hive file cannot be read (not a hive, not a regular file, too large). It is never
    // overwritten: a writer moves it aside as "<hive>.damaged-<time>" and starts an empty hive;
    // a reader goes on with an empty one.
    void Damaged(DWORD error, bool write) {
        std::string what = "registry hive " + path_ + " cannot be read";
        if (error != ERROR_SUCCESS) {
            what += " (error " + std::to_string(error) + ")";
        }
        if (!write) {
            ReportProblem(what + "; it reads as empty");
            return;
        }
        const std::string aside = AsideName();
        // A file kept in place makes every Save of this session fail with ERROR_ACCESS_DENIED.
        if (aside.empty() || ::rename(path_.c_str(), aside.c_str()) != 0) {
            ReportProblem(what + " nor be moved aside; it is left as it is");
            keepFile_ = true;
            return;
        }
        ReportProblem(what + "; kept as " + aside + ", starting with an empty hive");
    }

    // Builds "<hive>.reg.damaged-<stamp>" from the local time and tries it, then the same name
    // with -1 to -99 appended; a name counts as free only when lstat fails with ENOENT. When all
    // 100 are taken the result is empty.
    std::string AsideName() const {
        char stamp[32] = {};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string stem = path_ + ".damaged-" + stamp;
        for (int n = 0; n < 100; ++n) {
            std::string name = n == 0 ? stem : stem + "-" + std::to_string(n);
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) {
                return name;
            }
        }
        return {};
    }

    RegistryRoot root_;
    std::string path_;
    bool keepFile_ = false;  // a damaged file that could not be moved aside
    UniqueFd lockFd_;
    std::unique_ptr<RegistryKey> tree_;
};

// Serialises registry calls within this process. It is always taken before a hive's file lock, by
// OpenedKey and by RegDeleteKeyA alike.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// A key that is written to stops being volatile, together with the keys above it, so that the
// change is kept in the hive file.
void MakePersistent(HiveSession& hive, const std::vector<std::string>& path) {
    // Clears the flag on the root as well, and stops at the first part that does not exist.
    RegistryKey* key = hive.Root();
    key->isVolatile = false;
    for (const auto& part : path) {
        key = key->Child(part);
        if (!key) {
            return;
        }
        key->isVolatile = false;
    }
}

// Sets the thread's last error to the result, ERROR_SUCCESS included, and returns the result
// unchanged.
LONG Finish(LONG result) {
    SetLastError(static_cast<DWORD>(result));
    return result;
}

// Write suits calls that may only open keys, such as RegCreateKeyExA on an existing key, so a
// read-only hive fails only once a change is actually needed.
enum class HiveAccess {
    Read,    // shared lock
    Write,   // exclusive lock; the caller decides whether a read-only hive is an error
    Change,  // exclusive lock; a read-only hive is refused before the key is looked up
};

// An open key for the length of one call: the handle resolved, its hive loaded and locked, the
// key looked up. Error() tells why it cannot be used: an unknown handle, a refused change or a
// key that has gone.
class OpenedKey {
  public:
    // The handle is resolved before any lock is taken, so an invalid handle costs no hive load.
    OpenedKey(HKEY key, HiveAccess access) : ref_(Resolve(key)) {
        if (!ref_) {
            error_ = ERROR_INVALID_HANDLE;
            return;
        }
        lock_ = std::unique_lock(RegistryMutex());
        hive_.emplace(ref_->root, access != HiveAccess::Read);
        if (access == HiveAccess::Change && hive_->ReadOnly()) {
            error_ = ERROR_ACCESS_DENIED;
            return;
        }
        // A handle whose key was deleted after it was opened, by this process or another, fails
        // here with ERROR_BADKEY.
        node_ = hive_->Find(ref_->path);
        if (!node_) {
            error_ = ERROR_BADKEY;
        }
    }

    LONG Error() const { return error_; }
    const KeyRef& Ref() const { return *ref_; }
    HiveSession& Hive() { return *hive_; }
    RegistryKey* Node() { return node_; }

  private:
    std::optional<KeyRef> ref_;
    // Members are destroyed in reverse order, so the hive session ends before the mutex is
    // released.
    std::unique_lock<std::mutex> lock_;
    std::optional<HiveSession> hive_;
    RegistryKey* node_ = nullptr;
    LONG error_ = ERROR_SUCCESS;
};

// Opens under a shared lock even when the caller will write, because a handle only records a path.
// The path is built from each node's stored name, not the caller's spelling; a null or empty
// subKey gives a new handle to the same key, and *result stays null on any failure.
LONG OpenKey(HKEY key, LPCSTR subKey, PHKEY result) {
    if (!result) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    OpenedKey opened(key, HiveAccess::Read);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    KeyRef ref = opened.Ref();
    RegistryKey* node = opened.Node();
    for (const auto& part : SplitPath(subKey)) {
        node = node->Child(part);
        if (!node) {
            return Finish(ERROR_FILE_NOT_FOUND);
        }
        ref.path.push_back(node->name);
    }
    *result = Handles().Add(std::move(ref));
    return Finish(ERROR_SUCCESS);
}

}  // namespace

extern "C" {

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                     PHKEY result, LPDWORD disposition) {
    if (!result) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    OpenedKey opened(key, HiveAccess::Write);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    KeyRef ref = opened.Ref();
    // Example: a handle three levels below its root and the name "a\b" give depth 5, which is
    // checked against kMaxKeyDepth before anything is created.
    const std::vector<std::string> parts = SplitPath(subKey);
    // Keys lie at most kMaxKeyDepth levels below their root, as on Windows.
    if (ref.path.size() + parts.size() > kMaxKeyDepth) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    RegistryKey* node = opened.Node();
    bool created = false;
    for (const auto& part : parts) {
        RegistryKey* child = node->Child(part);
        if (!child) {
            // Existing keys of a read-only hive can still be opened; only creating one is refused.
            if (opened.Hive().ReadOnly()) {
                return Finish(ERROR_ACCESS_DENIED);
            }
            child = node->AddChild(part);
            created = true;
        }
        node = child;
        ref.path.push_back(node->name);
    }
    // The file is saved only when a key was created; if the save fails, no handle is returned.
    if (created) {
        MakePersistent(opened.Hive(), ref.path);
        if (LONG saved = opened.Hive().Save(); saved != ERROR_SUCCESS) {
            return Finish(saved);
        }
    }
    if (disposition) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = Handles().Add(std::move(ref));
    return Finish(ERROR_SUCCESS);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenKey(key, subKey, result);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenKey(key, subKey, result);
}

// A null data pointer asks only for the type and size, and a null name reads the default value,
// named by the empty string. Example: 10 bytes of data with *dataSize 8 give *dataSize 10 and
// ERROR_MORE_DATA, with nothing copied.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (data && !dataSize) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    OpenedKey opened(key, HiveAccess::Read);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    RegistryKey* node = opened.Node();
    RegistryValue* value = node->FindValue(valueName ? valueName : "");
    if (!value) {
        return Finish(ERROR_FILE_NOT_FOUND);
    }
    if (type) {
        *type = value->type;
    }
    auto size = static_cast<DWORD>(value->data.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return Finish(ERROR_MORE_DATA);
        }
        std::memcpy(data, value->data.data(), size);
    }
    if (dataSize) {
        *dataSize = size;
    }
    return Finish(ERROR_SUCCESS);
}

// Change access refuses the dynamic data hive before the key is looked up. Null data with size 0
// stores an empty value, and the hive is saved even when the value did not change.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (!data && dataSize != 0) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    OpenedKey opened(key, HiveAccess::Change);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    RegistryKey* node = opened.Node();
    node->SetValue(valueName ? valueName : "", type,
                   std::string(reinterpret_cast<const char*>(data), dataSize));
    MakePersistent(opened.Hive(), opened.Ref().path);
    return Finish(opened.Hive().Save());
}

// Children are visited in the order of the children container, which is keyed by lower-cased names
// (see RegDeleteKeyA), so an index stays meaningful only while no key is added or deleted. The
// class is always returned empty and the write time as zero.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                   LPDWORD classSize, FILETIME* lastWrite) {
    if (!name || !nameSize) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    OpenedKey opened(key, HiveAccess::Read);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    RegistryKey* node = opened.Node();
    if (index >= node->children.size()) {
        return Finish(ERROR_NO_MORE_ITEMS);
    }
    auto it = node->children.begin();
    std::advance(it, index);
    const std::string& childName = it->second->name;
    // *nameSize counts the terminator on input and excludes it on output: "Run" needs 4 and gets 3
    // back. When the buffer is too small, *nameSize is left unchanged.
    if (childName.size() + 1 > *nameSize) {
        return Finish(ERROR_MORE_DATA);
    }
    std::memcpy(name, childName.c_str(), childName.size() + 1);
    *nameSize = static_cast<DWORD>(childName.size());
    if (keyClass && classSize && *classSize > 0) {
        keyClass[0] = '\0';
    }
    if (classSize) {
        *classSize = 0;
    }
    if (lastWrite) {
        *lastWrite = FILETIME{0, 0};
    }
    return Finish(ERROR_SUCCESS);
}

// Values are returned in their stored order. The name is checked before the data, and on either
// failure nothing is copied; only a data buffer that is too small gets the needed size.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    if (!name || !nameSize || (data && !dataSize)) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    OpenedKey opened(key, HiveAccess::Read);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    RegistryKey* node = opened.Node();
    if (index >= node->values.size()) {
        return Finish(ERROR_NO_MORE_ITEMS);
    }
    const RegistryValue& value = node->values[index];
    if (value.name.size() + 1 > *nameSize) {
        return Finish(ERROR_MORE_DATA);
    }
    auto size = static_cast<DWORD>(value.data.size());
    if (data && *dataSize < size) {
        *dataSize = size;
        return Finish(ERROR_MORE_DATA);
    }
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameSize = static_cast<DWORD>(value.name.size());
    if (type) {
        *type = value.type;
    }
    if (data) {
        std::memcpy(data, value.data.data(), size);
    }
    if (dataSize) {
        *dataSize = size;
    }
    return Finish(ERROR_SUCCESS);
}

// Names match without regard to case, and only the first match is removed; the file is saved only
// when a value was removed.
LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    OpenedKey opened(key, HiveAccess::Change);
    if (opened.Error() != ERROR_SUCCESS) {
        return Finish(opened.Error());
    }
    RegistryKey* node = opened.Node();
    std::string_view wanted = valueName ? valueName : "";
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
        if (EqualsNoCase(it->name, wanted)) {
            node->values.erase(it);
            return Finish(opened.Hive().Save());
        }
    }
    return Finish(ERROR_FILE_NOT_FOUND);
}

// Works through the parent instead of OpenedKey, and a handle cannot delete its own key, because
// an empty subKey is refused with ERROR_ACCESS_DENIED.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    auto ref = Resolve(key);
    if (!ref) {
        return Finish(ERROR_INVALID_HANDLE);
    }
    std::vector<std::string> parts = SplitPath(subKey);
    if (parts.empty()) {
        return Finish(ERROR_ACCESS_DENIED);
    }
    std::lock_guard lock(RegistryMutex());
    HiveSession hive(ref->root, true);
    if (hive.ReadOnly()) {
        return Finish(ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> parentPath = ref->path;
    // Example: a handle at {"Software"} and the name "a\b" give the parent path {"Software", "a"}
    // and the victim "b".
    parentPath.insert(parentPath.end(), parts.begin(), parts.end() - 1);
    RegistryKey* parent = hive.Find(parentPath);
    RegistryKey* victim = parent ? parent->Child(parts.back()) : nullptr;
    if (!victim) {
        return Finish(ERROR_FILE_NOT_FOUND);
    }
    // As on Windows NT, only a key without sub-keys can be deleted.
    if (!victim->children.empty()) {
        return Finish(ERROR_ACCESS_DENIED);
    }
    // The entry is erased under its lower-cased name, whatever spelling the caller used. Handles
    // that still name this key get ERROR_BADKEY until a key of that path is created again.
    parent->children.erase(LowerAscii(parts.back()));
    return Finish(hive.Save());
}

// Predefined keys close successfully without a table entry; closing a handle a second time fails
// with ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
        key == HKEY_USERS || key == HKEY_DYN_DATA) {
        return Finish(ERROR_SUCCESS);
    }
    return Finish(Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

}  // extern "C"
