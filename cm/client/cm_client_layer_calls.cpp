// The message-layer calls the client library talks through.
#include "cm_client_layer_calls.h"

#include "adapter/cm_adapter.h"
#include "msg/cm_communicate.h"

namespace {

void *find_eid(u32 kind, u32 mid, u32 sub_mid, u32 ls_id) {
  return cm_netAdapterFindHtByLsId(kind, mid, sub_mid, ls_id);
}
u32 add_eid_ref(void *eid) { return cm_netAdapterAddEidObjRefCount(static_cast<cm_msg_eidobj_ht_data_s *>(eid)); }
void *eid_msg_obj(void *eid) { return static_cast<cm_msg_eidobj_ht_data_s *>(eid)->pMsgObj; }
u64 eid_key(void *eid) { return static_cast<cm_msg_eidobj_ht_data_s *>(eid)->hash.ullKey2; }
s32 regedit_eid(u32 ls_id, u32 mid, u32 sub_mid, u32 normal, void **msg_obj) {
  return cm_msg_regedit_eid_cm(ls_id, mid, sub_mid, normal, nullptr, nullptr, nullptr, msg_obj);
}
s32 set_src_addr(void *msg_obj, const char *local_ip) {
  return cm_netAapterSetSrcAddr(msg_obj, local_ip, TVUC_ADDR_CLIENT);
}
s32 insert_eid(void *msg_obj) { return cm_netAdapterInsertHt(msg_obj); }
s32 send_to_thread(u32 msg_type, const void *payload, u32 len) {
  return cm_msg_send_to_thread(msg_type, static_cast<char *>(const_cast<void *>(payload)), len);
}

const CMC_MSG_CALLS_S kLayerCalls = {find_eid,     add_eid_ref, eid_msg_obj,    eid_key, regedit_eid,
                                     set_src_addr, insert_eid,  send_to_thread, nullptr};

}  // namespace

const CMC_MSG_CALLS_S *cmc_layer_msg_calls(void) { return &kLayerCalls; }
