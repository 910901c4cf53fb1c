// The capture device the user chooses, through the real program on an X server of the test's own
// (with openbox): CONFIG, the input page's source button, the driver's Video Source dialog and
// its device list, driven with real key presses; the choice kept in the per-user registry under
// the program's system root, and driver 0 at the next start. Only the test signal device is
// connected here, so a remembered camera stands for one that has been unplugged.
#include <gtest/gtest.h>

#include <QImage>

#include <optional>
#include <string>

#include "platform/avicap/testsignal.h"
#include "tests/e2e/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const char* kPanel = "^Vidorra ビデオキャプチャ$";
const char* kLive = "Live -";
const char* kSheet = "^環境設定$";
const char* kSourceDialog = "^Video Source$";

constexpr const char* kChoiceKey = "Software\\Vidorra\\VideoCapture";
constexpr const char* kCamera = "v4l2:uvcvideo:USB Camera@usb-0000:00:14.0-1";
constexpr const char* kTestSignal = "testsignal";

std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (const unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

fs::path Hive(const fs::path& folder) {
    return folder / "root" / "registry" / "HKEY_CURRENT_USER.reg";
}

// The per-user store as a last session left it, with `device` the chosen capture device.
void WriteChoice(const fs::path& folder, const std::string& device) {
    fs::create_directories(Hive(folder).parent_path());
    WriteFile(Hive(folder), std::string("VIDORRA-REGISTRY 1\nK ") + kChoiceKey + "\nV Device 1 " +
                                Hex(device + '\0') + "\n");
}

// The chosen device as the per-user store holds it after the program ended; nullopt when none.
std::optional<std::string> StoredChoice(const fs::path& folder) {
    if (!fs::exists(Hive(folder))) {
        return std::nullopt;
    }
    const std::string text = ReadFile(Hive(folder));
    std::string key;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("K ", 0) == 0) {
            key = line.substr(2);
        } else if (key == kChoiceKey && line.rfind("V Device 1 ", 0) == 0) {
            const std::string hex = line.substr(11);
            std::string value;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            while (!value.empty() && value.back() == '\0') {
                value.pop_back();
            }
            return value;
        }
    }
    return std::nullopt;
}

// The test signal frame number the window shows, read from the X server; -1 when it shows none.
std::int64_t FrameOnScreen(Display* d, Window w) {
    XSync(d, False);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0) {
        return -1;
    }
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) {
        return -1;
    }
    QImage picture(a.width, a.height, QImage::Format_RGB888);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.setPixel(x, y, qRgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
    }
    XDestroyImage(image);
    return avicap::DecodeTestFrameNumber(picture);
}

// The popups on the screen (windows the window manager leaves alone, a list's popup among them).
int Popups(Display* d) {
    XSync(d, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect &&
                a.map_state == IsViewable) {
                ++count;
            }
        }
        if (children) {
            XFree(children);
        }
    }
    return count;
}

// What the user does in the Video Source dialog before OK.
enum class InDialog { OnlyOk, PickTheListedDevice };

struct Case {
    const char* name;
    std::optional<std::string> remembered;  // the choice a last session left
    InDialog action;
    std::optional<std::string> kept;  // the choice in the store afterwards
};
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class DeviceChoiceTest : public ::testing::TestWithParam<Case> {
  protected:
    // The monitor window in capture view shows the test signal, live: a readable frame number
    // that moves on.
    void ExpectTheTestSignalLive(e2e::Program& program, Display* d) {
        const Window monitor = program.Find(kLive);
        ASSERT_NE(monitor, 0u) << "the monitor window in capture view";
        std::int64_t first = -1, later = -1;
        testing_support::Eventually(
            [&] {
                const std::int64_t n = FrameOnScreen(d, monitor);
                (first < 0 ? first : later) = n;
                return first >= 0 && later > first;
            },
            std::chrono::seconds(60));
        EXPECT_GE(first, 0) << "the test signal's picture";
        EXPECT_GT(later, first) << "a live picture";
    }
    // CONFIG on the panel; the sheet opens on the input page, whose source button opens the
    // driver's Video Source dialog.
    Window OpenSourceDialog(e2e::Program& program, Display* d) {
        const Window panel = program.Find(kPanel);
        if (!panel) {
            return 0;
        }
        Window sheet = 0;
        for (int attempt = 0; attempt < 5 && !sheet; ++attempt) {
            program.ClickPanel(d, panel, 223, 65);  // CONFIG...
            sheet = program.Find(kSheet, 4);
        }
        Window source = 0;
        for (int attempt = 0; sheet && attempt < 5 && !source; ++attempt) {
            program.Key(sheet, "alt+s");  // 入力ソース(&S)...
            source = program.Find(kSourceDialog, 4);
        }
        return source;
    }

    TempDir dir_;
};

TEST_P(DeviceChoiceTest, TheChoiceMadeInTheSourceDialogIsKeptAndConnectedAtTheNextStart) {
    const Case& c = GetParam();
    e2e::PrivateDesktop desktop(true);
    ASSERT_TRUE(desktop.Ready()) << "Xvfb with openbox";
    Display* d = desktop.X();
    if (c.remembered) {
        WriteChoice(dir_.Path(), *c.remembered);
    }
    e2e::Program program(desktop.Name(), dir_.Path());
    program.Start();
    // A remembered camera that is not there: the program starts normally on the device that is.
    ASSERT_NO_FATAL_FAILURE(ExpectTheTestSignalLive(program, d));

    const Window source = OpenSourceDialog(program, d);
    ASSERT_NE(source, 0u) << "the Video Source dialog";
    if (c.action == InDialog::PickTheListedDevice) {
        // The device list has the focus: open it, take the device it shows.
        const int before = Popups(d);
        bool open = false;
        for (int attempt = 0; attempt < 5 && !open; ++attempt) {
            program.Key(source, "alt+Down");
            for (int i = 0; i < 30 && !open; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                open = Popups(d) > before;
            }
        }
        ASSERT_TRUE(open) << "the device list's popup";
        program.Tool({"key", "Return"});
        for (int i = 0; i < 30 && Popups(d) > before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(Popups(d), before) << "the popup closes on the pick";
    }
    ASSERT_TRUE(program.Dismiss(kSourceDialog, "Return")) << "OK";
    ASSERT_TRUE(program.Dismiss(kSheet, "Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectTheTestSignalLive(program, d));
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(StoredChoice(dir_.Path()), c.kept);

    program.Start();
    ASSERT_NO_FATAL_FAILURE(ExpectTheTestSignalLive(program, d));
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(StoredChoice(dir_.Path()), c.kept) << "a start changes no choice";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoiceTest,
    ::testing::Values(
        // OK alone chooses nothing: the camera is found again once it is plugged back in.
        Case{"UnpluggedCameraKeptWhenOnlyOk", std::string(kCamera), InDialog::OnlyOk,
             std::string(kCamera)},
        // Picking the test signal device in place of the unplugged camera makes it the choice.
        Case{"TestSignalPickedInPlaceOfUnpluggedCamera", std::string(kCamera),
             InDialog::PickTheListedDevice, std::string(kTestSignal)},
        Case{"TestSignalPickedOnAFirstRun", std::nullopt, InDialog::PickTheListedDevice,
             std::string(kTestSignal)},
        Case{"NothingChosenOnAFirstRunWhenOnlyOk", std::nullopt, InDialog::OnlyOk, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
