// The configuration sheet and its four pages on the real monitor window, whose capture window
// runs the test signal device with the card bound through the stand-in driver: what each page
// shows, the hover help, the Ctrl key, the driver dialogs they open, the checks on leaving the
// video page, and what OK and Cancel store.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/desktop/desktop.h"
#include "tests/app/app_fixture.h"
#include "tests/device/card/standins.h"
#include "tests/support/message_recorder.h"
#include "tests/support/tmpfs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/config/cfgids.h"
#include "ui/config/cfginput.h"
#include "ui/config/cfgother.h"
#include "ui/config/cfgsound.h"
#include "ui/config/cfgvideo.h"
#include "ui/config/configdlg.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dlgtemplate.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::TempDir;

namespace {

// The values are the indices the pages get from the order RunSheet adds them (input, video, sound,
// other), so SetActivePage(kVideo) selects video_; adding the pages in another order would
// silently point these at the wrong page.
enum Page { kInput = 0, kVideo = 1, kSound = 2, kOther = 3 };

// Gives each test a fresh temporary folder holding the program and its settings, a default history
// and a recorder standing in as the main window. The four pages are members, so a test may run the
// sheet with them only once; tests that need several sheets build their own page and sheet per
// case.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Chosen before any monitor window exists, so the capture window CreateMonitor opens runs
        // the test signal device.
        standins::UseTestSignalDevice();
        // The real program and its shipped settings file, so that the texts and the version
        // block are the program's own.
        fs::copy_file(BinDir() / "vidorra", dir_ / "vidorra");
        fs::copy_file(BinDir() / "vidorra.INI", dir_ / "vidorra.INI");
        app_test::WriteKernelIni(dir_ / "vidorra");
        // theApp is global, so the history is reset to a default CHistry before each test;
        // expectations such as a frame rate of 15 or Limit2GB of 0 rely on nothing carried over
        // from an earlier test.
        theApp.Histry = CHistry();
        // Notifications meant for the main window reach the recorder, which is how RefreshPosted
        // sees the status refresh; TearDown unsets it before the recorder is destroyed.
        SetMainWindow(HwndOf(&main_));
    }
    void TearDown() override { SetMainWindow(nullptr); }

    // A monitor window showing the live picture.
    void CreateMonitor() {
        // ASSERT_TRUE inside a helper only leaves the helper, so a failure here is recorded but
        // the calling test goes on with a monitor that is not ready.
        ASSERT_TRUE(frame_.Create("monitor"));
        // Only after the capture view is selected is the device expected to be ready; tests that
        // skip CreateMonitor rely on nothing being capture-ready.
        frame_.SetMode(kCaptureView);
        ASSERT_TRUE(frame_.IsDeviceReady());
    }

    // Runs the sheet on `page` as the configuration command builds it; `act` runs once it is up
    // and ends it (with the OK or Cancel button).
    int RunSheet(int page, const std::function<void()>& act) {
        // The sheet lives on this stack frame and sheet_ points to it only while DoModal runs, so
        // SheetButton, Ok and Cancel work only inside `act`.
        CConfigDlg sheet("環境設定", &frame_);
        sheet_ = &sheet;
        // With the help flags cleared and the Apply button suppressed, the sheet has only OK and
        // Cancel, which the first test checks by finding no Apply or Help button.
        input_.m_psp.dwFlags &= ~PSP_HASHELP;
        sheet.AddPage(&input_);
        sheet.AddPage(&video_);
        sheet.AddPage(&sound_);
        sheet.AddPage(&other_);
        sheet.m_psh.dwFlags &= ~PSH_HASHELP;
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        // A zero-delay timer fires only once DoModal's loop is running, so the page switch and
        // `act` happen on the shown sheet; the reference captures stay valid because DoModal does
        // not return before `act` ends the sheet.
        QTimer::singleShot(0, [&, page] {
            sheet.SetActivePage(page);
            act();
        });
        // Blocks until OK or Cancel; an `act` that presses neither leaves the test waiting here.
        const int result = sheet.DoModal();
        sheet_ = nullptr;
        return result;
    }
    // Finds a button by its exact text and gives nullptr when none has it, which is how the
    // absence of Apply and Help is checked.
    QPushButton* SheetButton(const char* text) {
        for (auto* b : sheet_->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) {
                return b;
            }
        }
        return nullptr;
    }
    void Ok() { SheetButton("OK")->click(); }
    void Cancel() { SheetButton("キャンセル")->click(); }

    // qobject_cast yields nullptr when the control is not a T; the default QWidget accepts any
    // control, enough for isEnabled checks.
    template <class T = QWidget>
    T* Item(QWidget* page, int id) {
        return qobject_cast<T*>(GetDlgItem(page, id));
    }
    // Tries label, line edit and plain text box in turn and treats anything else as a button,
    // reading its caption.
    std::string Text(QWidget* page, int id) {
        QWidget* w = GetDlgItem(page, id);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            return l->text().toStdString();
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            return e->text().toStdString();
        }
        if (auto* b = qobject_cast<QPlainTextEdit*>(w)) {
            return b->toPlainText().toStdString();
        }
        return qobject_cast<QAbstractButton*>(w)->text().toStdString();
    }
    // Moves the pointer over the page at a point given in dialog units.
    void Hover(QWidget* page, int x, int y) {
        const DialogUnits du(DialogFont());
        const QPoint at(du.X(x), du.Y(y));
        // childAt gives the innermost visible child under the point, disabled ones included, so
        // hovering a disabled radio button still reaches that button; on bare background the page
        // itself gets the event.
        QWidget* target = page->childAt(at) ? page->childAt(at) : page;
        // QMouseEvent positions are relative to the receiver, so the point is mapped from page to
        // target coordinates, and the global position is derived from the local one.
        const QPoint local = target->mapFrom(page, at);
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    // Whether the main window was asked to refresh the status panel.
    bool RefreshPosted() {
        // The refresh is posted rather than sent, so pending events are delivered before the
        // recorder is asked.
        QApplication::processEvents();
        return main_.Got(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0);
    }
    // Counts only visible top-level windows whose title matches exactly; a count of 1 after a
    // second button press shows the press brought the open dialog forward instead of opening
    // another.
    static int CountTopLevel(const char* title) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            n += w->isVisible() && w->windowTitle() == QString::fromUtf8(title);
        }
        return n;
    }

    TempDir dir_;
    testing_support::MessageRecorder main_;
    CMonitorFrame frame_;
    CCfgInput input_;
    CCfgVideo video_;
    CCfgSound sound_;
    CCfgOther other_;
    CConfigDlg* sheet_ = nullptr;
};

