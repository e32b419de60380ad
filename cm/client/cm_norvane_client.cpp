// Global clock records, LS fault and link state, and the link-state KV.
#include "cm_norvane_client.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_local_service.h"
#include "common/cm_log.h"

namespace {

// A tick and the flag that says whether it may be used. They are separate atomics, so writers and
// readers must touch them in a fixed order with a fence between.
typedef struct tagCM_GLOBAL_CLOCK_RECORD_S {
  std::atomic<int32> isGlobalClockValid{0};
  std::atomic<int64_t> globalClockTick{0};
} CM_GLOBAL_CLOCK_RECORD_S;

// Indexed by client id, so valid ids run from 0 to CM_MAX_CLIENT_NUM - 1. Each record starts
// invalid until its first update.
CM_GLOBAL_CLOCK_RECORD_S g_cmGlobalClockRecords[CM_MAX_CLIENT_NUM];

// Keys looked up in the private status of an LS; CM_genEbsLinkStateKv also writes kLinkKey.
constexpr const char *kFaultKey = "lsk_fault_reason";
constexpr const char *kLinkKey = "lsk_ds_net_link_state";

}  // namespace

// *clock is written only when 0 is returned. A bad id or null pointer gives the parameter error, a
// record without a valid clock the general failure.
int32 cmc_getGlobalClockRecord(u32 clientId, u64 *clock) {
  if (clientId >= CM_MAX_CLIENT_NUM) {
    CM_LOG(CM_LOG_ERR, "CMC: clientId=%u is invalid", clientId);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (clock == nullptr) return CM_ERROR_CODE_PARAM_ERROR;
  CM_GLOBAL_CLOCK_RECORD_S &r = g_cmGlobalClockRecords[clientId];
  if (r.isGlobalClockValid.load(std::memory_order_relaxed) != 1) {
    CM_LOG(CM_LOG_ERR, "CMC: globalClock is not valid for clientId=%u", clientId);
    return CM_ERROR_CODE_FAIL;
  }
  // Pairs with the fence in cmc_updateGlobalClockRecord: having seen the flag that update set, the
  // load below gets its tick or a later write. Relaxed accesses alone would allow an older one.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  *clock = static_cast<u64>(r.globalClockTick.load(std::memory_order_relaxed));
  return 0;
}

void cmc_updateGlobalClockRecord(u32 clientId, u64 clock) {
  if (clientId >= CM_MAX_CLIENT_NUM) {
    CM_LOG(CM_LOG_ERR, "CMC: clientId=%u is invalid", clientId);
    return;
  }
  CM_GLOBAL_CLOCK_RECORD_S &r = g_cmGlobalClockRecords[clientId];
  // Tick first, flag second: with the order reversed, a reader could find the record valid while
  // it still held the earlier tick.
  r.globalClockTick.store(static_cast<int64_t>(clock), std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  r.isGlobalClockValid.store(1, std::memory_order_relaxed);
}

void cmc_clearGlobalClockRecord(u32 clientId) {
  if (clientId >= CM_MAX_CLIENT_NUM) {
    CM_LOG(CM_LOG_ERR, "CMC: clientId=%u is invalid", clientId);
    return;
  }
  CM_GLOBAL_CLOCK_RECORD_S &r = g_cmGlobalClockRecords[clientId];
  // The reverse of the update: the flag drops before the tick is zeroed, so the record is marked
  // invalid first.
  r.isGlobalClockValid.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  r.globalClockTick.store(0, std::memory_order_relaxed);
}

int32 CM_getGlobalClockForLs(u32 clientId, u64 *clockTik) { return cmc_getGlobalClockRecord(clientId, clockTik); }

// Gives one clock value to all clients of the service. Ids out of range are logged and skipped by
// the update itself, without stopping the loop.
void cm_updateGlobalClockForClientId(const std::shared_ptr<torvo::cm::client::local_service> &ls, u64 clock) {
  if (ls == nullptr) return;
  torvo::vector<u32> ids;
  ls->get_all_client_id(&ids);
  for (u32 id : ids) cmc_updateGlobalClockRecord(id, clock);
}

// *reason is set on every path: no fault key means CM_LS_NORMAL, a listed text its code, and
// another text CM_LS_FAULT_BUTT with an error logged.
void cm_get_faultinfo_by_lsinfo(CM_LS_S *ls, u32 *reason) {
  CM_KV_S *kv = cm_getKvByKey(ls->dynamicInfo.privateStatus.kvArray, ls->dynamicInfo.privateStatus.kvNum, kFaultKey);
  if (kv == nullptr) {
    *reason = CM_LS_NORMAL;
    return;
  }
  // The texts are matched letter for letter as stored, so changing the spelling here would turn
  // that fault into CM_LS_FAULT_BUTT.
  static const struct {
    const char *text;
    u32 reason;
  } kReasons[] = {{"lsv_process_fault", CM_LS_PROCESS_FAULT}, {"lsv_heatbeat_fault", CM_LS_HEARTBEAT_FAULT},
                  {"lsv_stop_fault", CM_LS_STOP_FAULT},       {"lsv_node_fault", CM_LS_NODE_FAULT},
                  {"lsv_restart_fault", CM_LS_RESTART_FAULT}};
  for (const auto &r : kReasons) {
    if (strncmp(kv->value, r.text, CM_KV_VALUE_LEN) == 0) {
      *reason = r.reason;
      return;
    }
  }
  CM_LOG(CM_LOG_ERR, "get fault reason failed.");
  *reason = CM_LS_FAULT_BUTT;
}

// The value is a state, optionally followed by a colon and a decimal version: "lsv_normal:12"
// gives "lsv_normal" and 12, "lsv_abnormal" alone gives UINT64_MAX. On failure the state is
// untouched and the version is UINT64_MAX.
int32 cm_get_netlink_state_by_lsinfo(CM_LS_S *ls, char *state, u64 *version) {
  *version = UINT64_MAX;
  CM_KV_S *kv = cm_getKvByKey(ls->dynamicInfo.privateStatus.kvArray, ls->dynamicInfo.privateStatus.kvNum, kLinkKey);
  if (kv == nullptr) return -1;
  if (kv->valueLen > CM_KV_VALUE_LEN - 1) {
    CM_LOG(CM_LOG_ERR, "Copy string failed, ret: %d, valueLen: %u.", -1, kv->valueLen);
    return -1;
  }
  char buf[CM_LS_NET_STATE_LEN] = {};
  memcpy(buf, kv->value, kv->valueLen);
  char *colon = strchr(buf, ':');
  const char *ver = nullptr;
  if (colon != nullptr) {
    *colon = '\0';
    ver = colon + 1;
  }
  // Compared after the cut at the colon, so a version does not disturb the match. Other states are
  // refused before either result is stored.
  if (strcmp(buf, "lsv_normal") != 0 && strcmp(buf, "lsv_abnormal") != 0) return -1;
  // Copies the full fixed length, so the caller's state buffer must have CM_LS_NET_STATE_LEN bytes
  // however short the text is.
  memcpy(state, buf, CM_LS_NET_STATE_LEN);
  *version = ver != nullptr ? strtoull(ver, nullptr, 10) : UINT64_MAX;
  return 0;
}

// The type decides what value must point to: an int32 for the fault reason, CM_LS_NET_STATE_LEN
// characters for the link state, a u64 for its version.
int32 cm_getLsInfoInner(CM_LS_S *ls, CM_LS_INFO_TYPE_E type, void *value) {
  if (ls == nullptr || value == nullptr) return -1;
  switch (type) {
    case CM_LS_INFO_FAULT_REASON: {
      u32 reason = 0;
      // This look-up has no failure result, so an unknown fault text also returns 0, with
      // CM_LS_FAULT_BUTT as the value.
      cm_get_faultinfo_by_lsinfo(ls, &reason);
      *static_cast<int32 *>(value) = static_cast<int32>(reason);
      return 0;
    }
    case CM_LS_INFO_NET_STATE: {
      char state[CM_LS_NET_STATE_LEN] = {};
      u64 version = 0;
      const int32 ret = cm_get_netlink_state_by_lsinfo(ls, state, &version);
      // Also copied when the look-up failed; the caller then gets an empty string along with -1.
      memcpy(value, state, sizeof(state));
      return ret;
    }
    case CM_LS_INFO_NET_STATE_VERSION: {
      u64 version = 0;
      char state[CM_LS_NET_STATE_LEN] = {};
      const int32 ret = cm_get_netlink_state_by_lsinfo(ls, state, &version);
      *static_cast<u64 *>(value) = version;
      return ret;
    }
    default:
      CM_LOG(CM_LOG_ERR, "CMC: input type=%u is not support", static_cast<u32>(type));
      return -1;
  }
}

// Builds the value as "lsid@state:version": 7, 1 and 42 give "7@1:42" with valueLen 6, the
// terminator not counted.
int32 CM_genEbsLinkStateKv(u32 dstLsid, int32 state, u64 version, CM_KV_S *kv) {
  if (kv == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: input value err.");
    return 1;
  }
  char text[CM_KV_VALUE_LEN] = {};
  if (snprintf(text, sizeof(text), "%u@%d:%" PRIu64, dstLsid, state, version) < 0) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
  }
  // Clears the whole KV first, so no bytes of earlier content remain behind the new key and value.
  memset(kv, 0, sizeof(*kv));
  snprintf(kv->key, sizeof(kv->key), "%s", kLinkKey);
  snprintf(kv->value, sizeof(kv->value), "%s", text);
  kv->valueLen = static_cast<u32>(strlen(kv->value));
  return 0;
}

// The four outputs are zeroed first, so a client that is not initialised or a service that is not
// found yields a head of zeros. The pointers themselves are not checked.
void cm_client_fill_msg_head(u32 src_ls_id, u32 dst_ls_id, u64 *session_id, u64 *snd_no, u64 *ack_no, u64 *version) {
  *session_id = 0;
  *snd_no = 0;
  *ack_no = 0;
  *version = 0;
  if (is_client_common_init() == 0) return;
  // Looked up with the destination as the server and the source as the client. The local
  // shared_ptr keeps the service alive while info refers into it.
  std::shared_ptr<torvo::cm::client::local_service> ls =
      torvo::cm::client::cm_get_client_instance_by_srv_lsid(dst_ls_id, src_ls_id);
  if (ls == nullptr) return;
  torvo::cm::client::cm_communicate_info &info = ls->communicate_info;
  // Advanced before it is read, so the head carries the new send number.
  info.IncSndNo();
  *session_id = info.GetSessionId();
  *snd_no = info.GetSndNo();
  *ack_no = info.GetAckNo();
  *version = info.GetVersion();
}

// value must match the property: a u64 for the session id, an int32 for run state, role and
// business state. Null arguments return 1, an unsupported property -1.
int32 CM_getLSInfo(CM_LS_S *ls, CM_LS_INFO_TYPE_E property_type, void *value) {
  if (ls == nullptr || value == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "CM: invalid input param");
    return 1;
  }
  switch (property_type) {
    case CM_LS_INFO_SESSIONID:
      *static_cast<u64 *>(value) = ls->dynamicInfo.sessionId;
      return 0;
    case CM_LS_INFO_RUNSTATE:
      *static_cast<int32 *>(value) = ls->dynamicInfo.runState;
      return 0;
    case CM_LS_INFO_ROLE:
      *static_cast<int32 *>(value) = ls->dynamicInfo.role;
      return 0;
    case CM_LS_INFO_BUSSNESS_STATE:
      *static_cast<int32 *>(value) = ls->dynamicInfo.businessState;
      return 0;
    // These three are not plain fields but are parsed from the private-status KVs, so the call can
    // fail and its result is passed on.
    case CM_LS_INFO_FAULT_REASON:
    case CM_LS_INFO_NET_STATE:
    case CM_LS_INFO_NET_STATE_VERSION:
      return cm_getLsInfoInner(ls, property_type, value);
    default:
      CM_LOG_NOLIMIT(CM_LOG_ERR, "CMC: input type=%u is not support", static_cast<u32>(property_type));
      return -1;
  }
}
