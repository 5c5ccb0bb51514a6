#pragma once
// The watch over one serial connection's DSR line: reports the phone's first state at once, and
// every later attach or removal through the phone-change registry. A removal counts only when
// DSR stays off for two more readings 500 ms apart, so a short drop goes unreported. A sink that
// registers while the watch runs gets the current state from a one-shot reporter.
//
// The threads read only the line state of the port they were given (shared, so it stays valid),
// never take the connection lock, and are joined by Stop before the port can close.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fonexor {

class ISerialDevice;

class PhoneWatch {
  public:
    // `report(status, deliverNow)`: queue the status; deliver at once for a first state.
    using Report = std::function<void(const std::u16string& status, bool deliverNow)>;
    using Beep = std::function<void(bool connect)>;

    PhoneWatch(std::shared_ptr<ISerialDevice> port, std::string modelName, Report report,
               Beep beep);
    ~PhoneWatch();
    PhoneWatch(const PhoneWatch&) = delete;
    PhoneWatch& operator=(const PhoneWatch&) = delete;

    // Starts the continuous watch; false when it runs already.
    bool Start();
    // Reports the current state once, from a thread of its own.
    void ReportOnce();
    // Ends and joins every thread of the watch.
    void Stop();
    bool IsRunning() const;
    const std::shared_ptr<ISerialDevice>& Port() const { return port_; }

    // The line test: the phone is attached when DSR is on; a status that cannot be read is off.
    static bool IsAttached(const std::optional<uint32_t>& status);

  private:
    void EventWatchThread();
    void SingleEventWatchThread();
    // Sleeps `ms` unless stopped first; false when stopped.
    bool Pause(uint32_t ms);
    bool Stopping();
    // A reading; an all-zero one (every line off) is read again three times.
    std::optional<uint32_t> ReadSettled();
    // The state at start: up to two more readings when DSR is off; with `settle` an all-zero
    // first reading is read again as well.
    bool InitialState(const char* who, bool settle);
    std::u16string ConnectedText() const;

    std::shared_ptr<ISerialDevice> port_;
    const std::string modelName_;
    Report report_;
    Beep beep_;

    mutable std::mutex mutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;
    std::thread thread_;
    std::vector<std::thread> oneShots_;
};

}  // namespace fonexor