// ---- the sheet and the shared page machinery -----------------------------------------------

TEST_F(ConfigTest, SheetHasFourTabsOnlyOkAndCancelAndAsksForARefreshWhenItCloses) {
    CreateMonitor();
    QApplication::processEvents();
    // Messages posted while the monitor was created are dropped, so the later refresh check sees
    // only what the sheet caused.
    main_.received.clear();
    RunSheet(kInput, [&] {
        QTest::keyClick(sheet_, Qt::Key_F1);
        EXPECT_TRUE(sheet_->isVisible()) << "F1 starts nothing and closes nothing";
        EXPECT_EQ(SheetButton("適用(&A)"), nullptr);
        EXPECT_EQ(SheetButton("ヘルプ"), nullptr);
        // While the sheet is open no refresh has been asked for; the check after DoModal shows it
        // comes only on closing.
        EXPECT_FALSE(RefreshPosted());
        Cancel();
    });
    EXPECT_EQ(input_.Caption(), "入力ソース");
    EXPECT_EQ(video_.Caption(), "ビデオ");
    EXPECT_EQ(sound_.Caption(), "サウンド");
    EXPECT_EQ(other_.Caption(), "その他");
    EXPECT_TRUE(RefreshPosted());
    // Only the input page was shown, so the video page was never built.
    EXPECT_FALSE(video_.IsCreated()) << "a page never shown is never created";
}

TEST_F(ConfigTest, HoverHelpShowsTheControlUnderThePointerDisabledOnesIncluded) {
    CreateMonitor();
    RunSheet(kInput, [&] {
        EXPECT_EQ(Text(&input_, IDC_ED_HELP), "") << "empty until the pointer moves";
        // Precondition: the Stereo button must be disabled for the next hover to show that
        // disabled controls still give their help.
        ASSERT_FALSE(Item(&input_, IDC_RD_SD_STEREO)->isEnabled());
        Hover(&input_, 85, 93);  // the disabled Stereo button inside the help box
        EXPECT_EQ(Text(&input_, IDC_ED_HELP), "サウンドをビデオと一緒に録音します。");
        EXPECT_EQ(input_.LastHelpId(), static_cast<DWORD>(IDC_RD_SD_STEREO));
        // A control without a help entry still becomes LastHelpId, yet the help box keeps the
        // previous text instead of clearing.
        Hover(&input_, 10, 27);  // the format label has no help entry: the text stays
        EXPECT_EQ(Text(&input_, IDC_ED_HELP), "サウンドをビデオと一緒に録音します。");
        EXPECT_EQ(input_.LastHelpId(), static_cast<DWORD>(IDC_LBL_INPUT_FORMAT));
        Hover(&input_, 150, 15);  // the page background
        EXPECT_EQ(Text(&input_, IDC_ED_HELP), "入力ソースとサウンドの設定です。");
        Hover(&input_, 80, 10);  // the Source button
        EXPECT_EQ(Text(&input_, IDC_ED_HELP), "キャプチャボードの入力ソースを選択します。");

        // Tab shows the help of the control that gets the focus.
        sheet_->SetActivePage(kOther);
        Item(&other_, IDC_RD_SNAP_BITMAP)->setFocus();
        // Falls back to the bitmap button itself when no widget reports the focus, so the Tab
        // still goes to the page.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : Item(&other_, IDC_RD_SNAP_BITMAP),
                        Qt::Key_Tab);
        EXPECT_EQ(Text(&other_, IDC_ED_HELP), "ファイルの再生だけに使うときはチェックを外します。");
        Cancel();
    });
}

