// The process's connection to the sound server (PulseAudio, or PipeWire's PulseAudio service),
// through libpulse's threaded main loop. The program's own sound (the monitoring stream and the
// mixer that acts on it, see ownsound.h) is built on it; where no server answers, Get() gives
// null and the sound services fall back to plain ALSA.
//
// Threads: libpulse runs its own main-loop thread. Every call on the context or a stream, from
// any thread, must hold the loop's lock (Server::Lock); callbacks run on the loop's thread with
// the lock held and must not take it again.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <map>
#include <memory>

namespace pulse {

class Server {
  public:
    // The connection, made on first use and kept for the process; a connection the server has
    // dropped is replaced by a new attempt. Null when no server answers within two seconds.
    static std::shared_ptr<Server> Get();

    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // The context is connected (lock held or not).
    bool Ready() const;

    class Lock {
      public:
        explicit Lock(const Server& server) : loop_(server.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // Called on the loop's thread, lock held, for every stream into a sink (sink input) that is
    // created, changed or removed. AddListener and RemoveListener need the lock.
    enum class Event { New, Change, Remove };
    using Listener = std::function<void(std::uint32_t sinkInput, Event event)>;
    int AddListener(Listener listener);
    void RemoveListener(int id);

    // With the lock held: waits (releasing the lock meanwhile) until `done` holds or `ms` pass;
    // returns whether it holds. Anything that can make it true must signal the loop (Signal()).
    bool WaitFor(const std::function<bool()>& done, int ms);
    // With the lock held: waits for an operation to end and releases it; false on a timeout.
    bool Finish(pa_operation* operation, int ms = 2000);
    // Wakes WaitFor; callable from callbacks.
    void Signal() const { pa_threaded_mainloop_signal(loop_, 0); }

  private:
    Server();
    bool Connect();
    static void OnSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // Guarded by the loop's lock.
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
};

}  // namespace pulse
