/*
 * Turns one add request into running, monitored processes. The handler checks lengths and names,
 * then either passes service types on or goes through WriteConfigAndStartProcess, which records
 * the cluster, builds and moves the configuration file, and starts the processes in turn. That
 * order matters, since the processes are started on a configuration already in place. Failures in
 * these steps trigger a rollback of the whole request, and a script's own error code travels back
 * in the response body, apart from the status.
 */
#include "rep/component_add.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/mon_cfg.h"
#include "handlers/cluster_sn_params.h"
#include "nrv_root.h"
#include "rep/agent_tvuc_param.h"
#include "rep/component_cfg.h"
#include "rep/component_clear.h"
#include "rep/component_del.h"
#include "rep/component_names.h"
#include "rep/daz_service_hooks.h"
#include "rep/lvm_flow.h"
#include "rep/volume_pretreatment.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// Both sizes are wire sizes, 233 and 69 bytes, and locate the parts of the message.
constexpr nrv_u32 kHead = sizeof(component_add_process_req_t);
constexpr nrv_u32 kEntry = sizeof(process_info);

// The rollback of a failed add; its failure only logged. The rollback's code.
int rollback(const component_add_process_req_t *req, const process_info *array) {
  // Covers every entry of the request, including processes that were never reached when an earlier
  // one failed.
  int ret = norvane_agent_rollback_process_by_type(req->component_type, req->process_type, req->controlClusterId,
                                                   array, req->process_num);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "rollback fail");
  return ret;
}

}  // namespace

int write_process_cfg(const component_add_process_req_t *add_req, parameter *params, nrv_u32 params_len,
                      const char *install_path) {
  const std::string dst = process_cfg_file(install_path, add_req->process_type);
  const std::string tmp = nrv_rooted(COMPONENT_PROCESS_CFG_TMP);
  // Every add starts from an empty file: keys left by an earlier add whose move failed must not reach
  // this process's configuration.
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    ORU_LOG(ORU_LOG_ERROR, "remove %s failed(%d)", tmp.c_str(), errno);
    return 1;
  }
  write_cfg(add_req->section, params_len, params, tmp.c_str());
  if (set_agent_tvuc_param(tmp.c_str(), add_req->section) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set agent tvuc param fail");
    (void)shell_operate_for_operate_file("mv_file", tmp.c_str());
    return 1;
  }
  // The file is completed under its temporary name first, so the process's own path receives it
  // only once all keys, including the tvuc parameters, are written.
  if (shell_operate_for_mv_file(tmp.c_str(), dst.c_str()) != 0) {
    (void)shell_operate_for_operate_file("mv_file", tmp.c_str());
    ORU_LOG(ORU_LOG_ERROR, "mv %s to %s failed.", tmp.c_str(), dst.c_str());
    return 1;
  }
  int update_result = 0;
  // Runs with the new file already in place, so a failure here leaves that file for the caller's
  // rollback. Its code is returned unchanged because the caller looks for one particular value.
  int ret = pretreatment_for_start(add_req->component_type, add_req->process_type, add_req->controlClusterId,
                                   &update_result);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start pretreatment fail");
    return ret;
  }
  refresh_config_file(dst.c_str());
  return 0;
}

int start_component_process(const component_add_process_req_t *add_req, const process_info *process_array, int num,
                            const char *install_path, int *start_error_code) {
  for (int i = 0; i < num; ++i) {
    process_info entry{};
    // Entry i lies at byte 233 + 69 * i of the message, with no alignment to rely on, so it is
    // copied out before its fields are used.
    memcpy(&entry, process_array + i, sizeof(entry));
    process_logo r{};
    snprintf(r.component_type, sizeof(r.component_type), "%.63s", add_req->component_type);
    r.clusterId = add_req->controlClusterId;
    snprintf(r.process_type, sizeof(r.process_type), "%.31s", add_req->process_type);
    snprintf(r.para, sizeof(r.para), "%u", entry.nodeId);
    snprintf(r.install_path, sizeof(r.install_path), "%s", install_path);
    // Only 1 selects shell_type; any other value, 0 included, becomes fifo_type.
    r.mon_type = entry.monitor_type == 1 ? shell_type : fifo_type;
    // The monitor record is written before setup, while the hand-over to the running monitor comes
    // last, so a process that failed to set up or start is not handed over.
    if (write_proces_mon_cfg(&r, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write monitor file fail. type=%s clusterId=%u type=%s nodeId=%s", r.component_type,
              r.clusterId, r.process_type, r.para);
      return 1;
    }
    int ret = component_setup_process_with_error_code(&r, start_error_code);
    // A script error can come with ret 0. If setup returns 0 and sets the code to 5, this function
    // returns 0 with *start_error_code at 5 and the remaining processes are not started. Callers
    // must test both values and pass the code in as 0.
    if (ret != 0 || *start_error_code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "setup fail type=%s clusterId=%u type=%s nodeId=%s, error_code=%d", r.component_type,
              r.clusterId, r.process_type, r.para, *start_error_code);
      return ret;
    }
    ret = component_sync_start_process(&r, start_error_code);
    if (ret != 0 || *start_error_code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start type=%s clusterId=%u type=%s nodeId=%s, error_code=%d", r.component_type,
              r.clusterId, r.process_type, r.para, *start_error_code);
      return ret;
    }
    if (component_mon_add_process(&r, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "mon process fail.type=%s clusterId=%u type=%s nodeId=%s", r.component_type, r.clusterId,
              r.process_type, r.para);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "mon process success.type=%s clusterId=%u type=%s nodeId=%s", r.component_type, r.clusterId,
            r.process_type, r.para);
  }
  // Reached only when every process of the request has started and is monitored.
  refresh_config_file(nrv_rooted(COMPONENT_CLUSTER_INFO_FILE).c_str());
  refresh_config_file(component_mon_file(add_req->component_type, add_req->controlClusterId).c_str());
  return 0;
}

