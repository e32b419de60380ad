// The EID-object table: registered message objects by EID, shared by reference count.
#include "cm_adapter.h"
#include "common/cm_log.h"

namespace {

cm_msg_eidobj_global_s g_cm_eidobj_mgr = {};

u64 ObjEid(const void *pMsgObj) { return static_cast<const cm_msg_obj_s *>(pMsgObj)->obj.eid; }

}  // namespace

cm_msg_eidobj_global_s *cm_getEidobjMgr(void) { return &g_cm_eidobj_mgr; }

s32 cm_netAdapterCreateHt(void) {
  const s32 ret = cm_hash_create(4, &g_cm_eidobj_mgr.ht_eidobj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_create failed");
  }
  return ret;
}

void cm_netAdapterDesHt(void *entry) { cm_adapter_mem_free(CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s, entry); }

void cm_netAdapterFinitHt(void) {
  if (g_cm_eidobj_mgr.ht_eidobj.hash == nullptr) {
    return;
  }
  (void)cm_hash_destory(&g_cm_eidobj_mgr.ht_eidobj, cm_netAdapterDesHt);
  g_cm_eidobj_mgr.ht_eidobj.hash = nullptr;
}

s32 cm_netAdapterInsertHt(void *pMsgObj) {
  if (g_cm_eidobj_mgr.ht_eidobj.hash == nullptr) {
    CM_LOG(CM_LOG_ERR, "pEid_obj_mgr hash NULL.");
    return -1;
  }
  auto *node = static_cast<cm_msg_eidobj_ht_data_s *>(
      cm_adapter_mem_malloc(CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s, sizeof(cm_msg_eidobj_ht_data_s)));
  if (node == nullptr) {
    CM_LOG(CM_LOG_ERR, "Malloc pEidObjNode failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  node->hash.stConflictList.next = TVAX_LIST_POISON1;
  node->hash.stConflictList.prev = TVAX_LIST_POISON2;
  node->hash.ullKey2 = ObjEid(pMsgObj);
  node->hash.uiKey1 = CM_EIDOBJ_HT_KEY1;
  node->pMsgObj = pMsgObj;
  tvax_atomic_set(&node->refCount, 1);
  if (cm_hash_insert(&g_cm_eidobj_mgr.ht_eidobj, node) != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_insert failed, eid=%lu.", node->hash.ullKey2);
    cm_adapter_mem_free(CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s, node);
    return -1;
  }
  return 0;
}

cm_msg_eidobj_ht_data_s *cm_L_netAdapterFindHtByEid(u64 eid) {
  if (g_cm_eidobj_mgr.ht_eidobj.hash == nullptr) {
    CM_LOG(CM_LOG_ERR, "pEid_obj_mgr hash NULL.");
    return nullptr;
  }
  void *found = nullptr;
  if (cm_hash_search(&g_cm_eidobj_mgr.ht_eidobj, CM_EIDOBJ_HT_KEY1, eid, &found) != 0) {
    return nullptr;
  }
  return static_cast<cm_msg_eidobj_ht_data_s *>(found);
}

cm_msg_eidobj_ht_data_s *cm_netAdapterFindHtByLsId(u32 reg_type, u32 mid, u32 sub_mid, u32 ls_id) {
  u64 eid = 0;
  const s32 ret = tvuc_eid_make(reg_type, mid & 0xFFFF, sub_mid & 0xFFFF, ls_id, &eid);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "make eid failed, ret(%d), ls_id(%u), mid(%u).", ret, ls_id, mid);
    return nullptr;
  }
  return cm_L_netAdapterFindHtByEid(eid);
}

cm_msg_eidobj_ht_data_s *cm_netAdapterFindHt(void *pMsg, u32) {
  return cm_L_netAdapterFindHtByEid(tvuc_src_eid_get(static_cast<TvucMsg *>(pMsg)));
}

u32 cm_netAdapterAddEidObjRefCount(cm_msg_eidobj_ht_data_s *entry) {
  // Under the table's mutex, so that an added reference and a last release never cross.
  cm_hash_s *table = &g_cm_eidobj_mgr.ht_eidobj;
  const bool locked = table->hash != nullptr && cm_hash_lock(table) == 0;
  const u32 now = static_cast<u32>(tvax_atomic_inc_return(&entry->refCount));
  if (locked) (void)cm_hash_unlock(table);
  return now;
}

void cm_netAdapterDelHt(void *pMsgObj) {
  cm_hash_s *table = &g_cm_eidobj_mgr.ht_eidobj;
  if (table->hash == nullptr) {
    CM_LOG(CM_LOG_ERR, "pEid_obj_mgr hash NULL.");
    return;
  }
  const u64 eid = ObjEid(pMsgObj);
  // Find, decrement and delete are one step under the table's mutex.
  (void)cm_hash_lock(table);
  void *found = nullptr;
  if (tvax_hash_search(table->hash, CM_EIDOBJ_HT_KEY1, eid, &found) != 0 || found == nullptr) {
    (void)cm_hash_unlock(table);
    CM_LOG(CM_LOG_ERR, "find eid obj failed.");
    return;
  }
  auto *entry = static_cast<cm_msg_eidobj_ht_data_s *>(found);
  const s32 now = tvax_atomic_dec_return(&entry->refCount);
  if (now > 0) {
    (void)cm_hash_unlock(table);
    CM_LOG(CM_LOG_INFO, "msgObj ref count dec, now(%u), eid(%u)", static_cast<u32>(now), static_cast<u32>(eid));
    return;
  }
  void *removed = nullptr;
  const s32 ret = tvax_hash_delete(table->hash, CM_EIDOBJ_HT_KEY1, eid, &removed);
  (void)cm_hash_unlock(table);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Delete item in hash table failed.");
    return;
  }
  entry->pMsgObj = nullptr;
  cm_adapter_mem_free(CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s, entry);
}
