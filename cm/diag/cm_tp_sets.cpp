// The four registration sets of the CM library's points and their unregistration lists.
#include <iterator>
#include <span>
#include <vector>

#include "cm_tp.h"
#include "common/cm_log.h"

namespace {

#define TP(name, hook) {name, nullptr, &hook}

// CmClientTPReg1: the first 41 of the CM client set; CmClientTPReg2: the last 13.
const CM_TP_ENTRY_S kClient[] = {
    TP("CM_SRV_SND_STATE_392_1_3", cm_tpRetErrorHook),
    TP("CM_SRV_GET_392_1_4", cm_tpRetErrorHook),
    TP("CM_CLIENT_HANDLE_SUBSCRIBE_LSVIEW_EVENT_392_1_1", cm_tpRetErrorHook),
    TP("CM_MUTIL_REPORT_PARAM_ERR_392_1_5", cm_tpRetErrorHook),
    TP("CM_MUTIL_REPORT_PB_ENCODE_ERR_392_1_6", cm_tpRetErrorHook),
    TP("CM_SERVER_DECODE_TLV_392_1", cm_tpRetErrorHook),
    TP("CM_CREATE_THREAD_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_EXPAND_DS_CB_FAIL_392_1_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_EXPAND_FAIL_392_1_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_RESOURCE_INIT_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_RUN_COMMAND_FAILED_392_1", cm_tpRetErrorHook),
    TP("CM_MSG_NO_RESP_392_1", cm_tpCommonHook),
    TP("CM_STOP_FSM_SCHED_392_1", cm_tpCommonHook),
    TP("CM_CLIENT_HB_FIND_CLIENT_INST_IN_BOOSTSTRAP_ACK_392_1", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_1", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_2", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_3", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_4", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_5", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_6", cm_tpCommonHook),
    TP("CM_CLIENT_ROLE_SEND_MSG_392_0_7", cm_tpCommonHook),
    TP("CM_ADAPTER_SEND_FAIL_392_0_1", cm_tpCommonHook),
    TP("CM_BLOCK_INNER_MSG_392_1", cm_tpCommonHook),
    TP("CM_SERVER_MALLOC_392_1", cm_tpRetNullHook),
    TP("CM_SERVER_COMMUNITE_FINIT_392_0", cm_tpRetNullHook),
    TP("CM_CLIENT_HB_ALLOC_HB_REQ_392_1", cm_tpRetNullHook),
    TP("CM_CLIENT_HB_FIND_CLIENT_INST_392_1", cm_tpRetNullHook),
    TP("CM_CLIENT_REPORT_ASYNC_ALLOC_392_1_1", cm_tpRetNullHook),
    TP("CM_CLIENT_TIMER_OUT_CB_ALLOC_392_1_1", cm_tpRetNullHook),
    TP("CMC_NS_REQ_MSG_TOPIC_NAME_MALLOC_FAIL_1", cm_tpRetNullHook),
    TP("CM_SERVER_HANG_SYNC_QUEUE_392_1", cm_tpSleepHook),
    TP("CM_SERVER_SCHE_FINIT_TIMEOUT_392_0", cm_tpSleepHook),
    TP("CM_ALLOC_SCH_MSG_SLEEP_392_0", cm_tpSleepHook),
    TP("CM_GLOBAL_CLOCK_HB_CB_FAIL_392_0_1", cm_tpSleepHook),
    TP("CM_CLIENT_BOOTSTRAP_ACK_OLD_392_1", cm_tpFillZeroHook),
    TP("CM_CLIENT_EXPAND_PAUSE_392_1_1", cm_tpSleepXMillisecondNoLockHook),
    TP("CM_CLIENT_REPORT_STATE_PAUSE_392_1", cm_tpSleepXMillisecondNoLockHook),
    TP("CM_CLIENT_RUN_COMMAND_PAUSE_392_0", cm_tpConditionPause),
    TP("CM_ADAPTER_MSG_INIT_PAUSE_392_0", cm_tpConditionPause),
    TP("CM_GET_SOFTWARE_VERSION_392_3", cm_tpSetSoftwareVersionHook),
    TP("CM_HB_ALLOC_SCH_MSG_392_1", cm_tpRetConditionNullHook),
    // CmClientTPReg2
    TP("CM_CLIENT_HANDLE_EXPIRED_LSVIEW_392_1_1", cm_tpRetZeroHook),
    TP("CM_ADAPTER_SEND_DOUBLE_392_0_1", cm_tpAdapterRetryDoubleHook),
    TP("CM_SEND_MSG_DELAY_TIME_392_1", cm_tpModifyMsgSendTimeRand),
    TP("CM_BIG_LOCK_SLEEP_20MS_392_0", cm_tpSleepHook20Ms),
    TP("CM_CLIENT_RISE_DROP_PAUSE_392_1_0", cm_tpSleepXMillisecondHook),
    TP("CM_SEND_RISE_DROP_OUT_ORDER_392_0_1", cm_tpSetSndNoOutOrderHook),
    TP("CMC_REPORT_DS_FAILED_392_0", cm_tpRetMallocFailHook),
    TP("CM_IGNORE_CLIENT_REQ_392_1", cm_tpIgnoreMsg),
    TP("CM_CLIENT_HB_LASTTIME_ZERO_395_1", cm_tpFillZeroHook),
    TP("CM_RECV_BAD_PTVIEW_VERSION_392_0_1", cm_tpFillZeroHook),
    TP("CM_CLIENT_HB_DISCONNECT_SLEEP_392_1", cm_tpSleepHook),
    TP("CM_CLIENT_UPDATE_GROUP_VIEW_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_GET_NS_PUB_FAIL_392_1", cm_tpRetErrorHook),
};

const CM_TP_ENTRY_S kNs[] = {
    TP("CM_MSG_NO_RESP_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_FINI_PRUV_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_FINI_TVUC_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_FINI_UMM_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_FINI_TVAX_FAIL_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_NS_OPEN_FAILE_392_1", cm_tpRetErrorHook),
    TP("CM_CLIENT_NS_GET_FAILE_392_1", cm_tpRetErrorHook),
    {"CM_NS_CLI_SEND_CREATE_NAMESPACE_REQ_FAIL_1", "ns cli create namespace fail", &cm_tpRetErrorHook},
    {"CM_NS_CLI_HANDLE_CREATE_NAMESPACE_RSP_FAIL_1", "ns cli handle namespace rsp fail", &cm_tpRetErrorHook},
    TP("CM_NS_SND_MSG_392_2_1", cm_tpRetErrorHookAccordingParam),
    TP("CM_NS_SET_CB_RET_FAILED_392_2_3", cm_tpRetErrorHookAccordingParam),
    TP("CM_CLIENT_NS_CREATE_VALUE_SIZE_SET_392_1", cm_tpRetErrorHookAccordingParam),
    TP("CM_NS_FINISH_CREATE_CB_392_2_2", cm_tpCommonHook),
    TP("CM_ADAPTER_SEND_FAIL_392_0_1", cm_tpCommonHook),
    TP("CM_ADAPTER_TIMEOUT_EXEC_IGNORE_392_0_1", cm_tpCommonHook),
    TP("CM_SERVER_MALLOC_392_1", cm_tpRetNullHook),
    TP("NS_CLIENT_WATCH_EVENT_MEM_392_0_1", cm_tpRetNullHook),
    TP("CM_NS_SET_CB_PAUSE_392_2_4", cm_tpSleepXMillisecondNoLockHook),
    TP("CM_ADAPTER_SEND_DOUBLE_392_0_1", cm_tpAdapterRetryDoubleHook),
    TP("CM_ALLOC_SCH_MSG_SLEEP_392_0", cm_tpSleepHook),
};

const CM_TP_ENTRY_S kCommon[] = {
    TP("CM_GET_SOFTWARE_VERSION_392_3", cm_tpSetSoftwareVersionHook),
    TP("CM_HB_ALLOC_SCH_MSG_392_1", cm_tpRetConditionNullHook),
    TP("CM_ALLOC_SCH_MSG_SLEEP_392_0", cm_tpSleepHook),
    TP("CM_SERVER_MALLOC_392_1", cm_tpRetNullHook),
};

const CM_TP_ENTRY_S kAgent[] = {
    TP("CM_AGENT_HANG_HANDLE_FAULT_392_0", cm_tpSleepHook),
};

#undef TP

constexpr size_t kClientFirst = 41;

// unRegCmClientTracePoint1: the CM client set but the eight that stay registered, and names of other
// components; unRegCmClientTracePoint2 the nine below.
const char *const kUnregClient1[] = {
    "CM_SRV_SND_STATE_392_1_3", "CM_SRV_GET_392_1_4", "CM_CLIENT_HANDLE_SUBSCRIBE_LSVIEW_EVENT_392_1_1",
    "CM_MUTIL_REPORT_PARAM_ERR_392_1_5", "CM_MUTIL_REPORT_PB_ENCODE_ERR_392_1_6", "CM_CREATE_THREAD_FAIL_392_1",
    "CM_CLIENT_EXPAND_DS_CB_FAIL_392_1_1", "CM_CLIENT_EXPAND_FAIL_392_1_1", "CM_CLIENT_RESOURCE_INIT_FAIL_392_1",
    "CM_CLIENT_RUN_COMMAND_FAILED_392_1", "CM_MSG_NO_RESP_392_1", "CM_STOP_FSM_SCHED_392_1",
    "CM_CLIENT_ROLE_SEND_MSG_392_0_1", "CM_CLIENT_ROLE_SEND_MSG_392_0_2", "CM_CLIENT_ROLE_SEND_MSG_392_0_3",
    "CM_CLIENT_ROLE_SEND_MSG_392_0_4", "CM_CLIENT_ROLE_SEND_MSG_392_0_5", "CM_CLIENT_ROLE_SEND_MSG_392_0_6",
    "CM_CLIENT_ROLE_SEND_MSG_392_0_7", "CM_ADAPTER_SEND_FAIL_392_0_1", "CM_BLOCK_INNER_MSG_392_1",
    "CM_SERVER_MALLOC_392_1", "CM_SERVER_COMMUNITE_FINIT_392_0", "CM_CLIENT_REPORT_ASYNC_ALLOC_392_1_1",
    "CM_CLIENT_TIMER_OUT_CB_ALLOC_392_1_1", "CM_SERVER_SCHE_FINIT_TIMEOUT_392_0", "CM_ALLOC_SCH_MSG_SLEEP_392_0",
    "CM_GLOBAL_CLOCK_HB_CB_FAIL_392_0_1", "CM_CLIENT_BOOTSTRAP_ACK_OLD_392_1", "CM_CLIENT_EXPAND_PAUSE_392_1_1",
    "CM_CLIENT_REPORT_STATE_PAUSE_392_1", "CM_CLIENT_RUN_COMMAND_PAUSE_392_0", "CM_ADAPTER_MSG_INIT_PAUSE_392_0",
    "CM_GET_SOFTWARE_VERSION_392_3", "CM_CLIENT_HANDLE_EXPIRED_LSVIEW_392_1_1", "CM_ADAPTER_SEND_DOUBLE_392_0_1",
    "CM_SEND_MSG_DELAY_TIME_392_1", "CM_BIG_LOCK_SLEEP_20MS_392_0", "CM_CLIENT_RISE_DROP_PAUSE_392_1_0",
    "CM_CLIENT_OM_LOAD_BAYCONFIG_FAIL_392_1_0", "CM_SET_WORK_STATE_CHECKSUM_INVALID_392_0_1",
    "CM_CLIENT_REPORT_NOT_UPDATE_MASTERID_392_1",
};

const char *const kUnregClient2[] = {
    "CM_WRITE_RAM_FS_DELAY_395_1", "CM_CLIENT_HB_LASTTIME_ZERO_395_1", "CM_GET_WORK_STATE_FAILE_392_0_1",
    "CM_RECV_BAD_PTVIEW_VERSION_392_0_1", "CM_SEND_RISE_DROP_OUT_ORDER_392_0_1", "CM_IGNORE_CLIENT_REQ_392_1",
    "CM_CLIENT_HB_DISCONNECT_SLEEP_392_1", "CM_CLIENT_UPDATE_GROUP_VIEW_FAIL_392_1", "CM_CLIENT_GET_NS_PUB_FAIL_392_1",
};

const char *const kUnregNs[] = {
    "CM_MSG_NO_RESP_392_1", "CM_CLIENT_FINI_PRUV_FAIL_392_1", "CM_CLIENT_FINI_TVUC_FAIL_392_1",
    "CM_CLIENT_FINI_UMM_FAIL_392_1", "CM_CLIENT_FINI_TVAX_FAIL_392_1", "CM_CLIENT_NS_OPEN_FAILE_392_1",
    "CM_CLIENT_NS_GET_FAILE_392_1", "CM_NS_CLI_SEND_CREATE_NAMESPACE_REQ_FAIL_1",
    "CM_NS_CLI_HANDLE_CREATE_NAMESPACE_RSP_FAIL_1", "CM_NS_SND_MSG_392_2_1", "CM_NS_SET_CB_RET_FAILED_392_2_3",
    "CM_CLIENT_NS_CREATE_VALUE_SIZE_SET_392_1", "CM_NS_FINISH_CREATE_CB_392_2_2", "CM_ADAPTER_SEND_FAIL_392_0_1",
    "CM_ADAPTER_TIMEOUT_EXEC_IGNORE_392_0_1", "CM_SERVER_MALLOC_392_1", "NS_CLIENT_WATCH_EVENT_MEM_392_0_1",
    "CM_NS_SET_CB_PAUSE_392_2_4", "CM_ADAPTER_SEND_DOUBLE_392_0_1", "CM_ALLOC_SCH_MSG_SLEEP_392_0",
    "CM_GET_LOCAL_NODE_SESSION_FAIL_392_0", "CM_CLIENT_SEND_NODE_FAULT_FAIL_392_0",
};

const char *const kUnregCommon[] = {"CM_GET_SOFTWARE_VERSION_392_3", "CM_HB_ALLOC_SCH_MSG_392_1",
                                    "CM_ALLOC_SCH_MSG_SLEEP_392_0", "CM_SERVER_MALLOC_392_1"};

const char *const kUnregAgent[] = {"CM_AGENT_HANG_HANDLE_FAULT_392_0"};

void reg_all(const CM_TP_ENTRY_S *first, const CM_TP_ENTRY_S *last) {
  for (const CM_TP_ENTRY_S *e = first; e != last; ++e) {
    (void)HALIX_ZOV_regTracePoint(CM_TP_MID, e->name, e->desc != nullptr ? e->desc : e->name, e->hook);
  }
}

template <size_t N>
void unreg_all(const char *const (&names)[N]) {
  for (const char *name : names) (void)HALIX_ZOV_unregTracePoint(0, name);
}

void CmClientTPReg1() { reg_all(kClient, kClient + kClientFirst); }
void CmClientTPReg2() { reg_all(kClient + kClientFirst, std::end(kClient)); }
void unRegCmClientTracePoint1() { unreg_all(kUnregClient1); }
void unRegCmClientTracePoint2() { unreg_all(kUnregClient2); }

}  // namespace

