#pragma once
// Process-wide named events. A name exists while someone holds its event open; opening a name
// nobody holds finds nothing (such an event counts as not signalled).

#include <memory>
#include <string>

#include "platform/Event.h"

namespace fonexor::named_events {

// Opens the event of that name, creating it with the given reset mode and state when nobody
// holds it (an existing event keeps its own mode and state).
std::shared_ptr<Event> Create(const std::string& name, bool manualReset, bool initialState);
// The event of that name, or null when nobody holds it open.
std::shared_ptr<Event> Open(const std::string& name);

}  // namespace fonexor::named_events
