// The agent's entry and its start-up: the address text, the ten-row table, the message endpoint.
#include <string.h>

#include "cm_agent.h"
#include "cm_agent_fsm.h"
#include "client/cm_client_mem.h"
#include "common/cm_log.h"
#include "common/cm_setup.h"
#include "common/cm_thread.h"
#include "common/cm_timer.h"
#include "dbg.h"
#include "diag/cm_client_diagnose.h"
#include "diag/cm_tp.h"
#include "tvax_init.h"
#include "tvax_sys.h"
#include "tvlog.h"

cm_agent_global_s g_cm_agent_global_info;
cm_agent_global_s g_cm_agent_report_fault_info;
volatile s32 g_cma_agent_init_flag = 0;

namespace {

cm_msg_reg_info_s g_cma_agent_msg_reg_info[] = {
    {CM_MSG_TYPE_REPORT_FAULT_ACK, "CM_MSG_TYPE_REPORT_FAULT_ACK", cm_agent_handle_fault_ack_fn, CM_MSG_CTRL,
     {1, CM_MSG_DROP_NEW, 20, 5}, cm_flow_ctrl_add, nullptr},
};

// The diagnosis agent is announced, and the debug commands registered, once per process: a start-up
// retried after a failure keeps what an earlier run made (the library refuses a second announcement).
bool g_cma_announced = false;
bool g_cma_diag_done = false;
// The endpoint outlives a failed start-up (nothing unregisters it): a retry reuses it.
void *g_cma_eid_obj = nullptr;

const CMA_INIT_CALLS_S kRealCalls = {
    tvax_Init,        tvax_log_init,       DBG_DiagnoseAgentInit,    cm_client_init_diagnose,
    cm_agent_init_mem, cm_timer_init,      [](u32 t) { return cm_fsm_init(t); }, cm_hash_create,
    cma_initAgentCommunicate, cm_regMsgHandleFn, cm_agent_schedule_init,
};
CMA_INIT_CALLS_S g_calls = kRealCalls;

CmaInitArg *init_arg(void *arg) { return static_cast<CmaInitArg *>(arg); }

// A failing row of 2 to 8: the table goes on with "FAIL EXIT".
int32_t row_failed(void *arg) {
  init_arg(arg)->result = -1;
  return CM_TBL_STEP_TO_LAST;
}

}  // namespace

void cma_set_init_calls(const CMA_INIT_CALLS_S *calls) { g_calls = calls != nullptr ? *calls : kRealCalls; }
const CMA_INIT_CALLS_S *cma_real_init_calls(void) { return &kRealCalls; }
s32 cma_call_hash_create(u32 buckets, cm_hash_s *table) { return g_calls.hash_create(buckets, table); }

void cma_split_local_ip(char *local_ip_with_port, size_t local_ip_with_port_bufffer_size, char *local_ip,
                        size_t local_ip_buffer_size, uint32_t *rid) {
  if (local_ip_with_port == nullptr || local_ip == nullptr || rid == nullptr || local_ip_buffer_size == 0) return;
  char *p = local_ip_with_port;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t id = 0;
  while (*p >= '0' && *p <= '9') id = id * 10 + static_cast<uint32_t>(*p++ - '0');
  *rid = id;
  if (*p != '\0') ++p;  // the separator, whatever it is
  const size_t rest = strlen(p) + 1;
  if (rest > local_ip_with_port_bufffer_size) {
    CM_LOG(CM_LOG_ERR, "CMA: memmove_s failed.");
  } else {
    memmove(local_ip_with_port, p, rest);
  }
  const char *text = local_ip_with_port;
  size_t n;
  if (strchr(text, '[') != nullptr) {
    const char *close = strchr(text, ']');
    n = close != nullptr ? static_cast<size_t>(close - text) + 1 : strlen(text);
  } else {
    const char *colon = strchr(text, ':');
    n = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
  }
  if (n > local_ip_buffer_size - 1) {
    CM_LOG(CM_LOG_ERR, "CMA: memmove_s failed.");
    n = local_ip_buffer_size - 1;
  }
  memcpy(local_ip, text, n);
  local_ip[n] = '\0';
}

