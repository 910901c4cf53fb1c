#include "platform/window/window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace {

// Handles are the object addresses; the registry says which of them are alive. It is guarded
// because worker threads post and send messages.
std::mutex registryLock;
QHash<HWND, QObject*>& Registry() {
    static QHash<HWND, QObject*> registry;
    return registry;
}

std::atomic<HWND> mainWindow{nullptr};

class MessageEvent final : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    MessageEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(Kind()), window_(window), message_(message), wParam_(wParam), lParam_(lParam) {}

    HWND window_;
    UINT message_;
    WPARAM wParam_;
    LPARAM lParam_;
};

// Delivers queued messages on the thread of the application object. A handle may have gone
// away between posting and delivery; then the message is dropped, as for a destroyed window.
class Dispatcher final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != MessageEvent::Kind()) {
            return QObject::event(e);
        }
        const auto* m = static_cast<MessageEvent*>(e);
        Deliver(m->window_, m->message_, m->wParam_, m->lParam_);
        return true;
    }

    static LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* target = dynamic_cast<MessageTarget*>(ObjectOf(window));
        return target ? target->OnMessage(message, wParam, lParam) : 0;
    }
};

Dispatcher* TheDispatcher() {
    // Created on first use and moved to the application's thread, where every window lives.
    static Dispatcher* dispatcher = [] {
        auto* d = new Dispatcher;  // owned by the application object below
        if (auto* app = QCoreApplication::instance()) {
            d->moveToThread(app->thread());
            d->setParent(app);
        }
        return d;
    }();
    return dispatcher;
}

}  // namespace

HWND HwndOf(QObject* object) {
    if (!object) {
        return nullptr;
    }
    auto* handle = reinterpret_cast<HWND>(object);
    std::lock_guard lock(registryLock);
    if (!Registry().contains(handle)) {
        Registry().insert(handle, object);
        QObject::connect(object, &QObject::destroyed, [handle] {
            std::lock_guard innerLock(registryLock);
            Registry().remove(handle);
            HWND expected = handle;
            mainWindow.compare_exchange_strong(expected, nullptr);
        });
    }
    return handle;
}

QObject* ObjectOf(HWND window) {
    if (!window) {
        return nullptr;
    }
    std::lock_guard lock(registryLock);
    return Registry().value(window, nullptr);
}

QWidget* WidgetOf(HWND window) { return qobject_cast<QWidget*>(ObjectOf(window)); }

void SetMainWindow(HWND window) { mainWindow = window; }
HWND GetMainWindow() { return mainWindow.load(); }

extern "C" BOOL IsWindow(HWND window) { return ObjectOf(window) != nullptr ? TRUE : FALSE; }

extern "C" BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(window) || !QCoreApplication::instance()) {
        return FALSE;
    }
    QCoreApplication::postEvent(TheDispatcher(), new MessageEvent(window, message, wParam, lParam));
    return TRUE;
}

extern "C" LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    QObject* object = ObjectOf(window);
    if (!object) {
        return 0;
    }
    if (QThread::currentThread() == object->thread()) {
        return Dispatcher::Deliver(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    QMetaObject::invokeMethod(
        TheDispatcher(), [&] { result = Dispatcher::Deliver(window, message, wParam, lParam); },
        Qt::BlockingQueuedConnection);
    return result;
}
