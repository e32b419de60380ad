// The client-operation words of the "cmc" debug command. Every handler counts its words before it reads
// one; a refusal changes nothing.
#include "cm_client_diagnose_ops.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>

#include "client/cm_client.h"
#include "client/cm_client_manager.h"
#include "client/cm_client_open.h"
#include "client/cm_client_schedule.h"
#include "client/cm_client_view_api.h"
#include "client/cm_communicate_info.h"
#include "client/cm_local_service.h"
#include "client/cm_norvane_client.h"
#include "client/cm_server_info.h"
#include "cm_client_diagnose_show.h"
#include "cm_client_diagnose_util.h"
#include "common/cm_big_lock.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "dbg.h"
#include "ns_client/ns_client.h"
#include "tvax.h"
#include "tvax_sys.h"
#include "tvax_time.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_server_info;
using torvo::cm::client::cm_server_info_manager;
using torvo::cm::client::cm_get_client_virtual_by_srv_lsid;
using torvo::cm::client::cm_client_get_hb_timeout;
using torvo::cm::client::get_send_msg_timeout;
using torvo::cm::client::set_send_msg_timeout;
using cmc_diag::BigLockScope;
using cmc_diag::copy_field;
using cmc_diag::kDispatchShift;

namespace {

constexpr u64 kGetLsViewWaitMs = 6000;
constexpr u64 kGetLsViewPollMs = 10;
constexpr u32 kMsgTimeoutMaxS = 1000;
constexpr u64 kUsPerS = 1000000;
constexpr size_t kKeyMax = CM_KV_KEY_LEN - 1;  // 31

std::atomic<int32> g_cmcDbgRole{0};

using cmc_diag::atoi_u32;

// One getls or get_mdls request. The command and the callback each hold a reference; the last to let
// go frees the record and any view copy in it, so an answer after the wait gave up is freed there and
// reaches no later command.
struct GetLsViewWait {
  std::atomic<int> refs{2};
  std::atomic<bool> done{false};
  int32 result = 0;
  CM_LS_VIEW_S *view = nullptr;
};

void release(GetLsViewWait *w) {
  if (w->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (w->view != nullptr) CmFreeLsView(w->view);
  delete w;
}

void cmc_dbgGetLsViewHandleViewCb(void *ctx, int32 result, CM_LS_VIEW_S *view) {
  auto *w = static_cast<GetLsViewWait *>(ctx);
  CM_LOG(CM_LOG_INFO, "CMC: recv get ls view event, result(%d).", result);
  w->result = result;
  if (result == 0 && view != nullptr) {
    w->view = CmMallocDynamicLsViewImpl(view->lsNum, __func__);
    if (w->view == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc cacheLsView failed.");
    } else {
      copyLsView(w->view, view);
    }
  }
  w->done.store(true, std::memory_order_release);
  release(w);
}

// Waits up to 6 s (on the process's clock) for the answer; true when it came.
bool await_view(const GetLsViewWait &w) {
  const u64 until = tvax_time_getmillisec() + kGetLsViewWaitMs;
  while (!w.done.load(std::memory_order_acquire)) {
    if (tvax_time_getmillisec() >= until) return false;
    tvax_msleep(kGetLsViewPollMs);
  }
  return true;
}

void cmc_dbgGetLsViewInner(s32 argc, char **argv, cm_get_view_type_e type) {
  if (argc < 2) {
    DBG_Print("param error, cmc getls [dsName] [clientId]\n");
    return;
  }
  auto *w = new (std::nothrow) GetLsViewWait;
  if (w == nullptr) {
    DBG_Print("init tvax sem failed, ret(%d)\n", -1);
    return;
  }
  const char *ds_name = argv[0];
  const u32 client_id = static_cast<u32>(tvax_str_tou64(argv[1]));
  const int32 ret = type == CM_GET_VIEW_TYPE_MDLSVIEW
                        ? CM_getMDomainLSViewWithResultAsyn(client_id, ds_name, &cmc_dbgGetLsViewHandleViewCb, w)
                        : CM_getLSViewWithResultAsyn(client_id, ds_name, &cmc_dbgGetLsViewHandleViewCb, w);
  if (ret != 0) {
    delete w;  // no callback follows a refused request
    DBG_Print("get ls view failed, ret(0x%x).\n", static_cast<u32>(ret));
    return;
  }
  if (!await_view(*w)) {
    DBG_Print("clientid(%u) dsName(%s) have not recv lsview, timeout.\n", client_id, ds_name);
  } else {
    DBG_Print("clientid(%u) dsName(%s) recv lsview, result(%d).\n", client_id, ds_name, w->result);
    cmc_dbgPrintLs(w->view);
  }
  release(w);
}

void cmc_dbgEventHandle(CM_EVENT_S *event) {
  if (event == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: event is nullptr.");
    return;
  }
  if (event->type != CM_EVENT_TYPE_CONNECT) return;
  u32 client_id = 0;
  if (CM_getEventInfo(event, CM_EVENT_INFO_CLIENTID, &client_id) != 0) return;
  CM_LOG(CM_LOG_INFO, "CM_TEST: event.type = %d, event.contentLen = %u, clientId = %u", event->type,
         event->contentLen, client_id);
  DBG_Print("CM_TEST: event.type = %d, event.contentLen = %u, clientId = %u\n", event->type, event->contentLen,
            client_id);
}

int32 cmc_dbgCommandHandle(CM_LS_COMMAND_S *command) {
  if (command == nullptr) return 0;
  CM_LOG(CM_LOG_INFO, "CM_TEST: command.type = %d, command.contentLen = %u", command->type, command->contentLen);
  if (command->type == CM_LS_COMMAND_TYPE_MASTER_TO_SLAVE) g_cmcDbgRole = 0;
  if (command->type == CM_LS_COMMAND_TYPE_SLAVE_TO_MASTER) g_cmcDbgRole = 1;
  CM_LOG(CM_LOG_INFO, "CM_TEST: role=%d", g_cmcDbgRole.load());
  return 0;
}

void cmc_dbgStatusHandle(void) { CM_LOG(CM_LOG_INFO, "CM_TEST: ===now in statusHandle (CM_HANDLE_STATUS)==="); }

// The setters' common refusal: the count, then the usage line.
bool one_word(s32 argc, const char *usage) {
  if (argc == 1) return true;
  DBG_Print("error param num=%d \n", argc);
  DBG_Print("%s", usage);
  return false;
}

// The first set cache entry of the name that holds a view, across the clusters in array order.
const CM_LS_VIEW_S *cached_view(const char *ds_name) {
  for (const std::shared_ptr<cm_server_info> &cms : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (cms == nullptr) continue;
    const CM_LS_VIEW_CACHE_S *entry = cms->get_cache_lsview(torvo::string(ds_name));
    if (entry != nullptr && entry->cacheLsView != nullptr) return entry->cacheLsView;
  }
  return nullptr;
}

// The main virtual client of ls_id at the cluster of the server LS id; its id, or false after the
// failure lines. The big lock held.
bool main_client_id(u32 srv_lsid, u32 ls_id, u32 *client_id) {
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_srv_lsid(srv_lsid, ls_id, CM_MAIN_VIRTUAL_DS_NAME);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_getClientIdByLsIdAndDsName fail, lsId=%u, dsName=%s", ls_id, CM_MAIN_VIRTUAL_DS_NAME);
    DBG_Print("cm_getClientIdByLsIdAndDsName fail, lsId=%u, dsName=%s\n", ls_id, CM_MAIN_VIRTUAL_DS_NAME);
    return false;
  }
  *client_id = client->get_client_id();
  return true;
}

cmc_report_kv_state_t *alloc_report(u32 kv_num) {
  return static_cast<cmc_report_kv_state_t *>(
      cmc_report_ls_state_buf_alloc(sizeof(cmc_report_kv_state_t) + static_cast<u64>(kv_num) * sizeof(CM_KV_S)));
}

void cm_client_dbg_report_ls_kv_cb(void *ctx, int32 result) {
  auto *buf = static_cast<cmc_report_kv_state_t *>(ctx);
  if (buf == nullptr) return;
  const CM_KV_S &kv = buf->ls_kv[0];
  CM_LOG(CM_LOG_INFO, "Report kv, result=%d, key=%s, value=%s.", result, kv.key,
         cm_kv_shown(kv.key, kv.value, kv.valueLen < CM_KV_VALUE_LEN ? kv.valueLen : CM_KV_VALUE_LEN).c_str());
  cmc_report_ls_state_buf_free(buf);
}

// Hands the filled buffer to the report call; the callback frees it after a sent report.
void send_report(u32 client_id, cmc_report_kv_state_t *buf) {
  if (CM_reportLsBusinessStatusAsyn(client_id, buf->ls_kv, buf->kv_num, &cm_client_dbg_report_ls_kv_cb, buf) != 0) {
    CM_LOG(CM_LOG_ERR, "Report kv failed, ls_id=%u.", buf->ls_id);
    DBG_Print("Report kv failed, ls_id=%u.\n", buf->ls_id);
    cmc_report_ls_state_buf_free(buf);
  }
}

// The wait context of reportLsEx and reportDs.
struct CmReportDsKvInfo {
  tvax_sem_t sem;
  CM_KV_S *kv = nullptr;
  int32 result = 0;
  u64 version = 0;
};

void cm_client_dbg_report_ls_kv_ex_cb(void *ctx, int32 result) {
  auto *info = static_cast<CmReportDsKvInfo *>(ctx);
  CM_LOG(CM_LOG_INFO, "Report key=%s value=%s result=%d.", info->kv->key,
         cm_kv_shown(info->kv->key, info->kv->value, CM_KV_VALUE_LEN).c_str(), result);
  info->result = result;
  (void)tvax_sem_up(&info->sem);
}

void CmcDbgReportDsKvCb(void *ctx, CM_OP_RESULT_S *result) {
  auto *info = static_cast<CmReportDsKvInfo *>(ctx);
  const int32 code = result != nullptr ? result->result : -1;
  const u64 version = result != nullptr ? result->stat.lsviewVersion : 0;
  CM_LOG(CM_LOG_INFO, "Report key=%s value=%s result=%d, lsview version: %lu.", info->kv->key,
         cm_kv_shown(info->kv->key, info->kv->value, CM_KV_VALUE_LEN).c_str(), code, version);
  info->result = code;
  info->version = version;
  (void)tvax_sem_up(&info->sem);
}

// reportLsEx and reportDs: a key of at most 30 and a value of at most 255 characters.
bool ex_lengths_fit(const char *key, const char *value) {
  if (strlen(key) + 1 <= kKeyMax && strlen(value) + 1 <= CM_KV_VALUE_LEN) return true;
  CM_LOG(CM_LOG_ERR, "Check kv len failed, key=%s, value=%s", key, cm_kv_shown(key, value, strlen(value)).c_str());
  DBG_Print("Check kv len faild, key=%s, value=%s\n", key, value);
  return false;
}

bool param_count(bool ok) {
  if (ok) return true;
  CM_LOG(CM_LOG_ERR, "param error");
  DBG_Print("param error\n");
  return false;
}

}  // namespace

