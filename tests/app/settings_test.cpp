// The settings store: defaults, the keys and order written at exit, and how odd files are read.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/vidorraapp.h"
#include "tests/app/app_fixture.h"
#include "tests/support/log_lines.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each test gets its own temporary folder. After WriteKernelIni is given `dir_/vidorra`, the app's
// profile path must be this folder's vidorra.INI. The assertion stops the test before any
// LoadSettings or SaveSettings could read or write a settings file elsewhere.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_test::WriteKernelIni(dir_ / "vidorra");
        ASSERT_EQ(std::string(theApp.GetProfilePath()), (dir_ / "vidorra.INI").string());
    }
    fs::path Ini() const { return dir_ / "vidorra.INI"; }

    TempDir dir_;
};

// The entries SaveSettings writes from defaults, as section/key=value in file order. EXPECT_EQ
// against this list checks both the keys and their order, so adding, dropping or moving a saved
// key means changing this list. FullScreen is absent on purpose, and CHistry/FileName is saved
// empty.
const std::vector<std::string> kDefaultFile = {
    "CAviAttrib/SnapShotMethod=1", "CAudioAttrib/Mute=0",     "CAudioAttrib/Volume=126",
    "CAudioAttrib/AudioType=2",    "CCapAttrib/Overlay=0",    "CCapAttrib/RecLimit=1",
    "CCapAttrib/RecMethod=0",      "CCapAttrib/FrameRate=15", "CCapAttrib/MaxRecTime=10",
    "CCapAttrib/SnapShotMethod=1", "CCapAttrib/EnableCap=1",  "CCapAttrib/Limit2GB=0",
    "CHistry/FileName=",
};

}  // namespace

// Loading with no file present must give the defaults and create nothing. The first save then
// writes exactly kDefaultFile.
TEST_F(SettingsTest, FreshStartHasDefaultsAndExitWritesExactlyTheKeyedFieldsInOrder) {
    CHistry& h = theApp.Histry;
    theApp.LoadSettings();
    app_test::ExpectDefaultKeyedSettings(h);
    EXPECT_EQ(h.FullScreen, 0);
    // Run-time fields keep their construction defaults.
    EXPECT_EQ(h.CapAttrib.WindowRect.right, 640);
    EXPECT_EQ(h.CapAttrib.WindowRect.bottom, 480);
    // WindowRect, VideoFormat and Brightness are missing from kDefaultFile, so no save carries
    // them; these values can only come from construction.
    EXPECT_EQ(h.CapAttrib.VideoFormat, 0xFFFF);
    EXPECT_EQ(h.CapAttrib.Brightness, 126);
    EXPECT_FALSE(fs::exists(Ini())) << "loading must not create the file";

    // The same object, saved with nothing changed since the defaulted load.
    theApp.SaveSettings();
    EXPECT_EQ(app_test::Entries(Ini()), kDefaultFile);
}

// The first save makes the file exist, so the watched save is a replacement and not a creation.
// Exactly one IN_MOVED_TO onto vidorra.INI means the new contents were written elsewhere and
// renamed in one step. A process killed mid-save therefore leaves the old file or the new one,
// never part of each.
TEST_F(SettingsTest, TheExitSaveReplacesTheFileOnceSoAKillLeavesNoMix) {
    theApp.LoadSettings();
    theApp.SaveSettings();
    theApp.Histry.CapAttrib.FrameRate = 7;
    theApp.Histry.AudioAttrib.Volume = 9;
    theApp.Histry.FileName = "/data/new.avi";
    // Every replacement of the file is a rename onto its name in the folder.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CLOSE_WRITE is also watched, but only IN_MOVED_TO events naming vidorra.INI are counted;
    // closes of a temporary file do not count.
    ASSERT_GE(inotify_add_watch(watch, dir_.Path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    theApp.SaveSettings();
    int replacements = 0;
    // The alignment lets the reinterpret_cast below read inotify_event headers from the byte
    // buffer.
    alignas(inotify_event) char buffer[8192];
    // The watch is IN_NONBLOCK, so once the queued events are drained, read returns -1 and the
    // loop ends instead of waiting.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if ((event->mask & IN_MOVED_TO) != 0 && std::string(event->name) == "vidorra.INI") {
                ++replacements;
            }
            // Each event is a fixed header followed by `len` bytes of name, so the next one starts
            // after both.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(replacements, 1);
    const auto entries = app_test::Entries(Ini());
    for (const char* entry :
         {"CCapAttrib/FrameRate=7", "CAudioAttrib/Volume=9", "CHistry/FileName=/data/new.avi"}) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;
    }
}

