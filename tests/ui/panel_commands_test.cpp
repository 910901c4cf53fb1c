// The panel with its monitor window on the test signal device: the controls in every state, the
// reaction to each notification, and the Record, Select, Snapshot and Play decision paths with
// the message boxes, the question box and the file dialogs answered through the real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/notify.h"
#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "capture/captimer.h"
#include "platform/avicap/avicap.h"
#include "platform/dialogs/msgbox.h"
#include "platform/kernel/kernel.h"
#include "tests/app/app_fixture.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/ui/modal_answers.h"
#include "ui/panel/vidorradlg.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using ui_test::ModalAnswers;

namespace {

std::string Text(DWORD id) {
    return CStrMsg().GetText(id);
}
std::string Box(DWORD id) {
    return "box: " + Text(id);
}

class PanelCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        app_test::WriteKernelIni(dir_ / "vidorra");
        fs::copy_file(testing_support::BinDir() / "vidorra.INI", dir_ / "vidorra.INI");
    }
    void TearDown() override {
        if (panel_) {
            panel_->Shutdown(TRUE);
        }
    }
    struct Setting {
        const char* section;
        const char* key;
        std::string value;
    };
    // Starts the panel as the program does, with these settings in its settings file.
    CVidorraDlg& Start(const std::vector<Setting>& settings = {}) {
        const std::string ini = (dir_ / "vidorra.INI").string();
        for (const Setting& s : settings) {
            WritePrivateProfileStringA(s.section, s.key, s.value.c_str(), ini.c_str());
        }
        panel_ = std::make_unique<CVidorraDlg>();
        SetMainWindow(HwndOf(panel_.get()));
        EXPECT_TRUE(panel_->OnInitDialog());
        panel_->show();
        return *panel_;
    }
    QWidget* Item(int id) { return GetDlgItem(panel_.get(), id); }
    void Click(int id) { qobject_cast<QAbstractButton*>(Item(id))->click(); }
    // Which of the panel's controls are enabled, as a string of the ids in table order.
    std::string Enabled() {
        std::string out;
        for (int id : {IDC_REC, IDC_SNAP, IDC_SELECT_CAP_VIEW, IDC_CONFIG, IDC_OPEN, IDC_PLAY,
                       IDC_STOP, IDC_ZOOM, IDC_SLD_AVIPLAY, IDC_POWER, IDC_ADJUST}) {
            out += Item(id)->isEnabled() ? '1' : '0';
        }
        return out;
    }
    static void Spin() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    TempDir dir_;
    std::unique_ptr<CVidorraDlg> panel_;
};

TEST_F(PanelCommandsTest, StartWithAReadyCardShowsTheLivePicture) {
    auto& panel = Start();
    EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    EXPECT_TRUE(panel.Monitor().isVisible());
    //           Rec Snap Sel Cfg Open Play Stop Zoom Sld Pow Adj
    EXPECT_EQ(Enabled(), "11110001011");
    EXPECT_FALSE(Item(IDC_PLAY)->isHidden());
    EXPECT_TRUE(Item(IDC_STOP)->isHidden());
    EXPECT_EQ(qobject_cast<QSlider*>(Item(IDC_SLD_AVIPLAY))->value(), 0);
    EXPECT_NE(panel.Monitor().windowTitle().toStdString().find("--- Live ---"), std::string::npos);
}

TEST_F(PanelCommandsTest, StartWithCaptureDisabledComesUpInTheViewer) {
    auto& panel = Start({{"CCapAttrib", "EnableCap", "0"}});
    EXPECT_EQ(theApp.Histry.MonitorMode, kViewerMode);
    EXPECT_FALSE(panel.Monitor().isVisible());
    //           Rec Snap Sel Cfg Open Play Stop Zoom Sld Pow Adj
    EXPECT_EQ(Enabled(), "00011100011");
    EXPECT_FALSE(Item(IDC_PLAY)->isHidden());
    EXPECT_TRUE(Item(IDC_STOP)->isHidden());
}

