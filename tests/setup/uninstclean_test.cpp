// UninstInitialize (deleting the card's INF files) and UninstUnInitialize (cleaning system.ini
// and wininit.ini) through the loaded uninstclean.dll, on files in the test's Windows directory.
#include <sys/stat.h>

#include "setup/uninstclean/uninstclean.h"
#include "tests/setup/setup_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class Uninst : public ::testing::Test {
  protected:
    // Creates WindowsDir()/INF so that each test starts with the folder that initialize_ searches;
    // tests that need it absent remove it themselves.
    void SetUp() override {
        ASSERT_TRUE(library_.Loaded());
        initialize_ = library_.Find<UninstProc>("UninstInitialize");
        uninitialize_ = library_.Find<UninstProc>("UninstUnInitialize");
        ASSERT_NE(initialize_, nullptr);
        ASSERT_NE(uninitialize_, nullptr);
        infDir_ = setup_test::WindowsDir() / "INF";
        fs::create_directories(infDir_);
    }

    // An INF file whose INSTALL_SECTION holds the given lines.
    fs::path WriteInf(const fs::path& file, const std::string& lines) {
        // Creates any missing parent folders so files can sit in nested or hidden subfolders. The
        // given lines go between the [Version] and [Strings] sections.
        fs::create_directories(file.parent_path());
        WriteFile(file, "[Version]\nSignature=\"$CHICAGO$\"\n\n[INSTALL_SECTION]\n" + lines +
                            "\n[Strings]\nName=\"Capture card\"\n");
        return file;
    }

    setup_test::Library library_{"uninstclean"};
    UninstProc initialize_ = nullptr;
    UninstProc uninitialize_ = nullptr;
    fs::path infDir_;
};

// The card's ID, in upper case, as the second comma field of the line.
constexpr const char* kCardLine = "Device=Capture card,PCI\\VEN_109E&DEV_036E";

struct InfCase {
    const char* name;
    const char* section;
    bool deleted;
};

void PrintTo(const InfCase& c, std::ostream* os) {
    *os << c.name;
}

class InfFileTest : public Uninst, public ::testing::WithParamInterface<InfCase> {};

// Initialize is called with three zero arguments and reports 0 whether or not it deleted anything.
TEST_P(InfFileTest, DeletesOnlyFilesThatInstallTheCard) {
    const fs::path inf = WriteInf(infDir_ / "card.inf", GetParam().section);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_EQ(!fs::exists(inf), GetParam().deleted);
}

// 268 bytes on its own, which is longer than the 256 bytes of the section that get examined.
const std::string kLongLine = "Padding=" + std::string(260, 'x');

// Per the table, a file is deleted only when the exact upper-case ID starts the second or a later
// comma field, with no space before it; more text may follow the ID. A line starting with the
// case-sensitive prefix Restart before the ID line keeps the file, but one after it does not.
const InfCase kInfCases[] = {
    {"SecondField", "Device=Capture card,PCI\\VEN_109E&DEV_036E", true},
    {"ThirdField", "Device=Capture card,Other,PCI\\VEN_109E&DEV_036E", true},
    {"IdWithSuffix", "Device=Capture,PCI\\VEN_109E&DEV_036E&SUBSYS_00000000,x", true},
    {"LaterLine", "Copy=files\nDevice=Capture card,PCI\\VEN_109E&DEV_036E", true},
    {"RestartAfterId", "Device=Capture card,PCI\\VEN_109E&DEV_036E\nRestart=1", true},
    {"LowerCaseRestartIsOrdinary", "restart=1\nDevice=Capture card,PCI\\VEN_109E&DEV_036E", true},
    {"IdOnlyInFirstField", "Device=PCI\\VEN_109E&DEV_036E,Capture card", false},
    {"IdOnlyField", "Device=PCI\\VEN_109E&DEV_036E", false},
    {"RestartBeforeId", "Restart=1\nDevice=Capture card,PCI\\VEN_109E&DEV_036E", false},
    {"RestartPrefixBeforeId", "RestartNeeded=1\nDevice=Capture card,PCI\\VEN_109E&DEV_036E", false},
    {"SpaceBeforeId", "Device=Capture card, PCI\\VEN_109E&DEV_036E", false},
    {"LowerCaseId", "Device=Capture card,pci\\ven_109e&dev_036e", false},
    {"OtherDevice", "Device=Capture card,PCI\\VEN_109E&DEV_0350", false},
    {"ShortenedId", "Device=Capture card,PCI\\VEN_109E&DEV_036", false},
    {"EmptySection", "", false},
};

