// The spin-locked intrusive list with its count.
#include "cm_log.h"
#include "cm_queue.h"

// Couples an intrusive list with a spin lock and a node count, and changes links and count under
// the same hold of the lock so that they agree. The NoLock calls leave locking to the caller, who
// wraps several of them in the lock and unlock calls to make one step. Nodes belong to the caller
// and are neither allocated nor freed here.
void CmSpinLockListInit(cm_spinlock_list_t *list) {
  tvax_list_init(&list->head);
  tvax_spinlock_init(&list->lock);
  list->count = 0;
}

void CmSpinLockListLock(cm_spinlock_list_t *list) { tvax_spinlock_lock(&list->lock); }
void CmSpinLockListUnLock(cm_spinlock_list_t *list) { tvax_spinlock_unlock(&list->lock); }

void CmSpinLockListAddTailNoLock(list_head *node, cm_spinlock_list_t *list) {
  tvax_list_add_tail(node, &list->head);
  list->count += 1;
}

void CmSpinLockListAddTail(list_head *node, cm_spinlock_list_t *list) {
  CmSpinLockListLock(list);
  CmSpinLockListAddTailNoLock(node, list);
  CmSpinLockListUnLock(list);
}

// The node must be linked on this very list: the unlinking looks at the node alone, while the
// count lowered is that of the list passed in.
void CmSpinLockListDelNoLock(list_head *node, cm_spinlock_list_t *list) {
  tvax_list_del(node);
  list->count -= 1;
}

void CmSpinLockListDel(list_head *node, cm_spinlock_list_t *list) {
  CmSpinLockListLock(list);
  CmSpinLockListDelNoLock(node, list);
  CmSpinLockListUnLock(list);
}

s32 CmSpinLockListEmpty(cm_spinlock_list_t *list) {
  CmSpinLockListLock(list);
  s32 empty = tvax_list_empty(&list->head);
  CmSpinLockListUnLock(list);
  return empty;
}

s32 CmSpinLockListCount(cm_spinlock_list_t *list) {
  CmSpinLockListLock(list);
  s32 count = list->count;
  CmSpinLockListUnLock(list);
  return count;
}

// The count is copied under the lock and the message written after the unlock, so other threads do
// not spin while a line is logged.
list_head *CmSpinLockListDelFirst(cm_spinlock_list_t *list) {
  CmSpinLockListLock(list);
  list_head *first = tvax_list_del_first(&list->head);
  s32 count = list->count;
  if (first != nullptr) count = --list->count;
  CmSpinLockListUnLock(list);
  if (count < 0) CM_LOG(CM_LOG_ERR, "List count is invalid (%d).", count);
  return first;
}

list_head *CmSpinLockListGetFirstIf(cm_spinlock_list_t *list, cm_spinlock_list_filter filter, const void *param) {
  CmSpinLockListLock(list);
  list_head *first = tvax_list_get_first(&list->head);
  // Tests the first node and does not search on: with values 3 and 4 and a filter for even numbers
  // the result is null. A null filter also gives null. A returned node stays linked, so another
  // thread may remove it after the unlock.
  if (first != nullptr && (filter == nullptr || filter(first, param) == 0)) first = nullptr;
  CmSpinLockListUnLock(list);
  return first;
}

// The filter runs with the lock held, so it must be short and must not call the locking functions
// on the same list. A null filter counts nothing.
u32 CmSpinLockListCountIf(cm_spinlock_list_t *list, cm_spinlock_list_filter filter, const void *param) {
  u32 n = 0;
  CmSpinLockListLock(list);
  list_head *pos;
  tvax_list_for_each(pos, &list->head) {
    if (filter != nullptr && filter(pos, param) != 0) ++n;
  }
  CmSpinLockListUnLock(list);
  return n;
}
