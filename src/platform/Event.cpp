/*
 * Keeps one flag under the mutex; a successful TryAcquireLocked clears it unless the event is
 * manual-reset, and repeated Sets do not add up.
 */
#include "platform/Event.h"

namespace fonexor {

void Event::Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    NotifyLocked(manualReset_);
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::IsSet() {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool Event::TryAcquireLocked() {
    if (!signalled_) return false;
    if (!manualReset_) signalled_ = false;
    return true;
}

}  // namespace fonexor