INSTANTIATE_TEST_SUITE_P(Sections, InfFileTest, ::testing::ValuesIn(kInfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the long line first, the ID falls past byte 256 of the section and the file stays. With the
// ID first, the same two lines lead to deletion.
TEST_F(Uninst, IdBeyondTheFirst256BytesIsNotExamined) {
    const fs::path late = WriteInf(infDir_ / "late.inf", kLongLine + "\n" + kCardLine);
    const fs::path early =
        WriteInf(infDir_ / "early.inf", std::string(kCardLine) + "\n" + kLongLine);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(late));
    EXPECT_FALSE(fs::exists(early));
}

// Only INSTALL_SECTION is searched. Files are chosen by an .inf extension matched without regard
// to case, so card.txt stays while CARD.INF goes.
TEST_F(Uninst, IdInAnotherSectionOrFileTypeIsIgnored) {
    const fs::path other = infDir_ / "other.inf";
    WriteFile(other, "[Models]\nDevice=Capture card,PCI\\VEN_109E&DEV_036E\n");
    const fs::path text = WriteInf(infDir_ / "card.txt", kCardLine);
    const fs::path upper = WriteInf(infDir_ / "CARD.INF", kCardLine);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(text));
    EXPECT_FALSE(fs::exists(upper));
}

// Subfolders at every depth are searched, and within them only matching files are deleted.
TEST_F(Uninst, SearchesPlainSubfoldersDepthFirst) {
    const fs::path top = WriteInf(infDir_ / "top.inf", kCardLine);
    const fs::path sub = WriteInf(infDir_ / "OTHER" / "sub.inf", kCardLine);
    const fs::path deep = WriteInf(infDir_ / "OTHER" / "deeper" / "deep.inf", kCardLine);
    const fs::path keep = WriteInf(infDir_ / "OTHER" / "keep.inf", "Device=x,y");
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_FALSE(fs::exists(top));
    EXPECT_FALSE(fs::exists(sub));
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_TRUE(fs::exists(keep));
}

// A folder whose name starts with a dot reads as hidden, as the ASSERT checks. Both hidden and
// read-only folders are passed over, while an ordinary one is searched.
TEST_F(Uninst, HiddenAndReadOnlySubfoldersAreNotSearched) {
    const fs::path hiddenDir = infDir_ / ".hidden";
    const fs::path readOnlyDir = infDir_ / "readonly";
    const fs::path hidden = WriteInf(hiddenDir / "card.inf", kCardLine);
    const fs::path readOnly = WriteInf(readOnlyDir / "card.inf", kCardLine);
    const fs::path plain = WriteInf(infDir_ / "plain" / "card.inf", kCardLine);
    ASSERT_TRUE(SetFileAttributesA(readOnlyDir.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(GetFileAttributesA(hiddenDir.c_str()) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(GetFileAttributesA(readOnlyDir.c_str()) & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(hidden));
    EXPECT_TRUE(fs::exists(readOnly));
    EXPECT_FALSE(fs::exists(plain));
}

// Links to targets outside the Windows directory, whether a folder or a single file, are neither
// followed nor deleted through, and the target keeps its text. A folder link into drivers, which
// lies inside, is searched.
TEST_F(Uninst, NeverLeavesTheWindowsDirectoryThroughLinks) {
    TempDir outside("vidorra-outside");
    const fs::path outsideInf = WriteInf(outside / "card.inf", kCardLine);
    const fs::path nestedInf = WriteInf(outside / "nested" / "card.inf", kCardLine);
    fs::create_directory_symlink(outside.Path(), infDir_ / "linkdir");
    fs::create_symlink(outsideInf, infDir_ / "linked.inf");
    // A link that stays inside is followed like any folder.
    const fs::path insideTarget =
        WriteInf(setup_test::WindowsDir() / "drivers" / "in.inf", kCardLine);
    fs::create_directory_symlink(insideTarget.parent_path(), infDir_ / "inside");

    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(outsideInf));
    EXPECT_TRUE(fs::exists(nestedInf));
    EXPECT_EQ(ReadFile(outsideInf).find(kCardLine) != std::string::npos, true);
    EXPECT_FALSE(fs::exists(insideTarget));
}

// The INF folder itself is skipped when it is a link to a place outside the Windows directory.
TEST_F(Uninst, InfFolderLinkedOutsideIsNotSearched) {
    TempDir outside("vidorra-outside");
    const fs::path outsideInf = WriteInf(outside / "card.inf", kCardLine);
    fs::remove_all(infDir_);
    fs::create_directory_symlink(outside.Path(), infDir_);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(outsideInf));
}

// Both calls still return 0 when the INF folder is absent.
TEST_F(Uninst, MissingInfFolderIsPassedOver) {
    fs::remove_all(infDir_);
    EXPECT_EQ(initialize_(0, 0, 0), 0);
    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
}

// ---- system.ini and wininit.ini
// ------------------------------------------------------------------

std::string Section(const std::string& name, const std::string& file) {
    // GetPrivateProfileSectionA fills the buffer with null-terminated key=value strings plus a
    // final extra null, and returns the count without that last null. The loop turns them into
    // newline-ended lines; for example, "a=1\0b=2\0\0" gives "a=1\nb=2\n".
    std::vector<char> buffer(1 << 16);
    const DWORD n = GetPrivateProfileSectionA(name.c_str(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()), file.c_str());
    std::string lines;
    for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += strlen(p) + 1) {
        lines += p;
        lines += '\n';
    }
    return lines;
}

