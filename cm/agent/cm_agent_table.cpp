// The process-instance table and the report-fault table.
#include <string.h>

#include "cm_agent.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"

// Keeps the records of monitored processes in two hash tables, one for live instances and one for
// pending fault reports, and owns their memory. Both use the same record type and helpers, which
// take the table as a parameter; each table must be created before its first use. A live record
// also owns a state-machine instance, while a report-fault record has none. Lookups return the
// stored record itself, which a removal frees, so callers must keep lookup, use and removal under
// one lock.
bool g_cm_agent_hash_init_flag = false;
bool g_cm_agent_reprotfault_hash_init_flag = false;

namespace {

int32_t table_init(cm_agent_global_s *g, bool *flag) {
  // The flag is raised only after the table exists. A failed creation can thus be retried, and a
  // call after a success returns 0 and leaves the records alone.
  if (*flag) return 0;
  (void)tvax_mtx_init(&g->agent_instance_ht_lock, nullptr);
  const s32 ret = cma_call_hash_create(CMA_HT_BUCKETS, &g->agent_instance_ht);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA:tvax_hash_create failed.");
    return ret;
  }
  *flag = true;
  return 0;
}

// A record with its keys and identity; the slots zeroed as each table's insert wants them.
cm_agent_instance_ht_data_s *new_record(u32 lsid, u32 version) {
  auto *rec = static_cast<cm_agent_instance_ht_data_s *>(cm_agent_instance_ht_data_malloc());
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: cm agent_instance_ht_data_malloc failed");
    return nullptr;
  }
  // The insert receives only the record, so the keys must be in it beforehand and match the pair
  // that find_in and remove_from pass.
  rec->hash.uiKey1 = lsid;
  rec->hash.ullKey2 = CMA_HT_KEY2;
  rec->conInfo.lsid = lsid;
  rec->conInfo.version = version;
  for (CM_AGENT_CMC_MAP_INFO_S &slot : rec->conInfo.cmcInfo) {
    slot.cmSession = 0;
    slot.needReportFault = 0;
    slot.reportTimes = 0;
  }
  // Null tells remove_from that there is no machine to free; report-fault records stay this way.
  rec->conInst = nullptr;
  return rec;
}

cm_agent_instance_ht_data_s *find_in(cm_agent_global_s *g, u32 lsid) {
  void *rec = nullptr;
  // A failed search and a missing record look the same to the caller: null.
  if (cm_hash_search(&g->agent_instance_ht, lsid, CMA_HT_KEY2, &rec) != 0) return nullptr;
  return static_cast<cm_agent_instance_ht_data_s *>(rec);
}

// Removing an LS id that is not in the table does nothing, so callers need not look first.
void remove_from(cm_agent_global_s *g, u32 lsid) {
  void *found = nullptr;
  // The record is unlinked before anything is freed, so no later lookup can return it.
  if (cm_hash_delete(&g->agent_instance_ht, lsid, CMA_HT_KEY2, &found) != 0 || found == nullptr) return;
  auto *rec = static_cast<cm_agent_instance_ht_data_s *>(found);
  // The machine was given the record as its context, so it goes before the record's memory does.
  if (rec->conInst != nullptr) (void)fsmFreeInstance(rec->conInst);
  cm_agent_instance_ht_data_free(rec);
}

}  // namespace

void *cm_agent_instance_ht_data_malloc(void) {
  return cm_mem_malloc(CM_MPOOL_cm_agent_instance_ht_data_s, sizeof(cm_agent_instance_ht_data_s));
}

void cm_agent_instance_ht_data_free(void *data) {
  // The pool id must be the one cm_agent_instance_ht_data_malloc uses.
  if (data != nullptr) cm_mem_free(CM_MPOOL_cm_agent_instance_ht_data_s, data);
}

int32_t cm_agent_hash_init(void) { return table_init(&g_cm_agent_global_info, &g_cm_agent_hash_init_flag); }

int32_t cm_agent_report_fault_hash_init(void) {
  return table_init(&g_cm_agent_report_fault_info, &g_cm_agent_reprotfault_hash_init_flag);
}