void cmc_dbgGetLsView(s32 argc, char **argv) { cmc_dbgGetLsViewInner(argc, argv, CM_GET_VIEW_TYPE_LSVIEW); }

void cmc_dbgGetMdomainLsView(s32 argc, char **argv) {
  cmc_dbgGetLsViewInner(argc, argv, CM_GET_VIEW_TYPE_MDLSVIEW);
}

void cmc_ns_client_dbg_open(s32 argc, char **argv) {
  ns_client_dbg_open(argc + kDispatchShift, argv - kDispatchShift);
}

void cmc_client_dbg_close(s32 argc, char **argv) {
  if (argc < 1) {
    DBG_Print("input command error\n");
    return;
  }
  const u32 client_id = atoi_u32(argv[0]);
  if (CM_closeClientForLs(client_id) == 0) {
    DBG_Print("cmc close success, clientId=%u \n", client_id);
  } else {
    DBG_Print("cmc close failed, clientId=%u \n", client_id);
  }
}

void cmc_dbgOpenCmc(s32 argc, char **argv) {
  if (argc != 4) {
    DBG_Print("input command error\n");
    return;
  }
  CM_REG_LS_EX_S reg;
  memset(&reg, 0, sizeof(reg));
  snprintf(reg.dsName, sizeof(reg.dsName), "%s", argv[0]);
  reg.lsId = atoi_u32(argv[1]);
  reg.handleEvent = &cmc_dbgEventHandle;
  reg.handleCommand = &cmc_dbgCommandHandle;
  reg.handleStatus = &cmc_dbgStatusHandle;
  static u32 s_cmcDbgClientId = 0;  // the last opened, kept as the command keeps it
  const int32 ret = CM_openClientForLsExtend(argv[2], argv[3], &reg, &s_cmcDbgClientId);
  if (ret != 0) {
    DBG_Print("CM_TEST: cmc open failed, ret=%d. \n", ret);
    CM_LOG(CM_LOG_ERR, "CM_TEST: cmc open failed, ret=%d.", ret);
  }
}

