// The connection to the sound server through libpulse.
#include "platform/mixer/pulseserver.h"

#include <mutex>

#include "platform/logging/logging.h"

namespace pulse {

namespace {

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

// The one live connection. Get replaces it when it stops being ready, while earlier holders keep
// theirs alive through their shared_ptr.
std::shared_ptr<Server>& Instance() {
    static std::shared_ptr<Server> server;
    return server;
}

}  // namespace

// Only creates the loop and the context, with the program's name and icon. Nothing connects until
// Connect, which fails if either was not created.
Server::Server() {
    loop_ = pa_threaded_mainloop_new();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vidorra");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "vidorra");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "vidorra");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Vidorra", props);
    pa_proplist_free(props);
}

// Callbacks are cleared under the loop's lock so that none reaches this object while it is torn
// down. The loop is stopped only after the lock is released, since stopping waits for the loop
// thread.
Server::~Server() {
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        pa_threaded_mainloop_stop(loop_);
        pa_context_unref(context_);
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
    }
}

// True only in PA_CONTEXT_READY; a failed or terminated connection makes Get build a new one.
bool Server::Ready() const {
    return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool Server::Connect() {
    if (!loop_ || !context_) {
        return false;
    }
    // Each state change wakes WaitFor below.
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<Server*>(self)->Signal(); }, this);
    // No server is started on our behalf: a desktop without one keeps plain ALSA.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        return false;
    }
    // Waits up to 2000 ms for the connection to become ready or to fail; a timeout counts as
    // failure.
    Lock lock(*this);
    const bool ready = WaitFor(
        [this] {
            const pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        2000);
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        return false;
    }
    // The callback is set before subscribing, so no sink-input event is missed.
    pa_context_set_subscribe_callback(context_, &Server::OnSubscription, this);
    pa_operation* op =
        pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (op) {
        pa_operation_unref(op);
    }
    return true;
}

// A failed attempt returns null and leaves no instance, so every later call tries to connect
// again. A new connection starts with no listeners.
std::shared_ptr<Server> Server::Get() {
    std::lock_guard guard(InstanceLock());
    std::shared_ptr<Server>& server = Instance();
    if (server && server->Ready()) {
        return server;
    }
    if (server) {
        qCWarning(lcSound, "the sound server connection was lost; connecting again");
    }
    server.reset();
    std::shared_ptr<Server> fresh(new Server());
    if (!fresh->Connect()) {
        qCDebug(lcSound, "no sound server: %s",
                fresh->context_ ? pa_strerror(pa_context_errno(fresh->context_)) : "no context");
        return nullptr;
    }
    server = std::move(fresh);
    return server;
}

// listeners_ has no lock of its own and is read on the loop thread, so add and remove listeners
// with the loop's lock held.
int Server::AddListener(Listener listener) {
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void Server::RemoveListener(int id) {
    listeners_.erase(id);
}

void Server::OnSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                            void* self) {
    auto* server = static_cast<Server*>(self);
    // Only sink-input events are passed on, and any type other than new or remove is reported as
    // Change.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        return;
    }
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const Event event = kind == PA_SUBSCRIPTION_EVENT_NEW      ? Event::New
                        : kind == PA_SUBSCRIPTION_EVENT_REMOVE ? Event::Remove
                                                               : Event::Change;
    // A listener may remove itself; walk a copy.
    const auto listeners = server->listeners_;
    for (const auto& [id, listener] : listeners) {
        listener(index, event);
    }
}

// Needs the loop's lock, which pa_threaded_mainloop_wait releases while it sleeps. The timer
// signals the loop at the deadline, so a wait with no other signal still ends; ms 2000, for
// example, sets the deadline 2,000,000 µs ahead. The result is done() checked once more.
bool Server::WaitFor(const std::function<bool()>& done, int ms) {
    const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(ms) * 1000;
    pa_time_event* timer = pa_context_rttime_new(
        context_, deadline,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    while (!done() && pa_rtclock_now() < deadline) {
        pa_threaded_mainloop_wait(loop_);
    }
    if (timer) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    }
    return done();
}

// Takes over the operation's reference in every case. A null operation gives false, and one still
// running after ms is cancelled. Its callback is cleared before the unref, so it no longer signals
// this object.
bool Server::Finish(pa_operation* operation, int ms) {
    if (!operation) {
        return false;
    }
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<Server*>(self)->Signal(); }, this);
    const bool ended = WaitFor(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, ms);
    if (!ended) {
        pa_operation_cancel(operation);
    }
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return ended;
}

}  // namespace pulse
