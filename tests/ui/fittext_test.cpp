// A control's text that does not fit its rectangle is drawn smaller, a pixel at a time down to
// 10 pixels; a text that fits keeps the dialog's font, also after a longer one was fitted.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include "ui/widgets/dialogunits.h"
#include "ui/widgets/dlgtemplate.h"

namespace {

constexpr int kLabel = 100;
constexpr int kCheck = 101;
constexpr int kButton = 102;

const DlgItem kItems[] = {
    {kLabel, DlgItemKind::Static, "", 5, 5, 25, 8},
    {kCheck, DlgItemKind::CheckBox, "", 5, 20, 40, 10},
    {kButton, DlgItemKind::PushButton, "", 5, 35, 35, 14},
};

class FitTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog_.setFont(DialogFont());
        CreateDlgItems(&dialog_, 100, 60, kItems);
    }
    QWidget* Item(int id) const { return GetDlgItem(&dialog_, id); }
    int Size(int id) const { return Item(id)->font().pixelSize(); }
    QWidget dialog_;
};

TEST_F(FitTextTest, ATextThatFitsKeepsTheDialogsFont) {
    for (int id : {kLabel, kCheck, kButton}) {
        SetDlgItemText(&dialog_, id, "Ab");
        EXPECT_EQ(Size(id), DialogFont().pixelSize()) << id;
    }
}

TEST_F(FitTextTest, ATooWideTextIsDrawnSmallerUntilItFitsAndGrowsBackWhenItIsShortAgain) {
    QWidget* button = Item(kButton);
    const int frame =
        2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int full = QFontMetrics(DialogFont()).horizontalAdvance("Contrast") + frame;
    button->resize(full - 3, button->height());  // a few pixels short at the dialog's size

    SetDlgItemText(&dialog_, kButton, "&Contrast");
    EXPECT_LT(Size(kButton), DialogFont().pixelSize());
    EXPECT_GE(Size(kButton), 10);
    EXPECT_LE(button->fontMetrics().horizontalAdvance("Contrast") + frame, button->width());

    SetDlgItemText(&dialog_, kButton, "&Hue");
    EXPECT_EQ(Size(kButton), DialogFont().pixelSize()) << "a short text again: the dialog's font";
}

TEST_F(FitTextTest, NoTextIsDrawnSmallerThanTenPixels) {
    // A label wraps: two lines never fit its one line's height.
    SetDlgItemText(&dialog_, kLabel, "Contrast level");
    EXPECT_EQ(Size(kLabel), 10);
    SetDlgItemText(&dialog_, kCheck, "A caption far too long for its check box");
    EXPECT_EQ(Size(kCheck), 10);
}

}  // namespace
