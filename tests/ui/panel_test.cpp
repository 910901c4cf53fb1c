// The main control panel: template 102's controls in place, its bitmaps, tooltips, the start as
// first or second instance, and the ways it ends (Power, closing, end of the session, SIGTERM).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/desktop/desktop.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/ui/modal_answers.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/bitmapbutton.h"
#include "ui/widgets/dialogunits.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr const char* kAppName = "ビデオ録画パネル";

// Each test gets a private directory with kernel settings and a settings file holding the
// [CStrMsg] catalogue, the [CVidorraDlg] tooltip texts and a volume of 44.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_test::WriteKernelIni(dir_ / "vidorra");
        // Volume=44 differs from the 126 seen when the catalogue is missing, which lets tests tell
        // a loaded setting from a default; BUFFER=2000 is needed, since a catalogue without it
        // counts as absent in the missing-file test.
        WriteFile(Ini(), std::string("[CStrMsg]\nBUFFER=2000\nMSG_APLICATION_NAME=") + kAppName +
                             "\n[CVidorraDlg]\nBUFFER=2000\nIDC_OPEN=開く\nIDC_SLD_AVIPLAY=位置\n"
                             "IDC_PLAY=再生\nIDC_ADJUST=調整\nIDC_CONFIG=設定\nIDC_POWER=終了\n"
                             "IDC_ZOOM=拡大\nIDC_SELECT_CAP_VIEW=切替\nIDC_REC=録画\n"
                             "IDC_SNAP=静止画\nIDC_STOP=停止\nDEFAULT=既定\n"
                             "[CAudioAttrib]\nVolume=44\n");
    }
    fs::path Ini() const { return dir_ / "vidorra.INI"; }

    // The panel's mixer and sound use a null sink of this test's own: a volume another test sets
    // on the shared sink would otherwise arrive as a change and become the saved level.
    mixer_test::PulseSink sink_{nullptr, mixer_test::PulseSink::Pcm::Own};
    // dir_ is declared after sink_, so it is constructed after it; SetUp writes into it before any
    // test body runs.
    TempDir dir_;
};

// One row of the expected dialog template: control id, button text, rectangle in dialog units, and
// whether the control must be a CBitmapButton.
struct ControlRow {
    int id;
    const char* text;
    int x, y, w, h;
    bool bitmap;
};

// Play and Stop share the rectangle (64,78,20,15); the layout test expects only Play visible at
// start, so the two take turns in one spot.
const std::vector<ControlRow> kTemplate = {
    {IDC_POWER, "&POWER", 0, 0, 40, 14, false},
    {IDC_ZOOM, "&ZOOM", 0, 44, 40, 14, false},
    {IDC_SELECT_CAP_VIEW, "S&ELECT", 0, 62, 40, 14, false},
    {IDC_REC, "REC（&R）", 202, 0, 40, 25, true},
    {IDC_SNAP, "SNAP（&S）", 202, 30, 40, 25, true},
    {IDC_CONFIG, "&CONFIG...", 203, 58, 40, 15, false},
    {IDC_ADJUST, "&ADJUST...", 203, 77, 40, 15, false},
    {IDC_OPEN, "&Open", 42, 78, 20, 15, true},
    {IDC_PLAY, "▲", 64, 78, 20, 15, true},
    {IDC_STOP, "■", 64, 78, 20, 15, true},
    {IDC_STATUS_PANEL, "", 41, 0, 160, 75, false},
};

// Rectangles are compared after conversion through DialogUnits of the dialog font, so the test
// holds for any font whose base units pass the floors checked first.
TEST_F(PanelTest, TemplateControlsArePlacedInDialogUnitsOfTheTemplateFont) {
    CVidorraDlg panel;
    const DialogUnits du(DialogFont());
    // The floors reject a degenerate font, for which converted rectangles would collapse and the
    // comparisons below would prove little.
    EXPECT_GT(du.BaseX(), 3);
    EXPECT_GT(du.BaseY(), 8);
    // The panel is 243×95 dialog units, and equal minimum and maximum sizes mean it cannot be
    // resized.
    EXPECT_EQ(panel.size(), QSize(du.X(243), du.Y(95)));
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize()) << "fixed size";
    for (const auto& row : kTemplate) {
        auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(&panel, row.id));
        // ASSERT stops the test at the first missing control, since every check after it
        // dereferences the button.
        ASSERT_NE(button, nullptr) << row.id;
        EXPECT_EQ(button->text(), QString::fromUtf8(row.text)) << row.id;
        EXPECT_EQ(button->geometry(), du.Rect(row.x, row.y, row.w, row.h)) << row.id;
        // The flag is checked both ways: the plain buttons must not be CBitmapButton either.
        EXPECT_EQ(qobject_cast<CBitmapButton*>(button) != nullptr, row.bitmap) << row.id;
    }
    auto* slider = qobject_cast<QSlider*>(GetDlgItem(&panel, IDC_SLD_AVIPLAY));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(slider->geometry(), du.Rect(87, 77, 114, 15));

    // The status panel is a flat, disabled push button, so it draws as a frame and takes no
    // clicks.
    auto* status = qobject_cast<QPushButton*>(GetDlgItem(&panel, IDC_STATUS_PANEL));
    EXPECT_FALSE(status->isEnabled());
    EXPECT_TRUE(status->isFlat());
    EXPECT_TRUE(GetDlgItem(&panel, IDC_STOP)->isHidden());
    EXPECT_FALSE(GetDlgItem(&panel, IDC_PLAY)->isHidden());
}

