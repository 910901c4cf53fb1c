// Every window and dialog of the program rendered with each shipped text set: every visible
// string belongs to the set's language (no Japanese in the English set; in the Japanese set no
// English but the design's own texts and names), and every text fits its rectangle, drawn over by
// no other control.
//
// The catalogue is loaded once per process, so each language is a case of its own; CTest runs
// every case in a process of its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/dialogs/uitext.h"
#include "tests/app/app_fixture.h"
#include "tests/device/card/standins.h"
#include "ui/adjust/capadjust.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/msgdlg/msgdlg.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dlgtemplate.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::TempDir;

namespace {

// Texts the design itself gives in English, which the Japanese set shows as they are, and names
// that are the same in every language.
const std::set<QString> kDesignTexts = {
    "Video Format", "Video Source", "Show Control", "On", "Stereo", "Off", "fps", "s", "OK",
};

// The program's name (the application name is the executable's, "vidorra"), its version block,
// paths and the design's file filter.
bool IsName(const QString& text) {
    return text.startsWith("Vidorra", Qt::CaseInsensitive) || text.startsWith("Copyright (C)") ||
           text.startsWith('/') || text == "AVI (*.avi)";
}

bool HasJapanese(const QString& text) {
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return japanese.match(text).hasMatch();
}

// An English word: two or more letters with a lower-case one among them (so "NTSC", "PAL (M)",
// "RGB24", "AVI" and numbers pass).
bool HasEnglishWord(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z]*[a-z][A-Za-z]*"));
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        if (it.next().capturedLength() >= 2) {
            return true;
        }
    }
    return false;
}

// A text as shown: '&' marks a mnemonic, "&&" shows one '&'.
QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove('&');
    text.replace(QChar(1), QChar('&'));
    return text;
}

struct Seen {
    std::string where;
    QString text;
};

class TextSetTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        const std::string language = GetParam();
        const std::string set = language == "ja" ? "vidorra.INI" : "vidorra." + language + ".INI";
        fs::copy_file(BinDir() / "vidorra", dir_ / "vidorra");
        fs::copy_file(BinDir() / set, dir_ / "vidorra.INI");
        app_test::WriteKernelIni(dir_ / "vidorra");
        theApp.Histry = CHistry();
        ASSERT_EQ(uitext::UseTextSet(theApp.GetProfilePath()), language);
    }

    bool English() const { return std::string(GetParam()) == "en"; }

    void Note(const std::string& where, const QString& text) {
        if (!Shown(text).trimmed().isEmpty()) {
            seen_.push_back({where, Shown(text)});
        }
    }

    // Records the visible texts of `window` and checks that each fits its rectangle.
    void Inspect(QWidget* window, const std::string& name) {
        ASSERT_NE(window, nullptr) << name;
        inspected_.insert(name);
        Note(name + " title", window->windowTitle());
        std::vector<QWidget*> texts;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window)) {
                continue;
            }
            const std::string where =
                name + " " + w->metaObject()->className() + " " + std::to_string(GetDlgCtrlID(w));
            if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull()) {
                Note(where, label->text());
                CheckFits(w, where, label->text(), 0);
                texts.push_back(w);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w);
                       button && !button->text().isEmpty() &&
                       !w->inherits("CBitmapButton")) {  // a bitmap button shows its bitmap
                Note(where, button->text());
                int extra = 0;
                if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
                    extra = w->sizeHint().width() -
                            w->fontMetrics().horizontalAdvance(Shown(button->text()));
                } else if (!qobject_cast<QPushButton*>(w)) {
                    continue;
                } else {
                    extra = 2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
                }
                CheckFits(w, where, button->text(), extra);
                texts.push_back(w);
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                Note(where, group->title());
            } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    Note(where, tabs->tabText(i));
                }
            } else if (auto* combo = qobject_cast<QComboBox*>(w);
                       combo && combo->objectName() != "input" && !combo->isEditable()) {
                // (the driver's names of its inputs and the file dialog's folder are data)
                for (int i = 0; i < combo->count(); ++i) {
                    Note(where, combo->itemText(i));
                }
            } else if (auto* list = qobject_cast<QListWidget*>(w)) {
                Note(where, list->item(0) ? list->item(0)->text() : QString());
            } else if (auto* help = qobject_cast<QPlainTextEdit*>(w)) {
                Note(where, help->toPlainText());
                texts.push_back(w);
            }
        }
        // No control lies over another control's text.
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = i + 1; j < texts.size(); ++j) {
                QWidget* a = texts[i];
                QWidget* b = texts[j];
                if (a->parentWidget() == b->parentWidget() &&
                    a->geometry().intersects(b->geometry())) {
                    ADD_FAILURE() << name << ": " << Shown(TextOf(a)).toStdString() << " and "
                                  << Shown(TextOf(b)).toStdString() << " overlap";
                }
            }
        }
    }

    static QString TextOf(QWidget* w) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            return label->text();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            return button->text();
        }
        if (auto* help = qobject_cast<QPlainTextEdit*>(w)) {
            return help->toPlainText().left(20);
        }
        return {};
    }

    // The text's width (with `extra` for an indicator or a frame) and its line height within the
    // control's rectangle.
    void CheckFits(QWidget* w, const std::string& where, const QString& text, int extra) {
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height())
                << where << " \"" << text.toStdString() << "\" wraps beyond its rectangle";
            return;
        }
        const QFontMetrics fm = w->fontMetrics();
        const QStringList lines = Shown(text).split('\n');
        int width = 0;
        for (const QString& line : lines) {
            width = std::max(width, fm.horizontalAdvance(line));
        }
        EXPECT_LE(width + extra, w->width())
            << where << " \"" << Shown(text).toStdString() << "\" needs " << width + extra
            << " px, has " << w->width();
        if (qobject_cast<QLabel*>(w)) {
            EXPECT_LE(fm.height() * lines.size(), w->height())
                << where << " \"" << Shown(text).toStdString() << "\" needs " << fm.height()
                << " px in height, has " << w->height();
        }
    }

    // Moves the pointer over every control of `page` and over its background: each help text
    // shown fits the help box without scrolling.
    void CheckHoverHelp(QWidget* page, const std::string& name) {
        auto* help = qobject_cast<QPlainTextEdit*>(GetDlgItem(page, IDC_ED_HELP));
        ASSERT_NE(help, nullptr) << name;
        std::vector<QWidget*> targets = {page};
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w != help) {
                targets.push_back(w);
            }
        }
        for (QWidget* target : targets) {
            const QPoint local = target == page ? QPoint(1, 1) : target->rect().center();
            QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            QApplication::processEvents();
            Note(name + " help", help->toPlainText());
            EXPECT_EQ(help->verticalScrollBar()->maximum(), 0)
                << name << ": the help \"" << help->toPlainText().toStdString()
                << "\" does not fit its box";
        }
    }

    // Runs `act` on the next modal dialog or popup that comes up (other than `current`).
    void WhenUp(const std::function<void(QWidget*)>& act, QWidget* current = nullptr) {
        auto* timer = new QTimer(qApp);
        timer->start(20);
        QObject::connect(timer, &QTimer::timeout, [timer, act, current] {
            QWidget* up = QApplication::activePopupWidget();
            if (!up) {
                up = QApplication::activeModalWidget();
            }
            if (!up || up == current) {
                return;
            }
            timer->stop();
            timer->deleteLater();
            act(up);
        });
    }
    void InspectAndClose(QWidget* up, const std::string& name, bool accept = false) {
        Inspect(up, name);
        if (auto* box = qobject_cast<QMessageBox*>(up)) {
            for (QAbstractButton* b : box->buttons()) {
                Note(name + " button", b->text());
            }
            (accept ? box->buttons().front() : box->buttons().back())->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(up)) {
            accept ? dialog->accept() : dialog->reject();
        } else {
            up->close();
        }
    }

    void CheckLanguage() {
        for (const Seen& s : seen_) {
            if (English()) {
                EXPECT_FALSE(HasJapanese(s.text))
                    << s.where << ": \"" << s.text.toStdString() << "\" in the English set";
            } else if (!HasJapanese(s.text) && HasEnglishWord(s.text) &&
                       !kDesignTexts.contains(s.text) && !IsName(s.text)) {
                ADD_FAILURE() << s.where << ": \"" << s.text.toStdString()
                              << "\" in the Japanese set";
            }
        }
    }

    TempDir dir_;
    std::vector<Seen> seen_;
    std::set<std::string> inspected_;
};

