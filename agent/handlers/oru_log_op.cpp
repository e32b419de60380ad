// The log operation command and its maintenance handler.
#include "handlers/oru_log_op.h"

#include <stdio.h>
#include <string.h>

#include "config/oru_conf_var.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_flood.h"
#include "utility/oru_sub_health_log.h"

namespace {

bool op_is(const char *op, const char *name) { return strncmp(op, name, LOG_OP_NAME_CMP_LEN) == 0; }

// Stores key=value in conf/log.cfg. 0, or 1.
int store_setting(const char *key, nrv_u32 value) {
  char conf[ORU_DIR_LEN];
  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) != 0) return 1;
  char text[16];
  snprintf(text, sizeof(text), "%u", value);
  return set_conf_var(conf, key, text) == 0 ? 0 : 1;
}

int modify_log_level(nrv_u32 level) {
  ORU_LOG(ORU_LOG_INFO, "Norvane log op level modify to %d", static_cast<int>(level));
  if (level > ORU_LOG_ERROR) {
    ORU_LOG(ORU_LOG_ERROR, "invalid log level %u", level);
    return DA_ERR_PARA;
  }
  if (store_setting("oru_log_level", level) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set log level to file fail.");
    return DA_FAIL;
  }
  __atomic_store_n(&norvane_agent_logger.oru_log_level, static_cast<int>(level), __ATOMIC_RELAXED);
  modify_sub_health_log_level(static_cast<int>(level));
  return DA_OK;
}

int switch_back_up(nrv_u32 value) {
  ORU_LOG(ORU_LOG_INFO, "switch back up to %d", static_cast<int>(value));
  if (value > 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid switch value %u", value);
    return DA_ERR_PARA;
  }
  if (store_setting("oru_log_back_up_switch", value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set log back up switch to file fail.");
    return DA_FAIL;
  }
  __atomic_store_n(&norvane_agent_logger.oru_log_back_up_switch, static_cast<int>(value), __ATOMIC_RELAXED);
  return DA_OK;
}

int switch_flow_control(nrv_u32 value) {
  ORU_LOG(ORU_LOG_INFO, "switch flow control to %d", static_cast<int>(value));
  if (value > 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid flow control value %u", value);
    return DA_ERR_PARA;
  }
  if (store_setting("flow_control", value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set log flow control to file fail.");
    return DA_FAIL;
  }
  __atomic_store_n(&g_flow_control, static_cast<int>(value), __ATOMIC_RELAXED);
  return DA_OK;
}

}  // namespace

int oru_log_op(const char *op, nrv_u32 level) {
  if (op == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "Norvane log op is null");
    return DA_FAIL;
  }
  if (op_is(op, "write_log_to_file")) {
    oru_log_buf_to_file();
    return DA_OK;
  }
  if (op_is(op, "modify_log_level")) return modify_log_level(level);
  if (op_is(op, "switch_log_back_up")) return switch_back_up(level);
  if (op_is(op, "switch_log_flow_control")) return switch_flow_control(level);
  if (op_is(op, "switch_audit_filter")) return oru_audit_filter_switch(level);
  if (op_is(op, "print_statistics_info")) {
    ORU_LOG(ORU_LOG_INFO, "print_statistics_info %d", static_cast<int>(level));
    return log_statistics_print_entry(static_cast<int>(level));
  }
  ORU_LOG(ORU_LOG_ERROR, "Norvane log op dosen't exist");
  return DA_FAIL;
}

int norvane_agent_log_op(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle log op start.");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length != BodyLayoutSize(kLogOpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_log_op input para error.");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  if (memchr(p_req->value, '\0', LOG_OP_MODE_LEN) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value(mode) length is more than %u.", static_cast<unsigned>(LOG_OP_MODE_LEN));
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  log_op_req op_req{};
  memcpy(op_req.mode, p_req->value, LOG_OP_MODE_LEN);
  memcpy(&op_req.level, p_req->value + BodyFieldOffset(kLogOpBody, 1, 0), sizeof(op_req.level));
  ORU_LOG(ORU_LOG_INFO, "mode=%s, level=%d.", op_req.mode, static_cast<int>(op_req.level));
  p_rsp->status = oru_log_op(op_req.mode, op_req.level);
  p_rsp->length = 0;
  return p_rsp->status;
}
