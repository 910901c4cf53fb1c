// Answers the modal dialogs a test's commands open, in order, as a user would: each step is
// given the active modal dialog (a message box, the question box, a file dialog) and presses
// its buttons. Every dialog seen is recorded as "kind: text" for the test to check.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/msgdlg/msgdlg.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dialogunits.h"

namespace ui_test {

class ModalAnswers : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    ModalAnswers() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    ModalAnswers& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }

    // Presses a message box's button (Ok, Cancel ...).
    ModalAnswers& Box(QMessageBox::StandardButton button) {
        return Then([button](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (QAbstractButton* b = box->button(button)) {
                    b->click();
                }
            }
        });
    }
    // Presses the question box's button with that control id (1 Yes, 1015 No, 2 Cancel).
    ModalAnswers& Ask(int controlId) {
        return Then([controlId](QWidget* w) {
            if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(w, controlId))) {
                b->click();
            }
        });
    }
    // Types a path into a file dialog and accepts it; an empty path cancels it.
    ModalAnswers& File(const std::string& path) {
        return Then([path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                return;
            }
            if (path.empty()) {
                dialog->reject();
                return;
            }
            // Typed into the file name field, as a user does.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                dialog->reject();
                return;
            }
            name->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();  // as the dialog's own Save/Open button
        });
    }

    // "box: <text>", "ask: <text>" or "file: <save|open>", in the order they appeared.
    std::vector<std::string> seen;
    bool Done() const { return steps_.empty(); }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // The panel running as the program runs it (DoModal) is the main window, not a dialog.
        if (!modal || modal == last_ || qobject_cast<CVidorraDlg*>(modal)) {
            return;
        }
        last_ = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back("box: " + box->text().toStdString());
        } else if (qobject_cast<CMsgDlg*>(modal)) {
            auto* text = qobject_cast<QLabel*>(GetDlgItem(modal, IDC_MSGDLG_TEXT));
            seen.push_back("ask: " + (text ? text->text().toStdString() : std::string()));
        } else if (auto* file = qobject_cast<QFileDialog*>(modal)) {
            seen.push_back(file->acceptMode() == QFileDialog::AcceptSave ? "file: save"
                                                                         : "file: open");
        } else {
            seen.push_back("other");
        }
        if (steps_.empty()) {
            // An unexpected dialog: close it, so that the test fails instead of hanging.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            }
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Answered from the event loop, after the dialog has finished showing.
        QTimer::singleShot(0, modal, [step, modal] { step(modal); });
    }

    std::deque<Step> steps_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

}  // namespace ui_test