void regCmClientTracePoint(void) {
  HALIX_TracePointInit();
  CM_LOG(CM_LOG_INFO, "begin reg tracepoint");
  CmClientTPReg1();
  CmClientTPReg2();
}

void unRegCmClientTracePoint(void) {
  unRegCmClientTracePoint1();
  unRegCmClientTracePoint2();
}

void regNsClientTracePoint(void) {
  HALIX_TracePointInit();
  CM_LOG(CM_LOG_INFO, "begin reg tracepoint");
  reg_all(std::begin(kNs), std::end(kNs));
}

void unRegNsClientTracePoint(void) { unreg_all(kUnregNs); }
void regCmTracePointComm(void) { reg_all(std::begin(kCommon), std::end(kCommon)); }
void unRegCmTracePointComm(void) { unreg_all(kUnregCommon); }
void regCmAgentTracePoint(void) { reg_all(std::begin(kAgent), std::end(kAgent)); }
void unRegCmAgentTracePoint(void) { unreg_all(kUnregAgent); }

std::span<const CM_TP_ENTRY_S> cm_tp_set(CM_TP_SET_E set) {
  switch (set) {
    case CM_TP_SET_CLIENT:
      return kClient;
    case CM_TP_SET_NS:
      return kNs;
    case CM_TP_SET_COMMON:
      return kCommon;
    case CM_TP_SET_AGENT:
      return kAgent;
    default:
      return {};
  }
}

std::vector<const char *> cm_tp_unreg_names(CM_TP_SET_E set) {
  switch (set) {
    case CM_TP_SET_CLIENT: {
      std::vector<const char *> names(std::begin(kUnregClient1), std::end(kUnregClient1));
      names.insert(names.end(), std::begin(kUnregClient2), std::end(kUnregClient2));
      return names;
    }
    case CM_TP_SET_NS:
      return {std::begin(kUnregNs), std::end(kUnregNs)};
    case CM_TP_SET_COMMON:
      return {std::begin(kUnregCommon), std::end(kUnregCommon)};
    case CM_TP_SET_AGENT:
      return {std::begin(kUnregAgent), std::end(kUnregAgent)};
    default:
      return {};
  }
}
