#pragma once
// A phone-change sink that keeps every status text it is told, for tests of the notification
// methods.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "automation/Bstr.h"
#include "objects/CATC.h"

namespace fonexor::test {

class RecordingPhoneSink : public ComObject<IKLVPhoneNotifySink> {
  public:
    HRESULT OnMobileChange(const Bstr& info) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(info.ToUtf8());
        cv_.notify_all();
        return S_OK;
    }
    // False when fewer than `count` texts came within `limit`.
    bool WaitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return texts_.size() >= count; });
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

}  // namespace fonexor::test