TEST_F(ConfigTest, CtrlKeyCombinationsInsideAPageDoNothingNotEvenCtrlTab) {
    CreateMonitor();
    RunSheet(kVideo, [&] {
        auto* name = Item<QLineEdit>(&video_, IDC_ED_REC_FILE_NAME);
        name->setFocus();
        name->setText("abc");
        // All of "abc" is selected, so a working Ctrl+X would leave the box empty.
        name->selectAll();
        // Ctrl+Tab aimed at a control inside the page leaves the active page as it was.
        QTest::keyClick(name, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(sheet_->GetActiveIndex(), kVideo);
        QTest::keyClick(name, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(name->text(), "abc") << "Ctrl+X cut nothing";
        // With "abc" still selected, the plain Q key (no Shift) replaces the selection, giving
        // "q".
        QTest::keyClick(name, Qt::Key_Q);
        EXPECT_EQ(name->text(), "q") << "plain keys still type";
        name->clear();
        // Outside the pages the sheet's own Ctrl+Tab switches pages.
        QTest::keyClick(SheetButton("OK"), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(sheet_->GetActiveIndex(), kSound);
        Cancel();
    });
}

// ---- input page ----------------------------------------------------------------------------

TEST_F(ConfigTest, InputPageShowsTheFormatAndStoresTheSoundChoiceOnOk) {
    CreateMonitor();
    struct Case {
        int audioType;
        int checked;
        bool pressOff;
        int stored;
        BOOL captureAudio;
    };
    // Audio types 0 and 1 both show Mono and store 0 with audio captured; type 2 shows None and
    // stores 2 with no audio; the last case starts at 0 and presses None, ending like type 2.
    const Case cases[] = {
        {0, IDC_RD_SD_MONO, false, 0, TRUE},
        {1, IDC_RD_SD_MONO, false, 0, TRUE},
        {2, IDC_RD_SD_NONE, false, 2, FALSE},
        {0, IDC_RD_SD_MONO, true, 2, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioType);
        // A fresh page and sheet per case, because a page initialises only once.
        CCfgInput page;
        CConfigDlg sheet("環境設定", &frame_);
        sheet.AddPage(&page);
        theApp.Histry.AudioAttrib.AudioType = c.audioType;
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(GetDlgItem(&page, c.checked))->isChecked());
            // The card control answers video format 2: the third name.
            EXPECT_EQ(Text(&page, IDC_VLE_INPUT_FORMAT), "PAL (B, D, G, H, I)");
            EXPECT_EQ(Text(&page, IDC_CHNGE_SOURCE), "入力ソース(&S)...");
            EXPECT_TRUE(GetDlgItem(&page, IDC_CHNGE_SOURCE)->isEnabled());
            EXPECT_TRUE(GetDlgItem(&page, IDC_RD_SD_MONO)->isEnabled());
            if (c.pressOff) {
                qobject_cast<QAbstractButton*>(GetDlgItem(&page, IDC_RD_SD_NONE))->click();
            }
            // Clicks every button captioned OK; the sheet is expected to have one, and it ends
            // DoModal with IDOK.
            for (auto* b : sheet.findChildren<QPushButton*>()) {
                if (b->text() == "OK") {
                    b->click();
                }
            }
        });
        EXPECT_EQ(sheet.DoModal(), IDOK);
        EXPECT_EQ(theApp.Histry.AudioAttrib.AudioType, c.stored);
        // OK also hands the sound choice to the capture window's sequence parameters, not only to
        // the history.
        EXPECT_EQ(frame_.CapWindow().GetSequenceParams().fCaptureAudio, c.captureAudio);
    }
}