// Only lines that are exactly device=selvane.vxd in lower case are removed, every copy of them.
// Other cases, other file names, the .old line and the other sections all stay.
TEST_F(Uninst, RemovesTheCardDeviceFromSystemIni) {
    std::string enh =
        "device=*vmm\ndevice=selvane.vxd\nDEVICE=selvane.vxd\ndevice=Selvane.vxd\n"
        "device=selvane.vxd\ndevice=selvane.vxd.old\n";
    std::string expected =
        "device=*vmm\nDEVICE=selvane.vxd\ndevice=Selvane.vxd\n"
        "device=selvane.vxd.old\n";
    // Enough further lines to make the section far longer than 256 bytes.
    for (int i = 0; i < 40; ++i) {
        const std::string line = "device=vendor" + std::to_string(i) + ".vxd\n";
        enh += line;
        expected += line;
    }
    WriteFile(
        setup_test::WindowsDir() / "SYSTEM.INI",
        "[boot]\nshell=Explorer.exe\n\n[386Enh]\n" + enh + "\n[drivers]\nwave=mmsystem.dll\n");

    EXPECT_EQ(uninitialize_(0, 0, 0), 0);

    // The relative name is looked up in the Windows directory, and the test expects it to find the
    // file written as SYSTEM.INI.
    EXPECT_EQ(Section("386Enh", "system.ini"), expected);
    EXPECT_EQ(Section("boot", "system.ini"), "shell=Explorer.exe\n");
    EXPECT_EQ(Section("drivers", "system.ini"), "wave=mmsystem.dll\n");
}

TEST_F(Uninst, RemovesThePendingOleaut32Deletion) {
    const std::string sys = setup_test::SystemDir().string();
    std::string upperSys = sys;
    for (char& c : upperSys) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The rename section holds the pending deletion twice, once in upper case, beside similar
    // lines that must survive: a rename, a .bak name and another DLL.
    WriteFile(setup_test::WindowsDir() / "wininit.ini",
              "[rename]\nNUL=" + sys + "/Oleaut32.dll\n" + sys + "/new.dll=" + sys +
                  "/old.dll\nnul=" + upperSys + "/OLEAUT32.DLL\nNUL=" + sys +
                  "/Oleaut32.dll.bak\nNUL=" + sys + "/Olepro32.dll\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    const std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(Section("rename", "wininit.ini"), sys + "/new.dll=" + sys + "/old.dll\nNUL=" + sys +
                                                    "/Oleaut32.dll.bak\nNUL=" + sys +
                                                    "/Olepro32.dll\n");
    // Each removed line is echoed to stdout as "Find Line" followed by the line as it stood, in
    // file order.
    EXPECT_EQ(output, "Find Line NUL=" + sys + "/Oleaut32.dll\nFind Line nul=" + upperSys +
                          "/OLEAUT32.DLL\n");
}

// Cleaning a file that does not exist must not leave an empty one behind.
TEST_F(Uninst, MissingIniFilesAreNotCreated) {
    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    EXPECT_FALSE(fs::exists(setup_test::WindowsDir() / "system.ini"));
    EXPECT_FALSE(fs::exists(setup_test::WindowsDir() / "wininit.ini"));
}

}  // namespace
