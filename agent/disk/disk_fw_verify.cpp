#include "disk/disk_fw_verify.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_dfx.h"
#include "config/oru_sys_val.h"
#include "disk/disk_light.h"
#include "fml/fml.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kVerifyTimeoutS = 600;
constexpr size_t kCmdLen = 512;
constexpr size_t kLineLen = 1024;
constexpr int kFwMatch = 0;
constexpr int kFwDiffers = 1;
constexpr int kModelUnlisted = 2;
constexpr int kNullDisk = 4;
constexpr int kNoFile = 5;

template <size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

bool node_is_loopback(const char *ip) {
  const nrv_ip_family_t &row = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  return strncmp(ip, row.loop_ip, row.ip_lenth) == 0;
}

FML_ALARM_STRU base_record(long long id, int category, int level, int cause) {
  FML_ALARM_STRU a{};
  a.i_internal_id = id;
  a.i_alarm_type = category;
  a.i_alarm_level = level;
  a.i_alarm_cause = cause;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a.sv_moc, sizeof(a.sv_moc), "Disk");
  snprintf(a.sv_resourceID, sizeof(a.sv_resourceID), "KL_AGENT");
  return a;
}

void log_record(const FML_ALARM_STRU &a) {
  ORU_LOG(ORU_LOG_INFO,
          "alarmid=%lld, type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, location_info=%s, "
          "additional_info=%s",
          static_cast<long long>(a.i_internal_id), a.i_alarm_type, a.i_alarm_level, a.i_alarm_cause, a.i_dt_time,
          a.sv_moc, a.sv_resourceID, a.sv_location_info, a.sv_additional_info);
}

void send_record(FML_ALARM_STRU *a) {
  int ret = OM_SendAlarm(a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error, ret=%d", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm OK, ret=%d", ret);
  }
}

// The firmware and illegal-disk alarms stay local to a node without a management address.
void send_unless_loopback(FML_ALARM_STRU *a) {
  log_record(*a);
  if (node_is_loopback(g_agent_sys_val.node_manager_ip)) {
    ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so don't alarm, alarm_id is %lld, sv_location_info is %s",
            g_agent_sys_val.node_manager_ip, static_cast<long long>(a->i_internal_id), a->sv_location_info);
    return;
  }
  send_record(a);
}

bool category_ok(int category) {
  if (category == 0 || category == 1) return true;
  ORU_LOG(ORU_LOG_ERROR, "disk firmware version alarm parameter(category) error, category=%d", category);
  return false;
}

// The text from start up to the next ':' into out (at most max - 1 characters); the position after the
// ':' or nullptr when the separator is missing or the field too long.
const char *next_field(const char *start, const char *line, std::string *out, const char *what) {
  const char *sep = strchr(start, ':');
  if (sep == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "can not find the separator symbol '%s' after %s while the whole string is %s", ":",
            start, line);
    return nullptr;
  }
  size_t len = static_cast<size_t>(sep - start);
  if (len >= HDD_FW_FIELD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "the length of %s is more than %d", what, HDD_FW_FIELD_LEN);
    return nullptr;
  }
  out->assign(start, len);
  return sep + 1;
}

}  // namespace

int disk_verification(const char *disk_name) {
  if (disk_name == nullptr) return 2;
  char dir[ORU_DIR_LEN] = {0};
  const std::string dev = OruShellQuote(std::string("/dev/") + disk_name);
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 || dev.empty()) return 1;
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh disk_verification " + dev;
  if (cmd.size() >= kCmdLen) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kVerifyTimeoutS);
  return rsp.status != 0 ? 1 : 0;
}

int check_disk_fw_info(const dm_disk_info_t *disk, char newest_fw_version[HDD_FW_FIELD_LEN]) {
  if (disk == nullptr || newest_fw_version == nullptr) return kNullDisk;
  char dir[ORU_DIR_LEN] = {0};
  std::string path = DumpOruConfigDirPath(dir, sizeof dir) == 0 ? std::string(dir) + HDD_FW_CONF_FILE : std::string();
  FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", errno, strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "Open file error, file name = %s", path.c_str());
    return kNoFile;
  }
  const std::string model = text_of(disk->disk_model);
  bool listed = false;
  char line[kLineLen];
  while (!listed && fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '#') continue;
    std::string unused;
    std::string line_model;
    std::string firmware;
    const char *p = next_field(line, line, &unused, "disk_vendor");
    if (p != nullptr) p = next_field(p, line, &line_model, "disk_model");
    if (p != nullptr) p = next_field(p, line, &firmware, "disk_firmware_version");
    if (p == nullptr) continue;
    snprintf(newest_fw_version, HDD_FW_FIELD_LEN, "%s", firmware.c_str());
    listed = line_model == model;
  }
  fclose(f);
  if (!listed) return kModelUnlisted;
  if (text_of(disk->disk_version) != newest_fw_version) {
    ORU_LOG(ORU_LOG_WARN, "HDD Debug (ip:%s, slot_id:%d), FW version is not compatible with system FW version,",
            g_agent_sys_val.node_manager_ip, disk->disk_slot_id);
    ORU_LOG(ORU_LOG_WARN, "Currently FW version is [%s], The FW version to be upgraded is [%s]",
            text_of(disk->disk_version).c_str(), newest_fw_version);
    return kFwDiffers;
  }
  return kFwMatch;
}

