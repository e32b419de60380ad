#include "disk/zk_switch.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_sys_val.h"
#include "disk/zk_slot_file.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kStatusTimeoutS = 60;
constexpr int kSwitchTimeoutS = 600;
constexpr unsigned kDefaultCleanupInterval = 120;

#pragma pack(push, 1)
struct SwitchBody {
  char isKillMdc[32];
  char uviConfirmFlag[32];
  char faultIp[64];
};
#pragma pack(pop)
static_assert(sizeof(SwitchBody) == ZK_SWITCH_BODY_LEN, "switch_zk_master body");
static_assert(BodyLayoutSize(kSwitchZkMasterBody, 0) == sizeof(SwitchBody) &&
              BodyFieldSize(kSwitchZkMasterFields[0], 0) == sizeof(SwitchBody::isKillMdc) &&
              BodyFieldOffset(kSwitchZkMasterBody, 1, 0) == offsetof(SwitchBody, uviConfirmFlag) &&
              BodyFieldSize(kSwitchZkMasterFields[1], 0) == sizeof(SwitchBody::uviConfirmFlag) &&
              BodyFieldOffset(kSwitchZkMasterBody, 2, 0) == offsetof(SwitchBody, faultIp) &&
              BodyFieldSize(kSwitchZkMasterFields[2], 0) == sizeof(SwitchBody::faultIp));

enum class Runner { kPlain, kComponent };

// <script dir><script> <words>: the script's status, or 1 when the line cannot be built.
int Run(const char *script, const std::string &words, Runner runner, int timeout, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  std::string cmd = std::string(dir) + script + " " + words;
  if (runner == Runner::kComponent) {
    shell_operate_by_component(cmd.c_str(), rsp, timeout);
  } else {
    shell_operate(cmd.c_str(), rsp, timeout);
  }
  if (rsp->status != 0) ORU_LOG(ORU_LOG_ERROR, "command exec fail:%s", cmd.c_str());
  return rsp->status;
}

}  // namespace

int norvane_agent_get_zk_status(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter p_req or p_rsp failed");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  shell_rsp rsp{};
  if (Run("norvane_agent_handle.sh", "get_zk_status", Runner::kPlain, kStatusTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get zk status.");
    p_rsp->status = DA_FAIL;
    return 1;
  }
  auto *body = static_cast<uint8_t *>(calloc(1, ZK_STATUS_BODY_LEN));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", errno, strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(body, rsp.value, strnlen(rsp.value, ZK_STATUS_BODY_LEN));
  p_rsp->value = body;
  p_rsp->length = ZK_STATUS_BODY_LEN;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_get_zk_status[%.16s] success", rsp.value);
  return 0;
}

int switch_zk_master_by_notify_normal_zk(const char *faultIp, size_t faultIp_buf_len) {
  if (faultIp == nullptr) return 1;
  std::string ip(faultIp, strnlen(faultIp, faultIp_buf_len));
  std::string quoted = OruShellQuote(ip);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail.");
    return 1;
  }
  shell_rsp rsp{};
  return Run("norvane_zk.sh", "zk_switch_master " + quoted, Runner::kPlain, kSwitchTimeoutS, &rsp) == 0 ? 0 : 1;
}

int switch_zk_master_by_kill_process(const char *isKillMdc, size_t isKillMdc_buf_len) {
  int result = 0;
  shell_rsp rsp{};
  if (Run("norvane_zk.sh", "zk_switch_master", Runner::kPlain, kSwitchTimeoutS, &rsp) != 0) result = 1;
  if (isKillMdc != nullptr && isKillMdc_buf_len >= sizeof "kill_mdc" &&
      memcmp(isKillMdc, "kill_mdc", sizeof "kill_mdc") == 0) {
    shell_rsp stop{};
    int status = Run("norvane_agent_handle.sh", "stop_mdc", Runner::kComponent, kSwitchTimeoutS, &stop);
    if (status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "stop mdc failed, status=%d", status);
      result = 1;
    }
  }
  return result;
}

int norvane_agent_switch_zk_master(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input pointer empty");
    return 1;
  }
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (p_req->value == nullptr || p_req->length < BodyLayoutSize(kSwitchZkMasterBody, p_req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%d, need length:%d",
            static_cast<int>(p_req->length), ZK_SWITCH_BODY_LEN);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  SwitchBody body;
  memcpy(&body, p_req->value, sizeof body);
  body.isKillMdc[sizeof body.isKillMdc - 1] = '\0';
  body.uviConfirmFlag[sizeof body.uviConfirmFlag - 1] = '\0';
  body.faultIp[sizeof body.faultIp - 1] = '\0';
  p_rsp->status = 0;
  int ret = memcmp(body.uviConfirmFlag, "uvi_confirm", sizeof "uvi_confirm") == 0
                ? switch_zk_master_by_notify_normal_zk(body.faultIp, sizeof body.faultIp)
                : switch_zk_master_by_kill_process(body.isKillMdc, sizeof body.isKillMdc);
  if (ret == 1) p_rsp->status = DA_ERR_RUN_SHELL;
  return ret;
}

int zk_cleanup(unsigned count) {
  unsigned interval = g_agent_sys_val.zk_clearup_interval;
  if (static_cast<int>(interval) <= 0) interval = kDefaultCleanupInterval;
  if (count % interval != 0 || get_zk_slot() < 0) return 0;
  ORU_LOG(ORU_LOG_INFO, "zk clean begin--------------------");
  shell_rsp rsp{};
  if (Run("norvane_agent_handle.sh", "mdc_operate zkCleanup", Runner::kPlain, kSwitchTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk zkCleanup failed!");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "zk clean end--------------------");
  return 0;
}