void cm_clientDbgSetHbTimeOut(s32 argc, char **argv) {
  if (!one_word(argc, "input command: cmc sethbtimeout [time] (s)\n")) return;
  const u32 seconds = atoi_u32(argv[0]);
  cm_client_set_hb_timeout(seconds);
  DBG_Print("success: hbTimeOut=%u \n", seconds);
}

void cm_clientDbgSetHbInterval(s32 argc, char **argv) {
  if (!one_word(argc, "input command: cmc sethbinterval [interval] (ms) \n")) return;
  const u32 interval = atoi_u32(argv[0]);
  const u64 timeout_us = cm_client_get_hb_timeout();
  if (static_cast<u64>(interval) * 1000 >= timeout_us) {
    DBG_Print("hb_interval(%llu) must be less than hb_timeout(%llu).", static_cast<unsigned long long>(interval),
              static_cast<unsigned long long>(timeout_us));
    return;
  }
  cm_client_set_hb_internal(interval);
  DBG_Print("success: hb_interval=%u \n", interval);
}

void cm_clientDbgSetMsgTimeOut(s32 argc, char **argv) {
  if (!one_word(argc, "input command:: cmc setMsgTimeout [interval] (s) \n")) return;
  const u32 seconds = atoi_u32(argv[0]);  // a negative number reads as a huge one
  if (seconds >= kMsgTimeoutMaxS) {
    DBG_Print("time should less than 1000 (s)\n");
    return;
  }
  set_send_msg_timeout(static_cast<u32>(seconds * kUsPerS));
  DBG_Print("Set send msg timeout to %u (us)", get_send_msg_timeout());
}