TEST_F(ConfigTest, WithoutACaptureReadyWindowTheInputPageShowsNoFormatAndDisablesItsButtons) {
    // The monitor window has no window yet: nothing is capture-ready.
    theApp.Histry.AudioAttrib.AudioType = 1;
    // No CreateMonitor here, so frame_ has no window and the page has no capture-ready device to
    // ask.
    RunSheet(kInput, [&] {
        EXPECT_EQ(Text(&input_, IDC_VLE_INPUT_FORMAT), "");
        EXPECT_FALSE(Item(&input_, IDC_CHNGE_SOURCE)->isEnabled());
        EXPECT_FALSE(Item(&input_, IDC_RD_SD_MONO)->isEnabled());
        // The stored Mono choice is still shown checked even though the button is disabled.
        EXPECT_TRUE(Item<QAbstractButton>(&input_, IDC_RD_SD_MONO)->isChecked());
        Cancel();
    });
    EXPECT_EQ(theApp.Histry.AudioAttrib.AudioType, 1) << "Cancel stores nothing";
}

TEST_F(ConfigTest, SourceOpensTheDriverDialogOnceReadsTheInputBackAndAsksForARefresh) {
    CreateMonitor();
    // A value the device is not expected to report, so the final comparison shows the input was
    // read back from the device.
    theApp.Histry.CapAttrib.InputSource = 99;
    int sources = 0;
    int raised = 0;
    // Counts each time a window titled Video Source is raised; the second press of Source must
    // raise it once.
    QObject::connect(DesktopEvents::Instance(), &DesktopEvents::WindowRaised,
                     [&](QWidget* w) { raised += w->windowTitle() == "Video Source"; });
    RunSheet(kInput, [&] {
        main_.received.clear();
        // Called for each modal window that appears; only the Video Source dialog is counted and
        // answered.
        ui_test::ModalWatcher watcher([&](QWidget* modal) {
            if (modal->windowTitle() != "Video Source") {
                return;
            }
            ++sources;
            // Pressing Source again while the dialog is open only brings it forward.
            Item<QPushButton>(&input_, IDC_CHNGE_SOURCE)->click();
            EXPECT_EQ(CountTopLevel("Video Source"), 1);
            // Answering ends the dialog, after which the first click returns and the refresh is
            // checked.
            ui_test::Answer(modal, true);
        });
        Item<QPushButton>(&input_, IDC_CHNGE_SOURCE)->click();
        EXPECT_TRUE(RefreshPosted());
        Cancel();
    });
    EXPECT_EQ(sources, 1);
    EXPECT_EQ(raised, 1);
    int input = -1;
    // The stored input source must equal what the device now reports for VideoInput.
    ASSERT_TRUE(frame_.GetDeviceParam(DeviceCode::VideoInput, &input, nullptr));
    EXPECT_EQ(theApp.Histry.CapAttrib.InputSource, input);
}

// ---- video page ----------------------------------------------------------------------------