// OnInitDialog is called directly, without DoModal, so the panel can be inspected after its start
// and then ended with Shutdown(TRUE).
TEST_F(PanelTest, FirstInstanceLoadsSettingsBitmapsTooltipsAndTitle) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    EXPECT_FALSE(panel.IsSecondInstance());
    EXPECT_EQ(panel.windowTitle(), QString::fromUtf8(kAppName));
    // 44 can only come from the [CAudioAttrib] section SetUp wrote.
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 44) << "settings loaded";
    // No movie is open yet, so the position slider starts disabled.
    EXPECT_FALSE(GetDlgItem(&panel, IDC_SLD_AVIPLAY)->isEnabled());
    EXPECT_FALSE(panel.windowIcon().isNull());

    // The registry mark exists after the start.
    HKEY key = nullptr;
    EXPECT_EQ(
        RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\S3\\BusmasterDevices\\Timer\\vidorra.exe", &key),
        ERROR_SUCCESS);
    if (key) {
        RegCloseKey(key);
    }

    // Expected pixel sizes of bitmap 0 (normal) and bitmap 1 (selected); Play and Snap differ by a
    // pixel between the two, so both are checked.
    struct BitmapRow {
        int id;
        QSize normal, selected;
    };
    for (const auto& row : std::vector<BitmapRow>{{IDC_OPEN, {37, 25}, {37, 25}},
                                                  {IDC_PLAY, {36, 24}, {37, 25}},
                                                  {IDC_REC, {69, 38}, {69, 38}},
                                                  {IDC_SNAP, {69, 38}, {69, 39}},
                                                  {IDC_STOP, {37, 25}, {37, 25}}}) {
        auto* b = qobject_cast<CBitmapButton*>(GetDlgItem(&panel, row.id));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Bitmap(0).size(), row.normal) << row.id;
        EXPECT_EQ(b->Bitmap(1).size(), row.selected) << row.id;
        // Each button holds four bitmaps, and none may use more than 16 colours.
        for (int i = 0; i < 4; ++i) {
            EXPECT_LE(b->Bitmap(i).colorCount(), 16) << row.id;
        }
        b->setEnabled(false);
        // Addresses are compared, so the disabled button must draw the very Bitmap(3) object; it
        // is re-enabled afterwards to leave the panel as found.
        EXPECT_EQ(&b->Current(), &b->Bitmap(3));
        b->setEnabled(true);
    }
    panel.Shutdown(TRUE);
}

// Without its texts the program can say nothing in its own words: the start says so in words of
// its own, naming the file, and the exit writes no settings file that would keep later starts
// blank.
TEST_F(PanelTest, AMissingOrTextlessSettingsFileIsToldAndNeverWritten) {
    // keyedOnly holds a setting but no text catalogue, and its FrameRate=20 differs from the 7 set
    // below, so an unchanged file proves the exit did not save.
    const std::string keyedOnly = "[CCapAttrib]\nFrameRate=20\n";
    // The four cases are: no file, a file with no [CStrMsg] section, a catalogue without BUFFER,
    // and a catalogue with BUFFER but no MSG_APLICATION_NAME. Each must be reported exactly once
    // and leave the file as it was.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing", ""},
        {"no catalogue", keyedOnly},
        {"catalogue without its size", "[CStrMsg]\nMSG_APLICATION_NAME=x\n" + keyedOnly},
        {"catalogue without the name", "[CStrMsg]\nBUFFER=2000\nERR_DISK_FULL=x\n" + keyedOnly},
    };
    for (const auto& [what, contents] : cases) {
        SCOPED_TRACE(what);
        // The file is removed first so that the missing case really starts without one and the
        // other cases start from their exact contents rather than SetUp's file.
        fs::remove(Ini());
        if (!contents.empty()) {
            WriteFile(Ini(), contents);
        }
        // ModalAnswers answers the message box with Ok and records its text, so the start does not
        // block waiting for a click.
        ui_test::ModalAnswers answers;
        answers.Box(QMessageBox::Ok);
        CVidorraDlg panel;
        ASSERT_TRUE(panel.OnInitDialog());
        ASSERT_EQ(answers.seen.size(), 1u);
        // The message must name the settings file by its full path.
        EXPECT_NE(answers.seen[0].find("box: The settings file " + Ini().string()),
                  std::string::npos)
            << answers.seen[0];
        // With no texts the title stays empty and the volume falls back to 126 instead of the 44
        // that SetUp's catalogue file would have given.
        EXPECT_EQ(panel.windowTitle(), QString());
        EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 126);
        std::string text = "stale";
        // ToolTipText still reports Power as handled but clears the "stale" buffer, so no leftover
        // text can show.
        EXPECT_TRUE(panel.ToolTipText(IDC_POWER, text));
        EXPECT_EQ(text, "");
        // A setting changed before Shutdown would reach the file if the exit saved; the checks
        // below show it does not.
        theApp.Histry.CapAttrib.FrameRate = 7;
        panel.Shutdown(TRUE);
        if (contents.empty()) {
            EXPECT_FALSE(fs::exists(Ini())) << "no settings file without texts is made";
        } else {
            EXPECT_EQ(ReadFile(Ini()), contents) << "the file is left as it was";
        }
    }
}

