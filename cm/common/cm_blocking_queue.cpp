// The blocking queue: producers put under the mutex, one consumer thread hands items out.
#include "cm_log.h"
#include "cm_queue.h"
#include "cm_thread.h"
#include "cm_timer.h"
#include "tvax_thread.h"
#include "tvax_time.h"

namespace {

constexpr u64 kSlowPutUs = 10000;
constexpr u64 kStopPollUs = 100000;

void set_destroyed(CM_BLOCKING_QUEUE_S *q, s32 v) {
  tvax_spinlock_lock(&q->is_destroyed_lock);
  q->is_destroyed = v;
  tvax_spinlock_unlock(&q->is_destroyed_lock);
}

void set_stopped_and_wake(CM_BLOCKING_QUEUE_S *q) {
  tvax_mtx_lock(&q->mtx);
  q->is_stoped = 1;
  tvax_cnd_signal(&q->cnd);
  tvax_mtx_unlock(&q->mtx);
}

}  // namespace

s32 cm_blocking_queue_init(CM_BLOCKING_QUEUE_S *bqueue, CM_BLOCKING_QUEUE_HANDLE_FN handle_fn,
                           CM_BLOCKING_QUEUE_FREE_FN free_fn) {
  if (bqueue == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: input queue is NULL, invalid param");
    return -1;
  }
  if (cm_ring_queue_init(&bqueue->rqueue) != 0) {
    CM_LOG(CM_LOG_ERR, "CM: cm_ring_queue_init failed");
    return -1;
  }
  s32 ret = tvax_mtx_init(&bqueue->mtx, nullptr);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM: tvax_mtx_init failed, retval=%d", ret);
    return -1;
  }
  tvax_spinlock_init(&bqueue->is_destroyed_lock);
  ret = tvax_cnd_init(&bqueue->cnd);
  if (ret != 0) {
    tvax_mtx_destroy(&bqueue->mtx);
    tvax_spinlock_destroy(&bqueue->is_destroyed_lock);
    CM_LOG(CM_LOG_ERR, "CM: tvax_cnd_init failed, retval=%d", ret);
    return -1;
  }
  bqueue->is_stoped = 1;
  bqueue->is_started = 0;
  bqueue->handle_fn = handle_fn;
  bqueue->free_fn = free_fn;
  bqueue->pid = 0;
  CM_LOG(CM_LOG_INFO, "CM: cm_blocking_queue_init success");
  return 0;
}

s32 cm_blocking_queue_start(CM_BLOCKING_QUEUE_S *bqueue, u32 type) {
  if (bqueue == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: input bqueue is NULL, invalid param");
    return -1;
  }
  tvax_mtx_lock(&bqueue->mtx);
  bqueue->is_stoped = 0;
  bqueue->is_started = 1;
  tvax_mtx_unlock(&bqueue->mtx);
  set_destroyed(bqueue, 0);
  tvax_pthread_t tid = 0;
  s32 ret = cm_pthreadCreate(&tid, cm_blocking_queue_routine, bqueue, type);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM: cm_pthreadCreate failed, retval=%d", ret);
    tvax_mtx_lock(&bqueue->mtx);
    bqueue->is_stoped = 1;
    bqueue->is_started = 0;
    tvax_mtx_unlock(&bqueue->mtx);
    return ret;
  }
  bqueue->pid = tid;
  return 0;
}

s32 cm_blocking_queue_put(CM_BLOCKING_QUEUE_S *bqueue, void *item) {
  const u64 start = cm_get_cur_time();
  tvax_mtx_lock(&bqueue->mtx);
  if (bqueue->is_stoped == 1) {
    CM_LOG(CM_LOG_ERR, "CM: blocking queue is stoped");
    tvax_mtx_unlock(&bqueue->mtx);
    return -1;
  }
  if (cm_ring_queue_put(&bqueue->rqueue, item) != 0) {
    CM_LOG(CM_LOG_ERR, "CM: block queue is full");
    tvax_mtx_unlock(&bqueue->mtx);
    return -1;
  }
  tvax_cnd_signal(&bqueue->cnd);
  tvax_mtx_unlock(&bqueue->mtx);
  const u64 end = cm_get_cur_time();
  if (end > start && end - start > kSlowPutUs) {
    CM_LOG(CM_LOG_INFO, "CM: add queue use more than 1000us diff_time=%lu", end - start);
  }
  return 0;
}

