// Helpers for the widget tests: answering the message boxes and dialogs a modal call opens.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace ui_test {

// Runs `act` on each modal widget that becomes active while it is installed (polling the UI
// thread's event loop), and keeps the texts of the message boxes it saw.
class ModalWatcher {
  public:
    explicit ModalWatcher(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last_) {
                return;
            }
            last_ = modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                messages_.push_back(box->text().toStdString());
            }
            act_(modal);
        });
        timer_.start(20);
    }
    ~ModalWatcher() { timer_.stop(); }

    const std::vector<std::string>& Messages() const { return messages_; }
    void Forget(QWidget* modal) {
        if (last_ == modal) {
            last_ = nullptr;
        }
    }

  private:
    std::function<void(QWidget*)> act_;
    QTimer timer_;
    QWidget* last_ = nullptr;
    std::vector<std::string> messages_;
};

// Presses a message box's button of the given role (accept for OK, reject for Cancel); closes
// other dialogs with `accept`.
inline void Answer(QWidget* modal, bool accept) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if ((accept && role == QMessageBox::AcceptRole) ||
                (!accept && role == QMessageBox::RejectRole)) {
                b->click();
                return;
            }
        }
        box->buttons().front()->click();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        accept ? dialog->accept() : dialog->reject();
    }
}

}  // namespace ui_test