// Each tooltip text is looked up in [CVidorraDlg] under the control's name, as written in SetUp.
TEST_F(PanelTest, TooltipsComeFromTheDialogSectionAndStopHasNone) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    const std::vector<std::pair<int, const char*>> rows = {
        {IDC_OPEN, "開く"},     {IDC_SLD_AVIPLAY, "位置"},
        {IDC_PLAY, "再生"},     {IDC_ADJUST, "調整"},
        {IDC_CONFIG, "設定"},   {IDC_POWER, "終了"},
        {IDC_ZOOM, "拡大"},     {IDC_SELECT_CAP_VIEW, "切替"},
        {IDC_REC, "録画"},      {IDC_SNAP, "静止画"},
        {IDC_STOP, ""},  // no row in the key table, whatever the file says
        {IDC_STATUS_PANEL, ""},
    };
    for (const auto& [id, expected] : rows) {
        // The buffer starts as "stale" so an empty expected text proves ToolTipText cleared it
        // rather than leaving it untouched.
        std::string text = "stale";
        EXPECT_TRUE(panel.ToolTipText(id, text)) << id;
        EXPECT_EQ(text, expected) << id;
    }
    std::string text;
    // Id 0 returns false, unlike every id in the table.
    EXPECT_FALSE(panel.ToolTipText(0, text)) << "id 0 is not handled";

    // A hover shows the text through the real tooltip; over Stop nothing is shown.
    panel.show();
    QWidget* power = GetDlgItem(&panel, IDC_POWER);
    // The help event goes straight to the control at local point (2,2), as a hover there would.
    QHelpEvent overPower(QEvent::ToolTip, QPoint(2, 2), power->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(power, &overPower);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("終了"));
    QWidget* stop = GetDlgItem(&panel, IDC_STOP);
    // Stop starts hidden, as the layout test shows, so it is shown before it can take the event.
    stop->show();
    QHelpEvent overStop(QEvent::ToolTip, QPoint(2, 2), stop->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(stop, &overStop);
    // Power's tooltip may still be up: the check passes when nothing shows, the text is empty or
    // Power's text remains, and fails only if Stop brought a text of its own.
    EXPECT_FALSE(QToolTip::isVisible() && !QToolTip::text().isEmpty() &&
                 QToolTip::text() != QString::fromUtf8("終了"));
    panel.Shutdown(TRUE);
}

// Each "録" is three bytes in UTF-8 and two in code page 932, so sixty of them are 120 bytes in
// CP932.
TEST_F(PanelTest, LongTooltipsAreCutToTheRequestBufferOnACharacterBoundary) {
    std::string longText;
    for (int i = 0; i < 60; ++i) {
        longText += "録";  // two bytes each in code page 932
    }
    // For IDC_REC a 40th character would end at byte 80, so the cut falls at 78; the leading "a"
    // of IDC_SNAP shifts the boundaries so that 1 + 39×2 = 79 fits, which together pin the limit
    // at 79 bytes.
    WriteFile(Ini(), std::string("[CStrMsg]\nBUFFER=2000\nMSG_APLICATION_NAME=") + kAppName +
                         "\n[CVidorraDlg]\nBUFFER=2000\nIDC_REC=" + longText + "\nIDC_SNAP=a" +
                         longText + "\n");
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    std::string rec, snap;
    panel.ToolTipText(IDC_REC, rec);
    panel.ToolTipText(IDC_SNAP, snap);
    EXPECT_EQ(vidorra::kernel::Cp932Length(rec), 78u);  // 39 whole characters
    // The cut text comes back in UTF-8, so 39 characters are the first 39×3 bytes of the original.
    EXPECT_EQ(rec, longText.substr(0, 39 * 3));
    EXPECT_EQ(vidorra::kernel::Cp932Length(snap), 79u);  // "a" + 39 characters
    panel.Shutdown(TRUE);
}

