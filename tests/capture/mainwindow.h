// A stand-in main window for the capture tests: records every WM_NOTIFY_STATUS it receives and
// answers message boxes that appear, remembering their title and text.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/notify.h"
#include "platform/window/window.h"

namespace captest {

struct Note {
    StatusNotify code;
    LPARAM value;
    std::string text;  // FinalStatus: the text lParam points to
};

class MainWindow : public QWidget, public MessageTarget {
  public:
    MainWindow() { SetMainWindow(HwndOf(this)); }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NOTIFY_STATUS) {
            const auto code = static_cast<StatusNotify>(wParam);
            Note note{code, lParam, {}};
            if (code == StatusNotify::FinalStatus && lParam) {
                note.text = reinterpret_cast<const char*>(lParam);
            }
            {
                std::lock_guard lock(lock_);
                notes_.push_back(note);
            }
            if (onNote) {
                onNote(code, lParam);
            }
        }
        return 0;
    }
    // Called on the UI thread after a notification was recorded (the panel's reaction).
    std::function<void(StatusNotify, LPARAM)> onNote;
    std::vector<Note> Notes() {
        std::lock_guard lock(lock_);
        return notes_;
    }
    int Count(StatusNotify code, LPARAM value) {
        int n = 0;
        for (const Note& note : Notes()) {
            n += note.code == code && note.value == value;
        }
        return n;
    }

  private:
    std::mutex lock_;
    std::vector<Note> notes_;
};

// Answers every message box with its default button (or Cancel when `cancel`).
class BoxAnswerer : public QObject {
  public:
    struct Box {
        std::string title;
        std::string text;
    };
    explicit BoxAnswerer(bool cancel = false) : cancel_(cancel) {
        connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
        timer_.start(20);
    }
    std::vector<Box> boxes;

  private:
    void Answer() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
                QAbstractButton* button = cancel_ ? box->button(QMessageBox::Cancel) : nullptr;
                if (!button) {
                    button = box->defaultButton();
                }
                if (button) {
                    button->click();
                } else {
                    box->reject();
                }
            } else if (QWidget* modal = QApplication::activeModalWidget();
                       modal && modal == widget && !box) {
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    cancel_ ? dialog->reject() : dialog->accept();
                }
            }
        }
    }
    bool cancel_;
    QTimer timer_;
};

// Runs the event loop until `done` or the deadline passes.
template <typename Done>
bool SpinUntil(Done done, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace captest
