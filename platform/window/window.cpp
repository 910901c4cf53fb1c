#include "platform/window/window.h"

#include "platform/desktop/desktop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// Every object gets a handle of its own, never reused while the process runs (as window handles
// of a window system are not reused at once), so a handle kept after its window died can never
// reach another object that later lives at the same address. The registry is guarded by
// registryLock because worker threads post and send messages; an object's entry is removed in
// its destroyed signal, which waits for the lock, so an object found under the lock is alive
// until the lock is released.
std::mutex registryLock;
struct Registry {
    QHash<HWND, QObject*> objects;  // guarded by registryLock
    QHash<QObject*, HWND> handles;  // guarded by registryLock
    std::uintptr_t next = 0x10000;  // guarded by registryLock; low two bits stay 0
};
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::atomic<HWND> mainWindow{nullptr};

// The rendezvous of a message sent from another thread: the sender waits until the event has
// been handled or thrown away (an event discarded at application exit is destroyed unhandled).
struct SentCall {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    LRESULT result = 0;
};

class MessageEvent final : public QEvent {
  public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    MessageEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                 std::shared_ptr<SentCall> call = nullptr)
        : QEvent(Kind()),
          window_(window),
          message_(message),
          wParam_(wParam),
          lParam_(lParam),
          call_(std::move(call)) {}
    ~MessageEvent() override {
        if (call_) {
            std::lock_guard lock(call_->lock);
            call_->done = true;
            call_->finished.notify_all();
        }
    }

    HWND window_;
    UINT message_;
    WPARAM wParam_;
    LPARAM lParam_;
    std::shared_ptr<SentCall> call_;
};

LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* target = dynamic_cast<MessageTarget*>(ObjectOf(window));
    return target ? target->OnMessage(message, wParam, lParam) : 0;
}

// Delivers queued and cross-thread messages on the application's thread. A handle may have gone
// away between posting and delivery; then the message is dropped, as for a destroyed window.
class Dispatcher final : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != MessageEvent::Kind()) {
            return QObject::event(e);
        }
        auto* m = static_cast<MessageEvent*>(e);
        const LRESULT result = Deliver(m->window_, m->message_, m->wParam_, m->lParam_);
        if (m->call_) {
            std::lock_guard lock(m->call_->lock);
            m->call_->result = result;
        }
        return true;
    }
};

// The one dispatcher lives for the whole process (never with the application object as parent,
// so no thread can reach a dispatcher that the application's end has already deleted). It is
// moved to the thread of the application object, where every window lives.
Dispatcher* TheDispatcher() {
    auto* app = QCoreApplication::instance();
    if (!app) {
        return nullptr;
    }
    static Dispatcher dispatcher;
    static std::once_flag moved;
    std::call_once(moved, [app] {
        if (dispatcher.thread() != app->thread()) {
            dispatcher.moveToThread(app->thread());
        }
    });
    return &dispatcher;
}

bool ApplicationEnding() {
    return !QCoreApplication::instance() || QCoreApplication::closingDown();
}

}  // namespace

HWND HwndOf(QObject* object) {
    if (!object) {
        return nullptr;
    }
    std::lock_guard lock(registryLock);
    Registry& registry = TheRegistry();
    if (const auto found = registry.handles.constFind(object); found != registry.handles.cend()) {
        return found.value();
    }
    // Local handles keep the low two bits clear: the desktop service tags its handles there.
    auto* handle = reinterpret_cast<HWND>(registry.next);
    registry.next += 4;
    registry.objects.insert(handle, object);
    registry.handles.insert(object, handle);
    QObject::connect(object, &QObject::destroyed, [handle, object] {
        std::lock_guard innerLock(registryLock);
        TheRegistry().objects.remove(handle);
        TheRegistry().handles.remove(object);
        HWND expected = handle;
        mainWindow.compare_exchange_strong(expected, nullptr);
    });
    return handle;
}

QObject* ObjectOf(HWND window) {
    if (!window) {
        return nullptr;
    }
    std::lock_guard lock(registryLock);
    return TheRegistry().objects.value(window, nullptr);
}

namespace {
// Whether the handle names a live object and, if so, whether it lives on the calling thread;
// decided under the lock, so the object is not touched after it may have died.
enum class Where { Gone, ThisThread, OtherThread };
Where Locate(HWND window) {
    if (!window) {
        return Where::Gone;
    }
    std::lock_guard lock(registryLock);
    QObject* object = TheRegistry().objects.value(window, nullptr);
    if (!object) {
        return Where::Gone;
    }
    return object->thread() == QThread::currentThread() ? Where::ThisThread : Where::OtherThread;
}
}  // namespace

QWidget* WidgetOf(HWND window) {
    return qobject_cast<QWidget*>(ObjectOf(window));
}

void SetMainWindow(HWND window) {
    mainWindow = window;
}
HWND GetMainWindow() {
    return mainWindow.load();
}

extern "C" BOOL IsWindow(HWND window) {
    // Handles of other processes' windows carry a tag in their low bits (object addresses do
    // not).
    if (reinterpret_cast<std::uintptr_t>(window) & 3) {
        return IsForeignWindow(window);
    }
    return ObjectOf(window) != nullptr ? TRUE : FALSE;
}

extern "C" BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dispatcher* dispatcher = TheDispatcher();
    if (!IsWindow(window) || !dispatcher || ApplicationEnding()) {
        return FALSE;
    }
    QCoreApplication::postEvent(dispatcher, new MessageEvent(window, message, wParam, lParam));
    return TRUE;
}

extern "C" LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A message from another thread carries only the handle; the UI thread looks the handle up
    // again when it delivers the message, so a window that dies meanwhile simply never gets it.
    const Where where = Locate(window);
    if (where == Where::Gone) {
        return 0;
    }
    if (where == Where::ThisThread) {
        return Deliver(window, message, wParam, lParam);
    }
    Dispatcher* dispatcher = TheDispatcher();
    if (!dispatcher || ApplicationEnding()) {
        return 0;
    }
    auto call = std::make_shared<SentCall>();
    QCoreApplication::postEvent(dispatcher,
                                new MessageEvent(window, message, wParam, lParam, call));
    // Wait for the UI thread; give up when the application ends without handling the message,
    // as a message sent to a window whose thread has gone returns 0.
    std::unique_lock lock(call->lock);
    while (!call->done) {
        if (call->finished.wait_for(lock, std::chrono::milliseconds(50)) ==
                std::cv_status::timeout &&
            ApplicationEnding()) {
            return 0;
        }
    }
    return call->result;
}
