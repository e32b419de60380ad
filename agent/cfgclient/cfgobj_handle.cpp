// The call layer between the configuration client's operations and the local RPC library.
#include "cfgclient/cfgobj_handle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_log.h"
#include "cfgclient/cfgclient_service.h"
#include "tressel.h"
#include "tvuc.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

std::atomic<int> g_src_setted{0};

namespace {

std::atomic<int> g_fail_allocs{0};
std::mutex g_src_mu;  // one binding even when first calls race

constexpr uint32_t kPidCfgAgent = 192, kPidBlockMgt = 318, kPidDaz = 996, kPidQos = 281, kPidCache = 285,
                   kPidDsm = 861, kPidSysctrl = 651, kPidIndexKvs = 821;

constexpr uint32_t op(uint32_t pid, uint32_t sub) { return (pid << 19) | sub; }

#define CFG_ROW(opcode, name) {(opcode), nullptr, defaultCfgObjSrcHandle, name, nullptr, nullptr}
const RPC_PROC_ENTRY_S s_cfgObjRpcProcEntrySet[CFG_OBJ_RPC_ENTRY_NUM] = {
    CFG_ROW(op(kPidBlockMgt, 0x0), "Notify Configration Block"),
    CFG_ROW(op(kPidCfgAgent, 0x0), "Notify Configration ebs ctrl"),
    CFG_ROW(op(kPidCfgAgent, 0x1), "Notify scaleout ebs ctrl"),
    CFG_ROW(op(kPidCfgAgent, 0x2), "Notify scalein ebs ctrl"),
    CFG_ROW(op(kPidDaz, 0x73), "Notify daz cluster to create pool"),
    CFG_ROW(op(kPidDaz, 0x74), "Notify daz cluster to delete pool"),
    CFG_ROW(op(kPidDaz, 0x75), "Notify daz cluster to modify pool"),
    CFG_ROW(op(kPidCfgAgent, 0x3), "send msg to daz"),
    CFG_ROW(op(kPidQos, 0x2), "change qos overload control switch or threshold"),
    CFG_ROW(op(kPidQos, 0x3), "query qos overload control switch or threshold"),
    CFG_ROW(op(kPidCfgAgent, 0x4), "notify daz start repair"),
    CFG_ROW(op(kPidCfgAgent, 0x5), "check daz repair"),
    CFG_ROW(op(kPidCfgAgent, 0x6), "query abnormal daz process"),
    CFG_ROW(op(kPidCfgAgent, 0x7), "restore abnormal daz process"),
    CFG_ROW(op(kPidCfgAgent, 0x9), "query abnormal daz process"),
    CFG_ROW(op(kPidCfgAgent, 0x8), "restore abnormal daz process"),
    CFG_ROW(op(kPidCache, 0x1E), "set cache performance switch process"),
    CFG_ROW(op(kPidCache, 0x1F), "get cache performance switch process"),
    CFG_ROW(op(650, 0x1), "set cmr cm config handle rpc cmd"),
    CFG_ROW(op(305, 0x0), "set space for nas config handle rpc cmd"),
    CFG_ROW(op(345, 0x0), "set qos at space for nas config handle rpc cmd"),
    CFG_ROW(op(311, 0x3), "set balvoro for nas config handle rpc cmd"),
    CFG_ROW(op(699, 0x0), "set info nasgateway for obj config handle rpc cmd"),
    CFG_ROW(op(kPidDsm, 0x2), "set dsm leak scan info"),
    CFG_ROW(op(kPidSysctrl, 0x64), "sysctrl cluster version"),
    CFG_ROW(op(kPidIndexKvs, 0x50), "index transport"),
    CFG_ROW(op(kPidIndexKvs, 0x51), "index diagnose"),
};
#undef CFG_ROW
static_assert(op(kPidDaz, 0x73) == 0x1F200073u && op(kPidCfgAgent, 3) == 0x06000003u);

void *cfg_zalloc(size_t size) {
  if (g_fail_allocs.load() > 0 && g_fail_allocs.fetch_sub(1) > 0) return nullptr;
  return calloc(1, size);
}

void *cfg_zalloc_limited(size_t size) {
  if (g_fail_allocs.load() > 0 && g_fail_allocs.fetch_sub(1) > 0) return nullptr;
  return ORU_ZMALLOC_SIZE_LIMITED(size);
}

uint64_t make_eid(uint32_t module, uint32_t lsId) {
  uint64_t eid = UINT64_MAX;
  (void)tvuc_eid_make(0, module, 0, lsId, &eid);
  return eid;
}

int bind_src_once() {
  if (g_src_setted.load() != 0) return 0;
  std::lock_guard<std::mutex> g(g_src_mu);
  if (g_src_setted.load() != 0) return 0;
  return SetSrcAddr();
}

// Common start of notifyCfgObjHandle (report through the callback) and asyncNotifyCfgObjHandle.
int start_call(uint64_t dstEid, const char *serverAddr, uint64_t rpcOpcode, const void *msg, uint32_t len,
               CFG_OBJ_CALLBACK_FN callback, void *context, uint32_t timeoutMs) {
  int ret = bind_src_once();
  if (ret != 0) return ret;
  ret = lumoSetDstEidAddr(dstEid, serverAddr, getClusterIpFamily());
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "Set dst server(eid id %llu, addr %s) failed, error code %d.",
             static_cast<unsigned long long>(dstEid), serverAddr == nullptr ? "" : serverAddr, ret);
    return ret;
  }
  CFGC_LOG(CFGC_EVENT, "Set server(eid %llu addr %s) successfully.", static_cast<unsigned long long>(dstEid), serverAddr);
  auto *rpc = static_cast<CFG_OBJ_RPC_CONTEXT_S *>(cfg_zalloc(sizeof(CFG_OBJ_RPC_CONTEXT_S)));
  if (rpc == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Alloc obj configration context memory failed.");
    return -1;
  }
  *rpc = CFG_OBJ_RPC_CONTEXT_S{callback, context, dstEid};
  CFGC_LOG(CFGC_EVENT, "Start RPC call, opcode = %#x, dst eid = %llu, server addr = %s, msglen = %u",
           static_cast<uint32_t>(rpcOpcode), static_cast<unsigned long long>(dstEid), serverAddr, len);
  ret = startRpcCallWithEid(static_cast<uint32_t>(rpcOpcode), &dstEid, 1, msg, len, timeoutMs, rpc, 0, __func__,
                            __LINE__);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "Notify obj configration by sys rpc failed, error code %d.", ret);
    free(rpc);
    return ret;
  }
  CFGC_LOG(CFGC_EVENT, "Notify obj configration(msglen %u) by sys rpc successfully", len);
  return 0;
}

}  // namespace

