// The fixed ring of 2048 pointers.
#include <string.h>

#include "cm_queue.h"

// Stores pointers in a fixed array, where head is the next slot to take from and tail the next to
// fill. When the two meet, flag decides: 1 means full, set by a put that catches up with the head,
// and 0 means empty, set by a take that catches up with the tail. Nothing here locks, so callers
// that share a ring must serialise their calls. The pointers stay the caller's: clearing forgets
// them without freeing.
s32 cm_ring_queue_init(CM_RING_QUEUE_S *queue) {
  if (queue == nullptr) return -1;
  queue->capacity = CM_RING_QUEUE_CAPACITY;
  cm_ring_queue_clear(queue);
  return 0;
}

// Leaves the capacity alone, so it does not replace the init: put and take divide by the capacity.
void cm_ring_queue_clear(CM_RING_QUEUE_S *queue) {
  if (queue == nullptr) return;
  queue->head = 0;
  queue->tail = 0;
  queue->flag = 0;
  memset(queue->array, 0, sizeof(queue->array));
}

s32 cm_ring_queue_empty(CM_RING_QUEUE_S *queue) {
  return queue == nullptr || (queue->head == queue->tail && queue->flag == 0) ? 1 : 0;
}

s32 cm_ring_queue_full(CM_RING_QUEUE_S *queue) {
  return queue == nullptr || (queue->head == queue->tail && queue->flag == 1) ? 1 : 0;
}

s32 cm_ring_queue_put(CM_RING_QUEUE_S *queue, void *item) {
  if (queue == nullptr || cm_ring_queue_full(queue)) return -1;
  queue->array[queue->tail] = item;
  queue->tail = (queue->tail + 1) % queue->capacity;
  if (queue->tail == queue->head) queue->flag = 1;
  return 0;
}

s32 cm_ring_queue_take(CM_RING_QUEUE_S *queue, void **item) {
  if (item == nullptr || queue == nullptr || cm_ring_queue_empty(queue)) return -1;
  *item = queue->array[queue->head];
  queue->array[queue->head] = nullptr;
  queue->head = (queue->head + 1) % queue->capacity;
  if (queue->head == queue->tail) queue->flag = 0;
  return 0;
}

void *cm_ring_queue_front(CM_RING_QUEUE_S *queue) {
  return cm_ring_queue_empty(queue) ? nullptr : queue->array[queue->head];
}

void cm_ring_queue_pop_front(CM_RING_QUEUE_S *queue) {
  void *item;
  (void)cm_ring_queue_take(queue, &item);
}

u32 cm_ring_queue_size(CM_RING_QUEUE_S *queue) {
  if (queue == nullptr) return 0;
  if (queue->tail > queue->head) return queue->tail - queue->head;
  // Wrapped case: with head 2000 and tail 52 the size is 2048 + 52 - 2000 = 100. Adding the
  // capacity first keeps the unsigned arithmetic from dropping below zero.
  if (queue->tail < queue->head) return queue->capacity + queue->tail - queue->head;
  return queue->flag != 0 ? queue->capacity : 0;
}