void cm_clientDbgGetRiseVersion(s32 argc, char **argv) {
  if (argc != 3) {
    DBG_Print("input param err.\n");
    return;
  }
  const u32 client_id = atoi_u32(argv[1]);
  char name[CM_VIRTUAL_DS_NAME_LEN];
  if (!copy_field(name, sizeof(name), argv[2])) {
    DBG_Print("Mem copy failed, ret: %d.\n", -1);
    return;
  }
  u64 version = 0;
  if (CM_getRiseVersion(client_id, name, &version) != 0) {
    DBG_Print("get riseVersion failed.\n");
    return;
  }
  DBG_Print("get riseVersion success, version=%lu\n", version);
}

void cm_clientDbgGetLsInfoByKey(s32 argc, char **argv) {
  if (argc < 4) {
    DBG_Print("input param err.\n");
    return;
  }
  const char *ds_name = argv[1];
  const u32 ls_id = atoi_u32(argv[2]);
  const s32 type = atoi(argv[3]);
  BigLockScope lock;
  const CM_LS_VIEW_S *view = cached_view(ds_name);
  if (view == nullptr) {
    DBG_Print("find lsView(%s) failed.\n", ds_name);
    return;
  }
  for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
    CM_LS_S *ls = &view->lsArray[i];
    if (ls->staticInfo.lsId != ls_id) continue;
    char text[CM_LS_ADDR_LEN] = {};
    u64 number = 0;
    void *holder = type == CM_LS_INFO_NET_STATE ? static_cast<void *>(text) : static_cast<void *>(&number);
    if (CM_getLSInfo(ls, static_cast<CM_LS_INFO_TYPE_E>(type), holder) != 0) {
      DBG_Print("getLsInfo failed, type=%d, dsName=%s, lsId=%u \n", type, ds_name, ls_id);
    } else if (type == CM_LS_INFO_NET_STATE) {
      text[sizeof(text) - 1] = '\0';
      DBG_Print("getLsInfo succ, dsName=%s, lsId=%u, type=%d, value=%s \n", ds_name, ls_id, type, text);
    } else {
      DBG_Print("getLsInfo succ, dsName=%s, lsId=%u, type=%d, value=%lu \n", ds_name, ls_id, type, number);
    }
    return;
  }
}