TEST_F(PanelCommandsTest, UpdateControlsFollowsEveryState) {
    auto& panel = Start();
    struct Row {
        int mode, capturing, playing;
        const char* enabled;  // Rec Snap Sel Cfg Open Play Stop Zoom Sld Pow Adj
        bool playVisible;
    };
    const std::vector<Row> rows = {
        {kCaptureView, 0, 0, "11110001011", true},
        {kCaptureView, 1, 0, "00000010011", true},  // Play/Stop visibility left as it was
        {kViewerMode, 0, 0, "01111101111", true},
        {kViewerMode, 0, 1, "00000010011", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + std::to_string(row.capturing) +
                     std::to_string(row.playing));
        theApp.Histry.MonitorMode = row.mode;
        theApp.Histry.CapAttrib.Capturing = row.capturing;
        theApp.Histry.AviAttrib.Playing = row.playing;
        panel.UpdateControls();
        EXPECT_EQ(Enabled(), row.enabled);
        EXPECT_EQ(!Item(IDC_PLAY)->isHidden(), row.playVisible);
        if (row.mode == kViewerMode) {
            EXPECT_EQ(panel.Monitor().IsResizable(), !row.playing);
        }
    }
    theApp.Histry.AviAttrib.Playing = 0;
    theApp.Histry.CapAttrib.Capturing = 0;
}

TEST_F(PanelCommandsTest, PlaybackNotifications) {
    auto& panel = Start();
    const HWND self = HwndOf(&panel);
    ASSERT_TRUE(panel.OpenMovie(avi_fixtures::Fixture("mjpeg").string()));
    auto* slider = qobject_cast<QSlider*>(Item(IDC_SLD_AVIPLAY));
    SendMessageA(self, WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Position), 600);
    EXPECT_EQ(theApp.Histry.AviAttrib.PlayPosition, 600);
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(slider->value(), 600);

    theApp.Histry.AviAttrib.Playing = 1;
    SendMessageA(self, WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Started), 0);
    EXPECT_FALSE(Item(IDC_STOP)->isHidden());
    EXPECT_TRUE(Item(IDC_STOP)->hasFocus() || !panel.isActiveWindow());
    theApp.Histry.AviAttrib.Playing = 0;
    SendMessageA(self, WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Stopped), 0);
    EXPECT_FALSE(Item(IDC_PLAY)->isHidden());

    SendMessageA(self, WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::CardNotReady), 0);
    EXPECT_TRUE(Item(IDC_OPEN)->isEnabled());
    EXPECT_TRUE(Item(IDC_PLAY)->isEnabled());
    EXPECT_FALSE(Item(IDC_ZOOM)->isEnabled());
    EXPECT_FALSE(Item(IDC_SNAP)->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(panel.Monitor().isVisible());
}

TEST_F(PanelCommandsTest, StatusNotifications) {
    auto& panel = Start({{"CCapAttrib", "MaxRecTime", "30"}});
    const HWND self = HwndOf(&panel);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::VolumeChanged), 0x1A7);
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 0xA7);

    // A recording starts: Stop stands in for Play, the monitor window keeps its size and a
    // limit thread waits.
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 1);
    EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 1);
    EXPECT_FALSE(Item(IDC_STOP)->isHidden());
    EXPECT_TRUE(Item(IDC_STOP)->isEnabled());
    EXPECT_FALSE(Item(IDC_REC)->isEnabled());
    EXPECT_FALSE(panel.Monitor().IsResizable());
    EXPECT_EQ(CCapTimer::Running(), 1);

    // Two disk-full reports and a time limit: the end message is the disk-full one, once.
    ModalAnswers answers;
    answers.Box(QMessageBox::Ok).Box(QMessageBox::Ok);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::DiskLimit), 0);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::DiskLimit), 0);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::FinalStatus), 0);
    const char* summary = "Captured 1.000 sec.";
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::FinalStatus),
                 reinterpret_cast<LPARAM>(summary));
    // The next end message is the plain one: the disk-full mark was cleared.
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::FinalStatus),
                 reinterpret_cast<LPARAM>(summary));
    EXPECT_EQ(answers.seen, (std::vector<std::string>{Box(ERR_DISK_FULL),
                                                      std::string("box: ") + kCaptureEndedText}));

    // A file that reached its size limit (files limited to 2 GB) says so, not "disk full".
    answers.Box(QMessageBox::Ok);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 0);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 1);
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::DiskLimit),
                 static_cast<LPARAM>(DiskLimitReason::FileSize));
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::FinalStatus),
                 reinterpret_cast<LPARAM>(summary));
    ASSERT_EQ(answers.seen.size(), 3u);
    EXPECT_EQ(answers.seen[2], Box(ERR_FILE_SIZE_LIMIT));

    // The end of the recording ends the limit thread early and restores the controls.
    SendMessageA(self, WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 0);
    EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 0);
    EXPECT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 0; }));
    EXPECT_TRUE(Item(IDC_REC)->isEnabled());
    EXPECT_FALSE(Item(IDC_PLAY)->isHidden());
    EXPECT_TRUE(panel.Monitor().IsResizable());
    // Its code 5 meets no recording; other codes do nothing.
    Spin();
    SendMessageA(self, WM_NOTIFY_STATUS, 4, 0);
    SendMessageA(self, WM_NOTIFY_PLAYBACK, 9, 0);
}

