// Window services of the desktop: finding top-level windows by title and raising them, and the
// message boxes with their button sets and results.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLocalServer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/dialogs/msgbox.h"
#include "platform/window/window.h"
#include "tests/app/app_fixture.h"

namespace {

TEST(FindWindow, FindsTopLevelWindowsByExactTitle) {
    QWidget a, b;
    a.setWindowTitle(QString::fromUtf8("録画 Vidorra"));
    b.setWindowTitle(QStringLiteral("Other"));
    a.show();
    b.show();
    EXPECT_EQ(FindWindowA(nullptr, "録画 Vidorra"), HwndOf(&a));
    EXPECT_EQ(FindWindowA("AnyClass", "Other"), HwndOf(&b));
    EXPECT_EQ(FindWindowA(nullptr, "other"), nullptr) << "titles compare exactly";
    EXPECT_EQ(FindWindowA(nullptr, "録画"), nullptr) << "no prefix match";
    EXPECT_EQ(FindWindowA(nullptr, "Missing"), nullptr);
}

TEST(SetWindowPos, RaisesUnlessZOrderIsKeptAndMovesUnlessNoMove) {
    QWidget w;
    w.setWindowTitle(QStringLiteral("Raise me"));
    w.resize(100, 80);
    w.show();
    int raises = 0;
    QObject::connect(DesktopEvents::Instance(), &DesktopEvents::WindowRaised,
                     [&](QWidget* r) { raises += r == &w ? 1 : 0; });
    const QSize size = w.size();
    EXPECT_TRUE(SetWindowPos(HwndOf(&w), HWND_TOP, 5, 5, 300, 300, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(w.size(), size);
    EXPECT_TRUE(SetWindowPos(HwndOf(&w), HWND_TOP, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(w.size(), QSize(120, 90));
    EXPECT_FALSE(SetWindowPos(nullptr, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
}

// Presses `button` of the next message box and records its text, caption, icon and buttons.
struct BoxSeen {
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

void AnswerNextBox(QMessageBox::StandardButton button, BoxSeen* seen) {
    QTimer::singleShot(0, [button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            AnswerNextBox(button, seen);
            return;
        }
        seen->text = box->text();
        seen->caption = box->windowTitle();
        seen->icon = box->icon();
        seen->buttons = static_cast<int>(box->buttons().size());
        if (button == QMessageBox::NoButton) {
            box->reject();
        } else {
            box->button(button)->click();
        }
    });
}

TEST(MessageBox, TypesGiveTheirButtonsIconsAndResults) {
    testing_support::TempDir dir;
    app_test::WriteKernelIni(dir / "capture.exe");
    struct Row {
        UINT type;
        QMessageBox::Icon icon;
        int buttons;
        QMessageBox::StandardButton press;
        int result;
    };
    const std::vector<Row> rows = {
        {0x00, QMessageBox::NoIcon, 1, QMessageBox::Ok, IDOK},
        {0x10, QMessageBox::Critical, 1, QMessageBox::Ok, IDOK},
        {0x30, QMessageBox::Warning, 1, QMessageBox::Ok, IDOK},
        {0x31, QMessageBox::Warning, 2, QMessageBox::Cancel, IDCANCEL},
        {0x31, QMessageBox::Warning, 2, QMessageBox::Ok, IDOK},
        {0x40, QMessageBox::Information, 1, QMessageBox::Ok, IDOK},
        {0x01, QMessageBox::NoIcon, 2, QMessageBox::NoButton, IDCANCEL},
        {0x03, QMessageBox::NoIcon, 3, QMessageBox::No, IDNO},
        {0x04, QMessageBox::NoIcon, 2, QMessageBox::Yes, IDYES},
    };
    for (const auto& row : rows) {
        BoxSeen seen;
        AnswerNextBox(row.press, &seen);
        EXPECT_EQ(AfxMessageBox("録画中です。", row.type, 0), row.result) << row.type;
        EXPECT_EQ(seen.text, QString::fromUtf8("録画中です。"));
        EXPECT_EQ(seen.caption, QStringLiteral("capture")) << "the executable's base name";
        EXPECT_EQ(seen.icon, row.icon) << row.type;
        EXPECT_EQ(seen.buttons, row.buttons) << row.type;
    }
    BoxSeen seen;
    AnswerNextBox(QMessageBox::Ok, &seen);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "Caption", 0x40), IDOK);
    EXPECT_EQ(seen.caption, QStringLiteral("Caption"));
}

// The words of the warnings the code under test writes to standard error, while it lives.
class Warnings {
  public:
    Warnings() {
        said_ = &lines;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                              const QString& text) { said_->push_back(text); });
    }
    ~Warnings() {
        qInstallMessageHandler(previous_);
        said_ = nullptr;
    }
    std::vector<QString> lines;

  private:
    static inline std::vector<QString>* said_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// While the program ends, a box gives at once what its Escape button would and shows nothing; its
// words go to standard error. Once the program no longer withholds them, boxes show again.
TEST(MessageBox, WithheldBoxesAnswerAsTheirEscapeButtonWithoutShowingAndSayTheirWords) {
    testing_support::TempDir dir;
    app_test::WriteKernelIni(dir / "capture.exe");
    // A box shown by mistake would wait for an answer: this gives it one, and the test fails.
    int shown = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++shown;
            box->reject();
        }
    });
    closer.start(20);
    {
        MessageBoxesWithheld ending;
        {
            MessageBoxesWithheld again;  // a second signal while ending
        }
        struct Row {
            UINT type;
            int result;
        };
        for (const Row& row :
             {Row{0x40, IDOK}, Row{0x31, IDCANCEL}, Row{0x03, IDCANCEL}, Row{0x04, IDYES}}) {
            Warnings warnings;
            EXPECT_EQ(AfxMessageBox("キャプチャを終了しました。", row.type, 0), row.result)
                << row.type;
            ASSERT_EQ(warnings.lines.size(), 1u) << row.type;
            EXPECT_TRUE(warnings.lines[0].contains(QString::fromUtf8("キャプチャを終了しました。")))
                << warnings.lines[0].toStdString();
        }
        Warnings warnings;
        EXPECT_EQ(MessageBoxA(nullptr, "sound lost", "vidorra ERR-441", 0x30), IDOK);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_TRUE(warnings.lines[0].contains(QStringLiteral("vidorra ERR-441 - sound lost")))
            << warnings.lines[0].toStdString();
    }
    EXPECT_EQ(shown, 0);
    BoxSeen seen;
    AnswerNextBox(QMessageBox::Ok, &seen);
    EXPECT_EQ(AfxMessageBox("録画中です。", 0x40, 0), IDOK);
    EXPECT_EQ(seen.text, QString::fromUtf8("録画中です。")) << "shown again";
}

}  // namespace

namespace {

TEST(FindWindow, StaleSocketsOfEndedProcessesAreSkippedAndRemoved) {
    // A socket file nobody listens on, as a crashed instance leaves it.
    const auto run = testing_support::SystemRoot() / "run";
    std::filesystem::create_directories(run);
    const auto stale = run / "windows-999999";
    {
        QLocalServer server;
        ASSERT_TRUE(server.listen(QString::fromStdString(stale.string())));
        // Closing the server removes its file; a second name for the socket outlives it.
        std::filesystem::create_hard_link(stale, run / "windows-999998");
    }
    ASSERT_TRUE(std::filesystem::exists(run / "windows-999998"));
    EXPECT_EQ(FindWindowA(nullptr, "Anything"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(run / "windows-999998"));
}

}  // namespace
