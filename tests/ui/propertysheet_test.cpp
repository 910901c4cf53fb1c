// The framework pieces the configuration sheet is built on: the property sheet's page order and
// its OK and Cancel paths, the data exchange's number parsing and range checks with the
// framework's messages, the up-down control, and hit testing of template controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <string>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/widgets/dlgtemplate.h"
#include "ui/widgets/propertysheet.h"
#include "ui/widgets/updown.h"

namespace {

// A page that records what the sheet asks of it, with one number box checked to 1..30.
class RecordingPage : public CPropertyPage {
  public:
    // Binds the log by reference, so the vector must outlive the page; every entry is the page
    // name, a colon and the event, which lets one log show the order across all three pages.
    RecordingPage(const char* name, std::vector<std::string>& log)
        : CPropertyPage(200, name), name_(name), log_(log) {}

    // Logs before calling the base, so "init" marks the moment the sheet first creates this page;
    // a page the user never visits never logs it.
    BOOL OnInitDialog() override {
        log_.push_back(name_ + ":init");
        return CPropertyPage::OnInitDialog();
    }
    // Logs every attempt to leave the page and passes the base's verdict on unchanged; the
    // invalid-value test relies on that verdict refusing the move.
    BOOL OnKillActive() override {
        log_.push_back(name_ + ":kill");
        return CPropertyPage::OnKillActive();
    }
    // Skips the base and returns applyResult_, so a test can make one page refuse OK by setting it
    // to FALSE.
    BOOL OnApply() override {
        log_.push_back(name_ + ":apply");
        return applyResult_;
    }
    // Logged by the Cancel and close-box paths in place of any apply.
    void OnReset() override { log_.push_back(name_ + ":reset"); }

    // Control 10 is the number box built by CreateControls; the cast yields null if the control
    // isn't a line edit.
    QLineEdit* Box() { return qobject_cast<QLineEdit*>(GetDlgItem(this, 10)); }
    // Starts at 5, inside 1..30; after Cancel it must still be 5, showing that the typed text was
    // never exchanged.
    UINT value_ = 5;
    BOOL applyResult_ = TRUE;

