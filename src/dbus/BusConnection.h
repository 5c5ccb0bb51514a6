#pragma once
// One bus connection and the thread that owns it. sd-bus objects are not thread-safe, so every
// message is read, built and sent on the bus thread; other threads hand work over with Post.

#include <systemd/sd-bus.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fonexor::dbus {

enum class BusKind { Session, System };

class BusConnection {
  public:
    // The session bus (DBUS_SESSION_BUS_ADDRESS) or the system bus. Null with a reason on failure.
    static std::unique_ptr<BusConnection> Open(BusKind kind, std::string& error);
    ~BusConnection();

    sd_bus* Bus() const { return bus_; }
    // Starts the bus thread; from then on touch Bus() only in posted work and bus callbacks.
    void Start();
    // Runs `work` on the bus thread (at once when called there).
    void Post(std::function<void()> work);
    // Ends the bus thread after the posted work, flushing what is still queued for sending.
    void Stop();
    // threadId_ is set under the mutex before the thread runs any work.
    bool OnBusThread() const { return std::this_thread::get_id() == threadId_; }
    // Called on the bus thread when the connection is lost.
    void SetOnDisconnect(std::function<void()> fn) { onDisconnect_ = std::move(fn); }

  private:
    explicit BusConnection(sd_bus* bus);
    void Loop();
    void RunPosted();

    sd_bus* bus_;
    int wakeFd_;
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> stop_{false};
    bool running_ = false;  // guarded by mutex_
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> onDisconnect_;
};

// Holds one sd_bus_message reference. sd-bus counts references without atomics: copy, move out
// and drop these only on the bus thread, and hand them to other threads by moving.
class MessageRef {
  public:
    MessageRef() = default;
    explicit MessageRef(sd_bus_message* m) : m_(m ? sd_bus_message_ref(m) : nullptr) {}
    MessageRef(const MessageRef& o) : MessageRef(o.m_) {}
    MessageRef& operator=(const MessageRef&) = delete;
    MessageRef(MessageRef&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    ~MessageRef() {
        if (m_) sd_bus_message_unref(m_);
    }
    sd_bus_message* get() const { return m_; }
    sd_bus_message** put() { return &m_; }

  private:
    sd_bus_message* m_ = nullptr;
};

}  // namespace fonexor::dbus
