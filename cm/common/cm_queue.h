// Queues and lists that hand work between CM threads; none owns its items.
//
// Ring queue: a fixed FIFO of 2048 pointers, no lock (its user serialises), no allocation.
// Blocking queue: a ring under a mutex and a monotonic condition variable, drained by one consumer
// thread that hands each item to handle_fn outside the mutex; items still queued at stop or clear go to
// free_fn once each. A queue never started stops at once (started flag).
// Spin-locked list: an intrusive list with a count and a spin lock; the NoLock forms are for callers
// that hold it through CmSpinLockListLock. Filters run under the lock and must not block or lock it.
#pragma once

#include "cm_types.h"
#include "tvax_sync.h"
#include "tvax_thread.h"

#define CM_RING_QUEUE_CAPACITY 2048

typedef struct tagCM_RING_QUEUE_S {
  u32 capacity;  // 2048 once initialised
  u32 head;      // oldest item
  u32 tail;      // next free slot
  u32 flag;      // when head == tail: 1 full, 0 empty
  void *array[CM_RING_QUEUE_CAPACITY];
} CM_RING_QUEUE_S;

s32 cm_ring_queue_init(CM_RING_QUEUE_S *queue);
void cm_ring_queue_clear(CM_RING_QUEUE_S *queue);
s32 cm_ring_queue_put(CM_RING_QUEUE_S *queue, void *item);  // -1: null or full
s32 cm_ring_queue_take(CM_RING_QUEUE_S *queue, void **item);  // -1: null or empty
void *cm_ring_queue_front(CM_RING_QUEUE_S *queue);
void cm_ring_queue_pop_front(CM_RING_QUEUE_S *queue);
s32 cm_ring_queue_empty(CM_RING_QUEUE_S *queue);  // 1 for null
s32 cm_ring_queue_full(CM_RING_QUEUE_S *queue);   // 1 for null
u32 cm_ring_queue_size(CM_RING_QUEUE_S *queue);

typedef s32 (*CM_BLOCKING_QUEUE_HANDLE_FN)(void *item, void *ctx);  // owns the item; result ignored
typedef void (*CM_BLOCKING_QUEUE_FREE_FN)(void *item, void *ctx);

typedef struct tagCM_BLOCKING_QUEUE_S {
  tvax_mtx_t mtx;  // guards rqueue, is_stoped, is_started
  tvax_cnd_t cnd;  // signalled on every put and at stop
  CM_BLOCKING_QUEUE_HANDLE_FN handle_fn;
  CM_BLOCKING_QUEUE_FREE_FN free_fn;  // may be null: leftovers are dropped
  tvax_pthread_t pid;  // consumer thread; 0 before start
  s32 is_stoped;       // 1: puts refused, the consumer ends
  CM_RING_QUEUE_S rqueue;
  void *ctx;  // handed to both callbacks; set by the owner (init leaves it)
  tvax_spinlock_t is_destroyed_lock;
  s32 is_destroyed;  // 1 once the consumer drained the queue and is about to end
  s32 is_started;    // 1 while a consumer thread runs (a never-started queue stops at once)
} CM_BLOCKING_QUEUE_S;

// Initialises a zero-filled queue, stopped. 0 or -1.
s32 cm_blocking_queue_init(CM_BLOCKING_QUEUE_S *bqueue, CM_BLOCKING_QUEUE_HANDLE_FN handle_fn,
                           CM_BLOCKING_QUEUE_FREE_FN free_fn);
// Starts the consumer (type: CM_THREAD_CREATE_TYPE_E). 0 or -1 (null queue, no thread: stopped again).
s32 cm_blocking_queue_start(CM_BLOCKING_QUEUE_S *bqueue, u32 type);
// 0, or -1 while stopped or full (the caller keeps the item). bqueue must be valid.
s32 cm_blocking_queue_put(CM_BLOCKING_QUEUE_S *bqueue, void *item);
// Consumer side: waits once; 0 with an item, -1 when woken with none.
s32 cm_blocking_queue_take(CM_BLOCKING_QUEUE_S *bqueue, void **item);
s32 cm_blocking_queue_stoped(CM_BLOCKING_QUEUE_S *bqueue);        // 1 for null
s32 cm_blocking_queue_is_destroyed(CM_BLOCKING_QUEUE_S *bqueue);  // 1 for null
s32 cm_blocking_queue_routine(void *arg);
// Stops the consumer, waits (polling every 100 ms on the clock) until it drained the queue and ended,
// and releases the synchronisation objects; init again before further use.
void cm_blocking_queue_stop(CM_BLOCKING_QUEUE_S *bqueue);
// Empties the ring, each non-null item to free_fn (without one they are dropped).
void cm_blocking_queue_clear(CM_BLOCKING_QUEUE_S *bqueue);

typedef struct tagcm_spinlock_list_t {
  list_head head;
  s32 count;
  tvax_spinlock_t lock;
} cm_spinlock_list_t;

typedef s32 (*cm_spinlock_list_filter)(const list_head *node, const void *param);  // non-zero: matches

void CmSpinLockListInit(cm_spinlock_list_t *list);
void CmSpinLockListAddTail(list_head *node, cm_spinlock_list_t *list);
void CmSpinLockListAddTailNoLock(list_head *node, cm_spinlock_list_t *list);
void CmSpinLockListDel(list_head *node, cm_spinlock_list_t *list);
void CmSpinLockListDelNoLock(list_head *node, cm_spinlock_list_t *list);
void CmSpinLockListLock(cm_spinlock_list_t *list);
void CmSpinLockListUnLock(cm_spinlock_list_t *list);
s32 CmSpinLockListEmpty(cm_spinlock_list_t *list);
s32 CmSpinLockListCount(cm_spinlock_list_t *list);
list_head *CmSpinLockListDelFirst(cm_spinlock_list_t *list);
list_head *CmSpinLockListGetFirstIf(cm_spinlock_list_t *list, cm_spinlock_list_filter filter, const void *param);
u32 CmSpinLockListCountIf(cm_spinlock_list_t *list, cm_spinlock_list_filter filter, const void *param);