// DoModal runs the event loop; the zero-delay timer clicks Power once that loop is running, and
// the loop must return 1.
TEST_F(PanelTest, PowerEndsTheDialogWithOneAndSavesTheSettings) {
    CVidorraDlg panel;
    QTimer::singleShot(0, &panel, [&panel] {
        qobject_cast<QPushButton*>(GetDlgItem(&panel, IDC_POWER))->click();
    });
    EXPECT_EQ(panel.DoModal(), 1);
    const auto entries = app_test::Entries(Ini());
    // Entries lists settings as "section/key=value"; FrameRate=15 was not in SetUp's file, so its
    // presence shows the save writes values held in memory.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CAudioAttrib/Volume=44"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CCapAttrib/FrameRate=15"), entries.end());
    // The single-instance mutex went with the panel.
    HANDLE again = CreateMutexA(nullptr, FALSE, "CVidorraDlg::OnInitDialog");
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(again);
}

TEST_F(PanelTest, ClosingEndsTheDialogAndSaves) {
    CVidorraDlg panel;
    // WM_CLOSE is delivered through OnMessage only once the modal loop runs.
    QTimer::singleShot(0, &panel, [&panel] { panel.OnMessage(WM_CLOSE, 0, 0); });
    panel.DoModal();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_NE(ReadFile(Ini()).find("FrameRate=15"), std::string::npos);
}

TEST_F(PanelTest, EndOfSessionSavesOnlyWithTrueAndRunningTwiceDoesNoHarm) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    const std::string before = ReadFile(Ini());
    // With wParam FALSE the file must stay byte for byte the same; only TRUE saves.
    panel.OnMessage(WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ReadFile(Ini()), before);
    // 7 appears nowhere in the file, so finding FrameRate=7 proves the TRUE message saved the
    // values in memory.
    theApp.Histry.CapAttrib.FrameRate = 7;
    panel.OnMessage(WM_ENDSESSION, TRUE, 0);
    // A second save right after the first must leave the values and the catalogue texts in place.
    panel.OnMessage(WM_ENDSESSION, TRUE, 0);
    const std::string after = ReadFile(Ini());
    EXPECT_NE(after.find("FrameRate=7"), std::string::npos);
    EXPECT_NE(after.find("MSG_APLICATION_NAME="), std::string::npos) << "texts kept";
}

TEST_F(PanelTest, TheDesktopSessionEndingSavesWithoutEndingThePanel) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    theApp.Histry.CapAttrib.MaxRecTime = 33;
    // aboutToQuit is emitted directly on the application object, as when the desktop session ends,
    // without running the quit path of the loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                          Qt::DirectConnection));
    EXPECT_NE(ReadFile(Ini()).find("MaxRecTime=33"), std::string::npos);
    // The panel stays visible: saving at session end does not close it.
    EXPECT_TRUE(panel.isVisible());
    panel.Shutdown(TRUE);
}

TEST_F(PanelTest, SigtermEndsTheModalLoopAfterSavingTheSettings) {
    CVidorraDlg panel;
    // SIGTERM is raised 50 ms after DoModal starts; DoModal must return, and the file must then
    // hold the saved settings.
    QTimer::singleShot(50, [] { std::raise(SIGTERM); });
    panel.DoModal();
    EXPECT_NE(ReadFile(Ini()).find("FrameRate=15"), std::string::npos);
}

// The named mutex stands for a running first instance, and a window with the application's title
// stands for its panel.
TEST_F(PanelTest, SecondInstanceRaisesTheFirstByTitleAndWritesNothing) {
    HANDLE first = CreateMutexA(nullptr, FALSE, "CVidorraDlg::OnInitDialog");
    ASSERT_NE(first, nullptr);
    QWidget running;
    running.setWindowTitle(QString::fromUtf8(kAppName));
    running.show();
    QWidget* raised = nullptr;
    // WindowRaised reports the widget the second instance brought to the front.
    QObject::connect(DesktopEvents::Instance(), &DesktopEvents::WindowRaised,
                     [&raised](QWidget* w) { raised = w; });
    const std::string before = ReadFile(Ini());
    // Both the bytes and the write time are compared, so even a rewrite with identical contents
    // would fail the test.
    const auto stamp = fs::last_write_time(Ini());

    CVidorraDlg panel;
    // -1 from DoModal and no visible panel mean the second instance stops before showing anything.
    EXPECT_EQ(panel.DoModal(), -1);
    EXPECT_TRUE(panel.IsSecondInstance());
    EXPECT_EQ(raised, &running);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_EQ(fs::last_write_time(Ini()), stamp);
    CloseHandle(first);
}

}  // namespace
