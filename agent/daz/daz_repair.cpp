// Metadata repair commands of the data services: process control and repair switches (synchronous),
// and the TLV messages to the data service's control endpoint (asynchronous).
#include "daz/daz_repair.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "daz/daz_process.h"
#include "nrv_root.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

#define M_ARGS __func__, __LINE__

const char *const g_MetaRepairConfigTypeArray[DAZ_REPAIR_SWITCH_NUM] = {
    "cache_log_repair_switch", "index_log_repair_switch", "stream_log_repair_switch"};

namespace {

constexpr int kStatusRunning = 0;

int answer(norvane_agent_rsp_hdr *p_rsp, int status) {
  p_rsp->status = status;
  return status;
}

// Clears the answer; false (answered 0x3000003) when there is no request body.
bool begin_sync(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

uint32_t service_type_of(const norvane_agent_req_hdr *p_req) {
  uint32_t t = 0;
  memcpy(&t, p_req->value, sizeof(t));
  return t;
}

// Stops the process of type through its script from the process table, without status polling.
int stop_process(const char *type) {
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "stop daz_service for repair fail because of can not find script path.");
    free(script);
    return 1;
  }
  int ret = daz_service_exec_script_stop_process(script, type);
  free(script);
  return ret != 0 ? 1 : 0;
}

// ---- message objects ----

int finish_msg(void *obj, void **msg, uint32_t *msgLen) {
  if (MSGOBJ_GetLastErrorSub(obj, M_ARGS) != 0) {
    MSGOBJ_DestroySub(obj, M_ARGS);
    return 1;
  }
  uint32_t len = 0;
  int ret = MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, M_ARGS);
  if (ret != 0 || len == 0xFFFFFFFFu || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "get msg object info failed : %d", ret);
    MSGOBJ_DestroySub(obj, M_ARGS);
    return 1;
  }
  void *buf = ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(len) + 1);
  if (buf == nullptr) {
    MSGOBJ_DestroySub(obj, M_ARGS);
    return 1;
  }
  ret = MSGOBJ_EncodeSub(obj, buf, len, M_ARGS);
  MSGOBJ_DestroySub(obj, M_ARGS);
  if (ret != 0) {
    free(buf);
    return 1;
  }
  *msg = buf;
  *msgLen = len;
  return 0;
}

void *create_obj(uint32_t records, uint32_t ids, const char *fail) {
  void *obj = MSGOBJ_CreateSub(records, ids, M_ARGS);
  if (obj == nullptr) ORU_LOG(ORU_LOG_ERROR, "%s", fail);
  return obj;
}

void set_u32(void *obj, uint32_t rec, uint32_t id, uint32_t v) {
  MSGOBJ_SetItemUnsignedSub(obj, rec, id, v, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, M_ARGS);
}

int path_msg(const META_EXPORT_REQ_S *req, uint32_t opcode, bool check_path, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  char path[DAZ_META_PATH_LEN];
  memcpy(path, req->dirPath, sizeof(path));
  path[DAZ_META_PATH_LEN - 1] = '\0';
  if (check_path && check_file_path(path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "export path(%s) is invalid.", path);
    return 1;
  }
  void *obj = create_obj(1, 3, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, opcode, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 2, req->metaTypeBitmap);
  // An empty path travels as an unset item: the codec keeps no empty text.
  if (path[0] != '\0') MSGOBJ_SetItemStringSub(obj, 0, 3, path, MSGOBJ_ITEM_TYPE_STRING, M_ARGS);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), metaTypeBitmap(%u), path(%s).", req->poolId, req->metaTypeBitmap, path);
  return finish_msg(obj, msg, msgLen);
}

// ---- asynchronous handlers ----

async_cfg_obj_cont_s *new_context(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  if (ctx == nullptr) return nullptr;
  ctx->fd = fd;
  ctx->req = p_req;
  ctx->p_user_data = p_user_data;
  return ctx;
}