TEST_F(PanelCommandsTest, RecordOverAnExistingFileAnsweredNoThenCancelKeepsTheName) {
    const std::string old = (dir_ / "old.avi").string();
    WriteFile(old, "earlier");
    Start({{"CHistry", "FileName", old}});
    ModalAnswers answers;
    answers.Ask(IDC_MSGDLG_NO).File("");
    Click(IDC_REC);
    EXPECT_EQ(answers.seen,
              (std::vector<std::string>{"ask: " + Text(ERR_EXIST_FILENAME), "file: save"}));
    EXPECT_EQ(theApp.Histry.FileName, old);
    EXPECT_EQ(ReadFile(old), "earlier");
    EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 0);
}

// A name too long for the capture window (260 bytes and more) is told with the file-name
// message; the recording does not go into the name the capture window held before.
TEST_F(PanelCommandsTest, RecordToANameTooLongForTheCaptureWindowIsRefusedAndToldSo) {
    const std::string previous = (dir_ / "previous.avi").string();
    Start({{"CHistry", "FileName", previous}});
    fs::path folder = dir_.Path();
    for (const char part : {'a', 'b', 'c'}) {
        folder /= std::string(100, part);
    }
    fs::create_directories(folder);
    std::string japanese;  // 80 characters of 3 bytes each: one name the file system takes
    for (int i = 0; i < 80; ++i) {
        japanese += "録";
    }
    for (const std::string& name :
         {(folder / "clip.avi").string(), (dir_ / (japanese + ".avi")).string()}) {
        SCOPED_TRACE(name.size());
        ASSERT_GE(name.size(), 260u);
        theApp.Histry.FileName = name;  // as the video page sets it
        ModalAnswers answers;
        answers.Box(QMessageBox::Ok);
        Click(IDC_REC);
        Spin();
        EXPECT_EQ(answers.seen, (std::vector<std::string>{Box(ERR_INVALID_FILENAME)}));
        EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 0);
        EXPECT_FALSE(fs::exists(previous)) << "nothing recorded into the previous name";
        EXPECT_FALSE(fs::exists(name));
    }
}

TEST_F(PanelCommandsTest, RecordCancelledAtTheQuestionOrAtTheCaptureWindowRecordsNothing) {
    const std::string old = (dir_ / "old.avi").string();
    WriteFile(old, "earlier");
    Start({{"CHistry", "FileName", old}});
    {
        ModalAnswers answers;
        answers.Ask(IDCANCEL);
        Click(IDC_REC);
        EXPECT_EQ(answers.seen.size(), 1u);
    }
    {
        // Yes, then Cancel on the capture window's own start question.
        ModalAnswers answers;
        answers.Ask(IDOK).Box(QMessageBox::Cancel);
        Click(IDC_REC);
        ASSERT_EQ(answers.seen.size(), 2u);
        EXPECT_NE(answers.seen[1].find("Select OK to start capture"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(old), "earlier") << "nothing overwritten before the user confirmed";
    EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 0);
}

TEST_F(PanelCommandsTest, RecordWithoutANameAsksForOneAndRecordsToTheLimit) {
    Start({{"CCapAttrib", "MaxRecTime", "1"}, {"CCapAttrib", "FrameRate", "10"}});
    const std::string chosen = (dir_ / "new").string();
    ModalAnswers answers;
    answers.File(chosen).Box(QMessageBox::Ok).Box(QMessageBox::Ok);
    Click(IDC_REC);  // returns when the recording has ended
    Spin();
    EXPECT_EQ(theApp.Histry.FileName, chosen + ".avi");
    ASSERT_EQ(answers.seen.size(), 3u);
    EXPECT_EQ(answers.seen[2], std::string("box: ") + kCaptureEndedText);
    EXPECT_EQ(theApp.Histry.CapAttrib.Capturing, 0);
    const auto probe =
        testing_support::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                     "-of", "csv=p=0", chosen + ".avi"});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("video"), std::string::npos);
    EXPECT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 0; }));
}

