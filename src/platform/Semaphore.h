#pragma once
// A counting semaphore with a maximum count (std::counting_semaphore of libstdc++ 12 loses
// wake-ups, so this one is built on mutex and condition variable).

#include <cstdint>

#include "platform/Waitable.h"

namespace fonexor {

class Semaphore : public Waitable {
  public:
    explicit Semaphore(int32_t initialCount = 0, int32_t maximumCount = 0x7FFFFFFF)
        : count_(initialCount), maximum_(maximumCount) {}

    // Adds `count` (> 0). Fails, changing nothing, when the maximum would be exceeded.
    // `previous` receives the count before the release.
    bool Release(int32_t count = 1, int32_t* previous = nullptr);
    int32_t Count();

  protected:
    bool TryAcquireLocked() override;

  private:
    int32_t count_;
    const int32_t maximum_;
};

}  // namespace fonexor
