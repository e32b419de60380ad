// Small services the storage process reaches through the exported client functions: the global
// clock tick per client id (written under the big lock, read lock-free by the process's threads),
// the fault reason and network-link state kept in an LS record's private KVs, and the link-state KV.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "common/cm_ls_view.h"
#include "cpp/cm_allocator.h"

namespace torvo {
namespace cm {
namespace client {
class local_service;
}  // namespace client
}  // namespace cm
}  // namespace torvo

typedef enum tagCM_LS_INFO_TYPE_E {
  CM_LS_INFO_SESSIONID = 0,
  CM_LS_INFO_NODESESSION = 1,
  CM_LS_INFO_PROCSESSION = 2,
  CM_LS_INFO_FAULT_REASON = 3,
  CM_LS_INFO_RUNSTATE = 4,
  CM_LS_INFO_ROLE = 5,
  CM_LS_INFO_BUSSNESS_STATE = 6,
  CM_LS_INFO_NET_STATE = 7,
  CM_LS_INFO_NET_STATE_VERSION = 8,
  CM_LS_INFO_BUTT = 9,
} CM_LS_INFO_TYPE_E;

#define CM_LS_NET_STATE_LEN 256u

// Exported: the last global clock tick of the client's LS; 0, CM_ERROR_CODE_FAIL while none is
// held, CM_ERROR_CODE_PARAM_ERROR for an id of 60 or more or a null output.
int32 CM_getGlobalClockForLs(u32 clientId, u64 *clockTik);
// Exported: the KV "lsk_ds_net_link_state" = "dstLsid@state:version"; 0, or 1 for a null kv.
int32 CM_genEbsLinkStateKv(u32 dstLsid, int32 state, u64 version, CM_KV_S *kv);

// The messaging layer's send-information callback: the session, a new send number, the acknowledge
// number and the version of the "root--mdomain" LS src_ls_id served by the server dst_ls_id; zeros
// while the library is not set up (a process with only an OM or name-service client) or for any other LS.
void cm_client_fill_msg_head(u32 src_ls_id, u32 dst_ls_id, u64 *session_id, u64 *snd_no, u64 *ack_no, u64 *version);
// Exported: one property of an LS entry; 0, 1 for a null argument, -1 for an unsupported type, or the
// fault and link readers' result.
int32 CM_getLSInfo(CM_LS_S *ls, CM_LS_INFO_TYPE_E property_type, void *value);

// Exported: the CM server addresses known to the local service of client_id, which must serve
// worker_lsid; 0, or -1 for an unknown client, a client of another LS (srv_addr untouched) or no
// address known (srv_addr left empty). Takes no big lock.
int32 CM_getCmServerAddr(const u32 &worker_lsid, const u32 &client_id, torvo::vector<cm_server_ip_info_s> &srv_addr);
// Copies the client-side cached view of dsname into newLsView, whose lsArray must hold the cached lsNum
// entries; 0, or -1 for a null argument or no cached view (a missing cache record is made empty).
// Takes the big lock: the caller must not hold it.
int32 cm_get_cache_lsview(const char *dsname, CM_LS_VIEW_S *newLsView);

int32 cmc_getGlobalClockRecord(u32 clientId, u64 *clock);
void cmc_updateGlobalClockRecord(u32 clientId, u64 clock);
void cmc_clearGlobalClockRecord(u32 clientId);
// Every client of the LS takes the tick.
void cm_updateGlobalClockForClientId(const std::shared_ptr<torvo::cm::client::local_service> &ls, u64 clock);

// The fault reason, network state (256 bytes at value) or its version of an LS record; -1 for an
// unknown type or a null argument.
int32 cm_getLsInfoInner(CM_LS_S *ls, CM_LS_INFO_TYPE_E type, void *value);
void cm_get_faultinfo_by_lsinfo(CM_LS_S *ls, u32 *reason);
// 0 with the state ("lsv_normal" or "lsv_abnormal") and its version (all ones when none is given);
// -1 with version all ones when the KV is missing or the state unknown.
int32 cm_get_netlink_state_by_lsinfo(CM_LS_S *ls, char *state, u64 *version);