void free_context(async_cfg_obj_cont_s *ctx) {
  free(ctx->common);
  free(ctx);
}

// Builds and forwards; frees the message always and the context on failure. The handler's result.
int forward(async_cfg_obj_cont_s *ctx, char *url, int built, void *msg, uint32_t len, int32_t rpc,
            const norvane_agent_req_hdr *p_req) {
  if (built != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create msg fail, type(0x%x), len(%u), ret(%d).", static_cast<unsigned>(p_req->type),
            p_req->length, built);
    free_context(ctx);
    return 1;
  }
  int ret = asyncDoDazRepairCfgObjHandle(ctx, url, msg, len, rpc);
  free(msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncDoDazRepairCfgObjHandle ret(%d) not ok", ret);
    free_context(ctx);
  }
  return ret;
}

// The exact-length request checks and the zeroed record copy with its control endpoint ended.
template <typename Req>
bool take_exact(norvane_agent_req_hdr *p_req, Req *rec, bool verify_family) {
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return false;
  }
  if (p_req->length != sizeof(Req)) {
    if (verify_family) {
      ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length(%d), local need(%u).", static_cast<int>(p_req->length),
              static_cast<unsigned>(sizeof(Req)));
    } else {
      ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length=%d, local need:%u", static_cast<int>(p_req->length),
              static_cast<unsigned>(sizeof(Req)));
    }
    return false;
  }
  memset(rec, 0, sizeof(Req));
  memcpy(rec, p_req->value, sizeof(Req));
  rec->dazCtrlUrl[DAZ_CTRL_URL_LEN - 1] = '\0';
  return true;
}

template <typename Req>
int async_one(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data, bool verify_family,
              int (*build)(const Req *, void **, uint32_t *), int32_t rpc) {
  Req rec;
  if (!take_exact(p_req, &rec, verify_family)) return DA_ERR_PARA;
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) return DA_ERR_MALLOC_FAIL;
  void *msg = nullptr;
  uint32_t len = 0;
  int built = build(&rec, &msg, &len);
  return forward(ctx, rec.dazCtrlUrl, built, msg, len, rpc, p_req);
}

}  // namespace

// ---- builders ----

int createMetaExportMsg(const META_EXPORT_REQ_S *req, void **msg, uint32_t *msgLen) {
  return path_msg(req, META_EXPORT_CMD, true, msg, msgLen);
}

int createMetaImportMsg(const META_IMPORT_REQ_S *req, void **msg, uint32_t *msgLen) {
  return path_msg(req, META_IMPORT_CMD, false, msg, msgLen);
}

int createDazStartRepairMsg(const DAZ_META_REPAIR_START_REQ_S *recs, uint32_t num, void **msg, uint32_t *msgLen) {
  if (recs == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(num, 8, "CFG_MSG: Create msg for start daz repair fail.");
  if (obj == nullptr) return 1;
  for (uint32_t i = 0; i < num; ++i) {
    const DAZ_META_REPAIR_START_REQ_S &r = recs[i];
    char ip[sizeof(r.dazRepairIp)];
    memcpy(ip, r.dazRepairIp, sizeof(ip));
    ip[sizeof(ip) - 1] = '\0';
    MSGOBJ_SetRecordOpcodeSub(obj, i, META_REPAIR_CMD_START_REPAIR, M_ARGS);
    set_u32(obj, i, 1, r.poolId);
    set_u32(obj, i, 2, r.forceRepairFlag);
    set_u32(obj, i, 3, r.metaTypeBitmap);
    set_u32(obj, i, 4, r.dazLsid);
    set_u32(obj, i, 5, r.dazRepairLsid);
    set_u32(obj, i, 6, r.ipVer);
    if (ip[0] != '\0') MSGOBJ_SetItemStringSub(obj, i, 7, ip, MSGOBJ_ITEM_TYPE_STRING, M_ARGS);
    if (r.repRepairMode != 0) set_u32(obj, i, 8, r.repRepairMode);
    ORU_LOG(ORU_LOG_INFO,
            "CFG_MSG:record(%d) :pool(%u), force(%u), typeBitmap(%u), dazLs(%u), repairLs(%u),ipVer(%u), "
            "repairIp(%s), repRepairMode(%u)",
            static_cast<int>(i), r.poolId, r.forceRepairFlag, r.metaTypeBitmap, r.dazLsid, r.dazRepairLsid, r.ipVer,
            ip, r.repRepairMode);
  }
  return finish_msg(obj, msg, msgLen);
}

int createMetaRepairQueryMsg(const META_REPAIR_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 1, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_REPAIR_CMD_QUERY_REPAIR, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u)", req->poolId);
  return finish_msg(obj, msg, msgLen);
}