void TEST_cfgobj_fail_allocs(int count) { g_fail_allocs.store(count); }

norvane_agent_rsp_hdr *cfgClientNewAnswer() {
  return static_cast<norvane_agent_rsp_hdr *>(cfg_zalloc(sizeof(norvane_agent_rsp_hdr)));
}

uint32_t cfgClientReqType(const async_cfg_obj_cont_s *context) {
  return context != nullptr && context->req != nullptr ? static_cast<uint32_t>(context->req->type) : 0u;
}

void cfgClientQueueAnswer(async_cfg_obj_cont_s *context, norvane_agent_rsp_hdr *resp) {
  if (context == nullptr) {
    norvane_agent_rsp_free(resp);
    return;
  }
  if (resp != nullptr) {
    cfgBackDataEnqueue(context, resp);
    return;
  }
  // No record to queue: the status alone goes out now, and the request is released with it.
  norvane_agent_rsp_hdr status_only = {DA_ERR_MALLOC_FAIL, 0, nullptr};
  (void)cfg_async_sent_to_uvi(context, &status_only, DA_ERR_MALLOC_FAIL);
  free(context->common);
  free(context);
}

int initCfgObjHandle() {
  int ret = regSrcRpcEntrySet("cfg Obj handle set", s_cfgObjRpcProcEntrySet, CFG_OBJ_RPC_ENTRY_NUM,
                              CFG_CLIENT_MODULE_ID, -1);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "Register configration obj handle set failed, result(%d).", ret);
    return ret;
  }
  for (uint32_t i = 0; i < CFG_OBJ_RPC_ENTRY_NUM; ++i) {
    CFGC_LOG(CFGC_EVENT, "UVO_CFG: Register(%u) rpc opcode(%u) with cmd name(%s) succeed.", i,
             s_cfgObjRpcProcEntrySet[i].opCode, s_cfgObjRpcProcEntrySet[i].entryName);
  }
  return 0;
}

