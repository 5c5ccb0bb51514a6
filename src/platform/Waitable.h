#pragma once
// Kernel-object style synchronisation on mutex and condition variable: an object is waited on
// alone (Wait) or together with others (WaitAny). Every wait goes through the scaled clock.

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace fonexor {

class Waitable {
  public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

    // Waits until the object is signalled (and takes the signal where the object consumes it),
    // at most `ms` of scaled time. False on time-out.
    bool Wait(uint32_t ms = INFINITE);

    // Waits for the first of `objects` to be signalled; returns its index, or -1 on time-out.
    // The earliest object in the list wins when several are signalled.
    static int WaitAny(std::initializer_list<Waitable*> objects, uint32_t ms = INFINITE);
    static int WaitAny(const std::vector<Waitable*>& objects, uint32_t ms = INFINITE);

  protected:
    // With mutex_ held: takes the signal if there is one.
    virtual bool TryAcquireLocked() = 0;
    // With mutex_ held, after the state changed: wakes single waiters (all or one) and every
    // WaitAny waiter registered on this object.
    void NotifyLocked(bool all);

    std::mutex mutex_;

  private:
    struct MultiWaiter;
    std::condition_variable cv_;
    std::vector<MultiWaiter*> multiWaiters_;
};

}  // namespace fonexor