int createDazVerifyMetaMsg(const VERIFY_DAZ_META_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, req->actionOpcode, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 2, req->speed);
  set_u32(obj, 0, 3, req->errorNo);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), speed(%u), errNo(%u), typeBitmap(%u)", req->poolId, req->speed,
          req->errorNo, req->metaTypeBitmap);
  return finish_msg(obj, msg, msgLen);
}

int createVerifyMetaResultQueryMsg(const VERIFY_META_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_CHECK_CMD_QUERY, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), errNo(%u), typeBitmap(%u).", req->poolId, req->errorNo,
          req->metaTypeBitmap);
  return finish_msg(obj, msg, msgLen);
}

int createVerifyErrorInfoQueryMsg(const VERIFY_META_ERR_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_CHECK_CMD_QUERY_ERROR, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 3, req->errorNo);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), errNo(%u), typeBitmap(%u).", req->poolId, req->errorNo,
          req->metaTypeBitmap);
  return finish_msg(obj, msg, msgLen);
}

// ---- asynchronous handlers ----

int norvaneDazRepairExportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_EXPORT_REQ_S>(p_req, fd, p_user_data, false, createMetaExportMsg, DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairImportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_IMPORT_REQ_S>(p_req, fd, p_user_data, false, createMetaImportMsg, DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairQueryDazMetaRepairResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_REPAIR_QUERY_REQ_S>(p_req, fd, p_user_data, false, createMetaRepairQueryMsg,
                                            DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairVerifyDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_DAZ_META_REQ_S>(p_req, fd, p_user_data, true, createDazVerifyMetaMsg,
                                          DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairQueryVerifyDazMetaResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_META_INFO_QUERY_REQ_S>(p_req, fd, p_user_data, true, createVerifyMetaResultQueryMsg,
                                                 DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairQueryVerifyMetaErrInfo(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_META_ERR_INFO_QUERY_REQ_S>(p_req, fd, p_user_data, true, createVerifyErrorInfoQueryMsg,
                                                     DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairStartDazRepair(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return DA_ERR_PARA;
  }
  uint32_t num = 0;
  if (p_req->length >= 4) memcpy(&num, p_req->value, 4);
  // 68 + 92 N in 64 bits: a count that wraps 32 bits must not match a short body.
  const uint64_t need = DAZ_REPAIR_START_HEAD + static_cast<uint64_t>(num) * sizeof(DAZ_META_REPAIR_START_REQ_S);
  if (p_req->length < 4 || static_cast<uint64_t>(p_req->length) != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length=%d, reqNum:%u, local need:%u", static_cast<int>(p_req->length),
            num, static_cast<unsigned>(need));
    return DA_ERR_PARA;
  }
  char url[DAZ_CTRL_URL_LEN] = {0};
  memcpy(url, p_req->value + 4, DAZ_CTRL_URL_LEN - 1);
  const size_t block_len = static_cast<size_t>(need - DAZ_REPAIR_START_HEAD);
  void *block = block_len == 0 ? nullptr : ORU_ZMALLOC_SIZE_LIMITED(block_len);
  if (block == nullptr) return DA_ERR_MALLOC_FAIL;  // N = 0 included: nothing to repair
  memcpy(block, p_req->value + DAZ_REPAIR_START_HEAD, block_len);
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    free(block);
    return DA_ERR_MALLOC_FAIL;
  }
  ctx->common = block;
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createDazStartRepairMsg(static_cast<const DAZ_META_REPAIR_START_REQ_S *>(block), num, &msg, &len);
  if (built != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify daz start repair(msg type %llu, len:%u ret:%d) failed.",
            static_cast<unsigned long long>(p_req->type), p_req->length, built);
    free_context(ctx);
    return 1;
  }
  int ret = asyncDoDazRepairCfgObjHandle(ctx, url, msg, len, DAZ_META_USE_REPAIR_RPC);
  free(msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncDoDazRepairCfgObjHandle ret(%d) not ok", ret);
    free_context(ctx);
  }
  return ret;
}

// ---- synchronous handlers ----

int norvaneDazRepairStopDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < sizeof(DAZ_meta_repair_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair stop info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  int ret = stop_process(service_type_of(p_req) == 1 ? "daz" : "edsf");
  ORU_LOG(ORU_LOG_INFO, "stop daz process for repair end, ret(%d).", ret);
  return answer(p_rsp, ret);
}

int norvaneDazRepairStopDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < sizeof(DAZ_meta_repair_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair stop info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  int ret = stop_process(service_type_of(p_req) == 1 ? "daz_repair" : "edsf_repair");
  ORU_LOG(ORU_LOG_INFO, "stop meta repair process end, ret(%d).", ret);
  return answer(p_rsp, ret);
}

int norvaneDazRepairStartDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < sizeof(DAZ_repair_start_process_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair start process info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  DAZ_repair_start_process_req_t req;
  memcpy(&req, p_req->value, sizeof(req));
  char ip[sizeof(req.local_ip)] = {0};
  memcpy(ip, req.local_ip, sizeof(ip) - 1);
  const bool daz = req.service_type == 1;
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, daz ? 1 : 0) != 0 || cfg == nullptr ||
      write_profile_string(DAZ_REPAIR_CFG_SECTION, DAZ_REPAIR_IP_KEY, ip, nrv_rooted(cfg).c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "can not write local_ip to config file,so can not start daz_repair service.");
    free(cfg);
    return answer(p_rsp, 1);
  }
  free(cfg);
  const char *type = daz ? "daz_repair" : "edsf_repair";
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz repair process fail, can't get script path of %s.", type);
    free(script);
    return answer(p_rsp, 1);
  }
  int code = 0;
  int ret = daz::norvane_agent_start_daz_service_process(type, script, &code);
  free(script);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz repair process fail, local ip(%s).", ip);
    return answer(p_rsp, 1);
  }
  return answer(p_rsp, 0);
}

