// GetHardWareKey over the Windows 9x device list (HKEY_DYN_DATA, built from a PCI device folder
// the test lays out) and GetHardWareID over HKEY_LOCAL_MACHINE\Enum, through cardprobe.dll.
#include <cstring>

#include "setup/cardprobe/cardprobe.h"
#include "tests/setup/setup_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SystemRoot;
using testing_support::WriteFile;

// The fixture loads the library by the bare name "cardprobe" for each test and looks up both entry
// points by their exported names. Every test calls through getKey_ and getId_, so what is tested
// is the exported interface.
class CardProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp stops the test body from running, so no test can call through a
        // null pointer.
        ASSERT_TRUE(library_.Loaded());
        getKey_ = library_.Find<GetHardWareKeyProc>("GetHardWareKey");
        getId_ = library_.Find<GetHardWareIDProc>("GetHardWareID");
        ASSERT_NE(getKey_, nullptr);
        ASSERT_NE(getId_, nullptr);
    }

    // A value below HKEY_LOCAL_MACHINE.
    static void SetValue(const std::string& key, const char* name, const std::string& value) {
        HKEY handle = nullptr;
        // RegCreateKeyExA also creates any missing parent keys, so a deep path such as
        // Enum\PCI\...\BUS_00&DEV_0B can be written in one call.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &handle, nullptr),
                  static_cast<LONG>(ERROR_SUCCESS));
        // The byte count is value.size() + 1 so the stored REG_SZ keeps its terminating NUL;
        // "Capture card", for example, is written as 13 bytes.
        ASSERT_EQ(
            RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            static_cast<LONG>(ERROR_SUCCESS));
        RegCloseKey(handle);
    }

    setup_test::Library library_{"cardprobe"};
    GetHardWareKeyProc getKey_ = nullptr;
    GetHardWareIDProc getId_ = nullptr;
};

// ---- GetHardWareID -----------------------------------------------------------------------------

constexpr const char* kDevicePath = "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000\\BUS_00&DEV_0B";

// hardwareId is written as the HardwareID value under Enum\kDevicePath, and vendor and device are
// the wanted parts. An expected result of 0 means a match, which prints "Insert Card"; 1 means no
// match.
struct IdCase {
    const char* name;
    const char* hardwareId;
    const char* vendor;
    const char* device;
    LONG expected;
};

// This lets gtest print only the case name when it reports a parameter.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class HardwareIdTest : public CardProbe, public ::testing::WithParamInterface<IdCase> {};

TEST_P(HardwareIdTest, ComparesTheWantedIdCaseSensitively) {
    const IdCase& c = GetParam();
    SetValue(std::string("Enum\\") + kDevicePath, "HardwareID", c.hardwareId);
    ::testing::internal::CaptureStdout();
    // Both the return value and the exact stdout are checked. The library prints the value it read
    // and the wanted string "PCI\\" + vendor + "&" + device, and adds "Insert Card " only when it
    // returns 0.
    EXPECT_EQ(getId_(kDevicePath, c.vendor, c.device), c.expected);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string wanted = std::string("PCI\\") + c.vendor + "&" + c.device;
    EXPECT_EQ(output, std::string("HardwareID: ") + c.hardwareId + "\nWanted String: " + wanted +
                          "\n" + (c.expected == 0 ? "Insert Card \n" : ""));
}

// Matches are case sensitive: lower case on either side gives 1. The value may run past the wanted
// text (LongerId), and the wanted text may stop partway through a part (PartOfDevice gives
// "PCI\VEN_109E&DEV_03"). A value shorter than the wanted text gives 1. An overlong device string
// gives 1, but the full wanted string is still printed.
const IdCase kIdCases[] = {
    {"Exact", "PCI\\VEN_109E&DEV_036E", "VEN_109E", "DEV_036E", 0},
    {"LongerId", "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11", "VEN_109E", "DEV_036E", 0},
    {"PartOfDevice", "PCI\\VEN_109E&DEV_036E", "VEN_109E", "DEV_03", 0},
    {"LowerCaseWanted", "PCI\\VEN_109E&DEV_036E", "ven_109e", "dev_036e", 1},
    {"LowerCaseValue", "pci\\ven_109e&dev_036e", "VEN_109E", "DEV_036E", 1},
    {"OtherDevice", "PCI\\VEN_109E&DEV_0350", "VEN_109E", "DEV_036E", 1},
    {"ValueShorterThanWanted", "PCI\\VEN_109E", "VEN_109E", "DEV_036E", 1},
    {"WantedLongerThanBuffer", "PCI\\VEN_109E&DEV_036E", "VEN_109E",
     "DEV_036E-0123456789012345678901234567890123456789012345678901234567890123456789"
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678"
     "9012345678901234567890123456789012345678901234567890123456789012345678901234567",
     1},
};

