// The replication address of the node's VBS processes.
#include "handlers/vbs_replicate_ip.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "handlers/maint_bodies_decode.h"
#include "handlers/replicate_ip_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr const char *kVbsSection = "NRV_MID_VBS";
constexpr const char *kIpKey = "vbs_mirror_dup_ip";
constexpr const char *kPortKey = "vbs_mirror_dup_port";
constexpr int kRestartTimeout = 600;
constexpr size_t kMaxIpWidth = 64;
constexpr size_t kPortTextLen = 32;

unsigned IpWidth(const norvane_agent_req_hdr *req) {
  return static_cast<unsigned>(get_ip_len_from_version(req->version));
}

}  // namespace

int CheckSetVbsIpInputPara(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value is null");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  unsigned w = IpWidth(req);
  unsigned need = BodyLayoutSize(kVbsReplicateIpBody, req->version);
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%u", req->length, need);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (memchr(req->value, '\0', w) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value( manager ip) strlen is more than %u", w);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  return 0;
}

int add_config_to_vbs_cfg_file(const char *file, const char *ip, const char *port) {
  if (write_profile_string(kVbsSection, kIpKey, ip, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write replicated ip to vbs config file failed");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_profile_string(kVbsSection, kPortKey, port, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write replicated port to vbs config file failed");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int restart_vbs(const char *manager_ip) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = manager_ip == nullptr ? std::string() : OruShellQuote(manager_ip);
  if (quoted.empty() || DumpOruScriptDirPath(dir, sizeof dir) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 1;
  }
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh restart_all_vbs " + quoted;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, kRestartTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart all vbs failed, status=%d", sh.status);
    return 1;
  }
  return 0;
}

int restartVbsBySetReplicationIp(norvane_agent_rsp_hdr *rsp, const char *manager_ip, const char *file,
                                 const char *old_ip, const char *old_port) {
  if (restart_vbs(manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart vbs failed");
    rsp->status = DA_ERR_RESTART_VBS_FAILED;
  } else if (refresh_file_to_usb(file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh vbs config file to usb failed");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
  } else {
    rsp->status = 0;
    ORU_LOG(ORU_LOG_INFO, "norvane agent set vbs replicate ip end");
    return 0;
  }
  // The old values go back; the processes are restarted again only when they could not.
  if (add_config_to_vbs_cfg_file(file, old_ip, old_port) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write back the old replicated ip and port failed, restart vbs again");
    (void)restart_vbs(manager_ip);
  }
  return 1;
}

int set_vbs_replicate_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "norvane agent bme operation -- set vbs replicate ip -- start");
  rsp->length = 0;
  rsp->value = nullptr;
  if (CheckSetVbsIpInputPara(req, rsp) != 0) return 1;

  vbs_replicate_ip_req decoded;
  if (decode_vbs_replicate_ip(req, &decoded) != 0) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const unsigned w = IpWidth(req);
  const char *manager_ip = decoded.manager_ip;
  const char *replicate_ip = decoded.replicate_ip;
  char port[kPortTextLen] = {0};
  snprintf(port, sizeof port, "%hu", decoded.port);

  char file[ORU_DIR_LEN + 128] = {0};
  if (OruDumpVbsConfigFilePath(file, sizeof file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format vbs config file failed");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (check_replicate_ip(replicate_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "replicated ip is not existed");
    rsp->status = DA_ERR_IP_NOT_EXIST_IN_SERVER;
    return 1;
  }
  char old_ip[kMaxIpWidth + 1] = {0};
  if (read_profile_string(kVbsSection, kIpKey, old_ip, static_cast<int>(w), "0", file) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot read replicated ip from vbs config file");
    rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  if (strncmp(old_ip, replicate_ip, kMaxIpWidth) == 0) {
    ORU_LOG(ORU_LOG_INFO, "set successfully, replicated ip have no change!");
    rsp->status = 0;
    return 0;
  }
  char old_port[kPortTextLen] = {0};
  if (read_profile_string(kVbsSection, kPortKey, old_port, sizeof old_port, "0", file) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot read replicated port from vbs config file");
    rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  if (add_config_to_vbs_cfg_file(file, replicate_ip, port) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write replicate ip and port to vbs cfg file failed");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  return restartVbsBySetReplicationIp(rsp, manager_ip, file, old_ip, old_port);
}
