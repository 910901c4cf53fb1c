// The registry's storage: one hive per root key, kept as a text file in the system root's
// registry folder, and the device lists an emulated Windows 9x builds from the PCI devices.
//
// Hive file format (UTF-8, one record per line; bytes below 0x21, '%', '\\' and 0x7F in names are
// written as %XX):
//   VIDORRA-REGISTRY 1
//   K <key path below the root, components separated by '\'>
//   V <value name> <type, decimal> <data as hex digits>
// Lines may end in LF or CR LF. A V line belongs to the K line before it. Unknown or malformed
// lines are skipped. A K line also
// makes the keys above it, so only keys with values and keys without sub-keys are written: a deep
// chain of keys takes one line, not one line per level.
//
// Keys lie at most kMaxKeyDepth levels below their root, as on Windows; a hive line naming a
// deeper key is refused (with its values), and no code walks the tree deeper than that.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace vidorra::kernel {

inline constexpr std::size_t kMaxKeyDepth = 512;

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, DynData };

struct RegistryValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

// One key with its sub-keys (ordered by name without regard to case) and its values.
struct RegistryKey {
    std::string name;
    bool isVolatile = false;  // built from the system, never written to the hive file
    std::map<std::string, std::unique_ptr<RegistryKey>> children;  // by lower-case name
    std::vector<RegistryValue> values;

    RegistryKey* Child(std::string_view childName) const;
    RegistryKey* AddChild(std::string_view childName);
    RegistryValue* FindValue(std::string_view valueName);
    void SetValue(std::string_view valueName, DWORD type, std::string data);
};

std::string SerializeHive(const RegistryKey& root);
// The tree of a hive file's text; an empty text is an empty hive. Null when the text does not
// start with the header: the file is not a hive of ours (or is damaged beyond reading) and must
// not be overwritten.
std::unique_ptr<RegistryKey> ParseHive(std::string_view text);

// The keys an emulated Windows 9x shows for the PCI devices in `pciFolder`: added to `dynData`
// ("Config Manager\Enum\<nn>" with "HardWareKey") and to `localMachine` ("Enum\PCI\..." with
// "HardwareID", "DeviceDesc", "Class" ...), as volatile keys where they do not exist yet.
void AddPciDevices(const std::string& pciFolder, RegistryKey* dynData, RegistryKey* localMachine);

}  // namespace vidorra::kernel