INSTANTIATE_TEST_SUITE_P(Ids, HardwareIdTest, ::testing::ValuesIn(kIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device key that has no HardwareID value gives -2, and a device path that has no key gives -1.
// Neither case prints anything.
TEST_F(CardProbe, HardwareIdFailures) {
    SetValue(std::string("Enum\\") + kDevicePath, "DeviceDesc", "Capture card");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(getId_(kDevicePath, "VEN_109E", "DEV_036E"), -2);
    EXPECT_EQ(getId_("PCI\\NO_SUCH_DEVICE", "VEN_109E", "DEV_036E"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// ---- GetHardWareKey ----------------------------------------------------------------------------

// A folder laid out like /sys/bus/pci/devices, named in kernel.ini as the PCI device source.
class PciDevices {
  public:
    // The constructor points the [Registry] PciDevices entry of kernel.ini at this folder, so the
    // HKEY_DYN_DATA device list is built from the slots that Add creates.
    PciDevices() : root_(SystemRoot() / "pci") {
        fs::create_directories(root_);
        const std::string file = (SystemRoot() / "kernel.ini").string();
        WritePrivateProfileStringA("Registry", "PciDevices", root_.c_str(), file.c_str());
    }

    // Each file holds lower-case hex with a 0x prefix and a newline. For example, hex(0x109e, 4)
    // gives "0x109e\n", and revision 0x11 appears as REV_11 in kBt878Key.
    fs::path Add(const std::string& slot, unsigned vendor, unsigned device) {
        const fs::path dir = root_ / slot;
        fs::create_directories(dir);
        const auto hex = [](unsigned value, int digits) {
            // Sixteen bytes hold "0x", up to eight hex digits, the newline and the NUL.
            char text[16];
            std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
            return std::string(text);
        };
        WriteFile(dir / "vendor", hex(vendor, 4));
        WriteFile(dir / "device", hex(device, 4));
        WriteFile(dir / "subsystem_vendor", hex(0, 4));
        WriteFile(dir / "subsystem_device", hex(0, 4));
        WriteFile(dir / "revision", hex(0x11, 2));
        WriteFile(dir / "class", hex(0x040000, 6));
        return dir;
    }

  private:
    fs::path root_;
};

struct KeyCase {
    const char* name;
    const char* id;
    LONG expected;
    const char* outKeyStart;  // how the out key (the value read last) begins
};

class HardwareKeyTest : public CardProbe, public ::testing::WithParamInterface<KeyCase> {};

// Three devices are added in slot order. Filling key with 'x' first means the prefix check can
// pass only on text the call itself wrote.
TEST_P(HardwareKeyTest, FindsTheCardIgnoringCase) {
    setup_test::SetWindows98();
    PciDevices pci;
    pci.Add("0000:00:00.0", 0x8086, 0x7190);
    pci.Add("0000:00:0b.0", 0x109e, 0x036e);
    pci.Add("0000:00:0c.0", 0x10ec, 0x8139);

    char key[256];
    std::memset(key, 'x', sizeof key);
    EXPECT_EQ(getKey_(GetParam().id, key), GetParam().expected);
    const std::string found = key;
    EXPECT_TRUE(found.starts_with(GetParam().outKeyStart)) << found;
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// This is the key built from slot 0000:00:0b.0 (BUS_00&DEV_0B), with the hex digits in upper case
// and the zero subsystem and revision 11 written by Add.
constexpr const char* kBt878Key = "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\BUS_00&DEV_0B";
// These are the opening characters of the key for the third device added (10ec/8139), the last one
// in the list.
constexpr const char* kLastKey = "PCI\\VEN_10EC&DEV_8139&";

// Matching ignores case and accepts a partial id, so "VEN_109E" alone finds the card. The empty id
// matches the first device, 8086/7190.
const KeyCase kKeyCases[] = {
    {"Exact", "VEN_109E&DEV_036E", 0, kBt878Key},
    {"LowerCase", "ven_109e&dev_036e", 0, kBt878Key},
    {"VendorOnly", "VEN_109E", 0, kBt878Key},
    {"Empty", "", 0, "PCI\\VEN_8086&DEV_7190&"},
    // Without a match the out key holds the last device's key.
    {"OtherDevice", "VEN_109E&DEV_0350", -2, kLastKey},
    {"Absent", "VEN_1234", -2, kLastKey},
    {"TooLong",
     "VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     -2, kLastKey},
};

INSTANTIATE_TEST_SUITE_P(Ids, HardwareKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardProbe, HardwareKeyOnTheNtFamilyFails) {
    // On both NT 4 and NT 5 the call returns -1 and leaves the buffer untouched, even though the
    // card is in the folder.
    for (DWORD major : {4u, 5u}) {
        setup_test::SetWindowsVersion(VER_PLATFORM_WIN32_NT, major, 0, 1381, "");
        PciDevices pci;
        pci.Add("0000:00:0b.0", 0x109e, 0x036e);
        char key[256] = "untouched";
        EXPECT_EQ(getKey_("VEN_109E&DEV_036E", key), -1);
        EXPECT_STREQ(key, "untouched");
    }
}

TEST_F(CardProbe, HardwareIdOfTheCardOnWindows98) {
    setup_test::SetWindows98();
    PciDevices pci;
    pci.Add("0000:00:0b.0", 0x109e, 0x036e);
    // This path has the form of the Windows 98 device key, ending in FUNC_00. Its HardwareID
    // matches DEV_036E but not DEV_0350.
    const char* path = "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\BUS_00&DEV_0B&FUNC_00";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(getId_(path, "VEN_109E", "DEV_036E"), 0);
    EXPECT_EQ(getId_(path, "VEN_109E", "DEV_0350"), 1);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Insert Card \n"), std::string::npos) << output;
}

// With an empty folder the call still writes the out key, as an empty string, and returns -2.
TEST_F(CardProbe, EmptyDeviceListLeavesAnEmptyKey) {
    setup_test::SetWindows98();
    PciDevices pci;
    char key[256] = "untouched";
    EXPECT_EQ(getKey_("VEN_109E", key), -2);
    EXPECT_STREQ(key, "");
}

}  // namespace