int32_t CmAgentInitOsax(void *arg) {
  const u32 lsid = init_arg(arg)->lsid;
  s32 ret = g_calls.tvax_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init tvax init failed, ret(%d).", ret);
    return CM_TBL_STEP_FAIL;
  }
  ret = g_calls.log_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init tvax log failed, ret(%d).", ret);
    return CM_TBL_STEP_FAIL;
  }
  CM_LOG(CM_LOG_INFO, "CMA: init tvax log ok,lsid (%u).", lsid);
  if (!g_cma_announced) {
    if (g_calls.diag_init(lsid, "cmagent") != 0) {
      CM_LOG(CM_LOG_ERR, "CMA: DBG_DiagnoseAgentInit failed, cm_id=%u", lsid);
      return CM_TBL_STEP_FAIL;
    }
    g_cma_announced = true;
    CM_LOG(CM_LOG_INFO, "CMA: init disgnose ok,lsid (%u).", lsid);
    regCmAgentTracePoint();
  }
  if (!g_cma_diag_done) {
    ret = g_calls.client_diag();
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMA: cm init diagnose failed, ret(%d).", ret);
      return CM_TBL_STEP_FAIL;
    }
    g_cma_diag_done = true;
  }
  CM_LOG(CM_LOG_INFO, "CMA: init client disgnose ok,lsid (%u).", lsid);
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitMem(void *arg) {
  const s32 ret = g_calls.init_mem(1);
  CM_LOG(CM_LOG_INFO, "CMA: init mem result: %d,lsid (%u).", ret, init_arg(arg)->lsid);
  return ret == 0 ? CM_TBL_STEP_CONTINUE : row_failed(arg);
}

int32_t CmAgentInitTimer(void *arg) {
  const s32 ret = g_calls.timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init timer failed, ret(%d).", ret);
    return row_failed(arg);
  }
  CM_LOG(CM_LOG_INFO, "CMA: init timer ok,lsid (%u).", init_arg(arg)->lsid);
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitFsm(void *arg) {
  cm_initAgentFsm();
  const s32 ret = g_calls.fsm_init(CM_FSM_MODULE_TYPE_CM_AGENT);
  CM_LOG(CM_LOG_INFO, "CMA: init fsm ret: %d,lsid (%u).", ret, init_arg(arg)->lsid);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init fsm failed, ret(%d).", ret);
    return row_failed(arg);
  }
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitHash(void *arg) {
  s32 ret = cm_agent_hash_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init hash failed, ret(%d).", ret);
    return row_failed(arg);
  }
  ret = cm_agent_report_fault_hash_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init report fault hash failed, ret(%d).", ret);
    return row_failed(arg);
  }
  CM_LOG(CM_LOG_INFO, "CMA: init hash ok,lsid (%u).", init_arg(arg)->lsid);
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitCommunicate(void *arg) {
  const s32 ret = g_calls.communicate_init(init_arg(arg)->ip);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init communicat failed, ret(%d).", ret);
    return row_failed(arg);
  }
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitRegMsgHandle(void *arg) {
  // The dispatcher refuses a command registered twice; the row of an earlier failed start-up stays.
  static bool registered = false;
  if (registered) return CM_TBL_STEP_CONTINUE;
  const s32 ret = g_calls.reg_msg_handle(g_cma_agent_msg_reg_info, 1);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: reg msg handle failed, ret(%d).", ret);
    return row_failed(arg);
  }
  registered = true;
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitScheduler(void *arg) {
  const s32 ret = g_calls.schedule_init();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init scheduler failed, ret(%d).", ret);
    return row_failed(arg);
  }
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitSetModuleName(void *) {
  (void)tvax_pid_set_name(CMA_MODULE_ID, "CM");
  return CM_TBL_STEP_CONTINUE;
}