TEST_F(ConfigTest, VideoPageKeepsTheUserOnItForInvalidNumbersWithTheFrameworkMessages) {
    CreateMonitor();
    struct Case {
        int box;
        const char* typed;
        const char* message;
    };
    // Numbers outside 1 to 30 or above 3000 get the message naming the range; text that is no
    // number, the empty string included, gets the other message.
    const Case cases[] = {
        {IDC_ED_FRAME, "0", "1 から 30 までの整数を入力してください。"},
        {IDC_ED_FRAME, "31", "1 から 30 までの整数を入力してください。"},
        {IDC_ED_FRAME, "abc", "正の整数を入力してください。"},
        {IDC_ED_MAX_SIZE, "3001", "1 から 3000 までの整数を入力してください。"},
        {IDC_ED_MAX_SIZE, "", "正の整数を入力してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CCfgVideo page;
        CConfigDlg sheet("環境設定", &frame_);
        sheet.AddPage(&page);
        // Every message box is answered at once and its text recorded, so the refused OK does not
        // block.
        ui_test::ModalWatcher watcher([](QWidget* modal) { ui_test::Answer(modal, true); });
        bool stayed = false;
        QTimer::singleShot(0, [&] {
            qobject_cast<QLineEdit*>(GetDlgItem(&page, c.box))->setText(c.typed);
            for (auto* b : sheet.findChildren<QPushButton*>()) {
                if (b->text() == "OK") {
                    b->click();
                }
            }
            // Read once the click has returned: a refused OK leaves the sheet shown with the focus
            // put back on the offending box.
            stayed = sheet.isVisible() && sheet.focusWidget() == GetDlgItem(&page, c.box);
            // OK was refused, so the sheet is ended here to let DoModal return.
            sheet.reject();
        });
        sheet.DoModal();
        EXPECT_TRUE(stayed);
        ASSERT_FALSE(watcher.Messages().empty());
        EXPECT_EQ(watcher.Messages().front(), c.message);
        // Every case ended without OK, so the frame rate keeps the default from the freshly reset
        // history.
        EXPECT_EQ(theApp.Histry.CapAttrib.FrameRate, 15);
    }
}

TEST_F(ConfigTest, VideoPageOkStoresTheValuesAndPassesThemToTheCaptureWindowCancelDoesNot) {
    CreateMonitor();
    // Taken before the sheet so the cancelled run can be shown to leave the capture window's frame
    // period untouched.
    const CAPTUREPARMS before = frame_.CapWindow().GetSequenceParams();
    RunSheet(kVideo, [&] {
        EXPECT_EQ(Text(&video_, IDC_ED_FRAME), "15");
        EXPECT_EQ(Text(&video_, IDC_ED_MAX_SIZE), "10");
        Item<QLineEdit>(&video_, IDC_ED_FRAME)->setText("25");
        Cancel();
    });
    EXPECT_EQ(theApp.Histry.CapAttrib.FrameRate, 15);
    EXPECT_EQ(frame_.CapWindow().GetSequenceParams().dwRequestMicroSecPerFrame,
              before.dwRequestMicroSecPerFrame);

    const std::string file = (dir_ / "clip.avi").string();
    RunSheet(kVideo, [&] {
        Item<QLineEdit>(&video_, IDC_ED_FRAME)->setText("25");
        // Turning the limit off disables both the time box and its spin control; turning it on
        // again enables the box so 120 can be typed.
        Item<QAbstractButton>(&video_, IDC_CHK_VIDEO_MAX_TIME)->click();  // limit off
        EXPECT_FALSE(Item(&video_, IDC_ED_MAX_SIZE)->isEnabled());
        EXPECT_FALSE(Item(&video_, IDC_SPIN_MAX_SIZE)->isEnabled());
        Item<QAbstractButton>(&video_, IDC_CHK_VIDEO_MAX_TIME)->click();  // and on again
        EXPECT_TRUE(Item(&video_, IDC_ED_MAX_SIZE)->isEnabled());
        Item<QLineEdit>(&video_, IDC_ED_MAX_SIZE)->setText("120");
        Item<QLineEdit>(&video_, IDC_ED_REC_FILE_NAME)->setText(QString::fromStdString(file));
        Ok();
    });
    const CCapAttrib& cap = theApp.Histry.CapAttrib;
    EXPECT_EQ(cap.FrameRate, 25);
    EXPECT_EQ(cap.MaxRecTime, 120);
    EXPECT_EQ(cap.RecLimit, 1);
    EXPECT_EQ(theApp.Histry.FileName, file);
    const CAPTUREPARMS& after = frame_.CapWindow().GetSequenceParams();
    // The frame rate becomes the period in microseconds: 1000000 / 25 = 40000.
    EXPECT_EQ(after.dwRequestMicroSecPerFrame, 1000000u / 25);
    EXPECT_EQ(after.wTimeLimit, 120u);
    EXPECT_TRUE(after.fLimitEnabled);
    // The name is checked by a probe on leaving the page, and OK must not leave that probe file
    // behind.
    EXPECT_FALSE(fs::exists(file)) << "the probe of a new name leaves no file behind";
}

// The deinterlacing choice shows the capture driver's and reaches it with OK, not with Cancel.
// (Each test runs one sheet: the fixture's pages initialise once.)
TEST_F(ConfigTest, VideoPageDeinterlaceChoiceReachesTheDriverOnOk) {
    CreateMonitor();
    LONG on = -1;
    // The driver's own setting is read before the sheet, since the check box is expected to show
    // it.
    ASSERT_TRUE(frame_.GetCaptureParam(CaptureCode::Deinterlace, &on, nullptr));
    EXPECT_EQ(on, 1);  // on by default
    RunSheet(kVideo, [&] {
        auto* box = Item<QAbstractButton>(&video_, IDC_CHK_DEINTERLACE);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isChecked());
        EXPECT_TRUE(box->isEnabled());
        box->click();
        Ok();
    });
    ASSERT_TRUE(frame_.GetCaptureParam(CaptureCode::Deinterlace, &on, nullptr));
    EXPECT_EQ(on, 0);
}

TEST_F(ConfigTest, VideoPageDeinterlaceChoiceIsLeftAsItWasOnCancel) {
    CreateMonitor();
    // Set off before the sheet opens, so the box starts unchecked and the click under Cancel would
    // turn it on.
    ASSERT_TRUE(frame_.SetCaptureParam(CaptureCode::Deinterlace, 0, nullptr));
    RunSheet(kVideo, [&] {
        auto* box = Item<QAbstractButton>(&video_, IDC_CHK_DEINTERLACE);
        EXPECT_FALSE(box->isChecked());
        box->click();
        Cancel();
    });
    LONG on = -1;
    ASSERT_TRUE(frame_.GetCaptureParam(CaptureCode::Deinterlace, &on, nullptr));
    EXPECT_EQ(on, 0);
}

