/*
 * Counts permits under the inherited mutex: Release adds and notifies, TryAcquireLocked takes one
 * if it can.
 */
#include "platform/Semaphore.h"

namespace fonexor {

bool Semaphore::Release(int32_t count, int32_t* previous) {
    std::lock_guard lock(mutex_);
    // Subtracting avoids the overflow that count_ + count could cause near 0x7FFFFFFF.
    if (count <= 0 || count > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += count;
    NotifyLocked(count > 1);
    return true;
}

int32_t Semaphore::Count() {
    std::lock_guard lock(mutex_);
    return count_;
}

bool Semaphore::TryAcquireLocked() {
    if (count_ <= 0) return false;
    --count_;
    return true;
}

}  // namespace fonexor
