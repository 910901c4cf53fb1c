// The question box: the catalogue text, the application name as title, and the three answers
// by button, Enter, Escape and the close box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "app/msgids.h"
#include "platform/dialogs/msgbox.h"
#include "tests/app/app_fixture.h"
#include "ui/msgdlg/msgdlg.h"
#include "ui/widgets/dialogunits.h"

namespace {

// Runs Ask(ERR_EXIST_FILENAME) and answers it with `answer` once it shows; returns the result.
int AskAnd(const std::function<void(CMsgDlg*)>& answer, std::string* text = nullptr,
           std::string* title = nullptr, QSize* size = nullptr) {
    // CMsgDlg::Ask runs its own modal loop and returns only once answered, so this timer fires
    // inside that loop every 10 ms and stops at the first sight of the box, so that answer runs
    // once.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<CMsgDlg*>(QApplication::activeModalWidget())) {
            poll.stop();
            // Text, title and size are read before answer, since answering may close and destroy
            // the box.
            if (text) {
                *text =
                    qobject_cast<QLabel*>(GetDlgItem(box, IDC_MSGDLG_TEXT))->text().toStdString();
            }
            if (title) {
                *title = box->windowTitle().toStdString();
            }
            if (size) {
                *size = box->size();
            }
            answer(box);
        }
    });
    poll.start(10);
    return CMsgDlg::Ask(ERR_EXIST_FILENAME);
}

// Sending to the focused child, when there is one, lets Return and Escape reach the box the way a
// real key press would.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w->focusWidget() ? w->focusWidget() : w, &press);
}

class MsgDlgTest : public ::testing::Test {
  protected:
    // ERR_EXIST_FILENAME is given a multibyte UTF-8 text, so the label must show it byte for byte
    // as written.
    void SetUp() override {
        app_test::WriteKernelIni(dir_ / "vidorra");
        testing_support::WriteFile(dir_ / "vidorra.INI",
                                   "[CStrMsg]\nBUFFER=4000\nERR_EXIST_FILENAME=" + text_ + "\n");
    }
    testing_support::TempDir dir_;
    std::string text_ = "同じ名前のファイルが既にあります。上書きしますか?";
};

TEST_F(MsgDlgTest, ButtonsKeysAndTheCloseBoxGiveTheirAnswers) {
    auto click = [](int id) {
        return [id](CMsgDlg* box) { qobject_cast<QAbstractButton*>(GetDlgItem(box, id))->click(); };
    };
    EXPECT_EQ(AskAnd(click(IDOK)), IDYES);
    EXPECT_EQ(AskAnd(click(IDC_MSGDLG_NO)), IDNO);
    EXPECT_EQ(AskAnd(click(IDCANCEL)), IDCANCEL);
    // Each AskAnd opens a fresh box, so the six answers do not affect one another.
    EXPECT_EQ(AskAnd([](CMsgDlg* box) { Key(box, Qt::Key_Return); }), IDYES) << "Yes is default";
    EXPECT_EQ(AskAnd([](CMsgDlg* box) { Key(box, Qt::Key_Escape); }), IDCANCEL);
    EXPECT_EQ(AskAnd([](CMsgDlg* box) { box->close(); }), IDCANCEL) << "the close box";
}

TEST_F(MsgDlgTest, ShowsTheCatalogueTextUnderTheApplicationName) {
    std::string text, title;
    QSize size;
    AskAnd([](CMsgDlg* box) { box->close(); }, &text, &title, &size);
    EXPECT_EQ(text, text_);
    EXPECT_EQ(title, ApplicationName());
    // The expected size is 182 by 67 dialog units converted through the dialog font, so the check
    // holds whatever that font measures.
    const DialogUnits du(DialogFont());
    EXPECT_EQ(size, QSize(du.X(182), du.Y(67)));
}

TEST_F(MsgDlgTest, ALongMessageDoesNotGrowTheBox) {
    // A 600-character message must still give the same 182 by 67 box: the box does not size itself
    // to its text.
    testing_support::WriteFile(dir_ / "vidorra.INI", "[CStrMsg]\nBUFFER=8000\nERR_EXIST_FILENAME=" +
                                                         std::string(600, 'x') + "\n");
    QSize size;
    AskAnd([](CMsgDlg* box) { box->close(); }, nullptr, nullptr, &size);
    const DialogUnits du(DialogFont());
    EXPECT_EQ(size, QSize(du.X(182), du.Y(67)));
}

}  // namespace
