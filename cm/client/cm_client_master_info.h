// What a storage process learns of and tells its CM servers outside the reports: the master its
// client follows, the back-end server list its session answers show, an LS's fault reason, and the
// broadcast that a node has failed.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "common/cm_ls_view.h"
#include "msg/cm_server_ip_info.h"

namespace torvo {
namespace cm {
namespace client {
class local_service;
}  // namespace client
}  // namespace cm
}  // namespace torvo

#define CM_BACK_END_SERVER_MAX 9u

typedef struct tagcm_server_master_info {
  char ip[CM_SERVER_IP_LEN];
  u32 ls_id;
  u64 masterVersion;
} cm_server_master_info_t;

typedef struct cm_client_back_end_info_s {
  int32 is_back_end;
  u32 server_num;
  tagcm_server_ip_info_s server_ip[CM_BACK_END_SERVER_MAX];
} cm_client_back_end_info_t;

// Exported: the address, LS id and version of the master the client's LS follows; 0, or -1 (the
// caller's record untouched).
int32 CM_get_master_info(u32 client_id, cm_server_master_info_t *master_info);
// Exported: the process becomes a back end whose session answers show these servers; 0, or 1 for a
// list that does not parse (nothing changed).
int32 CM_setBackEndInfo(const char *cmIpList);
// Exported: the LS record's fault reason.
CM_LS_FAULT_REASON_E CM_getLsFaultReason(CM_LS_S *ls);
// Exported: request 225 to every CM server of the client's cluster; 0 (then one callback per server),
// 1, the time-out table's hand-over result after -101, or 1605634 for a null or over-long address.
int32 CM_broadcastNodeFault(u32 clientId, const char *node_fault_ip, CM_RESULT_CALLBACK callback, void *ctx);

// A copy of the back-end record as last published whole.
void cm_get_back_end_info(cm_client_back_end_info_t *out);
// One adapter request per CM server of the LS (the big lock held): 0, or the sum of the failing sends.
s32 cmc_broadcast_msg_asyn(void *buf, u64 size, u32 ma_cmd_type, CM_RESULT_CALLBACK callback, void *ctx,
                           const std::shared_ptr<torvo::cm::client::local_service> &ls);