// Leaves either a complete record with its machine or nothing: each failure after the allocation
// gives the record back and returns a non-zero code.
s32 cm_agent_instance_ht_insert(u32 lsid, u32 version) {
  CM_LOG(CM_LOG_INFO, "CMA: insert agent instance ,send create session event ,lsid (%u) version(%u).", lsid,
         version);
  cm_agent_instance_ht_data_s *rec = new_record(lsid, version);
  if (rec == nullptr) return CM_ERR_MALLOC_FAIL;
  rec->needDelete = 1;
  // No server entry counts as valid until the first session answer sets the number.
  for (CM_AGENT_CMC_MAP_INFO_S &slot : rec->conInfo.cmcInfo) slot.cm_num = 0;
  s32 ret = cm_hash_insert(&g_cm_agent_global_info.agent_instance_ht, rec);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: tvax_hash_insert failed.");
    cm_agent_instance_ht_data_free(rec);
    return ret;
  }
  rec->conInst = fsmAllocInstance(FSM_TYPE_AGENT_HB, nullptr, rec);
  if (rec->conInst == nullptr) {
    // The record is already in the table here, so it must be unlinked before it is freed, or
    // lookups would return freed memory.
    void *out = nullptr;
    (void)cm_hash_delete(&g_cm_agent_global_info.agent_instance_ht, lsid, CMA_HT_KEY2, &out);
    cm_agent_instance_ht_data_free(rec);
    CM_LOG(CM_LOG_ERR, "CMA: fsmAllocInstance failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  CM_LOG(CM_LOG_INFO, "CMA: alloc instance ok,lsid (%u) version(%u).", lsid, version);
  return 0;
}

// Creates no state machine and arms no slot. The sweep removes records with nothing armed, so the
// caller must insert and arm under one hold of the big lock, or the record may vanish in between.
s32 cm_agent_rf_instance_ht_insert(u32 lsid, u32 version) {
  CM_LOG(CM_LOG_INFO, "CMA: insert agent instance ,send create session event ,lsid (%u) version(%u).", lsid,
         version);
  cm_agent_instance_ht_data_s *rec = new_record(lsid, version);
  if (rec == nullptr) return CM_ERR_MALLOC_FAIL;
  const s32 ret = cm_hash_insert(&g_cm_agent_report_fault_info.agent_instance_ht, rec);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: tvax_hash_insert failed.");
    cm_agent_instance_ht_data_free(rec);
    return ret;
  }
  CM_LOG(CM_LOG_INFO, "CMA: alloc instance ok,lsid (%u) version(%u).", lsid, version);
  return 0;
}

s32 cm_agent_alloc_new_instance(u32 lsid, u32 version) {
  const s32 ret = cm_agent_instance_ht_insert(lsid, version);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CMA: cm agent instance ht insert failed, ls_id=%u.", lsid);
  return ret;
}

s32 cm_agent_rf_alloc_new_instance(u32 lsid, u32 version) {
  const s32 ret = cm_agent_rf_instance_ht_insert(lsid, version);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CMA: cm agent rf instance ht insert failed, ls_id=%u.", lsid);
  return ret;
}

cm_agent_instance_ht_data_s *cm_agent_instance_ht_find(u32 lsid) { return find_in(&g_cm_agent_global_info, lsid); }
cm_agent_instance_ht_data_s *cm_agent_rf_instance_ht_find(u32 lsid) {
  return find_in(&g_cm_agent_report_fault_info, lsid);
}
void cm_agent_instance_ht_remove(u32 lsid) { remove_from(&g_cm_agent_global_info, lsid); }
void cm_agent_rf_instance_ht_remove(u32 lsid) { remove_from(&g_cm_agent_report_fault_info, lsid); }

s32 cm_agent_instance_ht_foreach(tvax_hash_for_each_func fn) {
  return cm_hash_for_each(&g_cm_agent_global_info.agent_instance_ht, fn, false);
}
// The resend callback may remove the very record it is visiting, so the walk must not need that
// record once the callback returns.
s32 cm_agent_rf_instance_ht_foreach(tvax_hash_for_each_func fn) {
  return cm_hash_for_each(&g_cm_agent_report_fault_info.agent_instance_ht, fn, false);
}

// Returns 1 when no slot is still pending, which includes a record that was never armed. The
// acknowledgement path and the resend sweep both use it to decide on removal from the report-fault
// table.
int32_t cm_agent_jude_instance_can_delete(cm_agent_instance_ht_data_s *inst) {
  for (const CM_AGENT_CMC_MAP_INFO_S &slot : inst->conInfo.cmcInfo) {
    if (slot.needReportFault == 1) return 0;
  }
  return 1;
}

// This is the live table's own mutex, set up by cm_agent_hash_init, which must have run before.
// The lookups and removals above do not take it.
void cm_agent_instance_lock(void) { tvax_mtx_lock(&g_cm_agent_global_info.agent_instance_ht_lock); }
void cm_agent_instance_unlock(void) { tvax_mtx_unlock(&g_cm_agent_global_info.agent_instance_ht_lock); }
