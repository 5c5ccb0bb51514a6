#pragma once
// An event with manual or automatic reset. A manual-reset event stays signalled until Reset and
// releases every waiter; an auto-reset event releases one waiter and clears itself.

#include "platform/Waitable.h"

namespace fonexor {

class Event : public Waitable {
  public:
    explicit Event(bool manualReset, bool initialState = false)
        : manualReset_(manualReset), signalled_(initialState) {}

    void Set();
    void Reset();
    // Signalled right now, without taking the signal.
    bool IsSet();
    bool IsManualReset() const { return manualReset_; }

  protected:
    bool TryAcquireLocked() override;

  private:
    const bool manualReset_;
    bool signalled_;
};

}  // namespace fonexor