void disk_verification_alarm(const dm_disk_info_t *disk, int category) {
  if (disk == nullptr) return;
  FML_ALARM_STRU a = base_record(DISK_ILLEGAL_ALARM_ID, category, 2, 15);
  snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%d", g_agent_sys_val.node_manager_ip,
           disk->disk_slot_id);
  snprintf(a.sv_additional_info, sizeof(a.sv_additional_info), "%s", text_of(disk->disk_serial).c_str());
  send_unless_loopback(&a);
}

void send_fw_version_alarm(const dm_disk_info_t *disk, const char *newest_fw_version, int category) {
  if (disk == nullptr || newest_fw_version == nullptr || !category_ok(category)) return;
  FML_ALARM_STRU a = base_record(HDD_FW_ALARM_ID, category, 4, 16);
  const std::string model = text_of(disk->disk_model);
  // The file's firmware is kept to 511 characters; the field cuts the whole text to its size.
  std::string location = std::string(g_agent_sys_val.node_manager_ip) + ";" + std::to_string(disk->disk_slot_id) +
                         ";" + model + ";" + text_of(disk->disk_version) + ";" +
                         std::string(newest_fw_version).substr(0, 511);
  snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s", location.c_str());
  snprintf(a.sv_additional_info, sizeof(a.sv_additional_info), "%s;%s", model.c_str(), newest_fw_version);
  send_unless_loopback(&a);
}

void send_disk_model_alarm(const dm_disk_info_t *disk, int category) {
  if (disk == nullptr || !category_ok(category)) return;
  ORU_LOG(ORU_LOG_INFO, "disk firmware version start, is send alarm=%d", category);
  FML_ALARM_STRU a = base_record(HDD_MODEL_ALARM_ID, category, 4, 19);
  const std::string model = text_of(disk->disk_model);
  char slot[64] = {0};
  int n = GetDiskSlotDesc(disk->disk_slot_id, static_cast<int>(disk->disk_type), slot, sizeof slot) == 0
              ? snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%s;%s", g_agent_sys_val.node_manager_ip,
                         slot, model.c_str())
              : snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%d;%s", g_agent_sys_val.node_manager_ip,
                         disk->disk_slot_id, model.c_str());
  if (n < 0) ORU_LOG(ORU_LOG_ERROR, "constract alarm location info failed: %d", n);
  n = snprintf(a.sv_additional_info, sizeof(a.sv_additional_info), "%s;%s", model.c_str(),
               text_of(disk->disk_version).c_str());
  if (n < 0) ORU_LOG(ORU_LOG_ERROR, "constract alarm additional info failed: %d", n);
  log_record(a);
  send_record(&a);
}

int disk_verification_fw_check(dm_disk_info_t *dm_disk_info, nrv_u16 poolId) {
  if (dm_disk_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dm_disk_info is null");
    return 1;
  }
  nrv_u8 verification = 0;
  nrv_u8 maintainance = 0;
  if (get_val_verification_fw(poolId, &verification, &maintainance) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_val_verification_fw ret failed");
    return DA_ERR_READ_NORVANE_FILE;
  }
  const dm_disk_info_t &d = *dm_disk_info;
  const std::string name = text_of(d.disk_name);
  if (verification != 0) {
    if (disk_verification(name.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "disk %s is illegal!error!", name.c_str());
      ORU_LOG(ORU_LOG_ERROR,
              "disk_name=%s disk_health_state=%#x  disk_serial=%s disk_size=%lu disk_slot_id=%d disk_type=%d "
              "disk_vendor=%s disk_version=%s host_id=%d:illegal,error!",
              name.c_str(), static_cast<unsigned>(d.disk_health_state), text_of(d.disk_serial).c_str(),
              static_cast<unsigned long>(d.disk_size), d.disk_slot_id, static_cast<int>(d.disk_type),
              text_of(d.disk_vendor).c_str(), text_of(d.disk_version).c_str(), d.host_id);
      disk_verification_alarm(&d, 0);
      return DA_ERR_ILLEGAL_DISK_CODE;
    }
    disk_verification_alarm(&d, 1);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "poolid(%hu) no verification", poolId);
  }
  char newest[HDD_FW_FIELD_LEN] = {0};
  switch (check_disk_fw_info(&d, newest)) {
    case kFwMatch:
      send_disk_model_alarm(&d, 1);
      send_fw_version_alarm(&d, newest, 1);
      break;
    case kFwDiffers:
      if (maintainance != 0) {
        send_disk_model_alarm(&d, 1);
        send_fw_version_alarm(&d, newest, 0);
      } else {
        ORU_LOG(ORU_LOG_DEBUG, "disk firmware version incompatible.slot(%d),esn(%s),model(%s),fwversion(%s)",
                d.disk_slot_id, text_of(d.disk_serial).c_str(), text_of(d.disk_model).c_str(),
                text_of(d.disk_version).c_str());
      }
      break;
    case kModelUnlisted:
    case kNoFile:
      if (maintainance != 0) {
        send_disk_model_alarm(&d, 0);
      } else {
        ORU_LOG(ORU_LOG_DEBUG,
                "disk model incompatible or fw cfg file error.slot(%d),esn(%s),model(%s),fwversion(%s)",
                d.disk_slot_id, text_of(d.disk_serial).c_str(), text_of(d.disk_model).c_str(),
                text_of(d.disk_version).c_str());
      }
      break;
    default:
      break;
  }
  return 0;
}
