// The per-instance allocator.
#include "core/nrv_instance_mem.h"

#include <stdlib.h>

#include "om/nrv_om_assert.h"
#include "utility/oru_list.h"

namespace nrv_frm {

namespace {

// Hands out malloc blocks that carry a list header just in front of the bytes the caller sees, and
// links each header into one list. Callers pass back the data pointer, from which node_of steps
// back to the header. The mutex covers the links and the head's set-up, while a single block is
// allocated and filled in outside it.
list_head_t s_instance_mem_head_single;
bool s_instance_mem_head_ready = false;  // under the mutex
pthread_mutex_t s_instance_mem_lock_single = PTHREAD_MUTEX_INITIALIZER;

instance_memory_list_node_t *node_of(void *data) {
  return reinterpret_cast<instance_memory_list_node_t *>(static_cast<unsigned char *>(data) -
                                                         offsetof(instance_memory_list_node_t, data));
}

// Under the mutex.
list_head_t *head_locked() {
  // The first caller sets up the head, so a release before any allocation finds an empty list
  // instead of null links.
  if (!s_instance_mem_head_ready) {
    list_init_head(&s_instance_mem_head_single);
    s_instance_mem_head_ready = true;
  }
  return &s_instance_mem_head_single;
}

}  // namespace

void *nrv_multi_instance_malloc(size_t size) {
  if (size > UINT32_MAX) return nullptr;  // data_len holds the size
  auto *node = static_cast<instance_memory_list_node_t *>(malloc(sizeof(instance_memory_list_node_t) + size));
  if (node == nullptr) return nullptr;
  node->data_len = static_cast<nrv_u32>(size);
  node->reserved = 0;
  NRV_MUTEX_LOCK(&s_instance_mem_lock_single);
  list_add_tail(&node->list_link, head_locked());
  NRV_MUTEX_UNLOCK(&s_instance_mem_lock_single);
  return node->data;
}

void *nrv_multi_instance_realloc_no_copy(void *old_mem, size_t size) {
  if (old_mem == nullptr) return nrv_multi_instance_malloc(size);
  instance_memory_list_node_t *old = node_of(old_mem);
  // data_len keeps the size of the original request: a 100-byte block asked for 60 and then 90
  // comes back both times.
  if (old->data_len >= size) return old_mem;
  NRV_MUTEX_LOCK(&s_instance_mem_lock_single);
  // The old block must leave the list before it is freed, or the final release would free it
  // again.
  list_del_node(&old->list_link);
  NRV_MUTEX_UNLOCK(&s_instance_mem_lock_single);
  void *fresh = nrv_multi_instance_malloc(size);
  free(old);
  return fresh;
}

void nrv_multi_instance_release_all_mem(void) {
  NRV_MUTEX_LOCK(&s_instance_mem_lock_single);
  list_head_t *head = head_locked();
  // The head is read afresh on each turn because the node just visited is gone; the list is empty
  // once the head points to itself.
  while (head->next != head) {
    list_head_t *link = head->next;
    list_del_node(link);
    free(list_entry(link, instance_memory_list_node_t, list_link));
  }
  NRV_MUTEX_UNLOCK(&s_instance_mem_lock_single);
}

}  // namespace nrv_frm