int32_t CmAgentInitFailExit(void *arg) {
  const s32 result = init_arg(arg)->result;
  if (result == 0) return CM_TBL_STEP_OK;
  CM_LOG(CM_LOG_ERR, "Init fail, recycle resource.");
  cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_AGENT);
  (void)cm_timer_exit();
  (void)cm_client_fini_mem();
  return result;
}

int32_t cma_initCommonForAgent(uint32_t lsid, char *ip) {
  CmaInitArg arg = {lsid, ip, 0};
  const CmTblDriven rows[] = {
      {&arg, CmAgentInitOsax, "Init osax"},
      {&arg, CmAgentInitMem, "Init mem"},
      {&arg, CmAgentInitTimer, "Init timer"},
      {&arg, CmAgentInitFsm, "Init fsm"},
      {&arg, CmAgentInitHash, "Init hash"},
      {&arg, CmAgentInitCommunicate, "Init communicate"},
      {&arg, CmAgentInitRegMsgHandle, "Reg Msg handle"},
      {&arg, CmAgentInitScheduler, "Init scheduler"},
      {&arg, CmAgentInitSetModuleName, "set MODULE NAME"},
      {&arg, CmAgentInitFailExit, "FAIL EXIT"},
  };
  return CmRunTblDriven(rows, sizeof rows / sizeof rows[0]);
}

void cm_agent_fill_msg_head(u32, u32, u64 *session_id, u64 *snd_no, u64 *ack_no, u64 *version) {
  *session_id = 0;
  *snd_no = 0;
  *ack_no = 0;
  *version = 0;
}

void cm_agent_get_valid_eid_obj(void **ppMsgObj) { *ppMsgObj = g_cm_agent_global_info.pMsgObj; }

int32_t cma_regMsgEid(void) {
  if (g_cma_eid_obj == nullptr) {
    const s32 ret = cm_msg_regedit_eid_cm(g_cm_agent_global_info.cma_ls_id, CMA_MODULE_ID, CM_MSG_SUB_MID_CM_CLIENT,
                                          1, nullptr, nullptr, nullptr, &g_cma_eid_obj);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMA: CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=%u, ret=%d.", g_cm_agent_global_info.cma_ls_id,
             ret);
      g_cma_eid_obj = nullptr;
      return ret;
    }
  }
  g_cm_agent_global_info.pMsgObj = g_cma_eid_obj;
  return 0;
}

int32_t cma_initAgentCommunicate(char *ip) {
  s32 ret = cm_msg_communicate_init(g_cm_agent_global_info.cma_ls_id, CMA_MODULE_ID, cm_agent_fill_msg_head,
                                    cm_agent_get_valid_eid_obj, CM_MSG_USER_TYPE_AGENT, 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: init communicate fail.");
    return ret;
  }
  ret = cma_regMsgEid();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: reg msg eid failed, ret(%d).", ret);
    return ret;
  }
  if (ip != nullptr) {
    CM_LOG(CM_LOG_INFO, "setSrcAddr localIp=%s", ip);
    ret = cm_netAapterSetSrcAddr(g_cm_agent_global_info.pMsgObj, ip, TVUC_ADDR_CLIENT);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "set the src eid failed[%d], src ip[%s].", ret, ip);
      return ret;
    }
  }
  return 0;
}

namespace {

// Zeroes a global record for a new start-up, keeping a table that exists (its flag stays set).
void reset_global(cm_agent_global_s *g, bool table_live) {
  if (table_live) {
    g->mid = 0;
    g->cma_ls_id = 0;
    g->pMsgObj = nullptr;
  } else {
    memset(g, 0, sizeof *g);
  }
}

struct ChainReg {
  int32_t chain;
  olm_notifier_fn cb;
  const char *ok_line;
  const char *fail_line;
};

}  // namespace