  protected:
    // One number-style edit box, id 10, at (5,5), 40 x 14 dialog units, in a 100 x 50 template.
    void CreateControls() override {
        static constexpr DlgItem items[] = {{10, DlgItemKind::Edit, "", 5, 5, 40, 14, kNumber}};
        CreateDlgItems(this, 100, 50, items);
    }
    // Parse first, then range-check the parsed value: unparseable text fails in DDX_Text, and
    // parsed but out-of-range text fails in DDV_MinMaxUInt, which gives the two messages the
    // invalid-value test expects.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 10, value_);
        DDV_MinMaxUInt(dx, value_, 1, 30);
    }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Finds a sheet button by its caption. It returns nullptr when none matches, which the first test
// uses to prove the help and apply buttons are absent.
QPushButton* SheetButton(CPropertySheet& sheet, const QString& text) {
    for (auto* b : sheet.findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Declaration order matters: log is built before the pages that bind to it, and sheet is declared
// last, so it is destroyed before the pages it holds.
struct SheetRun {
    std::vector<std::string> log;
    RecordingPage first{"first", log};
    RecordingPage second{"second", log};
    RecordingPage third{"third", log};
    CPropertySheet sheet{"sheet"};

    SheetRun() {
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        sheet.AddPage(&third);
        // Clearing the help flag and setting no-apply-now removes both buttons, leaving only OK
        // and Cancel.
        sheet.m_psh.dwFlags &= ~PSH_HASHELP;
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    }
    // Runs the sheet modally; `act` runs once it is up.
    int Run(const std::function<void()>& act) {
        // The zero-delay timer only fires once DoModal's event loop runs, so act sees the sheet on
        // screen; act must end the sheet itself (OK, Cancel, close or reject) or DoModal never
        // returns.
        QTimer::singleShot(0, [act] { act(); });
        return sheet.DoModal();
    }
};

// Jumping from page 0 to page 2 logs first:kill, then third:init. OK then kills the visible third
// page and applies the created pages in page order, skipping the second.
TEST(PropertySheet, OkAppliesEveryCreatedPageInOrderAfterTheVisiblePageAgreedToLeave) {
    SheetRun run;
    const int result = run.Run([&] {
        EXPECT_EQ(SheetButton(run.sheet, "OK") != nullptr, true);
        EXPECT_EQ(SheetButton(run.sheet, "キャンセル") != nullptr, true);
        EXPECT_EQ(SheetButton(run.sheet, "ヘルプ"), nullptr) << "no help button without the flag";
        EXPECT_EQ(SheetButton(run.sheet, "適用(&A)"), nullptr) << "no apply button";
        run.sheet.SetActivePage(2);
        SheetButton(run.sheet, "OK")->click();
    });
    EXPECT_EQ(result, IDOK);
    // The second page was never shown: it is neither initialised nor applied.
    EXPECT_EQ(run.log, (std::vector<std::string>{"first:init", "first:kill", "third:init",
                                                 "third:kill", "first:apply", "third:apply"}));
}

TEST(PropertySheet, CancelAndTheCloseBoxApplyNothing) {
    // Both ways out are run against the same out-of-range "99".
    for (bool closeBox : {false, true}) {
        SheetRun run;
        const int result = run.Run([&] {
            run.first.Box()->setText("99");  // invalid, but Cancel does not look at it
            if (closeBox) {
                run.sheet.close();
            } else {
                SheetButton(run.sheet, "キャンセル")->click();
            }
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(run.log, (std::vector<std::string>{"first:init", "first:reset"})) << closeBox;
        EXPECT_EQ(run.first.value_, 5u);
    }
}

// "99999999999" saturates to the largest unsigned value instead of failing to parse (see the
// DataExchange cases), so it gets the range message, not the positive-integer one.
TEST(PropertySheet, AnInvalidValueKeepsThePageWithTheFrameworkMessageAndTheFocusOnTheBox) {
    struct Case {
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {"abc", "正の整数を入力してください。"},
        {"", "正の整数を入力してください。"},
        {"-3", "正の整数を入力してください。"},
        {"0", "1 から 30 までの整数を入力してください。"},
        {"31", "1 から 30 までの整数を入力してください。"},
        {"99999999999", "1 から 30 までの整数を入力してください。"},
    };
    for (const Case& c : cases) {
        SheetRun run;
        // Answers each message box as it opens, so the nested modal loops return; two messages are
        // expected, one for each refused attempt to leave the page.
        ui_test::ModalWatcher watcher([](QWidget* modal) { ui_test::Answer(modal, true); });
        bool stayed = false;
        bool focused = false;
        run.Run([&] {
            run.first.Box()->setText(QString::fromUtf8(c.typed));
            // Neither another tab nor OK leaves the page.
            EXPECT_FALSE(run.sheet.SetActivePage(1));
            SheetButton(run.sheet, "OK")->click();
            stayed = run.sheet.isVisible() && run.sheet.GetActiveIndex() == 0;
            focused = run.sheet.focusWidget() == run.first.Box();
            // The page refused to close, so reject is what ends DoModal here.
            run.sheet.reject();
        });
        EXPECT_TRUE(stayed) << c.typed;
        EXPECT_TRUE(focused) << c.typed;
        ASSERT_EQ(watcher.Messages().size(), 2u) << c.typed;
        EXPECT_EQ(watcher.Messages()[0], c.message) << c.typed;
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "first:apply"), 0) << c.typed;
    }
}

// OK is pressed while the second page is shown, yet the sheet ends up back on index 0, the page
// whose apply refused.
TEST(PropertySheet, ARefusedApplyKeepsTheSheetOpenOnThatPage) {
    SheetRun run;
    run.first.applyResult_ = FALSE;
    bool open = false;
    run.Run([&] {
        run.sheet.SetActivePage(1);
        SheetButton(run.sheet, "OK")->click();
        open = run.sheet.isVisible() && run.sheet.GetActiveIndex() == 0;
        run.sheet.reject();
    });
    EXPECT_TRUE(open);
}

// Leading and trailing whitespace and a plus sign are accepted; a minus sign, inner spaces or
// trailing letters fail; anything above 4294967295 clamps to it.
TEST(DataExchange, UnsignedNumbersAsTheFrameworkReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        UINT value;
    };
    const Case cases[] = {
        {"15", true, 15},
        {" 7\t", true, 7},
        {"0", true, 0},
        {"007", true, 7},
        {"", false, 0},
        {"abc", false, 0},
        {"12a", false, 0},
        {"-1", false, 0},
        {"+4", true, 4},
        {"1 2", false, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", true, 4294967295u},
    };
    for (const Case& c : cases) {
        // Seeded with a non-zero value; it is compared only when parsing succeeds.
        UINT value = 12345;
        EXPECT_EQ(ParseUnsigned(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(UpDown, StepsTheBuddyWithinItsRangeFromWhatWasTyped) {
    QWidget dialog;
    static constexpr DlgItem items[] = {
        {1, DlgItemKind::Edit, "", 0, 0, 40, 14, kNumber},
        {2, DlgItemKind::UpDown, "", 0, 0, 9, 14},
    };
    CreateDlgItems(&dialog, 100, 50, items);
    auto* spin = qobject_cast<CSpinButtonCtrl*>(GetDlgItem(&dialog, 2));
    auto* box = qobject_cast<QLineEdit*>(GetDlgItem(&dialog, 1));
    spin->SetBuddy(box);
    spin->SetRange(1, 30);
    // 40 is clamped to the top of the range, so the box shows 30, and stepping up from the top
    // leaves it there.
    spin->SetPos(40);
    EXPECT_EQ(box->text(), "30");
    spin->Step(1);
    EXPECT_EQ(box->text(), "30");
    box->setText("12");
    spin->Step(1);
    EXPECT_EQ(box->text(), "13");
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->text(), "12");
    // With no number in the box, the step starts from the last good position, 12, and gives 11.
    box->setText("x");
    spin->Step(-1);
    EXPECT_EQ(box->text(), "11") << "steps from the last position when the box holds no number";
    // Typed letters do not reach a digits-only box.
    box->clear();
    QTest::keyClicks(box, "a1b2");
    EXPECT_EQ(box->text(), "12");
}

TEST(DialogTemplate, HitTestingFindsTheTopmostControlHiddenAndDisabledOnesIncluded) {
    QWidget dialog;
    // Row 1 overlaps the help box's area; row 3 sits outside it and is hidden after creation.
    static constexpr DlgItem items[] = {
        {1, DlgItemKind::RadioButton, "on top", 10, 10, 30, 10, kDisabled},
        {2, DlgItemKind::HelpBox, "", 0, 0, 50, 40},
        {3, DlgItemKind::PushButton, "hidden", 60, 10, 20, 10},
    };
    CreateDlgItems(&dialog, 100, 50, items);
    GetDlgItem(&dialog, 3)->hide();
    // Converts template coordinates to pixels with the dialog font, so the probe points below are
    // given in dialog units.
    const DialogUnits du(DialogFont());
    auto idAt = [&](int x, int y) {
        QWidget* w = ChildWindowFromPointEx(&dialog, QPoint(du.X(x), du.Y(y)));
        // Maps the result to 0 for the dialog's own background, -100 for no window at all, and
        // otherwise the control's id.
        return w == &dialog ? 0 : w ? GetDlgCtrlID(w) : -100;
    };
    EXPECT_EQ(idAt(15, 12), 1) << "the earlier template row lies above the help box";
    EXPECT_EQ(idAt(65, 12), 3) << "a hidden control counts";
    EXPECT_EQ(idAt(40, 30), 2);
    EXPECT_EQ(idAt(50, 45), 0) << "the dialog's own background";
    // A point outside the dialog finds no window.
    EXPECT_EQ(ChildWindowFromPointEx(&dialog, QPoint(-5, -5)), nullptr);
}

}  // namespace