uint64_t getLocalCfgClientEid() { return make_eid(CFG_CLIENT_MODULE_ID, getLocalCfgClientLsId()); }

int SetSrcAddr() {
  const uint64_t eid = getLocalCfgClientEid();
  char addr[256];
  int n = snprintf(addr, sizeof(addr), "%s:%u", getClusterLoopIp(), CFG_CLIENT_RPC_PORT);
  if (n < 1 || static_cast<size_t>(n) >= sizeof(addr)) {
    CFGC_LOG(CFGC_ERROR, "sprintf failed %d", n);
    return -1;
  }
  const int family = getClusterIpFamily();
  CFGC_LOG(CFGC_EVENT, "Set lumo src info(srcEid:%llu, addr:%s, ip_family:%d).", static_cast<unsigned long long>(eid),
           addr, family);
  int ret = lumoSetSrcEidAddr(eid, addr, family);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "Set lumo src info(srcEid:%llu, addr:%s, ip_family:%d) failed, error code %d.",
             static_cast<unsigned long long>(eid), addr, family, ret);
    return ret;
  }
  g_src_setted.store(1);
  return 0;
}

void notifyCfgObjHandle(uint64_t dstEid, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                        uint32_t objInfoLen, CFG_OBJ_CALLBACK_FN callback, void *context, uint32_t timeoutMs) {
  if (callback == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input call back fun is null");
    return;
  }
  if (cfgObjInfo == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input cfg obj info is null");
    callback(context, -1, nullptr, 0);
    return;
  }
  int ret = start_call(dstEid, serverAddr, rpcOpcode, cfgObjInfo, objInfoLen, callback, context, timeoutMs);
  if (ret != 0) callback(context, ret, nullptr, 0);
}

int asyncNotifyCfgObjHandle(uint64_t dstEid, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                            uint32_t objInfoLen, CFG_OBJ_CALLBACK_FN callback, void *context, uint32_t timeoutMs) {
  if (callback == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input call back fun is null");
    return -1;
  }
  return start_call(dstEid, serverAddr, rpcOpcode, cfgObjInfo, objInfoLen, callback, context, timeoutMs);
}

void defaultCfgObjSrcHandle(void *rpcCall, void *rpcContext) {
  if (rpcCall == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input parameter is null.");
    return;
  }
  auto *rpc = static_cast<CFG_OBJ_RPC_CONTEXT_S *>(rpcContext);
  if (rpc == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input parameter is null.");
    endRpcCall(-1, rpcCall);
    return;
  }
  int r = getRpcResult(rpcCall);
  if (r != 0) {
    CFGC_LOG(CFGC_ERROR, "Recv proc error(%d).", r);
    rpc->callback(rpc->context, r, nullptr, 0);
    free(rpc);
    endRpcCall(r, rpcCall);
    return;
  }
  void *data = nullptr;
  uint32_t len = 0;
  r = getNodeRpcData(rpc->dstEid, &data, &len, rpcCall);
  if (r != 0) {
    CFGC_LOG(CFGC_ERROR, "Get rpc node(eid %llu) data failed(%d).", static_cast<unsigned long long>(rpc->dstEid), r);
    rpc->callback(rpc->context, r, nullptr, 0);
    free(rpc);
    endRpcCall(r, rpcCall);
    return;
  }
  if (data == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Get rpc node(eid %llu) no data.", static_cast<unsigned long long>(rpc->dstEid));
    len = 0;
  }
  rpc->callback(rpc->context, 0, data, len);
  free(rpc);
  endRpcCall(0, rpcCall);
}

