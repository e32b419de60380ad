// The in-memory pool list and the slot-list functions.
#include "storage_pool.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "utility/oru_log.h"

namespace {
// Guards the list and every record in it. Never held across a file write or a script.
std::mutex g_storage_info_lock;
// Insertion order; records are large (512 card serials), so a list keeps them in place.
std::list<storage_param> g_storage_info;
}  // namespace

// The out copy is made while the lock is held, so the caller owns its data and later changes to
// the list do not reach it. On both failure paths out is left untouched.
int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id, storage_param *out) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  if (g_storage_info.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "no have stoarge pool");
    return 1;
  }
  for (const storage_param &p : g_storage_info) {
    if (p.pool_param.poolId != pool_id) continue;
    if (out != nullptr) *out = p;
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "can't found pool(%hu) info", pool_id);
  return 1;
}

int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id) { return norvane_agent_qry_pool_stoarge_info(pool_id, nullptr); }

// Saving a known id erases the old record before appending, so the pool moves to the tail: a list
// of 3, 5 becomes 5, 3 after pool 3 is saved again.
int save_pool_storage_info_2_mem(const storage_param *param) {
  if (param == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "s_params null");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  const nrv_u16 id = param->pool_param.poolId;
  if (std::erase_if(g_storage_info, [id](const storage_param &p) { return p.pool_param.poolId == id; }) != 0) {
    ORU_LOG(ORU_LOG_INFO, "exist pool(%hu) info", id);
  }
  g_storage_info.push_back(*param);
  return 0;
}

// The edit callback runs with the list's mutex held, and std::mutex is not recursive, so it must
// not call a function here that takes the lock. It may change the record in place.
int pool_storage_info_edit(nrv_u16 pool_id, void (*edit)(storage_param *rec, const void *arg), const void *arg,
                           const storage_param *insert_if_absent, storage_param *out) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  for (storage_param &p : g_storage_info) {
    if (p.pool_param.poolId != pool_id) continue;
    if (edit != nullptr) edit(&p, arg);
    if (out != nullptr) *out = p;
    return 0;
  }
  if (insert_if_absent == nullptr) return 1;
  // edit is not applied to an inserted record, so the caller must pass insert_if_absent in its
  // finished state.
  g_storage_info.push_back(*insert_if_absent);
  if (out != nullptr) *out = g_storage_info.back();
  return 0;
}

int del_pool_storage_info_from_mem(nrv_u16 pool_id) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  if (std::erase_if(g_storage_info, [pool_id](const storage_param &p) { return p.pool_param.poolId == pool_id; }) == 0) {
    ORU_LOG(ORU_LOG_INFO, "no found %d pool info", pool_id);
  }
  return 0;
}

void clear_all_pool_storage_info() {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  g_storage_info.clear();
}

// With a null out this only counts, still stopping at max, so the result is the smaller of max and
// the list's length.
size_t pool_storage_info_snapshot(storage_param *out, size_t max) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  size_t n = 0;
  for (const storage_param &p : g_storage_info) {
    if (n == max) break;
    if (out != nullptr) out[n] = p;
    ++n;
  }
  return n;
}

// The status is already 0 when fn sees a record. fn runs under the lock, so it must not call back
// into the list functions.
bool pool_storage_info_reset_osd(void (*fn)(const storage_param *)) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  if (g_storage_info.empty()) return false;
  for (storage_param &p : g_storage_info) {
    p.osd_status = 0;
    if (fn != nullptr) fn(&p);
  }
  return true;
}

int set_slot_min_max(int *min_slot, int *max_slot, int cur_slot) {
  if (min_slot == nullptr || max_slot == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_slot_min_max input para failed");
    return 1;
  }
  // A negative bound counts as unset and is replaced whatever cur_slot is: bounds -1, -1 with slot
  // 7 become 7, 7, and -1, 9 with slot 12 become 12, 12.
  if (cur_slot < *min_slot || *min_slot < 0) *min_slot = cur_slot;
  if (cur_slot > *max_slot || *max_slot < 0) *max_slot = cur_slot;
  return 0;
}

// One pass does both the duplicate check and the insert. That works because entries are packed
// from the front: the first end marker proves that the slot is not stored further on. Adding 6 to
// {5} gives {5, 6}; a full list still answers 0 for a slot it holds.
int update_slot_list(nrv_u16 *array, int len, int cur_slot) {
  if (array == nullptr) return 1;
  for (int i = 0; i < len; ++i) {
    if (array[i] == POOL_SLOT_END) {
      array[i] = static_cast<nrv_u16>(cur_slot);
      ORU_LOG(ORU_LOG_INFO, "update_slot_list succeed,slot:%d.", cur_slot);
      return 0;
    }
    if (array[i] == static_cast<nrv_u16>(cur_slot)) {
      ORU_LOG(ORU_LOG_INFO, "have slot in arrar:%d", cur_slot);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "update_slot_list  failed");
  for (int i = 0; i < len; ++i) ORU_LOG(ORU_LOG_DEBUG, "slot[%d]=%hu", i, array[i]);
  return 1;
}

int check_slot_from_list(const nrv_u16 *array, int len, int check_slot) {
  // An end marker in the first entry means an empty list, which callers can tell apart (-2) from a
  // list without the slot (-1).
  if (array == nullptr || len <= 0 || array[0] == POOL_SLOT_END) {
    ORU_LOG(ORU_LOG_ERROR, "slot list info invalid.");
    return -2;
  }
  for (int i = 0; i < len && array[i] != POOL_SLOT_END; ++i) {
    if (array[i] == static_cast<nrv_u16>(check_slot)) {
      ORU_LOG(ORU_LOG_INFO, "get slot in arrary succeed.");
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "slot num is not in list.");
  return -1;
}

int oper_osd_check_slot_is_exist(int slot) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  if (g_storage_info.empty()) {
    ORU_LOG(ORU_LOG_INFO, "no have stoarge pool");
    return 1;
  }
  // Only the low 16 bits are compared, as entries are 16 bits wide: 0x10009 is looked up as slot
  // 9.
  const nrv_u16 want = static_cast<nrv_u16>(slot & 0xFFFF);
  int result = 1;
  for (const storage_param &p : g_storage_info) {
    // Every entry, empty ones too: a slot number of 0xFFFF matches an empty entry.
    if (std::find(std::begin(p.osd_slot_list), std::end(p.osd_slot_list), want) != std::end(p.osd_slot_list)) {
      result = 0;
      break;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "found result=%d,slot=%d", result, static_cast<int>(want));
  return result;
}