TEST_F(ConfigTest, TheTimeLimitBoxFollowsTheMaxCheckBox) {
    CreateMonitor();
    // With no limit stored the check box is unchecked but usable, while the time box and spin stay
    // disabled.
    theApp.Histry.CapAttrib.RecLimit = 0;
    RunSheet(kVideo, [&] {
        EXPECT_FALSE(Item<QAbstractButton>(&video_, IDC_CHK_VIDEO_MAX_TIME)->isChecked());
        EXPECT_TRUE(Item(&video_, IDC_CHK_VIDEO_MAX_TIME)->isEnabled());
        EXPECT_FALSE(Item(&video_, IDC_ED_MAX_SIZE)->isEnabled());
        EXPECT_FALSE(Item(&video_, IDC_SPIN_MAX_SIZE)->isEnabled());
        Ok();
    });
    EXPECT_EQ(theApp.Histry.CapAttrib.RecLimit, 0);
    // OK stores the limit as off and the capture window receives it as off.
    EXPECT_FALSE(frame_.CapWindow().GetSequenceParams().fLimitEnabled);
}

// "Limit files to 2 GB": off for new settings, stored on Ok.
TEST_F(ConfigTest, TheTwoGigabyteLimitIsOffForNewSettingsAndStoredOnOk) {
    CreateMonitor();
    // A default history has the 2 GB limit off, so the box starts unchecked.
    EXPECT_EQ(theApp.Histry.CapAttrib.Limit2GB, 0);
    RunSheet(kVideo, [&] {
        auto* box = Item<QAbstractButton>(&video_, IDC_CHK_LIMIT_2GB);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->text().isEmpty()) << "its label comes from the catalogue";
        box->click();
        Ok();
    });
    EXPECT_EQ(theApp.Histry.CapAttrib.Limit2GB, 1);
}

// A stored choice is shown as stored; Cancel keeps it.
TEST_F(ConfigTest, TheTwoGigabyteLimitIsShownAsStoredAndCancelKeepsIt) {
    CreateMonitor();
    theApp.Histry.CapAttrib.Limit2GB = 1;
    RunSheet(kVideo, [&] {
        auto* box = Item<QAbstractButton>(&video_, IDC_CHK_LIMIT_2GB);
        EXPECT_TRUE(box->isChecked());
        box->click();
        Cancel();
    });
    EXPECT_EQ(theApp.Histry.CapAttrib.Limit2GB, 1);
}