// The same key, SnapShotMethod, appears in two sections with different values (0 and 1); each must
// land in its own field and be written back to its own section. A FileName containing a space must
// come back whole. MaxRecTime is changed to show that a changed value and the loaded ones are
// saved together.
TEST_F(SettingsTest, ChangedValuesSurviveARestartAndTheTwoSnapshotMethodsStaySeparate) {
    WriteFile(Ini(),
              "[CAviAttrib]\nSnapShotMethod=0\n[CCapAttrib]\nSnapShotMethod=1\nFrameRate=30\n"
              "[CHistry]\nFileName=/data/rec 1.avi\n");
    theApp.LoadSettings();
    EXPECT_EQ(theApp.Histry.AviAttrib.SnapShotMethod, 0);
    EXPECT_EQ(theApp.Histry.CapAttrib.SnapShotMethod, 1);
    EXPECT_EQ(theApp.Histry.CapAttrib.FrameRate, 30);
    EXPECT_EQ(theApp.Histry.FileName, "/data/rec 1.avi");
    theApp.Histry.CapAttrib.MaxRecTime = 99;
    theApp.SaveSettings();
    const auto entries = app_test::Entries(Ini());
    auto has = [&](const std::string& e) {
        return std::find(entries.begin(), entries.end(), e) != entries.end();
    };
    EXPECT_TRUE(has("CAviAttrib/SnapShotMethod=0"));
    EXPECT_TRUE(has("CCapAttrib/SnapShotMethod=1"));
    EXPECT_TRUE(has("CCapAttrib/MaxRecTime=99"));
    EXPECT_TRUE(has("CHistry/FileName=/data/rec 1.avi"));
}

// A value edited by hand is brought into what its dialog accepts, saying so in one line; a value
// already acceptable is taken silently.
struct HandEdited {
    // `written` is the raw text put after '=', `loaded` the value the field must hold afterwards,
    // and `told` whether exactly one log line is expected.
    const char* section;
    const char* key;
    const char* written;
    int loaded;
    bool told;
};

