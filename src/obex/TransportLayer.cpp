/*
 * Hands out one process-wide event, created on first use.
 */
#include "obex/TransportLayer.h"

#include "platform/Event.h"

namespace fonexor {

Event& DisconnectEvent() {
    static Event event(true);
    return event;
}

}  // namespace fonexor