int syncNotifyCfgObjHandle(uint32_t lsId, const char *serverAddr, uint64_t rpcOpcode, const void *cfgObjInfo,
                           uint32_t objInfoLen, uint32_t timeoutMs) {
  if (serverAddr == nullptr || cfgObjInfo == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input server address or cfg obj info is null.");
    return -1;
  }
  CFGC_LOG(CFGC_EVENT, "Input info(eId %u, serverAddr %s, msgLen %u).", lsId, serverAddr, objInfoLen);
  const uint64_t dst = make_eid(DAZ_MODULE_ID, lsId);
  auto *sync = static_cast<SYNC_CFG_OBJ_CONTEXT_S *>(cfg_zalloc(sizeof(SYNC_CFG_OBJ_CONTEXT_S)));
  if (sync == nullptr) {
    CFGC_LOG(CFGC_WARN, "CFG_LOG: Alloc sync obj configration context memory failed.");
    return -1;
  }
  if (tvax_sem_init(&sync->sem, 0) != 0) {
    free(sync);
    return -1;
  }
  sync->result = -1;
  notifyCfgObjHandle(dst, serverAddr, rpcOpcode, cfgObjInfo, objInfoLen, syncNotifyCfgObjCallback, sync, timeoutMs);
  (void)tvax_sem_down(&sync->sem);
  const int result = sync->result;
  tvax_sem_destroy(&sync->sem);
  free(sync);
  CFGC_LOG(CFGC_EVENT, "Notify cfg obj handle result is %d.", result);
  return result;
}

void syncNotifyCfgObjCallback(void *context, int32_t result, void *data, uint32_t dataLen) {
  (void)data;
  (void)dataLen;
  auto *sync = static_cast<SYNC_CFG_OBJ_CONTEXT_S *>(context);
  if (sync == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input context parameter is null.");
    return;
  }
  CFGC_LOG(CFGC_EVENT, "Notify cfg obj handle call back result is %d.", result);
  sync->result = result;
  sync->dataLen = 0;
  sync->data = nullptr;
  (void)tvax_sem_up(&sync->sem);
}

int daz_syncNotifyCfgObjHandle(async_cfg_obj_cont_s *context, uint32_t lsId, const char *serverAddr,
                               uint64_t rpcOpcode, const void *cfgObjInfo, uint32_t objInfoLen, uint32_t timeoutMs) {
  CFGC_LOG(CFGC_EVENT, "daz_syncNotifyCfgObjHandle start.");
  if (serverAddr == nullptr || cfgObjInfo == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Input server address or cfg obj info is null.");
    return -1;
  }
  CFGC_LOG(CFGC_EVENT, "Input info(eId %u, serverAddr %s, msgLen %u).", lsId, serverAddr, objInfoLen);
  const uint64_t dst = make_eid(DAZ_MODULE_ID, lsId);
  int ret = asyncNotifyCfgObjHandle(dst, serverAddr, rpcOpcode, cfgObjInfo, objInfoLen, daz_syncNotifyCfgObjCallback,
                                    context, timeoutMs);
  CFGC_LOG(CFGC_EVENT, "Notify cfg obj handle end result is %d.", ret);
  return ret;
}

void daz_syncNotifyCfgObjCallback(void *context, int32_t result, void *data, uint32_t dataLen) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(context);
  if (ctx == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Input context parameter is null (error)");
    return;
  }
  norvane_agent_rsp_hdr *resp = cfgClientNewAnswer();
  if (resp == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
    cfgClientQueueAnswer(ctx, nullptr);
    return;
  }
  const uint32_t type = cfgClientReqType(ctx);
  resp->status = result;
  CFGC_LOG(CFGC_EVENT, "CFG_LOG: Notify cfg obj handle call back result is %d, type(0x%x).", result, type);
  if (data != nullptr && dataLen > 0) {
    if (type == 0x770 || type == 0x771 || type == 0x773 || type == 0x776) {
      auto *body = static_cast<uint8_t *>(cfg_zalloc_limited(static_cast<size_t>(dataLen) + 4));
      if (body == nullptr) {
        CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
        resp->status = -1;
      } else {
        memcpy(body, &dataLen, 4);
        memcpy(body + 4, data, dataLen);
        resp->value = body;
        resp->length = dataLen + 4;
      }
    } else if (type == 0x709) {
      daz_processEbsCtrlMsg(resp, data, dataLen);
    }
  } else {
    CFGC_LOG(CFGC_EVENT, "CFG_LOG: Notify cfg obj handle call back datalen(%u) is 0 or data is NULL.", dataLen);
  }
  CFGC_LOG(CFGC_EVENT, "CFG_LOG: put the resp into the msg queue to the client, status %d, type [%#x]", resp->status,
           type);
  cfgClientQueueAnswer(ctx, resp);
}