s32 cm_blocking_queue_take(CM_BLOCKING_QUEUE_S *bqueue, void **item) {
  tvax_mtx_lock(&bqueue->mtx);
  if (cm_ring_queue_empty(&bqueue->rqueue)) tvax_cnd_wait(&bqueue->cnd, &bqueue->mtx);
  s32 ret = cm_ring_queue_take(&bqueue->rqueue, item);
  tvax_mtx_unlock(&bqueue->mtx);
  return ret;
}

s32 cm_blocking_queue_stoped(CM_BLOCKING_QUEUE_S *bqueue) {
  if (bqueue == nullptr) return 1;
  tvax_mtx_lock(&bqueue->mtx);
  s32 stopped = bqueue->is_stoped;
  tvax_mtx_unlock(&bqueue->mtx);
  return stopped;
}

s32 cm_blocking_queue_is_destroyed(CM_BLOCKING_QUEUE_S *bqueue) {
  if (bqueue == nullptr) return 1;
  tvax_spinlock_lock(&bqueue->is_destroyed_lock);
  s32 destroyed = bqueue->is_destroyed;
  tvax_spinlock_unlock(&bqueue->is_destroyed_lock);
  return destroyed;
}

s32 cm_blocking_queue_routine(void *arg) {
  auto *bqueue = static_cast<CM_BLOCKING_QUEUE_S *>(arg);
  if (bqueue == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: input bqueue is NULL");
    return -1;
  }
  set_destroyed(bqueue, 0);
  tvax_thrd_setname("CM_BLOCKING_QUEUE");
  CM_LOG(CM_LOG_INFO, "CM: cm_blocking_queue start, pid=%llu.", static_cast<unsigned long long>(tvax_thrd_gettid()));
  // The stop flag is tested before every take: a stop ends the loop with items still queued, which
  // the clear below hands to free_fn rather than to the handler.
  while (cm_blocking_queue_stoped(bqueue) != 1) {
    void *item = nullptr;
    if (cm_blocking_queue_take(bqueue, &item) != 0 || item == nullptr) continue;
    if (bqueue->handle_fn != nullptr) (void)bqueue->handle_fn(item, bqueue->ctx);
  }
  CM_LOG(CM_LOG_INFO, "CM: cm_blocking_queue stopped, pid=%llu.", static_cast<unsigned long long>(tvax_thrd_gettid()));
  cm_blocking_queue_clear(bqueue);
  set_destroyed(bqueue, 1);
  return 0;
}

void cm_blocking_queue_stop(CM_BLOCKING_QUEUE_S *bqueue) {
  if (bqueue == nullptr) return;
  tvax_mtx_lock(&bqueue->mtx);
  const bool started = bqueue->is_started != 0;
  bqueue->is_stoped = 1;
  tvax_cnd_signal(&bqueue->cnd);
  tvax_mtx_unlock(&bqueue->mtx);
  if (started) {
    while (cm_blocking_queue_is_destroyed(bqueue) != 1) {
      CM_LOG(CM_LOG_INFO, "CM: waiting blockQ thread stop, pid=%llu.", static_cast<unsigned long long>(bqueue->pid));
      // A consumer that began to wait after the first signal is woken again.
      set_stopped_and_wake(bqueue);
      tvax_usleep(kStopPollUs);
    }
    // The consumer is past its last use of the queue: join it so that its stack is released.
    (void)tvax_thrd_join(bqueue->pid, nullptr);
    bqueue->is_started = 0;
  } else {
    // Never started: nothing will drain the ring, so its items go to free_fn here.
    cm_blocking_queue_clear(bqueue);
  }
  tvax_cnd_destroy(&bqueue->cnd);
  tvax_mtx_destroy(&bqueue->mtx);
  tvax_spinlock_destroy(&bqueue->is_destroyed_lock);
}

void cm_blocking_queue_clear(CM_BLOCKING_QUEUE_S *bqueue) {
  if (bqueue == nullptr) return;
  tvax_mtx_lock(&bqueue->mtx);
  if (bqueue->free_fn != nullptr) {
    void *item = nullptr;
    while (cm_ring_queue_take(&bqueue->rqueue, &item) == 0) {
      if (item != nullptr) bqueue->free_fn(item, bqueue->ctx);
    }
  } else {
    cm_ring_queue_clear(&bqueue->rqueue);
  }
  tvax_mtx_unlock(&bqueue->mtx);
}