int WriteConfigAndStartProcess(const component_add_process_req_t *add_req, norvane_agent_rsp_hdr *p_rsp,
                               const process_info *process_array, parameter *params) {
  char install[256] = {0};
  // Nothing has been written at this point, so this failure returns without a rollback. From the
  // next step on, failures undo the request.
  if (get_component_install_path(add_req->component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", add_req->component_type);
    p_rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  if (write_component_cluster_info(add_req->component_type, add_req->controlClusterId, add_req->process_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "write cluster info process failed, process will rollback. component_type=%s cluster=%u process_name=%s",
            add_req->component_type, add_req->controlClusterId, add_req->process_type);
    // A failed rollback hides the first error: the requester sees DA_ERR_ROLLBACK and the original
    // cause is only in the log.
    p_rsp->status = rollback(add_req, process_array) != 0 ? DA_ERR_ROLLBACK : DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  int ret = write_process_cfg(add_req, params, add_req->tlv_len, install);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write process failed, process will rollback. component_type=%s cluster=%u process_name=%s",
            add_req->component_type, add_req->controlClusterId, add_req->process_type);
    // The partition check's code is kept so the requester can tell it apart; every other failure,
    // such as a plain 1 from the move, is reported as a file write error.
    int status = ret == NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL ? ret : DA_ERR_WRITE_NORVANE_FILE;
    p_rsp->status = rollback(add_req, process_array) != 0 ? DA_ERR_ROLLBACK : status;
    return 1;
  }
  int error_code = 0;
  ret = start_component_process(add_req, process_array, add_req->process_num, install, &error_code);
  if (ret != 0 || error_code != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start process failed, process will rollback. component_type=%s cluster=%u process_name=%s",
            add_req->component_type, add_req->controlClusterId, add_req->process_type);
    (void)rollback(add_req, process_array);
    // Only a non-zero ret ends the request here. With ret 0 and a script code of 5, the processes
    // have been rolled back, yet the response goes out with status 0 and 5 in its body.
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start process failed");
      p_rsp->status = DA_ERR_PROCESS_START;
      return 1;
    }
  }
  // The replication CCDB counts as running only when its processes stayed started: after a rollback
  // the disk monitor must not check a CCDB disk that nothing uses.
  if (strcmp(add_req->process_type, "ccdb_server") == 0 && error_code == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "get rep ccdb OK.");
    g_ds_ccdb_ok = true;
  }
  // Allocated on the heap because the response points at it after this function returns.
  auto *body = static_cast<nrv_s32 *>(malloc(sizeof(nrv_s32)));
  if (body == nullptr) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "errno %d (%s), malloc resp fail.", err, strerror(err));
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    p_rsp->length = 0;
    return 1;
  }
  *body = error_code;
  p_rsp->value = reinterpret_cast<uint8_t *>(body);
  p_rsp->length = sizeof(nrv_s32);
  ORU_LOG(ORU_LOG_INFO, "add process end, error_code:%d", error_code);
  return 0;
}

int norvane_agent_add_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  // Without a response object there is nowhere to put a status, so the code is returned directly.
  // Later parameter failures return 1 with the code in p_rsp->status.
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  // Rejects anything under 233 bytes. This must precede the next check, which reads process_num
  // and tlv_len from the head.
  if (p_req->length <= kHead - 1) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", kHead, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *req = reinterpret_cast<component_add_process_req_t *>(p_req->value);
  // The length must match exactly. Two processes and 100 bytes of parameters need 233 + 2 * 69 +
  // 100 = 471. Both counts are 16-bit, so the largest sum is about 4.6 million and cannot
  // overflow.
  const nrv_u32 need = kHead + kEntry * req->process_num + req->tlv_len;
  if (p_req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (check_service_name_legal(req->component_type, 64) != 0 || check_service_name_legal(req->process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  // Fixed-size message fields need not end in a NUL. They are terminated in the request buffer
  // itself, before being logged and used as strings.
  req->section[63] = '\0';
  req->process_type[31] = '\0';
  req->component_type[63] = '\0';
  ORU_LOG(ORU_LOG_INFO, "to be add process. component_type=%s cluster=%u process_name=%s", req->component_type,
          req->controlClusterId, req->process_type);
  // Both pointers refer into the request buffer, so it must stay alive until the processes are
  // started. With two processes the entries begin at byte 233 and the parameters at 371.
  auto *array = reinterpret_cast<process_info *>(p_req->value + kHead);
  auto *params = reinterpret_cast<parameter *>(p_req->value + kHead + kEntry * req->process_num);
  // This check and the LVM scan come before any configuration is written, so their failures need
  // no rollback.
  if (norvane_agent_check_esn4params(req->tlv_len, params) != 0) {
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (norvane_agent_scan_lvm_when_add_process(req->component_type, req->process_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "scan lvm before add ccdb_server failed, component_type=%s.", req->component_type);
    p_rsp->status = DA_ERR_PROCESS_START;
    return 1;
  }
  // Service types take the raw message, whose lengths and names are already checked, and none of
  // the steps of WriteConfigAndStartProcess run for them.
  if (IsServiceProcess(req->component_type)) {
    ORU_LOG(ORU_LOG_INFO, "add DAZ/TRELM/DP/WQV/GRAFANA service.");
    return norvane_agent_add_daz_service_process(p_req->value, p_req->length, p_rsp);
  }
  return WriteConfigAndStartProcess(req, p_rsp, array, params);
}