void cm_client_dbg_report_ls_kv(s32 argc, char **argv) {
  if (!param_count(argc == 4)) return;
  const char *key = argv[2];
  const char *value = argv[3];
  const size_t value_len = strlen(value);
  if (strlen(key) > kKeyMax || value_len > CM_KV_VALUE_LEN) {
    CM_LOG(CM_LOG_ERR, "Check kv len faild, key=%s, value=%s", key, cm_kv_shown(key, value, value_len).c_str());
    DBG_Print("Check kv len faild, key=%s, value=%s\n", key, value);
    return;
  }
  cmc_report_kv_state_t *buf = nullptr;
  u32 client_id = 0;
  {
    BigLockScope lock;
    buf = alloc_report(1);
    if (buf == nullptr) {
      CM_LOG(CM_LOG_ERR, "cmc_report_ls_state_buf_alloc faild");
      DBG_Print("cmc_report_ls_state_buf_alloc faild\n");
      return;
    }
    const u32 srv_lsid = atoi_u32(argv[0]);
    buf->ls_id = atoi_u32(argv[1]);
    buf->kv_num = 1;
    CM_KV_S &kv = buf->ls_kv[0];
    (void)copy_field(kv.key, sizeof(kv.key), key);
    memcpy(kv.value, value, value_len);  // the full 256 without a terminator
    kv.valueLen = static_cast<u32>(value_len);
    if (!main_client_id(srv_lsid, buf->ls_id, &client_id)) {
      cmc_report_ls_state_buf_free(buf);
      return;
    }
  }
  send_report(client_id, buf);
}

