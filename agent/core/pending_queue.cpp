// The pending request rings. Enqueue never blocks (a full ring refuses); dequeue waits on the ring's
// condition (a futex word the consumers wait on).
#include <errno.h>
#include <linux/futex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/agent_queue.h"
#include "utility/oru_log.h"

pending_msg_que_t g_pending_msg_que;
pending_msg_que_t g_uvi_pending_msg_que;
pending_msg_que_t g_compitable_msg_que;
pending_msg_que_t g_async_msg_que;
pending_msg_que_t g_async_query_msg_que;
pending_msg_que_t g_sdi_req_que;
pending_msg_que_t g_thread_pool_msg_que;
pending_msg_que_t g_pending_daz_msg_que;
pending_msg_que_t g_pending_pool_msg_que;
pending_msg_que_t g_component_msg_que;

namespace {

void clear_slot(pending_msg_t *slot) {
  slot->fd = -1;
  slot->p_user_data = nullptr;
  slot->msg = nullptr;
  slot->logInfo.flowId = 0;
  slot->logInfo.parentSeqId = 0;
}

void trace_queue(const char *module, int kind) {
  if (module == nullptr || g_flsGlobl.flsTraceLog == nullptr) return;
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  tagFlowLogTraceInfo info = {"queue", module, nullptr, nullptr, 0, 0, __func__, __LINE__};
  g_flsGlobl.flsTraceLog(flow, &info, kind, 2);
}

void que_lock(pending_msg_que_t *que) {
  int ret = pthread_mutex_lock(&que->pending_msg_que_lock);
  if (ret != 0 && ret != EDEADLK) {
    ORU_LOG(ORU_LOG_ERROR, "pending queue lock failed, ret=%d", ret);
    abort();
  }
}

void que_unlock(pending_msg_que_t *que) {
  int ret = pthread_mutex_unlock(&que->pending_msg_que_lock);
  if (ret != 0 && ret != EPERM) {
    ORU_LOG(ORU_LOG_ERROR, "pending queue unlock failed, ret=%d", ret);
    abort();
  }
}

// Caller holds the queue's lock: an entry came (or was refused); a waiting consumer is to be woken
// after the lock is released.
bool que_advance(pending_msg_que_t *que) {
  __atomic_add_fetch(&que->cond.seq, 1, __ATOMIC_RELEASE);
  // Every waiter already woken will look at the ring again once it has the lock: no call for it.
  if (que->cond.waiters <= que->cond.signalled) return false;
  ++que->cond.signalled;
  ++que->cond.wakes;
  return true;
}

void que_wake_one(pending_msg_que_t *que) {
  (void)syscall(SYS_futex, &que->cond.seq, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Caller holds the queue's lock and finds the ring empty; returns with the lock held again. An entry
// queued between the unlock and the wait has advanced seq, so the wait returns at once.
void que_wait(pending_msg_que_t *que) {
  ++que->cond.waiters;
  ++que->cond.waits;
  const uint32_t seen = __atomic_load_n(&que->cond.seq, __ATOMIC_ACQUIRE);
  que_unlock(que);
  (void)syscall(SYS_futex, &que->cond.seq, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  que_lock(que);
  --que->cond.waiters;
  // Woken by a producer or not (a changed word, a signal), this waiter is awake now and looks at the
  // ring: the wake it was owed, if any, is spent. A wake meant for another waiter that this one took
  // instead leaves that one asleep with the entry taken here.
  if (que->cond.signalled > 0) --que->cond.signalled;
}

}  // namespace

void agent_pending_msg_que_init(pending_msg_que_t *que) {
  if (que == nullptr) return;
  pthread_mutex_init(&que->pending_msg_que_lock, nullptr);
  que->cond.seq = 0;
  que->cond.waiters = 0;
  que->cond.signalled = 0;
  que->cond.waits = 0;
  que->cond.wakes = 0;
  que->HeadOffset = 0;
  que->TailOffset = 0;
  for (auto &slot : que->pQueueBuf) clear_slot(&slot);
}

void pending_msg_que_init() {
  pending_msg_que_t *all[] = {&g_pending_msg_que,     &g_uvi_pending_msg_que, &g_compitable_msg_que,
                              &g_async_msg_que,       &g_async_query_msg_que, &g_sdi_req_que,
                              &g_thread_pool_msg_que, &g_pending_daz_msg_que, &g_pending_pool_msg_que,
                              &g_component_msg_que};
  for (pending_msg_que_t *q : all) agent_pending_msg_que_init(q);
}

int set_request_msg_to_que(pending_msg_t *pending_m, pending_msg_que_t *que) {
  if (pending_m == nullptr || que == nullptr) return 1;
  if (pending_m->msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter msg is null pointer!!");
    return 1;
  }
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  que_lock(que);
  int tail = que->TailOffset;
  int head = que->HeadOffset;
  bool full = (tail + 1) % PENDING_MSG_QUE_SIZE == head;
  if (!full) {
    pending_msg_t &slot = que->pQueueBuf[tail];
    slot.msg = pending_m->msg;
    slot.fd = pending_m->fd;
    slot.p_user_data = pending_m->p_user_data;
    slot.logInfo = *flow;
    que->TailOffset = (tail + 1) % PENDING_MSG_QUE_SIZE;
  }
  const bool wake = que_advance(que);
  que_unlock(que);
  // Woken after the lock is released: a consumer woken while the producer still holds it would only
  // block on the lock again (two more futex calls per hand-over). It rechecks the ring anyway.
  if (wake) que_wake_one(que);
  if (full) {
    ORU_LOG(ORU_LOG_ERROR, "msg que is full, no space, msg discard, TailOffset=%d, HeadOffset=%d", tail, head);
    return 1;
  }
  return 0;
}

int set_mdl_request_msg_to_que(pending_msg_t *pending_m, pending_msg_que_t *que, const char *curModule,
                               const char *nextModule) {
  if (curModule != nullptr && nextModule != nullptr) trace_queue(nextModule, 5);
  return set_request_msg_to_que(pending_m, que);
}

int get_request_msg_from_que(pending_msg_t *pending_m, pending_msg_que_t *que, const char *moduleName) {
  if (pending_m == nullptr || que == nullptr) return 1;
  que_lock(que);
  while (que->HeadOffset == que->TailOffset) que_wait(que);
  int head = que->HeadOffset;
  if (head < 0 || head >= PENDING_MSG_QUE_SIZE) {
    que_unlock(que);
    pending_m->fd = -1;
    pending_m->msg = nullptr;
    return 1;
  }
  pending_msg_t &slot = que->pQueueBuf[head];
  pending_m->msg = slot.msg;
  pending_m->fd = slot.fd;
  pending_m->p_user_data = slot.p_user_data;
  pending_m->logInfo = slot.logInfo;
  *FlsGetFlowLogInfo() = slot.logInfo;
  clear_slot(&slot);
  que->HeadOffset = (head + 1) % PENDING_MSG_QUE_SIZE;
  que_unlock(que);
  trace_queue(moduleName, 4);
  return 0;
}