TEST_F(PanelCommandsTest, RecordWithOverlayOnALargeWindowZoomsToTheNativeSize) {
    auto& panel = Start({{"CCapAttrib", "Overlay", "1"}});
    panel.Monitor().Zoom(8);  // a 640 x 480 window on the 320 x 240 picture
    ASSERT_GT(panel.Monitor().width(), 320);
    ModalAnswers answers;
    answers.File((dir_ / "o.avi").string()).Box(QMessageBox::Ok).Box(QMessageBox::Cancel);
    Click(IDC_REC);
    ASSERT_GE(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[1], Box(ERR_NOT_CAPTURE_WITH_OVERLAY));
    EXPECT_EQ(panel.Monitor().width(), 320);
    EXPECT_EQ(panel.Monitor().CapWindow().GetZoom(), 4u);
}

TEST_F(PanelCommandsTest, SelectPaths) {
    auto& panel = Start();
    {
        // No file name: the message, then the open dialog; cancelling stays in capture view.
        ModalAnswers answers;
        answers.Box(QMessageBox::Ok).File("");
        Click(IDC_SELECT_CAP_VIEW);
        EXPECT_EQ(answers.seen,
                  (std::vector<std::string>{Box(ERR_NOT_EXIST_FILENAME), "file: open"}));
        EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    }
    {
        // A file that is no AVI: ERR_ANIMATE_OPEN, the name cleared and Select run again.
        WriteFile(dir_ / "text.avi", "not a movie");
        theApp.Histry.FileName = (dir_ / "text.avi").string();
        ModalAnswers answers;
        answers.Box(QMessageBox::Ok).Box(QMessageBox::Ok).File("");
        Click(IDC_SELECT_CAP_VIEW);
        EXPECT_EQ(answers.seen,
                  (std::vector<std::string>{Box(ERR_ANIMATE_OPEN), Box(ERR_NOT_EXIST_FILENAME),
                                            "file: open"}));
        EXPECT_EQ(theApp.Histry.FileName, "");
        EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    }
    // A good file switches to the viewer; back again with the next Select.
    theApp.Histry.FileName = avi_fixtures::Fixture("mjpeg").string();
    Click(IDC_SELECT_CAP_VIEW);
    EXPECT_EQ(theApp.Histry.MonitorMode, kViewerMode);
    EXPECT_TRUE(Item(IDC_PLAY)->isEnabled());
    EXPECT_NE(panel.Monitor().windowTitle().toStdString().find("--- Play ---"), std::string::npos);
    {
        theApp.Histry.AviAttrib.Playing = 1;
        ModalAnswers answers;
        answers.Box(QMessageBox::Ok);
        panel.OnSelect();
        EXPECT_EQ(answers.seen, (std::vector<std::string>{Box(ERR_MONITOR_CHANGE_VIEW)}));
        EXPECT_EQ(theApp.Histry.MonitorMode, kViewerMode);
        theApp.Histry.AviAttrib.Playing = 0;
    }
    Click(IDC_SELECT_CAP_VIEW);
    EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
}

TEST_F(PanelCommandsTest, SnapshotGoesThroughATemporaryFileAndAsksBeforeReplacing) {
    Start();
    const std::string target = (dir_ / "still.bmp").string();
    {
        ModalAnswers answers;
        answers.File(target);
        Click(IDC_SNAP);
        EXPECT_EQ(answers.seen, (std::vector<std::string>{"file: save"}));
    }
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(ReadFile(target).substr(0, 2), "BM");
    WriteFile(target, "keep me");
    {
        ModalAnswers answers;
        answers.File(target).Box(QMessageBox::Cancel);
        Click(IDC_SNAP);
        EXPECT_EQ(answers.seen,
                  (std::vector<std::string>{"file: save", Box(ERR_BITMAP_FILE_EXIST)}));
        EXPECT_EQ(ReadFile(target), "keep me");
    }
    {
        ModalAnswers answers;
        answers.File(target).Box(QMessageBox::Ok);
        Click(IDC_SNAP);
        EXPECT_EQ(ReadFile(target).substr(0, 2), "BM");
    }
}