TEST_P(TextSetTest, EveryWindowAndDialogSpeaksTheSetsLanguageAndFitsItsTexts) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    Inspect(&panel, "panel");
    Inspect(&panel.Monitor(), "monitor window");

    // The adjust dialog.
    qobject_cast<QAbstractButton*>(GetDlgItem(&panel, IDC_ADJUST))->click();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* adjust = qobject_cast<CCapAdjust*>(top); adjust && adjust->isVisible()) {
            Inspect(adjust, "adjust dialog");
        }
    }

    // The monitor window's menu.
    WhenUp([&](QWidget* up) {
        if (auto* menu = qobject_cast<QMenu*>(up)) {
            for (QAction* action : menu->actions()) {
                Note("monitor menu", action->text());
            }
        }
        up->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                panel.Monitor().mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&panel.Monitor(), &menuEvent);

    // The configuration sheet, each page and the driver dialogs its buttons open.
    WhenUp([&](QWidget* up) {
        auto* sheet = qobject_cast<CConfigDlg*>(up);
        ASSERT_NE(sheet, nullptr);
        const struct {
            int page;
            std::vector<std::pair<int, std::string>> dialogs;
        } pages[] = {
            {0, {{IDC_CHNGE_SOURCE, "source dialog"}}},
            {1, {{IDC_VIDEO_CONFIG, "format dialog"}, {IDC_VIDEO_COMPRESSION, "compression"}}},
            {2, {{IDC_AUDIO_CONFIG, "sound format chooser"}}},
            {3, {}},
        };
        for (const auto& p : pages) {
            ASSERT_TRUE(sheet->SetActivePage(p.page));
            QApplication::processEvents();
            Inspect(sheet, "configuration page " + std::to_string(p.page));
            CheckHoverHelp(sheet->GetPage(p.page), "configuration page " + std::to_string(p.page));
            for (const auto& dialog : p.dialogs) {
                const std::string name = dialog.second;
                WhenUp([&, name](QWidget* up) { InspectAndClose(up, name); }, sheet);
                qobject_cast<QAbstractButton*>(GetDlgItem(sheet->GetPage(p.page), dialog.first))
                    ->click();
            }
        }
        sheet->reject();
    });
    qobject_cast<QAbstractButton*>(GetDlgItem(&panel, IDC_CONFIG))->click();

    // Recording into an existing file: the program's question, then the capture's own.
    const fs::path existing = dir_ / "existing.avi";
    testing_support::WriteFile(existing, "x");
    theApp.Histry.FileName = existing.string();
    WhenUp([&](QWidget* question) {
        Inspect(question, "question box");
        WhenUp([&](QWidget* capture) { InspectAndClose(capture, "capture question"); }, question);
        qobject_cast<QAbstractButton*>(GetDlgItem(question, IDOK))->click();
    });
    qobject_cast<QAbstractButton*>(GetDlgItem(&panel, IDC_REC))->click();

    // Recording without a file name: the file dialog.
    theApp.Histry.FileName.clear();
    WhenUp([&](QWidget* dialog) { InspectAndClose(dialog, "file dialog"); });
    qobject_cast<QAbstractButton*>(GetDlgItem(&panel, IDC_REC))->click();

    // A catalogue message with OK and Cancel.
    WhenUp([&](QWidget* box) { InspectAndClose(box, "message box"); });
    MsgBox(ERR_NOW_CAPTURING, MB_OKCANCEL | MB_ICONEXCLAMATION);

    for (const char* name :
         {"panel", "monitor window", "adjust dialog", "configuration page 0", "source dialog",
          "configuration page 1", "format dialog", "compression", "configuration page 2",
          "sound format chooser", "configuration page 3", "question box", "capture question",
          "file dialog", "message box"}) {
        EXPECT_TRUE(inspected_.contains(name)) << name << " was not reached";
    }
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(),
                            [](const Seen& s) { return s.where == "monitor menu"; }));
    CheckLanguage();
}

INSTANTIATE_TEST_SUITE_P(Sets, TextSetTest, ::testing::Values("ja", "en"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