int32_t CMA_initAgent(const char *local_ip) {
  if (local_ip == nullptr) {
    CM_LOG(CM_LOG_ERR, "local_ip is NULL. ");
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CMA: start cma init, olm local_ip is (%s).", local_ip);
  char text[CMA_LOCAL_IP_LEN] = {};
  const size_t len = strnlen(local_ip, CMA_LOCAL_IP_LEN);
  if (len >= CMA_LOCAL_IP_LEN) {
    CM_LOG(CM_LOG_ERR, "CMA: cpy local_ip failed.");
    return -1;
  }
  memcpy(text, local_ip, len);
  char ip[CMA_LOCAL_IP_LEN] = {};
  u32 lsid = 0;
  cma_split_local_ip(text, len + 1, ip, sizeof ip, &lsid);
  CM_LOG(CM_LOG_INFO, "CMA: start cma init, lsid (%u), ip(%s).", lsid, ip);
  if (g_cma_agent_init_flag == 1) {
    CM_LOG(CM_LOG_INFO, "CMA: cma have init !lsid (%u).", lsid);
    return 0;
  }
  reset_global(&g_cm_agent_global_info, g_cm_agent_hash_init_flag);
  reset_global(&g_cm_agent_report_fault_info, g_cm_agent_reprotfault_hash_init_flag);
  g_cm_agent_global_info.mid = CMA_MODULE_ID;
  g_cm_agent_global_info.cma_ls_id = lsid;
  s32 ret = cma_initCommonForAgent(lsid, ip);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: cmc_initCommonForAgent failed, ret(%d),lsid (%u).", ret, lsid);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CMA: init common ok,lsid (%u).", lsid);
  const ChainReg chains[] = {
      {OLM_CHAIN_NORMAL, cma_olm_notifier_normal_cb, "CMA: reg olm normal nofity ok,lsid (%u).",
       "CMA: olm reg normal failed, ret(%d),lsid (%u)."},
      {OLM_CHAIN_FAULT, cma_olm_notifier_fault_cb, "CMA: reg olm fault nofity ok,lsid (%u).",
       "CMA: olm reg fault failed, ret(%d),lsid (%u)."},
      {OLM_CHAIN_STOP, cma_olm_notifier_stop_cb, "CMA: reg olm stop nofity ok,lsid (%u).",
       "CMA: olm reg stop failed, ret(%d),lsid (%u)."},
      {OLM_CHAIN_UNREGISTER, cma_olm_notifier_unregister_cb, nullptr,
       "CMA: olm reg unregister failed, ret(%d),lsid (%u)."},
      {OLM_CHAIN_RESTART, cma_olm_notifier_restart_cb, "CMA: reg olm unregister nofity ok,lsid (%u).",
       "CMA: olm reg restart failed, ret(%d),lsid (%u)."},
  };
  // A retry after a failed registration adds no second callback to a chain that has one: the monitor
  // would call it twice per event (two stop reports for one stop).
  static bool chain_done[OLM_CHAIN_NUM] = {};
  for (const ChainReg &c : chains) {
    if (chain_done[c.chain]) continue;
    ret = __olm_notifier_chain_register_cb(c.chain, c.cb, __FILE_NAME__, __LINE__);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, c.fail_line, ret, lsid);
      return -1;
    }
    chain_done[c.chain] = true;
    if (c.ok_line != nullptr) CM_LOG(CM_LOG_INFO, c.ok_line, lsid);
  }
  ret = olm_server_register_message_handler(CMA_MODULE_ID, cma_olm_server_message_handler);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: olm server register fail, ret(%d),lsid (%u).", ret, lsid);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CMA: reg olm msg handle ok,lsid (%u).", lsid);
  g_cma_agent_init_flag = 1;
  CM_LOG(CM_LOG_INFO, "CMA: CMA_initAgent success,lsid (%u),mypid (%d).", lsid, static_cast<int>(CMA_MODULE_ID));
  return 0;
}