// Every way a snapshot ends leaves no temporary file behind, and the picture saved has the
// permissions the user's umask gives new files.
TEST_F(PanelCommandsTest, SnapshotsLeaveNoTemporaryFileAndSaveWithTheUsersPermissions) {
    const fs::path temp = dir_.Path() / "tmp";
    fs::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const mode_t oldMask = umask(027);
    Start();
    const std::string target = (dir_ / "still.bmp").string();
    struct Way {
        const char* what;
        int method;
        std::function<void(ModalAnswers&)> answer;
        bool saved;
    };
    const std::vector<Way> ways = {
        {"clipboard", 0, [](ModalAnswers&) {}, false},
        {"name cancelled", 1, [](ModalAnswers& a) { a.File(""); }, false},
        {"saved", 1, [&](ModalAnswers& a) { a.File(target); }, true},
        {"replace refused", 1, [&](ModalAnswers& a) { a.File(target).Box(QMessageBox::Cancel); },
         true},
        {"into a missing folder", 1,
         [&](ModalAnswers& a) { a.File((dir_ / "gone" / "x.bmp").string()).Box(QMessageBox::Ok); },
         true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        theApp.Histry.CapAttrib.SnapShotMethod = way.method;
        ModalAnswers answers;
        way.answer(answers);
        Click(IDC_SNAP);
        Spin();
        EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
        EXPECT_EQ(fs::exists(target), way.saved);
        if (way.what == std::string("into a missing folder")) {
            EXPECT_EQ(answers.seen.back(), Box(ERR_TAKE_SNAPSHOT)) << "the failure is told";
        }
    }
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    umask(oldMask);
    if (oldTemp) {
        setenv("TMPDIR", savedTemp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(PanelCommandsTest, SnapshotInTheViewerWithoutAFrameReportsTheFailure) {
    Start({{"CCapAttrib", "EnableCap", "0"}});
    ModalAnswers answers;
    answers.Box(QMessageBox::Ok);
    GetDlgItem(panel_.get(), IDC_SNAP)->setEnabled(true);
    Click(IDC_SNAP);
    EXPECT_EQ(answers.seen, (std::vector<std::string>{Box(ERR_TAKE_SNAPSHOT)}));
}

TEST_F(PanelCommandsTest, PlayWithoutANameAsksForAFileAndPlays) {
    auto& panel = Start({{"CCapAttrib", "EnableCap", "0"}});
    ModalAnswers answers;
    answers.Box(QMessageBox::Ok).File(avi_fixtures::Fixture("mjpeg").string());
    Click(IDC_PLAY);
    EXPECT_EQ(answers.seen, (std::vector<std::string>{Box(ERR_EMPTY_FILENAME), "file: open"}));
    EXPECT_EQ(theApp.Histry.FileName, avi_fixtures::Fixture("mjpeg").string());
    EXPECT_TRUE(panel.Monitor().isVisible());
    EXPECT_EQ(theApp.Histry.AviAttrib.Playing, 1);
    EXPECT_FALSE(Item(IDC_STOP)->isHidden());
    // Escape stops playing and does not close the panel.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &escape);
    EXPECT_EQ(theApp.Histry.AviAttrib.Playing, 0);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(PanelCommandsTest, ClosingWhileRecordingAsksAndCancelKeepsThePanel) {
    auto& panel = Start();
    theApp.Histry.CapAttrib.Capturing = 1;
    ModalAnswers answers;
    answers.Box(QMessageBox::Cancel).Box(QMessageBox::Cancel);
    panel.OnMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.OnMessage(WM_QUERYENDSESSION, 0, 0), FALSE);
    EXPECT_EQ(answers.seen,
              (std::vector<std::string>{Box(ERR_NOW_CAPTURING), Box(ERR_NOW_CAPTURING)}));
    // Escape during a recording stops it (nothing to stop here) and keeps the panel.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &escape);
    EXPECT_TRUE(panel.isVisible());
    theApp.Histry.CapAttrib.Capturing = 0;
    EXPECT_EQ(panel.OnMessage(WM_QUERYENDSESSION, 0, 0), TRUE);
}

// The desktop ends the program (SIGTERM) during a recording, or while the message that ends one
// is open: the recording ends with its file whole, the box open goes and no box comes after it,
// and the panel's modal loop ends, so the program exits rather than wait for a user who is gone.
// (The capture callbacks keep the first panel they report to for the whole process: one
// recording per case.)
class TerminationSignalTest : public PanelCommandsTest {
  protected:
    // Runs the panel as the program does, records with the time limit on (`maxRecTime`
    // seconds), raises SIGTERM once the file grows or, with `atEndMessage`, once the end message
    // is open; then checks what the user saw and the file.
    void EndBySignal(const char* maxRecTime, bool atEndMessage) {
        const fs::path clip = dir_ / "clip.avi";
        const std::string ini = (dir_ / "vidorra.INI").string();
        WritePrivateProfileStringA("CHistry", "FileName", clip.c_str(), ini.c_str());
        WritePrivateProfileStringA("CCapAttrib", "FrameRate", "10", ini.c_str());
        WritePrivateProfileStringA("CCapAttrib", "RecLimit", "1", ini.c_str());
        WritePrivateProfileStringA("CCapAttrib", "MaxRecTime", maxRecTime, ini.c_str());
        panel_ = std::make_unique<CVidorraDlg>();

        ModalAnswers answers;
        answers.Box(QMessageBox::Ok);  // the capture window's start question
        if (atEndMessage) {
            answers.Then([](QWidget*) {});  // the end message is left open
        }
        bool signalled = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool due = atEndMessage ? answers.seen.size() == 2
                                          : theApp.Histry.CapAttrib.Capturing != 0 &&
                                                fs::exists(clip) && fs::file_size(clip) > 100000;
            if (due && !signalled) {
                signalled = true;
                std::raise(SIGTERM);
            }
        });
        watch.start(20);
        // A panel that does not end would leave the test hanging: this ends it, and the test fails.
        bool hung = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            hung = true;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w);
                    dialog && dialog != panel_.get() && dialog->isVisible()) {
                    dialog->reject();
                }
            }
            panel_->done(-1);
        });
        guard.start(20000);
        QTimer::singleShot(0, panel_.get(), [this] { Click(IDC_REC); });
        panel_->DoModal();
        watch.stop();
        guard.stop();
        // What the recording still had to say reaches the panel: the end of the recording, and
        // no box after the signal.
        EXPECT_TRUE(captest::SpinUntil([] { return theApp.Histry.CapAttrib.Capturing == 0; }));
        Spin();

        EXPECT_TRUE(signalled);
        EXPECT_FALSE(hung) << "the panel went on after the signal";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        std::vector<std::string> boxes = {"box: Select OK to start capture"};
        if (atEndMessage) {
            boxes.push_back(std::string("box: ") + kCaptureEndedText);
        }
        EXPECT_EQ(answers.seen.size(), boxes.size()) << answers.seen.back();
        for (std::size_t i = 0; i < std::min(boxes.size(), answers.seen.size()); ++i) {
            EXPECT_EQ(answers.seen[i].rfind(boxes[i], 0), 0u) << answers.seen[i];
        }
        // The file is whole: ffmpeg reads every picture through its index.
        const auto probe = testing_support::RunCommand({"ffprobe", "-v", "error", "-select_streams",
                                                        "v:0", "-show_entries", "stream=nb_frames",
                                                        "-of", "csv=p=0", clip.string()});
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_GT(std::atoi(probe.output.c_str()), 0) << probe.output;
    }
};

