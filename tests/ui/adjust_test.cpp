// The adjust dialog's own behaviour: template 130's controls, slider ranges and positions,
// catalogue texts, tooltips, the picture controls in the viewer, the keyboard rules and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include <string>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/window/window.h"
#include "tests/app/app_fixture.h"
#include "ui/adjust/capadjust.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dialogunits.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each test writes its own settings files into a temporary folder and presets distinct levels
// (volume 200, then 10, 20, 30 and 40). That way each slider's position shows which setting it was
// read from.
class AdjustTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_test::WriteKernelIni(dir_ / "vidorra");
        WriteFile(dir_ / "vidorra.INI",
                  "[CStrMsg]\nBUFFER=2000\nIDC_BRIGHTNESS=明るさ\nIDC_SATURATION=色の濃さ\n"
                  "IDC_CONTRAST=コントラスト\nIDC_HUE=色合い\nIDC_VOLUME=音量\n"
                  "IDC_BTN_MUTE=消音(&M)\nIDC_DEFAULT=標準に戻す\n"
                  "[CCapAdjust]\nBUFFER=2000\nIDC_SLD_BRIGHTNESS=明るさの調整\n"
                  "IDC_SLD_CONTRAST=コントラストの調整\nIDC_SLD_SATURATION=色の濃さの調整\n"
                  "IDC_SLD_HUE=色合いの調整\nIDC_SLD_VOLUME=音量の調整\n"
                  "IDC_BTN_MUTE=消音の切り替え\nIDC_DEFAULT=すべて標準の値に戻します\n");
        CHistry& h = theApp.Histry;
        // Mode 0 leaves the picture controls enabled; the viewer test sets 1.
        h.MonitorMode = 0;
        h.AudioAttrib.Volume = 200;
        h.CapAttrib.Brightness = 10;
        h.CapAttrib.Contrast = 20;
        h.CapAttrib.Saturation = 30;
        h.CapAttrib.Hue = 40;
    }

    QSlider* Slider(QWidget* dialog, int id) {
        return qobject_cast<QSlider*>(GetDlgItem(dialog, id));
    }

    TempDir dir_;
};

struct ControlRow {
    int id;
    int x, y, w, h;
    const char* text;  // after OnInitDialog; null for sliders
};

// Positions and sizes are in dialog units and are converted to pixels with DialogUnits when
// compared. The texts are the catalogue values written in SetUp.
const std::vector<ControlRow> kTemplate = {
    {IDC_SLD_BRIGHTNESS, 30, 1, 80, 15, nullptr},
    {IDC_SLD_SATURATION, 160, 1, 80, 15, nullptr},
    {IDC_SLD_CONTRAST, 30, 18, 80, 15, nullptr},
    {IDC_SLD_HUE, 160, 18, 80, 15, nullptr},
    {IDC_SLD_VOLUME, 30, 36, 80, 15, nullptr},
    {static_cast<int>(IDC_BTN_MUTE), 130, 41, 35, 14, "消音(&M)"},
    {static_cast<int>(IDC_DEFAULT), 180, 41, 35, 14, "標準に戻す"},
    {static_cast<int>(IDC_BRIGHTNESS), 5, 6, 25, 8, "明るさ"},
    {static_cast<int>(IDC_CONTRAST), 5, 26, 25, 8, "コントラスト"},
    {static_cast<int>(IDC_VOLUME), 5, 46, 25, 8, "音量"},
    {static_cast<int>(IDC_SATURATION), 130, 6, 30, 8, "色の濃さ"},
    {static_cast<int>(IDC_HUE), 130, 26, 30, 8, "色合い"},
};

