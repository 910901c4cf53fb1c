// The GetHardWareKey walk over device lists that the emulated registry cannot show (a device
// without a key, a device that cannot be opened, a failing enumeration, long and non-ASCII
// keys), on a small registry held by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "setup/cardprobe/hardware.h"

namespace {

// A device whose openable is false is listed by Enum, but Open cannot open it.
struct Device {
    std::string name;
    std::optional<std::string> hardwareKey;  // nullopt: the value is missing
    bool openable = true;
};

// The registry the walk sees: HKEY_DYN_DATA "Config Manager\Enum" with the devices below.
struct FakeRegistry {
    // When listOpenable is false, Open refuses the Config Manager\Enum list itself.
    bool listOpenable = true;
    std::vector<Device> devices;
    DWORD failEnumAt = 0xFFFFFFFF;  // index whose enumeration fails with an access error
    // Open adds one and Close takes one away, so the count is 0 after a walk only if every handle
    // was closed.
    int openKeys = 0;
};
// The hook functions are plain function pointers with no context argument, so they share this
// global; each test resets it by assigning a fresh FakeRegistry.
FakeRegistry g_registry;

HKEY ListHandle() {
    return reinterpret_cast<HKEY>(static_cast<UINT_PTR>(0x100));
}
// The handles are never dereferenced. Device i gets 0x200 + i, so Query gets the index back by
// subtracting 0x200; device 2, for example, is 0x202.
HKEY DeviceHandle(std::size_t i) {
    return reinterpret_cast<HKEY>(static_cast<UINT_PTR>(0x200 + i));
}

LONG Open(HKEY parent, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (parent == HKEY_DYN_DATA && std::string(subKey) == "Config Manager\\Enum" &&
        g_registry.listOpenable) {
        *result = ListHandle();
        ++g_registry.openKeys;
        return ERROR_SUCCESS;
    }
    if (parent == ListHandle()) {
        for (std::size_t i = 0; i < g_registry.devices.size(); ++i) {
            if (g_registry.devices[i].name == subKey && g_registry.devices[i].openable) {
                *result = DeviceHandle(i);
                ++g_registry.openKeys;
                return ERROR_SUCCESS;
            }
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG Enum(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR, LPDWORD, FILETIME*) {
    EXPECT_EQ(key, ListHandle());
    // The failure index is checked before the end of the list, so an access error can be injected
    // at any index.
    if (index == g_registry.failEnumAt) {
        return ERROR_ACCESS_DENIED;
    }
    if (index >= g_registry.devices.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string& text = g_registry.devices[index].name;
    // As in RegEnumKeyExA, the name must fit with its NUL, and on success nameSize holds the
    // length without the NUL.
    if (text.size() + 1 > *nameSize) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    *nameSize = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

LONG Query(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD, LPBYTE data, LPDWORD dataSize) {
    const auto index = reinterpret_cast<UINT_PTR>(key) - 0x200;
    EXPECT_LT(index, g_registry.devices.size());
    EXPECT_STREQ(valueName, "HardWareKey");
    const auto& value = g_registry.devices[index].hardwareKey;
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    // When the buffer is too small, the hook reports the size needed, including the NUL (323 bytes
    // for kLongKey), and returns ERROR_MORE_DATA.
    if (value->size() + 1 > *dataSize) {
        *dataSize = static_cast<DWORD>(value->size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value->c_str(), value->size() + 1);
    *dataSize = static_cast<DWORD>(value->size() + 1);
    return ERROR_SUCCESS;
}

LONG Close(HKEY) {
    --g_registry.openKeys;
    return ERROR_SUCCESS;
}

// The fields are filled in the order Open, Enum, Query, Close.
constexpr cardprobe::RegistryApi kFake{&Open, &Enum, &Query, &Close};

const char* const kBt878 = "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\BUS_00&DEV_0B&FUNC_00";
const char* const kHost = "PCI\\VEN_8086&DEV_7190&SUBSYS_00000000&REV_03\\BUS_00&DEV_00&FUNC_00";

struct WalkCase {
    const char* name;
    std::vector<Device> devices;
    const char* id;
    LONG expected;
    std::string outKey;
    DWORD failEnumAt = 0xFFFFFFFF;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class HardwareKeyWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(HardwareKeyWalk, ResultAndLastValueRead) {
    const WalkCase& c = GetParam();
    g_registry = FakeRegistry{};
    g_registry.devices = c.devices;
    g_registry.failEnumAt = c.failEnumAt;
    char out[256];
    std::memset(out, 'x', sizeof out);
    // After the call, out must hold the last value read, or "" if none was read, and no handle may
    // be left open.
    EXPECT_EQ(cardprobe::FindHardwareKey(kFake, c.id, out), c.expected);
    EXPECT_EQ(std::string(out), c.outKey);
    EXPECT_EQ(g_registry.openKeys, 0) << "every opened key is closed";
}

const std::string kLongKey = std::string("PCI\\VEN_109E&DEV_036E\\") + std::string(300, 'A');

// The walk stops at the first device that has no key and returns -2. It returns -1 if a device
// cannot be opened. An enumeration failure at index 1 returns 1, with out holding the first
// device's key.
const WalkCase kWalkCases[] = {
    {"MatchAfterOthers",
     {{"C29A0000", kHost}, {"C29A0080", kBt878}},
     "VEN_109E&DEV_036E",
     0,
     kBt878},
    {"IgnoresCase",
     {{"C29A0000", "pci\\ven_109e&dev_036e\\bus_00"}},
     "VEN_109E&dev_036E",
     0,
     "pci\\ven_109e&dev_036e\\bus_00"},
    {"PartialId", {{"C29A0000", kBt878}}, "VEN_109E", 0, kBt878},
    {"FirstDeviceWithoutKey",
     {{"C29A0000", std::nullopt}, {"C29A0080", kBt878}},
     "VEN_109E&DEV_036E",
     -2,
     ""},
    {"LaterDeviceWithoutKey",
     {{"C29A0000", kHost}, {"C29A0080", std::nullopt}, {"C29A0100", kBt878}},
     "VEN_109E&DEV_036E",
     -2,
     kHost},
    {"NoMatch", {{"C29A0000", kBt878}, {"C29A0080", kHost}}, "VEN_109E&DEV_0350", -2, kHost},
    {"EmptyList", {}, "VEN_109E", -2, ""},
    {"DeviceCannotBeOpened",
     {{"C29A0000", kHost}, {"C29A0080", kBt878, false}},
     "VEN_109E",
     -1,
     kHost},
    {"EnumerationFails", {{"C29A0000", kHost}, {"C29A0080", kBt878}}, "VEN_109E", 1, kHost, 1},
    {"KeyTooLongToRead", {{"C29A0000", kLongKey}, {"C29A0080", kBt878}}, "VEN_109E", -2, ""},
    // A double-byte character counts as one character of the wanted text.
    {"MultiByteCharacters", {{"C29A0000", "PCI\\アイ"}}, "ア", 0, "PCI\\アイ"},
    {"WantedLongerThanKey",
     {{"C29A0000", "PCI\\VEN_109E"}},
     "VEN_109E&DEV_036E",
     -2,
     "PCI\\VEN_109E"},
};

INSTANTIATE_TEST_SUITE_P(Lists, HardwareKeyWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HardwareKeyWalkList, UnopenableListFailsAndLeavesTheOutKey) {
    g_registry = FakeRegistry{};
    g_registry.listOpenable = false;
    g_registry.devices = {{"C29A0000", kBt878}};
    char out[256] = "untouched";
    // When the list cannot be opened, out is not written. A null out is accepted: the call still
    // returns -1, and returns 0 on a match once the list opens.
    EXPECT_EQ(cardprobe::FindHardwareKey(kFake, "VEN_109E", out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(cardprobe::FindHardwareKey(kFake, "VEN_109E", nullptr), -1);
    g_registry.listOpenable = true;
    EXPECT_EQ(cardprobe::FindHardwareKey(kFake, "VEN_109E", nullptr), 0);
}

}  // namespace