void cm_client_dbg_report_multi_ls_kv(s32 argc, char **argv) {
  static const char usage[] =
      "input command: cmc reportMultiLs [srv_lsid] [lsid] [kv_num] [key1:value1] [key2:value2] \n";
  if (argc < 4) {
    DBG_Print("%s", usage);
    return;
  }
  const u32 kv_num = atoi_u32(argv[2]);
  // The buffer is bounded by the line: no more pairs than words given.
  if (kv_num > static_cast<u32>(argc - 3)) {
    DBG_Print("%s", usage);
    return;
  }
  cmc_report_kv_state_t *buf = alloc_report(kv_num);
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_report_ls_state_buf_alloc faild.");
    return;
  }
  const u32 srv_lsid = atoi_u32(argv[0]);
  buf->ls_id = atoi_u32(argv[1]);
  buf->kv_num = kv_num;
  for (u32 i = 0; i < kv_num; ++i) {
    CM_KV_S &kv = buf->ls_kv[i];
    char value[CM_KV_VALUE_LEN] = {};
    if (sscanf(argv[3 + i], "%31[^:]:%255s", kv.key, value) == EOF) {
      DBG_Print("sscanf_s failed");
      cmc_report_ls_state_buf_free(buf);
      return;
    }
    CM_LOG(CM_LOG_INFO, "report key is %s, value is %s", kv.key, cm_kv_shown(kv.key, value, sizeof value).c_str());
    kv.valueLen = static_cast<u32>(strlen(value));
    memcpy(kv.value, value, kv.valueLen);
  }
  u32 client_id = 0;
  {
    // The client registry is read under the big lock, which the report call takes again itself.
    BigLockScope lock;
    if (!main_client_id(srv_lsid, buf->ls_id, &client_id)) {
      cmc_report_ls_state_buf_free(buf);
      return;
    }
  }
  send_report(client_id, buf);
}

void cm_client_dbg_report_ls_kv_ex(s32 argc, char **argv) {
  if (!param_count(argc == 3)) return;
  if (!ex_lengths_fit(argv[1], argv[2])) return;
  const u32 client_id = atoi_u32(argv[0]);
  CM_KV_S kv;
  memset(&kv, 0, sizeof(kv));
  (void)copy_field(kv.key, sizeof(kv.key), argv[1]);
  (void)copy_field(kv.value, sizeof(kv.value), argv[2]);
  kv.valueLen = static_cast<u32>(strlen(kv.value) + 1);
  CmReportDsKvInfo info;
  if (tvax_sem_init(&info.sem, 0) != 0) return;
  info.kv = &kv;
  if (CM_reportLsBusinessStatusAsyn(client_id, &kv, 1, &cm_client_dbg_report_ls_kv_ex_cb, &info) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_reportLsBusinessStatusAsyn clientId=%u", client_id);
    DBG_Print("CM_reportLsBusinessStatusAsyn clientId=%u", client_id);
  } else {
    (void)tvax_sem_down(&info.sem);  // the library answers every accepted report once
    DBG_Print("Report result: %s\n", info.result == 0 ? "success" : "failed");
  }
  tvax_sem_destroy(&info.sem);
}

void cm_client_dbg_report_ds_kv(s32 argc, char **argv) {
  if (!param_count(argc == 3 || argc == 4)) return;
  if (!ex_lengths_fit(argv[1], argv[2])) return;
  u32 client_id = 0;
  CM_DS_REPORT_INFO_S record;
  memset(&record, 0, sizeof(record));
  if (CmClientDbgRportDsKvParseParam(argc, argv, &client_id, &record) != 0) return;
  CmReportDsKvInfo info;
  if (tvax_sem_init(&info.sem, 0) != 0) return;
  info.kv = &record.kv;
  const int32 ret = argc == 4 ? CM_reportDsBusinessStatusAsynForExtend(client_id, &record, &CmcDbgReportDsKvCb, &info)
                              : CM_reportDsBusinessStatusAsyn(client_id, &record.kv, 1,
                                                              &cm_client_dbg_report_ls_kv_ex_cb, &info);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_reportDsBusinessStatusAsyn failed, clientId=%u, ret=%d", client_id, ret);
    DBG_Print("Exe failed, ret: %d.\n", ret);
  } else {
    (void)tvax_sem_down(&info.sem);
    DBG_Print("Report result: %s, lsview version: %lu\n", info.result == 0 ? "success" : "failed", info.version);
  }
  tvax_sem_destroy(&info.sem);
}