TEST_F(AdjustTest, TemplateControlsSliderPositionsAndCatalogueTexts) {
    QWidget owner;
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&owner));
    EXPECT_TRUE(adjust.isHidden()) << "created hidden";
    EXPECT_EQ(adjust.parentWidget(), &owner);
    const DialogUnits du(DialogFont());
    // The template's 239 by 62 dialog units are a lower bound; the window may be larger than the
    // template's client area.
    EXPECT_GE(adjust.width(), du.X(239));
    EXPECT_GE(adjust.height(), du.Y(62));
    // Takes the first QSlider child as the one placed at template (30, 1). The offset between the
    // two is then applied to every row, so any margin the dialog adds cancels out.
    const QPoint origin =
        adjust.findChild<QSlider*>()->geometry().topLeft() - du.Rect(30, 1, 0, 0).topLeft();
    for (const ControlRow& row : kTemplate) {
        QWidget* control = GetDlgItem(&adjust, row.id);
        ASSERT_NE(control, nullptr) << row.id;
        EXPECT_EQ(control->geometry(), du.Rect(row.x, row.y, row.w, row.h).translated(origin))
            << row.id;
        if (row.text) {
            // Labels and buttons keep their text in different classes. Each text row is one of the
            // two, so the second cast is only reached for a button.
            const QString text = qobject_cast<QLabel*>(control)
                                     ? qobject_cast<QLabel*>(control)->text()
                                     : qobject_cast<QPushButton*>(control)->text();
            EXPECT_EQ(text, QString::fromUtf8(row.text)) << row.id;
        }
    }
    const std::vector<std::pair<int, int>> positions = {{IDC_SLD_VOLUME, 200},
                                                        {IDC_SLD_BRIGHTNESS, 10},
                                                        {IDC_SLD_CONTRAST, 20},
                                                        {IDC_SLD_SATURATION, 30},
                                                        {IDC_SLD_HUE, 40}};
    for (const auto& [id, position] : positions) {
        QSlider* slider = Slider(&adjust, id);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 255);
        EXPECT_EQ(slider->tickInterval(), 16);
        EXPECT_EQ(slider->tickPosition(), QSlider::TicksAbove);
        EXPECT_EQ(slider->value(), position) << id;
        EXPECT_TRUE(slider->isEnabled());
    }
}

TEST_F(AdjustTest, MissingCatalogueTextsLeaveTheControlsEmpty) {
    WriteFile(dir_ / "vidorra.INI", "[CStrMsg]\nBUFFER=2000\n");
    QWidget owner;
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&owner));
    EXPECT_EQ(qobject_cast<QLabel*>(GetDlgItem(&adjust, IDC_BRIGHTNESS))->text(), QString());
    EXPECT_EQ(qobject_cast<QPushButton*>(GetDlgItem(&adjust, IDC_DEFAULT))->text(), QString());
    // Pre-filled with "stale" to show that ToolTipText clears the text when the key is missing and
    // still returns true.
    std::string text = "stale";
    EXPECT_TRUE(adjust.ToolTipText(IDC_SLD_HUE, text));
    EXPECT_EQ(text, "");
}

TEST_F(AdjustTest, TooltipsComeFromTheDialogSectionAndAreCutOnACharacterBoundary) {
    std::string longText;
    for (int i = 0; i < 50; ++i) {
        // Three bytes each in the UTF-8 source, which is why the expected strings below cut at 39
        // * 3.
        longText += "調";  // two bytes each in code page 932
    }
    WriteFile(dir_ / "vidorra.INI",
              "[CCapAdjust]\nBUFFER=2000\nIDC_SLD_HUE=色合いの調整\n"
              "IDC_SLD_VOLUME=" +
                  longText + "\nIDC_DEFAULT=a" + longText + "\n");
    QWidget owner;
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&owner));
    const std::vector<std::pair<int, std::string>> rows = {
        {IDC_SLD_HUE, "色合いの調整"},
        {IDC_SLD_VOLUME, longText.substr(0, 39 * 3)},  // 39 characters = 78 bytes
        {static_cast<int>(IDC_DEFAULT), "a" + longText.substr(0, 39 * 3)},  // 79 bytes
        {static_cast<int>(IDC_HUE), ""},  // a label: no row in the key table
    };
    for (const auto& [id, expected] : rows) {
        std::string text = "stale";
        EXPECT_TRUE(adjust.ToolTipText(id, text)) << id;
        EXPECT_EQ(text, expected) << id;
    }
    std::string text;
    // Id 0 matches no control, and only then does ToolTipText return false.
    EXPECT_FALSE(adjust.ToolTipText(0, text));

    adjust.show();
    QWidget* hue = GetDlgItem(&adjust, IDC_SLD_HUE);
    // Sends the tooltip event straight to the slider, so the shown tooltip text can be checked
    // without real mouse hovering.
    QHelpEvent over(QEvent::ToolTip, QPoint(2, 2), hue->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(hue, &over);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("色合いの調整"));
}

TEST_F(AdjustTest, InTheViewerOnlyThePictureControlsAreDisabled) {
    theApp.Histry.MonitorMode = 1;
    QWidget owner;
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&owner));
    const std::vector<int> picture = {IDC_SLD_BRIGHTNESS, IDC_SLD_CONTRAST, IDC_SLD_SATURATION,
                                      IDC_SLD_HUE,        IDC_BRIGHTNESS,   IDC_CONTRAST,
                                      IDC_SATURATION,     IDC_HUE};
    const std::vector<int> sound = {IDC_SLD_VOLUME, IDC_VOLUME, IDC_BTN_MUTE, IDC_DEFAULT};
    for (int id : picture) {
        EXPECT_FALSE(GetDlgItem(&adjust, id)->isEnabled()) << id;
    }
    for (int id : sound) {
        EXPECT_TRUE(GetDlgItem(&adjust, id)->isEnabled()) << id;
    }
    // Enabling and disabling the picture controls again must leave the sound controls enabled both
    // ways.
    adjust.EnablePictureControls(TRUE);
    for (int id : picture) {
        EXPECT_TRUE(GetDlgItem(&adjust, id)->isEnabled()) << id;
    }
    adjust.EnablePictureControls(FALSE);
    for (int id : sound) {
        EXPECT_TRUE(GetDlgItem(&adjust, id)->isEnabled()) << id;
    }
}