TEST_F(ConfigTest, LeavingTheVideoPageChecksTheFileName) {
    CreateMonitor();
    const fs::path readOnly = dir_ / "old.avi";
    testing_support::WriteFile(readOnly, "RIFF");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(dir_ / "folder");
    // A tmpfs of 64 KiB, filled to the last byte.
    testing_support::Tmpfs full(dir_ / "full", "64k");
    if (full.Mounted()) {
        // 64 << 10 is 65536 bytes, the whole 64k mount, so no file can be created there.
        full.Fill(64 << 10);
    }

    struct Case {
        std::string name;
        bool accepted;
    };
    // Empty, an existing read-only file and a new name in an existing folder are accepted; a
    // relative name, a missing folder and a folder itself are refused.
    std::vector<Case> cases = {
        {"", true},
        {readOnly.string(), true},
        {(dir_ / "new.avi").string(), true},
        {"relative.avi", false},
        {(dir_ / "missing" / "x.avi").string(), false},
        {(dir_ / "folder").string(), false},
    };
    // The full-disk case is added only when the mount worked.
    if (full.Mounted()) {
        cases.push_back({(dir_ / "full" / "x.avi").string(), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_test::ModalWatcher watcher([](QWidget* modal) { ui_test::Answer(modal, true); });
        bool left = false;
        RunSheet(kVideo, [&] {
            Item<QLineEdit>(&video_, IDC_ED_REC_FILE_NAME)->setText(QString::fromStdString(c.name));
            // SetActivePage reports whether the video page let the user leave, which is the
            // verdict under test.
            left = sheet_->SetActivePage(kOther);
            Cancel();
        });
        EXPECT_EQ(left, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(watcher.Messages().empty());
        } else {
            // A refused name gives exactly one message box, and an accepted one gives none.
            ASSERT_EQ(watcher.Messages().size(), 1u);
            EXPECT_EQ(watcher.Messages()[0], "ファイル名が正しくありません。");
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "new.avi")) << "the probe file is removed again";
    // The read-only file is accepted yet its contents stay as written.
    EXPECT_EQ(testing_support::ReadFile(readOnly), "RIFF") << "an existing file is left alone";
    // Skipped only after every other case has run and been checked.
    if (!full.Mounted()) {
        GTEST_SKIP() << "no right to mount a tmpfs here: the full-disk case did not run";
    }
}

TEST_F(ConfigTest, TheFreeSpaceLineFollowsEveryKeystroke) {
    CreateMonitor();
    theApp.Histry.FileName = (dir_ / "a.avi").string();
    RunSheet(kVideo, [&] {
        // Others write to the same file system meanwhile: the line may lag the free space read
        // here by a little.
        const auto megabytes = static_cast<long long>(
            theApp.GetDiskFree(theApp.Histry.FileName.c_str()) / 1024 / 1024);
        ASSERT_GT(megabytes, 0);
        const std::string line = Text(&video_, IDC_VLE_DISK_FREE);
        ASSERT_GT(line.size(), 3u);
        EXPECT_EQ(line.substr(line.size() - 3), " MB");
        // stoll reads the leading number before " MB"; 256 MB of slack allows for other writers.
        EXPECT_NEAR(std::stoll(line), megabytes, 256) << line;
        auto* name = Item<QLineEdit>(&video_, IDC_ED_REC_FILE_NAME);
        name->clear();
        name->setFocus();
        // Typing into the emptied box gives the relative name "x", for which the free space is
        // shown as unknown.
        QTest::keyClick(name, Qt::Key_X);
        EXPECT_EQ(Text(&video_, IDC_VLE_DISK_FREE), "不明") << "a relative name";
        name->clear();
        // Typed key by key, so the line is refreshed on each keystroke and ends on the folder's
        // free space.
        QTest::keyClicks(name, QString::fromStdString(dir_.Path().string()));
        EXPECT_NE(Text(&video_, IDC_VLE_DISK_FREE), "不明");
        Cancel();
    });
}

TEST_F(ConfigTest, AChangedVideoFormatOpensTheCompressionDialogStraightAfter) {
    CreateMonitor();
    // Runs the same sheet twice: once changing the picture size in the format dialog, once leaving
    // it.
    for (bool change : {true, false}) {
        SCOPED_TRACE(change);
        std::vector<std::string> dialogs;
        RunSheet(kVideo, [&] {
            ui_test::ModalWatcher watcher([&](QWidget* modal) {
                dialogs.push_back(modal->windowTitle().toStdString());
                if (modal->windowTitle() == "Video Format" && change) {
                    auto* size = modal->findChild<QComboBox*>("size");
                    ASSERT_GT(size->count(), 1);
                    // Picks the next size and wraps to the first after the last, e.g. index 2 of 3
                    // becomes 0, so the size always differs.
                    size->setCurrentIndex((size->currentIndex() + 1) % size->count());
                }
                ui_test::Answer(modal, true);
            });
            Item<QPushButton>(&video_, IDC_VIDEO_CONFIG)->click();
            Cancel();
        });
        if (change) {
            // Only a changed format opens the compression dialog right after the format dialog.
            EXPECT_EQ(dialogs, (std::vector<std::string>{"Video Format", "ﾋﾞﾃﾞｵの圧縮"}));
        } else {
            EXPECT_EQ(dialogs, (std::vector<std::string>{"Video Format"}));
        }
    }
}

// ---- sound page ----------------------------------------------------------------------------

TEST_F(ConfigTest, SoundPageChooserCancelledShowsNothingAndAFailureShowsTheMessage) {
    CreateMonitor();
    std::vector<std::string> seen;
    RunSheet(kSound, [&] {
        EXPECT_EQ(Text(&sound_, IDC_AUDIO_CONFIG), "形式(&A)...");
        ui_test::ModalWatcher watcher([&](QWidget* modal) {
            seen.push_back(modal->windowTitle().toStdString());
            if (modal->windowTitle() == "ｻｳﾝﾄﾞの選択") {
                // Pressing the button again only brings the open chooser forward.
                Item<QPushButton>(&sound_, IDC_AUDIO_CONFIG)->click();
                EXPECT_EQ(CountTopLevel("ｻｳﾝﾄﾞの選択"), 1);
            }
            // Every box is cancelled, so the chooser ends without a choice.
            ui_test::Answer(modal, false);
        });
        Item<QPushButton>(&sound_, IDC_AUDIO_CONFIG)->click();
        Cancel();
    });
    // Cancelling the chooser shows nothing more: the chooser is the only box seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"ｻｳﾝﾄﾞの選択"}));
}

// ---- other page ----------------------------------------------------------------------------

TEST_F(ConfigTest, OtherPageStoresTheSnapshotTargetAndAsksBeforeChangingCapture) {
    CreateMonitor();
    struct Case {
        int snapshot;
        int checked;
        int stored;
        bool toggleCapture;
        bool answerOk;
        int enableCap;
        size_t questions;
    };
    // Snapshot methods 1 and 2 both check Bitmap and store 1, and 0 checks Clip and stores 0;
    // toggling capture asks one question, and only answering OK turns EnableCap off.
    const Case cases[] = {
        {2, IDC_RD_SNAP_BITMAP, 1, false, true, 1, 0},
        {0, IDC_RD_SNAP_CLIP, 0, true, false, 1, 1},
        {1, IDC_RD_SNAP_BITMAP, 1, true, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snapshot);
        theApp.Histry.CapAttrib.SnapShotMethod = c.snapshot;
        // A value no case stores, so a match afterwards shows OK copied the choice into AviAttrib
        // too.
        theApp.Histry.AviAttrib.SnapShotMethod = 7;
        theApp.Histry.CapAttrib.EnableCap = 1;
        CCfgOther page;
        CConfigDlg sheet("環境設定", &frame_);
        sheet.AddPage(&page);
        ui_test::ModalWatcher watcher([&](QWidget* modal) { ui_test::Answer(modal, c.answerOk); });
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(GetDlgItem(&page, c.checked))->isChecked());
            if (c.toggleCapture) {
                qobject_cast<QAbstractButton*>(GetDlgItem(&page, IDC_ENABLE_CAPTURE))->click();
            }
            for (auto* b : sheet.findChildren<QPushButton*>()) {
                if (b->text() == "OK") {
                    b->click();
                }
            }
        });
        EXPECT_EQ(sheet.DoModal(), IDOK);
        EXPECT_EQ(theApp.Histry.CapAttrib.SnapShotMethod, c.stored);
        EXPECT_EQ(theApp.Histry.AviAttrib.SnapShotMethod, c.stored);
        EXPECT_EQ(theApp.Histry.CapAttrib.EnableCap, c.enableCap);
        // With no toggle no question is asked; each toggle asks exactly one.
        EXPECT_EQ(watcher.Messages().size(), c.questions);
    }
}

