// The panel's configuration command on the real panel and monitor window: the sheet it opens, the
// close command ignored while the sheet runs, and a recording file name changed on the video page
// opened in the viewer afterwards.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "app/vidorraapp.h"
#include "tests/app/app_fixture.h"
#include "tests/device/card/standins.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dialogunits.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::TempDir;

namespace {

// Each test works in a private directory with copies of the program and its settings, a
// test-signal capture device, and two copies of one AVI fixture, so the viewer can switch between
// two files that both open.
class PanelConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        fs::copy_file(BinDir() / "vidorra", dir_ / "vidorra");
        fs::copy_file(BinDir() / "vidorra.INI", dir_ / "vidorra.INI");
        app_test::WriteKernelIni(dir_ / "vidorra");
        fs::copy_file(avi_fixtures::Fixture("bgr24"), first_);
        fs::copy_file(avi_fixtures::Fixture("bgr24"), second_);
    }

    // Presses CONFIG; `act` runs on the open sheet and ends it.
    void Configure(const std::function<void(CConfigDlg&)>& act) {
        // click() below does not return until the sheet closes, so the zero-delay timer fires
        // inside the sheet's own loop; act must end the sheet or the test hangs, and capturing act
        // by reference stays valid for that reason.
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr) << "the configuration sheet is up";
            act(*sheet);
        });
        qobject_cast<QAbstractButton*>(GetDlgItem(panel_, IDC_CONFIG))->click();
    }
    static void SetFileName(CConfigDlg& sheet, const std::string& name) {
        // Page 1 is the video page, whose edit field holds the recording file name.
        ASSERT_TRUE(sheet.SetActivePage(1));
        qobject_cast<QLineEdit*>(GetDlgItem(sheet.GetPage(1), IDC_ED_REC_FILE_NAME))
            ->setText(QString::fromStdString(name));
    }
    // Buttons are found by their shown text; if none matches, a failure is recorded instead of
    // aborting.
    static void Press(CConfigDlg& sheet, const char* text) {
        for (auto* b : sheet.findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text;
    }

    TempDir dir_;
    // first_ and second_ are declared after dir_, so they are built from this test's directory.
    const std::string first_ = (dir_ / "first.avi").string();
    const std::string second_ = (dir_ / "second.avi").string();
    // panel_ must be set before Configure, which finds the CONFIG button through it.
    CVidorraDlg* panel_ = nullptr;
};

TEST_F(PanelConfigTest, TheSheetHasTheCatalogueCaptionFourPagesAndOnlyOkAndCancel) {
    CVidorraDlg panel;
    panel_ = &panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    Configure([&](CConfigDlg& sheet) {
        EXPECT_EQ(sheet.windowTitle(), "環境設定");
        // The sheet works on the panel's own monitor window.
        EXPECT_EQ(sheet.GetMonitor(), &panel.Monitor());
        ASSERT_EQ(sheet.GetPageCount(), 4);
        std::vector<std::string> tabs;
        for (int i = 0; i < 4; ++i) {
            tabs.push_back(sheet.GetPage(i)->Caption().toStdString());
            EXPECT_FALSE(sheet.GetPage(i)->m_psp.dwFlags & PSP_HASHELP);
        }
        EXPECT_EQ(tabs, (std::vector<std::string>{"入力ソース", "ビデオ", "サウンド", "その他"}));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        std::vector<std::string> buttons;
        for (auto* b : sheet.findChildren<QPushButton*>()) {
            // Only buttons parented directly to the sheet count, so the buttons inside pages are
            // left out.
            if (b->parentWidget() == &sheet) {
                buttons.push_back(b->text().toStdString());
            }
        }
        EXPECT_EQ(buttons, (std::vector<std::string>{"OK", "キャンセル"}));
        // IsConfigOpen is 1 while the sheet runs and 0 once it has ended.
        EXPECT_EQ(panel.IsConfigOpen(), 1);
        // The panel's close command is ignored while the sheet runs.
        panel.close();
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(sheet.isVisible());
        Press(sheet, "キャンセル");
    });
    EXPECT_EQ(panel.IsConfigOpen(), 0);
    panel.close();
    EXPECT_FALSE(panel.isVisible()) << "after the sheet the close command works again";
}

TEST_F(PanelConfigTest, InTheViewerAFileNameChangedOnOkIsOpenedCancelChangesNothing) {
    CVidorraDlg panel;
    panel_ = &panel;
    ASSERT_TRUE(panel.OnInitDialog());
    // Opening a movie switches the monitor to viewer mode, the only mode in which a changed file
    // name is opened after OK.
    ASSERT_TRUE(panel.OpenMovie(first_));
    ASSERT_EQ(theApp.Histry.MonitorMode, kViewerMode);

    Configure([&](CConfigDlg& sheet) {
        SetFileName(sheet, second_);
        Press(sheet, "キャンセル");
    });
    // Cancel leaves the stored name at first_ even though the field was edited.
    EXPECT_EQ(theApp.Histry.FileName, first_);

    Configure([&](CConfigDlg& sheet) {
        SetFileName(sheet, second_);
        Press(sheet, "OK");
    });
    EXPECT_EQ(theApp.Histry.FileName, second_);
    EXPECT_EQ(theApp.Histry.MonitorMode, kViewerMode);
    EXPECT_TRUE(panel.Monitor().HasVideo());

    // A name the viewer cannot open: OpenMovie reports it, and the command still ends.
    ui_test::ModalWatcher watcher([](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal)) {
            ui_test::Answer(modal, true);
        }
    });
    const std::string missing = (dir_ / "missing.avi").string();
    Configure([&](CConfigDlg& sheet) {
        SetFileName(sheet, missing);
        Press(sheet, "OK");
    });
    ASSERT_EQ(watcher.Messages().size(), 1u);
    EXPECT_EQ(watcher.Messages()[0], "指定されたファイルが見つかりません。");
    EXPECT_EQ(panel.IsConfigOpen(), 0);
}

// The panel starts in capture view; there OK stores the new name but opens no video.
TEST_F(PanelConfigTest, InTheCaptureViewAChangedFileNameOpensNothing) {
    CVidorraDlg panel;
    panel_ = &panel;
    ASSERT_TRUE(panel.OnInitDialog());
    ASSERT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    Configure([&](CConfigDlg& sheet) {
        SetFileName(sheet, second_);
        Press(sheet, "OK");
    });
    EXPECT_EQ(theApp.Histry.FileName, second_);
    EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    EXPECT_FALSE(panel.Monitor().HasVideo());
}

TEST_F(PanelConfigTest, ATerminationSignalEndsTheSheetAndThePanel) {
    CVidorraDlg panel;
    panel_ = &panel;
    bool sheetUp = false;
    // Configure runs from inside the panel's modal loop, so both the panel's and the sheet's loops
    // are running when SIGTERM is raised from the sheet.
    QTimer::singleShot(0, [&] {
        Configure([&](CConfigDlg& sheet) {
            sheetUp = sheet.isVisible();
            std::raise(SIGTERM);
        });
    });
    panel.DoModal();
    // sheetUp shows the signal came while the sheet was visible; afterwards both loops have ended
    // and the panel is hidden.
    EXPECT_TRUE(sheetUp);
    EXPECT_EQ(panel.IsConfigOpen(), 0);
    EXPECT_FALSE(panel.isVisible());
}

}  // namespace