TEST_F(AdjustTest, CtrlCombinationsDoNothingAndTabOnDefaultGoesToThePanelsPowerButton) {
    CVidorraDlg panel;
    SetMainWindow(HwndOf(&panel));
    panel.show();
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&panel));
    adjust.show();
    adjust.activateWindow();
    QSlider* brightness = Slider(&adjust, IDC_SLD_BRIGHTNESS);
    brightness->setFocus();

    QTest::keyClick(brightness, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(brightness, Qt::Key_End, Qt::ControlModifier);
    // The slider started at 10 from SetUp; Ctrl+Right and Ctrl+End leave it there.
    EXPECT_EQ(brightness->value(), 10) << "Ctrl combinations are swallowed";
    QTest::keyClick(brightness, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(adjust.focusWidget(), brightness) << "Ctrl+Tab moves nothing";
    QTest::keyClick(brightness, Qt::Key_Right);
    EXPECT_EQ(brightness->value(), 11) << "without Ctrl the slider moves";

    QWidget* defaultButton = GetDlgItem(&adjust, IDC_DEFAULT);
    defaultButton->setFocus();
    QTest::keyClick(defaultButton, Qt::Key_Tab, Qt::ShiftModifier);
    // Only a plain Tab leaves the dialog for the panel; Shift+Tab from Default stays inside it.
    EXPECT_NE(panel.focusWidget(), GetDlgItem(&panel, IDC_POWER)) << "Shift+Tab stays";
    defaultButton->setFocus();
    QTest::keyClick(defaultButton, Qt::Key_Tab);
    EXPECT_EQ(panel.focusWidget(), GetDlgItem(&panel, IDC_POWER));
    SetMainWindow(nullptr);
}

TEST_F(AdjustTest, ClosingTheDialogClosesTheMainPanelInstead) {
    CVidorraDlg panel;
    SetMainWindow(HwndOf(&panel));
    panel.show();
    CCapAdjust adjust(nullptr);
    ASSERT_TRUE(adjust.Create(&panel));
    adjust.show();
    // close() returns false because the dialog ignores its own close. It posts WM_CLOSE to the
    // main window instead, and that only runs once events are processed.
    EXPECT_FALSE(adjust.close()) << "the dialog does not close itself";
    EXPECT_TRUE(adjust.isVisible());
    EXPECT_TRUE(panel.isVisible());
    QApplication::processEvents();
    EXPECT_FALSE(panel.isVisible()) << "the posted WM_CLOSE closed the panel";
    SetMainWindow(nullptr);
}

// Global because a message handler must be a plain function pointer, so the lambda below can't
// capture.
std::vector<std::string> gLogged;

TEST_F(AdjustTest, RefusedLevelsAndMuteAreReportedOnStandardErrorOnly) {
    QWidget owner;
    CCapAdjust adjust(nullptr);  // no monitor window: no card, no mixer
    ASSERT_TRUE(adjust.Create(&owner));
    adjust.show();
    gLogged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            gLogged.push_back(std::string(context.category ? context.category : "") + ": " +
                              text.toStdString());
        });
    QSlider* hue = Slider(&adjust, IDC_SLD_HUE);
    // Hue moves from 40 to 41 and the card refuses it, since there is no card. The log names that
    // level, and the second step to 42 logs nothing.
    QTest::keyClick(hue, Qt::Key_Right);
    QTest::keyClick(hue, Qt::Key_Right);  // a second refusal in a row is not repeated
    QTest::mouseClick(GetDlgItem(&adjust, IDC_BTN_MUTE), Qt::LeftButton);
    // The previous handler is restored before the assertions, so a failed ASSERT can't leave this
    // handler installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(gLogged.size(), 2u);
    EXPECT_NE(gLogged[0].find("vidorra.ui: "), std::string::npos) << gLogged[0];
    EXPECT_NE(gLogged[0].find("level 41"), std::string::npos) << gLogged[0];
    EXPECT_NE(gLogged[1].find("mute"), std::string::npos) << gLogged[1];
    EXPECT_EQ(hue->value(), 42) << "the slider keeps the position the user gave it";
}

}  // namespace