int norvaneDazRepairQueryDazRepairServiceStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  char *script = nullptr;
  if (getDazScriptPath("daz_repair", &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query daz repair process fail, can't get script path.");
    free(script);
    return answer(p_rsp, 1);
  }
  if (!is_script_in_white_list(script)) {
    ORU_LOG(ORU_LOG_ERROR, "script path(%s) invalid.", script);
    free(script);
    return answer(p_rsp, 1);
  }
  const int status = daz_service_exec_script_get_process_status(script);
  free(script);
  auto *body = static_cast<char *>(calloc(1, 16));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query daz repair process fail, because of alloc mem failure.");
    return answer(p_rsp, 1);
  }
  snprintf(body, 16, "%s", status == kStatusRunning ? "up" : "down");
  p_rsp->value = reinterpret_cast<uint8_t *>(body);
  p_rsp->length = 16;
  return answer(p_rsp, 0);
}

int norvaneDazRepairStartDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < sizeof(DAZ_meta_repair_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair start info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  const char *type = service_type_of(p_req) == 1 ? "daz" : "edsf";
  char key[128] = {0};
  int n = snprintf(key, sizeof(key), "%s_%s", type, "processScriptPath");
  if (n < 1 || static_cast<size_t>(n) >= sizeof(key)) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz process for repair fail, build keyName failed: %d", n);
    return answer(p_rsp, 1);
  }
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz process for repair fail, can't get keyName(%s) script path from(%s).", key,
            DAZ_PROCESS_TABLE_FILE);
    free(script);
    return answer(p_rsp, 1);
  }
  int code = 0;
  int ret = daz_service_exec_script_start_process(script, &code);
  free(script);
  ORU_LOG(ORU_LOG_INFO, "start daz process for repair end, ret(%d), rspStatus(%d).", ret, code);
  return answer(p_rsp, ret != 0 ? 1 : 0);
}

int norvaneDazRepairQueryDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  p_rsp->status = 0;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "query daz service: nothing to read, answered 0.");
  return 0;
}

int norvaneDazRepairChangeRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length != sizeof(CHANGE_META_CONFIG_REQ_S)) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length(%d), local need(%u).", static_cast<int>(p_req->length),
            static_cast<unsigned>(sizeof(CHANGE_META_CONFIG_REQ_S)));
    return answer(p_rsp, DA_ERR_PARA);
  }
  CHANGE_META_CONFIG_REQ_S req;
  memcpy(&req, p_req->value, sizeof(req));
  req.configTypeName[sizeof(req.configTypeName) - 1] = '\0';
  req.configSwitch[sizeof(req.configSwitch) - 1] = '\0';
  const char *type = req.service_type == 1 ? "daz" : "edsf";
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, req.service_type == 1 ? 1 : 0) != 0 || cfg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Change meta config failed, can't get keyName(%s_processConfigFile) cfg-file path from(%s).",
            type, DAZ_PROCESS_TABLE_FILE);
    free(cfg);
    return answer(p_rsp, 1);
  }
  // The writer refuses keys and values with line breaks or injection characters.
  int ret = write_profile_string(DAZ_REPAIR_CFG_SECTION, req.configTypeName, req.configSwitch, nrv_rooted(cfg).c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Change meta config failed(%s) to file(%s) fail.", req.configTypeName, cfg);
    free(cfg);
    return answer(p_rsp, 1);
  }
  free(cfg);
  return answer(p_rsp, 0);
}

int norvaneDazRepairQueryRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < sizeof(DAZ_meta_repair_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair query info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, service_type_of(p_req) == 1 ? 1 : 0) != 0 || cfg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query meta config failed, can't get cfg-file path.");
    free(cfg);
    return answer(p_rsp, 1);
  }
  const std::string file = nrv_rooted(cfg);
  int32_t values[DAZ_REPAIR_SWITCH_NUM] = {0, 0, 0};
  for (int i = 0; i < DAZ_REPAIR_SWITCH_NUM; ++i) {
    char v[8] = {0};
    int ret = read_profile_string(DAZ_REPAIR_CFG_SECTION, g_MetaRepairConfigTypeArray[i], v, sizeof(v), "0",
                                  file.c_str());
    if (ret != 0) {
      ORU_LOG(ORU_LOG_INFO, "Query meta config(%s) ret(%d) from file(%s), set deafult value:0 if ret is not ok.",
              g_MetaRepairConfigTypeArray[i], ret, cfg);
      v[0] = '0';
      v[1] = '\0';
    }
    values[i] = atoi(v);
  }
  free(cfg);
  auto *body = static_cast<uint8_t *>(malloc(sizeof(values)));
  if (body == nullptr) return answer(p_rsp, 1);
  memcpy(body, values, sizeof(values));
  p_rsp->value = body;
  p_rsp->length = sizeof(values);
  return answer(p_rsp, 0);
}