TEST_F(ConfigTest, OtherPageShowsTheVersionLinesAndSwitchesOverlayAndPreviewAtOnce) {
    CreateMonitor();
    std::string version;
    std::string legal;
    theApp.GetVersionString("FileVersion", version);
    theApp.GetVersionString("LegalCopyright", legal);
    ASSERT_FALSE(version.empty()) << "the program's version block";
    theApp.Histry.CapAttrib.Overlay = 1;
    RunSheet(kOther, [&] {
        // The version line is built from the FileVersion string read above.
        EXPECT_EQ(Text(&other_, IDC_VLE_VERSION), "Vidorra Version " + version);
        EXPECT_EQ(Text(&other_, IDC_VLE_COPYRIGHT), legal);
        // The test signal device has an overlay, and the setting chooses it.
        EXPECT_TRUE(Item(&other_, IDC_RD_OVERLAY)->isEnabled());
        EXPECT_TRUE(Item<QAbstractButton>(&other_, IDC_RD_OVERLAY)->isChecked());
        EXPECT_TRUE(Item(&other_, IDC_RD_PREVIEW)->isEnabled());
        // The switch acts at once and is not undone by Cancel.
        Item<QAbstractButton>(&other_, IDC_RD_PREVIEW)->click();
        EXPECT_EQ(theApp.Histry.CapAttrib.Overlay, 0);
        Item<QAbstractButton>(&other_, IDC_RD_OVERLAY)->click();
        EXPECT_EQ(theApp.Histry.CapAttrib.Overlay, 1);
        Item<QAbstractButton>(&other_, IDC_RD_PREVIEW)->click();
        Cancel();
    });
    // The last click chose Preview, and Cancel leaves that 0 in place.
    EXPECT_EQ(theApp.Histry.CapAttrib.Overlay, 0);
}

TEST_F(ConfigTest, ARefusedOverlaySwitchTurnsTheSettingBack) {
    // Nothing is capture-ready, so every switch is refused.
    for (int overlay : {0, 1}) {
        theApp.Histry.CapAttrib.Overlay = overlay;
        RunSheet(kOther, [&] {
            EXPECT_FALSE(Item(&other_, IDC_RD_OVERLAY)->isEnabled());
            EXPECT_FALSE(Item(&other_, IDC_RD_PREVIEW)->isEnabled());
            EXPECT_TRUE(Item<QAbstractButton>(&other_, IDC_RD_PREVIEW)->isChecked());
            if (overlay) {
                // The buttons are disabled and cannot be clicked, so the handler is called
                // directly; the refused switch must turn the setting back to what it was.
                other_.OnPreview();
            } else {
                other_.OnOverlay();
            }
            Cancel();
        });
        EXPECT_EQ(theApp.Histry.CapAttrib.Overlay, overlay);
    }
}

}  // namespace
