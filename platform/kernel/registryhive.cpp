/*
 * Keeps a registry hive as a tree of RegistryKey nodes, turns it into the line-based hive text and
 * back, and adds PCI device keys read from a folder of device entries. SerializeHive walks the
 * tree depth first, skipping volatile keys and writing a K line only where a key is not made by a
 * deeper line. ParseHive reverses this: it rebuilds every key named on a K line and attaches the V
 * lines that follow to it. AddPciDevices reads and sorts the devices, then hangs volatile keys
 * under the given roots, so its keys never reach the hive file, and values already loaded stay
 * untouched.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernellog.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/systemroot.h"

namespace vidorra::kernel {

RegistryKey* RegistryKey::Child(std::string_view childName) const {
    // Children are keyed by LowerAscii of the name, so "Enum" and "ENUM" find the same key; the
    // key keeps the spelling it was first added with.
    auto it = children.find(LowerAscii(childName));
    return it == children.end() ? nullptr : it->second.get();
}

RegistryKey* RegistryKey::AddChild(std::string_view childName) {
    // operator[] makes an empty slot for a new name, which is then filled. An existing key is
    // returned unchanged, with its spelling and volatile flag, so adding a name twice never
    // duplicates it.
    auto& slot = children[LowerAscii(childName)];
    if (!slot) {
        slot = std::make_unique<RegistryKey>();
        slot->name = std::string(childName);
    }
    return slot.get();
}

RegistryValue* RegistryKey::FindValue(std::string_view valueName) {
    // Linear search with EqualsNoCase, so value names also match without regard to ASCII case; the
    // first match wins.
    for (auto& value : values) {
        if (EqualsNoCase(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

void RegistryKey::SetValue(std::string_view valueName, DWORD type, std::string data) {
    // Setting an existing name replaces its type and data in place, keeping the stored spelling
    // and the value's position in the list.
    if (RegistryValue* value = FindValue(valueName)) {
        value->type = type;
        value->data = std::move(data);
        return;
    }
    values.push_back({std::string(valueName), type, std::move(data)});
}

namespace {

constexpr std::string_view kHeader = "VIDORRA-REGISTRY 1";

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // A space becomes %20 so a name never splits a line into more fields, and a backslash
        // becomes %5C so a name never reads as a path separator: "My Key" is written as
        // "My%20Key".
        if (byte <= 0x20 || byte == 0x7F || c == '%' || c == '\\') {
            char hex[4];
            // Three characters plus the terminating NUL fill the four-byte buffer exactly.
            std::snprintf(hex, sizeof(hex), "%%%02X", byte);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' needs two more characters after it; "%4" at the end of the text makes the whole
        // name unreadable.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int hi = HexDigit(text[i + 1]);
        int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view text) {
    // Two hex digits make one byte, so an odd count cannot be data; either letter case is
    // accepted, although SerializeKey writes lower case.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]);
        int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Whether a key needs its own K line: its values need one, and so does a key that no written
// sub-key's line would make.
bool NeedsLine(const RegistryKey& key) {
    if (!key.values.empty()) {
        return true;
    }
    // Example: key "A" with no values and a non-volatile child "B" gets no line, because the line
    // "A\B" makes it too; if all of A's children are volatile, none of them is written, so A needs
    // its own line.
    for (const auto& [lower, child] : key.children) {
        if (!child->isVolatile) {
            return false;
        }
    }
    return true;
}

// Writes a key and its sub-keys. The recursion is as deep as the tree, which no hive and no call
// makes deeper than kMaxKeyDepth.
void SerializeKey(const RegistryKey& key, const std::string& path, bool isRoot, std::string& out) {
    // A volatile key is skipped together with everything below it, non-volatile sub-keys included.
    if (key.isVolatile) {
        return;
    }
    // The root is written as "K " with an empty path, which ParseHive reads as the root itself, so
    // values on the root have a key line to follow.
    if (isRoot || NeedsLine(key)) {
        out += "K ";
        out += path;
        out += '\n';
    }
    static const char kHex[] = "0123456789abcdef";
    for (const auto& value : key.values) {
        out += "V ";
        out += Escape(value.name);
        out += ' ';
        out += std::to_string(value.type);
        out += ' ';
        // Each value byte becomes two lower-case hex digits, so "\x01\xAB" is written as "01ab".
        for (char c : value.data) {
            auto byte = static_cast<unsigned char>(c);
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
        out += '\n';
    }
    for (const auto& [lower, child] : key.children) {
        // Each component is escaped on its own before the join with '\', which keeps the
        // separators the only backslashes in the path.
        SerializeKey(*child, path.empty() ? Escape(child->name) : path + "\\" + Escape(child->name),
                     false, out);
    }
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    // Splits at every single space and keeps empty fields: "K " gives "K" and "". Two spaces in a
    // row give an empty field between them, which changes the field count and so makes the line
    // unreadable.
    while (pos <= line.size()) {
        std::size_t space = line.find(' ', pos);
        fields.push_back(line.substr(
            pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos) {
            break;
        }
        pos = space + 1;
    }
    return fields;
}

}  // namespace

std::string SerializeHive(const RegistryKey& root) {
    std::string out(kHeader);
    out += '\n';
    RegistryKey copy;  // the root is always written, even when volatile parts hang below it
    // A volatile root would be skipped whole, so an empty key stands in for it and the text still
    // carries its header and root line.
    SerializeKey(root.isVolatile ? copy : root, "", true, out);
    return out;
}

std::unique_ptr<RegistryKey> ParseHive(std::string_view text) {
    auto root = std::make_unique<RegistryKey>();
    RegistryKey* current = nullptr;
    std::size_t pos = 0;
    bool first = true;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        pos = 3;  // a byte-order mark an editor added
    }
    std::size_t refused = 0;  // keys deeper than the limit, reported once at the end
    std::size_t deepest = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // saved with CR LF line ends
        }
        if (first) {
            first = false;
            // Only the first line after an optional byte-order mark is checked; an empty text
            // never reaches here and gives an empty hive.
            if (line != kHeader) {
                return nullptr;  // not a hive file of ours: never misread nor overwrite it
            }
            continue;
        }
        auto fields = Fields(line);
        if (fields.size() == 2 && fields[0] == "K") {
            std::string_view path = fields[1];
            // Counted before anything is built, so a damaged line of any depth costs one pass.
            const std::size_t depth =
                path.empty()
                    ? 0
                    : static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
            if (depth > kMaxKeyDepth) {
                ++refused;
                deepest = std::max(deepest, depth);
                // Clearing current drops the refused key's V lines up to the next readable K line.
                current = nullptr;
                continue;
            }
            current = root.get();
            std::size_t start = 0;
            while (current && start < path.size()) {
                std::size_t sep = path.find('\\', start);
                auto name = Unescape(path.substr(
                    start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
                // An empty component, as from "A\\B" or a trailing backslash, or a bad %XX escape
                // stops the line and drops its values; the components before it stay created.
                if (!name || name->empty()) {
                    current = nullptr;
                    break;
                }
                current = current->AddChild(*name);
                start = sep == std::string_view::npos ? path.size() : sep + 1;
            }
        } else if (fields.size() == 4 && fields[0] == "V" && current) {
            auto name = Unescape(fields[1]);
            auto data = FromHex(fields[3]);
            char* endPtr = nullptr;
            std::string type(fields[2]);
            unsigned long typeValue = std::strtoul(type.c_str(), &endPtr, 10);
            // The type must be decimal digits filling its whole field. A bad name, data or type
            // drops only this value, not the key.
            if (name && data && !type.empty() && endPtr && *endPtr == '\0') {
                current->SetValue(*name, static_cast<DWORD>(typeValue), std::move(*data));
            }
        }
    }
    // Refused keys are counted rather than reported one by one, so a damaged file gives a single
    // message.
    if (refused > 0) {
        ReportProblem("registry hive: " + std::to_string(refused) + " key(s) deeper than " +
                      std::to_string(kMaxKeyDepth) + " levels refused, the deepest " +
                      std::to_string(deepest) + " levels");
    }
    return root;
}

namespace {

struct PciDevice {
    std::string slot;  // folder name, "0000:00:0a.0"
    unsigned bus = 0, device = 0, function = 0;
    unsigned vendorId = 0, deviceId = 0, subVendor = 0, subDevice = 0, revision = 0, classCode = 0;
};

bool ReadHexFile(const std::string& path, unsigned& out) {
    std::string text;
    // Files over 64 bytes are refused before parsing.
    if (ReadWholeFile(path, text) != ERROR_SUCCESS || text.size() > 64) {
        return false;
    }
    char* end = nullptr;
    // Base 16 also takes a leading "0x", so "0x109e" followed by a newline reads as 0x109E.
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str()) {
        return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

std::vector<PciDevice> ReadPciDevices(const std::string& folder) {
    std::vector<PciDevice> devices;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return devices;
    }
    // Entries whose names don't parse as four hex numbers, "." and ".." among them, are skipped,
    // as are devices without readable vendor and device files. The other four files are optional
    // and stay 0.
    while (dirent* entry = ::readdir(dir.get())) {
        PciDevice d;
        d.slot = entry->d_name;
        unsigned domain = 0;
        // A name like "0000:00:0a.0" reads as domain 0, bus 0, device 0x0a and function 0.
        if (std::sscanf(entry->d_name, "%x:%x:%x.%x", &domain, &d.bus, &d.device, &d.function) !=
            4) {
            continue;
        }
        std::string base = folder + "/" + d.slot + "/";
        if (!ReadHexFile(base + "vendor", d.vendorId) ||
            !ReadHexFile(base + "device", d.deviceId)) {
            continue;
        }
        ReadHexFile(base + "subsystem_vendor", d.subVendor);
        ReadHexFile(base + "subsystem_device", d.subDevice);
        ReadHexFile(base + "revision", d.revision);
        ReadHexFile(base + "class", d.classCode);
        devices.push_back(d);
    }
    // Sorting by slot name makes the order independent of readdir, so each device gets the same
    // index, and so the same Config Manager key, on every run.
    std::sort(devices.begin(), devices.end(),
              [](const PciDevice& a, const PciDevice& b) { return a.slot < b.slot; });
    return devices;
}

std::string Format(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

std::string Sz(const std::string& text) {
    // Registry string data here carries its terminating NUL, so "PCI" is stored as four bytes.
    return text + std::string(1, '\0');
}

std::string DeviceDescription(const PciDevice& d) {
    struct Known {
        unsigned vendor, device;
        const char* text;
    } static constexpr kKnown[] = {
        {0x109E, 0x0350, "Brooktree Bt848 Video Capture"},
        {0x109E, 0x0351, "Brooktree Bt849 Video Capture"},
        {0x109E, 0x036E, "Brooktree Bt878 Video Capture"},
        {0x109E, 0x036F, "Brooktree Bt879 Video Capture"},
        {0x109E, 0x0878, "Brooktree Bt878 Audio Capture"},
        {0x109E, 0x0879, "Brooktree Bt879 Audio Capture"},
    };
    // Known vendor and device pairs get a fixed text. Any other device gets its IDs: vendor 0x1
    // and device 0x2 give "PCI Device VEN_0001 DEV_0002".
    for (const auto& k : kKnown) {
        if (k.vendor == d.vendorId && k.device == d.deviceId) {
            return k.text;
        }
    }
    return Format("PCI Device VEN_%04X DEV_%04X", d.vendorId, d.deviceId);
}

// The device class name Windows 98 filed a PCI device under, by its class code.
std::string ClassName(unsigned classCode) {
    // The class code holds the base class in bits 16 to 23 and the sub-class in bits 8 to 15.
    // 0x0C0300 gives base 0x0C and sub 0x03, so "USB", and 0x040100 gives "MEDIA".
    unsigned base = (classCode >> 16) & 0xFF;
    unsigned sub = (classCode >> 8) & 0xFF;
    switch (base) {
        case 0x01:
            return "hdc";
        case 0x02:
            return "Net";
        case 0x03:
            return "Display";
        case 0x04:
            return "MEDIA";
        case 0x06:
            return "System";
        case 0x0C:
            return sub == 0x03 ? "USB" : "System";
        default:
            return "Unknown";
    }
}

void SetIfMissing(RegistryKey* key, std::string_view name, DWORD type, std::string data) {
    // Values a key already has, such as those loaded from the hive file, are never overwritten.
    if (!key->FindValue(name)) {
        key->SetValue(name, type, std::move(data));
    }
}

RegistryKey* VolatileChild(RegistryKey* parent, std::string_view name) {
    // An existing key keeps its flag, so a key loaded from the hive is still written back to it;
    // only keys made here are volatile.
    if (RegistryKey* existing = parent->Child(name)) {
        return existing;
    }
    RegistryKey* child = parent->AddChild(name);
    child->isVolatile = true;
    return child;
}

}  // namespace

void AddPciDevices(const std::string& pciFolder, RegistryKey* dynData, RegistryKey* localMachine) {
    std::vector<PciDevice> devices = ReadPciDevices(pciFolder);
    RegistryKey* enumList = nullptr;
    // A null root skips that half of the work; the devices are read either way.
    if (dynData) {
        enumList = VolatileChild(VolatileChild(dynData, "Config Manager"), "Enum");
    }
    RegistryKey* pciEnum = nullptr;
    if (localMachine) {
        pciEnum = VolatileChild(VolatileChild(localMachine, "Enum"), "PCI");
    }
    const std::string binaryZero(4, '\0');
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const PciDevice& d = devices[i];
        std::string ids = Format("VEN_%04X&DEV_%04X", d.vendorId, d.deviceId);
        // Sub-device comes before sub-vendor: sub-vendor 0x0002 and sub-device 0x0001 give
        // "SUBSYS_00010002".
        std::string subsys = Format("SUBSYS_%04X%04X", d.subDevice, d.subVendor);
        std::string rev = Format("REV_%02X", d.revision);
        std::string deviceKey = ids + "&" + subsys + "&" + rev;
        std::string instance = Format("BUS_%02X&DEV_%02X&FUNC_%02X", d.bus, d.device, d.function);
        if (enumList) {
            RegistryKey* node = VolatileChild(
                enumList, Format("C%07X", 0x29A0000u + static_cast<unsigned>(i) * 0x80));
            SetIfMissing(node, "HardWareKey", REG_SZ, Sz("PCI\\" + deviceKey + "\\" + instance));
            SetIfMissing(node, "Problem", REG_BINARY, binaryZero);
            SetIfMissing(node, "Status", REG_BINARY, std::string("\x0b\x60\x00\x00", 4));
        }
        if (pciEnum) {
            RegistryKey* node = VolatileChild(VolatileChild(pciEnum, deviceKey), instance);
            // The class code without its lowest byte: 0x040100 gives 0x0401, written as CC_0401
            // next to CC_040100.
            unsigned cls = (d.classCode >> 8) & 0xFFFF;
            // The IDs run from most to least specific and are joined by commas into one string.
            std::string hardwareId = "PCI\\" + deviceKey + ",PCI\\" + ids + "&" + subsys +
                                     ",PCI\\" + ids + "&" + rev + ",PCI\\" + ids +
                                     Format(",PCI\\VEN_%04X&CC_%06X,PCI\\VEN_%04X&CC_%04X",
                                            d.vendorId, d.classCode & 0xFFFFFF, d.vendorId, cls);
            SetIfMissing(node, "HardwareID", REG_SZ, Sz(hardwareId));
            SetIfMissing(node, "CompatibleIDs", REG_SZ,
                         Sz(Format("PCI\\CC_%06X,PCI\\CC_%04X", d.classCode & 0xFFFFFF, cls)));
            SetIfMissing(node, "DeviceDesc", REG_SZ, Sz(DeviceDescription(d)));
            SetIfMissing(node, "Class", REG_SZ, Sz(ClassName(d.classCode)));
            // Decimal with three digits, so revision 0x11 is "017".
            SetIfMissing(node, "HWRevision", REG_SZ, Sz(Format("%03u", d.revision)));
            SetIfMissing(node, "ConfigFlags", REG_BINARY, binaryZero);
        }
    }
}

}  // namespace vidorra::kernel
