#pragma once
// poll() with a time-out in clock-layer milliseconds, so that a sped-up test clock also
// shortens waits on file descriptors. Retries on EINTR; INFINITE waits without limit.

#include <poll.h>

#include <cstdint>

namespace fonexor {

int PollFor(pollfd* fds, nfds_t count, uint32_t ms);

}  // namespace fonexor