// Each case writes a file with a single key, so every other key takes its default. For example,
// Volume 300 becomes the top, 255, and -4 becomes 0. FrameRate 0 becomes 1, 31 becomes 30, and
// "abc" gives the default 15. AudioType 7 or 1 gives 0, while 2 stays 2. A value that is already
// acceptable, such as Volume 200, is taken without a log line.
TEST_F(SettingsTest, HandEditedValuesAreBroughtIntoWhatTheirDialogsAccept) {
    const std::vector<HandEdited> cases = {
        {"CAudioAttrib", "Volume", "9999", 255, true},
        {"CAudioAttrib", "Volume", "300", 255, true},
        {"CAudioAttrib", "Volume", "-4", 0, true},
        {"CAudioAttrib", "Volume", "200", 200, false},
        {"CAudioAttrib", "Mute", "-1", 1, true},
        {"CAudioAttrib", "Mute", "0", 0, false},
        {"CAudioAttrib", "AudioType", "7", 0, true},
        {"CAudioAttrib", "AudioType", "1", 0, true},
        {"CAudioAttrib", "AudioType", "2", 2, false},
        {"CCapAttrib", "FrameRate", "abc", 15, true},
        {"CCapAttrib", "FrameRate", "0", 1, true},
        {"CCapAttrib", "FrameRate", "31", 30, true},
        {"CCapAttrib", "FrameRate", "30", 30, false},
        {"CCapAttrib", "MaxRecTime", "-5", 1, true},
        {"CCapAttrib", "MaxRecTime", "4294967291", 1, true},
        {"CCapAttrib", "MaxRecTime", "3001", 3000, true},
        {"CCapAttrib", "MaxRecTime", "3000", 3000, false},
        {"CCapAttrib", "Overlay", "5", 1, true},
        {"CCapAttrib", "RecLimit", "-1", 1, true},
        {"CCapAttrib", "EnableCap", "2", 1, true},
        {"CCapAttrib", "SnapShotMethod", "2", 1, true},
        {"CCapAttrib", "RecMethod", "0", 0, false},
        {"CAviAttrib", "SnapShotMethod", "-3", 1, true},
        {"CHistry", "FullScreen", "9", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.written);
        WriteFile(Ini(), "[" + std::string(c.section) + "]\n" + c.key + "=" + c.written + "\n");
        // Only lines logged in the vidorra.ui category while this object lives are collected, so
        // each case sees only its own load's messages.
        testing_support::CategoryLines log("vidorra.ui");
        theApp.LoadSettings();
        const CHistry& h = theApp.Histry;
        // Maps each case's section/key to the field it loads into; the count assertion catches a
        // case naming a key that has no entry here.
        const std::map<std::string, int> loaded = {
            {"CAudioAttrib/Volume", h.AudioAttrib.Volume},
            {"CAudioAttrib/Mute", h.AudioAttrib.Mute},
            {"CAudioAttrib/AudioType", h.AudioAttrib.AudioType},
            {"CCapAttrib/FrameRate", h.CapAttrib.FrameRate},
            {"CCapAttrib/MaxRecTime", h.CapAttrib.MaxRecTime},
            {"CCapAttrib/Overlay", h.CapAttrib.Overlay},
            {"CCapAttrib/RecLimit", h.CapAttrib.RecLimit},
            {"CCapAttrib/EnableCap", h.CapAttrib.EnableCap},
            {"CCapAttrib/SnapShotMethod", h.CapAttrib.SnapShotMethod},
            {"CCapAttrib/RecMethod", h.CapAttrib.RecMethod},
            {"CAviAttrib/SnapShotMethod", h.AviAttrib.SnapShotMethod},
            {"CHistry/FullScreen", h.FullScreen},
        };
        const std::string name = std::string(c.section) + "/" + c.key;
        ASSERT_EQ(loaded.count(name), 1u);
        EXPECT_EQ(loaded.at(name), c.loaded);
        // A correction produces one line naming both the key with its written text and the
        // settings file's path.
        if (c.told) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(name + "=" + c.written), std::string::npos) << log.lines[0];
            EXPECT_NE(log.lines[0].find(Ini().string()), std::string::npos) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        }
    }
}

// A corrected value is saved in its corrected form: 9999 is saved as 255 and -5 as 1. The
// hand-written text is not kept.
TEST_F(SettingsTest, ACorrectedValueIsSavedAsLoaded) {
    WriteFile(Ini(), "[CAudioAttrib]\nVolume=9999\n[CCapAttrib]\nMaxRecTime=-5\n");
    theApp.LoadSettings();
    theApp.SaveSettings();
    const auto entries = app_test::Entries(Ini());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CAudioAttrib/Volume=255"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CCapAttrib/MaxRecTime=1"), entries.end());
}

// FullScreen is loaded but never written. Saving leaves an existing FullScreen line exactly as the
// user wrote it, even after the field changed to 0. Saving into a removed file writes no
// FullScreen line at all, even with the field set to 1.
TEST_F(SettingsTest, FullScreenIsReadButNeverWritten) {
    WriteFile(Ini(), "[CHistry]\nFullScreen=1\nFileName=a.avi\n");
    theApp.LoadSettings();
    EXPECT_EQ(theApp.Histry.FullScreen, 1);
    theApp.Histry.FullScreen = 0;
    theApp.SaveSettings();
    const auto entries = app_test::Entries(Ini());
    // The user's line stays as it was; the program never writes its own value.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CHistry/FullScreen=1"), entries.end());
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "CHistry/FullScreen=0"), entries.end());

    fs::remove(Ini());
    theApp.Histry.FullScreen = 1;
    theApp.SaveSettings();
    for (const auto& e : app_test::Entries(Ini())) {
        EXPECT_EQ(e.find("FullScreen"), std::string::npos) << e;
    }
}