TEST_F(TerminationSignalTest, DuringARecording) {
    EndBySignal("60", false);
}

TEST_F(TerminationSignalTest, AtTheEndMessageOfARecording) {
    EndBySignal("1", true);
}

TEST_F(PanelCommandsTest, CtrlKeysAreSwallowed) {
    auto& panel = Start();
    QWidget* zoom = Item(IDC_ZOOM);
    zoom->setFocus();
    const QSize before = panel.Monitor().size();
    QKeyEvent ctrlSpace(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier);
    QApplication::sendEvent(zoom, &ctrlSpace);
    QKeyEvent ctrlSpaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::ControlModifier);
    QApplication::sendEvent(zoom, &ctrlSpaceUp);
    Spin();
    EXPECT_EQ(panel.Monitor().size(), before) << "Ctrl+Space did not press Zoom";
}

TEST_F(PanelCommandsTest, AudioTypeIsCorrectedWhereNoSoundCanBeRecorded) {
    // The test signal device offers sound where a sound input exists; without one the setting
    // is corrected to 2.
    Start({{"CAudioAttrib", "AudioType", "0"}});
    int hardware = 0;
    panel_->Monitor().GetCaptureParam(CaptureCode::AudioHardware, &hardware, nullptr);
    EXPECT_EQ(theApp.Histry.AudioAttrib.AudioType, hardware ? 0 : 2);
}

}  // namespace
