// Pending request queues: fixed rings of 128 slots (127 usable) with a mutex and a condition variable.
// A queue owns nothing: the request, the connection record and the socket pass from producer to
// consumer. Producers never block; a full queue refuses.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "core/agent_frame.h"

inline constexpr int PENDING_MSG_QUE_SIZE = 128;

struct pending_msg_t {
  int fd;
  void *p_user_data;  // ev_user_data_t* (management) or the component's connection data
  norvane_agent_req_hdr *msg;
  FlowLogInfo_S logInfo;
};

// The condition a queue's consumers wait on while its ring is empty: a futex word that each enqueue
// advances, the count of consumers waiting and how many of them were already woken (all under the
// queue's lock). A producer wakes one only when a waiting consumer has not been woken yet: a consumer
// that was woken and has not taken the lock back will find the new entry too. The woken consumer takes
// the lock back as an ordinary locker (a pthread condition variable hands it back marked contended, so
// its unlock cost one futex call more on every hand-over).
struct pending_que_cond {
  uint32_t seq;
  int waiters;
  int signalled;  // waiters woken that have not taken the lock back yet
  uint32_t waits;  // times a consumer went to sleep, and
  uint32_t wakes;  // wake calls made: for tests and benchmarks
};

struct pending_msg_que_t {
  pthread_mutex_t pending_msg_que_lock;
  pending_que_cond cond;
  int HeadOffset;  // next slot to take
  int TailOffset;  // next slot to fill
  pending_msg_t pQueueBuf[PENDING_MSG_QUE_SIZE];
};

extern pending_msg_que_t g_pending_msg_que;
extern pending_msg_que_t g_uvi_pending_msg_que;
extern pending_msg_que_t g_compitable_msg_que;
extern pending_msg_que_t g_async_msg_que;
extern pending_msg_que_t g_async_query_msg_que;
extern pending_msg_que_t g_sdi_req_que;
extern pending_msg_que_t g_thread_pool_msg_que;
extern pending_msg_que_t g_pending_daz_msg_que;
extern pending_msg_que_t g_pending_pool_msg_que;
extern pending_msg_que_t g_component_msg_que;

void agent_pending_msg_que_init(pending_msg_que_t *que);
// Initialises all ten queues (start-up step "UvoEpoll").
void pending_msg_que_init();

// Appends fd, p_user_data and msg of pending_m with the calling thread's flow record. 0 on success;
// 1 when an argument or msg is null or the queue is full (the caller keeps the request).
[[nodiscard]] int set_request_msg_to_que(pending_msg_t *pending_m, pending_msg_que_t *que);
// The same, after the flow-trace hook with both module names.
[[nodiscard]] int set_mdl_request_msg_to_que(pending_msg_t *pending_m, pending_msg_que_t *que, const char *curModule,
                               const char *nextModule);
// Blocks until the queue holds an entry, moves it into pending_m and sets the calling thread's flow
// record from it. 0 on success, 1 on a null argument or a corrupt offset.
[[nodiscard]] int get_request_msg_from_que(pending_msg_t *pending_m, pending_msg_que_t *que, const char *moduleName);