// The file is made read-only for everyone before the save. The save must give the owner write
// permission back and store the new FrameRate 25.
TEST_F(SettingsTest, ReadOnlyFileIsMadeWritableAndWritten) {
    WriteFile(Ini(), "[CCapAttrib]\nFrameRate=20\n");
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    theApp.LoadSettings();
    theApp.Histry.CapAttrib.FrameRate = 25;
    theApp.SaveSettings();
    EXPECT_NE(fs::status(Ini()).permissions() & fs::perms::owner_write, fs::perms::none);
    const auto entries = app_test::Entries(Ini());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CCapAttrib/FrameRate=25"), entries.end());
}

// A long name is read whole (a cut one would name another file); one longer than any path is
// not used, and the user hears of it.
TEST_F(SettingsTest, LongFileNamesAreReadWholeOrNotAtAll) {
    // The name is "/" followed by length-1 'n's, so its total size equals `length`. With 4095
    // characters it is kept, while with 4096 or more FileName loads empty and a "not used" line
    // naming CHistry/FileName is logged.
    for (const auto& [length, kept] : {std::pair{300u, true}, std::pair{4095u, true},
                                       std::pair{4096u, false}, std::pair{10000u, false}}) {
        SCOPED_TRACE(length);
        const std::string name = "/" + std::string(length - 1, 'n');
        WriteFile(Ini(), "[CHistry]\nFileName=" + name + "\n");
        testing_support::CategoryLines log("vidorra.ui");
        theApp.LoadSettings();
        EXPECT_EQ(theApp.Histry.FileName, kept ? name : std::string());
        EXPECT_EQ(log.Has({"CHistry/FileName", "not used"}), !kept);
    }
}

// Files that are odd in one way or another load what they can and never crash.
struct BadFile {
    // `frameRate` and `volume` are the values expected after loading; -1 means that field is not
    // checked.
    const char* name;
    std::string contents;
    int frameRate;
    int volume;
};

class BadSettingsFileTest : public SettingsTest, public ::testing::WithParamInterface<BadFile> {};

// For whatever the file held, LoadSettings must finish, and SaveSettings must still produce a file
// with entries.
TEST_P(BadSettingsFileTest, LoadsDefaultsWhereTheFileGivesNothingUsable) {
    WriteFile(Ini(), GetParam().contents);
    theApp.LoadSettings();
    // -1: the parser's answer for such a value is not fixed; only that nothing breaks.
    if (GetParam().frameRate != -1) {
        EXPECT_EQ(theApp.Histry.CapAttrib.FrameRate, GetParam().frameRate);
    }
    if (GetParam().volume != -1) {
        EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, GetParam().volume);
    }
    theApp.SaveSettings();
    EXPECT_EQ(app_test::Entries(Ini()).empty(), false);
}

// Truncated keeps the Volume=77 written before the cut, and FrameRate stays at 15. In
// TextForNumber, "fast" gives the default 15 and "12x" gives 12. BinaryZeros passes an explicit
// length of 28 so that the embedded '\0' bytes stay in the string. The last argument names each
// instance after its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    ::testing::Values(
        BadFile{"Empty", "", 15, 126},
        BadFile{"Truncated", "[CAudioAttrib]\nVolume=77\n[CCapAt", 15, 77},
        BadFile{"NotUtf8", std::string("\xff\xfe[CCapAttrib]\nFrameRate=\x81\x82\n\xc0\xc1=\xe9\n"),
                15, 126},
        BadFile{"BinaryZeros", std::string("[CCapAttrib]\0FrameRate=3\n\0\0\0", 28), -1, 126},
        BadFile{"HugeNumber", "[CCapAttrib]\nFrameRate=99999999999999999999\n", -1, 126},
        BadFile{"TextForNumber", "[CCapAttrib]\nFrameRate=fast\n[CAudioAttrib]\nVolume=12x\n", 15,
                12},
        BadFile{"LongValue", "[CAudioAttrib]\nVolume=" + std::string(10000, '7') + "\n", 15, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// When a folder sits where the settings file should be, loading gives the default FrameRate 15.
// The save fails without a crash and leaves the folder in place.
TEST_F(SettingsTest, SettingsPathThatIsAFolderGivesDefaultsAndNoCrash) {
    fs::create_directory(Ini());
    theApp.LoadSettings();
    EXPECT_EQ(theApp.Histry.CapAttrib.FrameRate, 15);
    theApp.SaveSettings();  // cannot be written; nothing to report
    EXPECT_TRUE(fs::is_directory(Ini()));
}
