// Requests whose queue is full wait on the loop thread, oldest first, and enter the ring as its thread
// makes room, instead of being dropped: a burst of management requests larger than a ring (127) must
// not lose the ones beyond it. Bounded by count and by bytes held; beyond the bounds a request is
// refused as before (the caller drops it with the connection).
//
// Everything runs on the thread that hands requests to the queues (the event loop), or in a test with
// no loop running; a waiting line is fed again by a short loop timer while it is not empty.
#pragma once

#include <stddef.h>

#include "core/agent_queue.h"

namespace nrv_core {

inline constexpr size_t kIntakeMaxWaiting = 8192;
inline constexpr unsigned kIntakeFeedMs = 5;

// Puts the request into que, or behind the requests already waiting for it. 0 when the ring or the
// waiting line took it (the request and connection now travel with it), 1 when refused (bad argument,
// or the waiting line at its bounds; the caller still owns the request).
[[nodiscard]] int intake_enqueue(pending_msg_t *pending_m, pending_msg_que_t *que, const char *cur_module,
                                 const char *next_module);
// Moves waiting requests into their rings while there is room, oldest first; how many moved.
size_t intake_wait_feed();
// Requests waiting now (all queues).
size_t intake_waiting();

}  // namespace nrv_core
