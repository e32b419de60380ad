#include "disk_health/temperature.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "disk/board_identity.h"
#include "disk/dido_usr.h"
#include "disk_health/disk_health_parse.h"
#include "fml/fml.h"
#include "handlers/bmc_account.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_shell.h"

temperature_alarm_threshold_t g_tempAlarmThreshold;

namespace {

constexpr const char *kBmcRestEndpoint = "\"[fe80::9e7d:a3ff:fe28:6ffb%veth]\"";
constexpr int kEnvTypeTimeout = 20;
constexpr int kBmcTimeout = 600;
constexpr int kEnvTempTimeout = 30;
constexpr int kDiskTempTimeout = 10;
constexpr int kShutdownTimeout = 60;
constexpr int kCredLen = 1024;
constexpr int kCodeOther = 5;
constexpr int kHighDisk = 2;
constexpr int kMaxMainEsns = 128;
constexpr uint32_t kHotBits = 0x20 | 0x400 | 0x2000;
constexpr uint32_t kMaxPhySlot = 4999;
constexpr int kHotNvmeDisks = 3;

struct KeyDef {
  const char *key;
  int def;
};
struct ServerTempThrdInfo {
  int type;
  const char *prefix;
  int threshold[6];
};
const char *const kThresholdKeys[6] = {"cpu_recovery_temp",  "tuyeye_recovery_temp", "cpu_level_one_temp",
                                       "tuyeye_level_one_temp", "cpu_level_two_temp", "tuyeye_level_two_temp"};
int temperature_alarm_threshold_t::*const kThresholdFields[6] = {
    &temperature_alarm_threshold_t::cpu_recovery_temp,  &temperature_alarm_threshold_t::tuyeye_recovery_temp,
    &temperature_alarm_threshold_t::cpu_level_one_temp, &temperature_alarm_threshold_t::tuyeye_level_one_temp,
    &temperature_alarm_threshold_t::cpu_level_two_temp, &temperature_alarm_threshold_t::tuyeye_level_two_temp};

const ServerTempThrdInfo g_allTempAlarmThresholdInfo[] = {
    {1, "tavirn_4861", {103, 34, 105, 37, 110, 40}},   {2, "tavirn_5842", {103, 39, 105, 42, 110, 55}},
    {5, "common_qx_2u", {103, 38, 105, 40, 115, 44}},  {6, "common_qx_4u", {103, 34, 105, 36, 115, 39}},
    {7, "hg_cs_2u", {80, 60, 83, 63, 86, 66}},         {8, "hg_cs_4u", {80, 60, 83, 63, 86, 66}},
};
const ServerTempThrdInfo g_gleskEnvTempThresholdTable[] = {
    {CABINET_ENV, "glesk_38240_normal_env", {9999, 45, 9999, 47, 9999, 50}},
    {ALL_FLASH_ENV, "glesk_38240_harsh_env", {9999, 55, 9999, 57, 9999, 60}},
};

struct SDiskTempDefConfig {
  int serverType;
  int envType;  // INT32_MAX: any
  const char *prefix;
  int threshold[4];  // SATA_HDD, SAS_HDD, SAS_SSD, NVME_SSD
};
const SDiskTempDefConfig g_diskTempDefConfigTable[] = {
    {1, 0x7FFFFFFF, "tavirn_4861", {63, 63, 70, 0}},  {2, 0x7FFFFFFF, "tavirn_5842", {63, 63, 70, 0}},
    {5, 0x7FFFFFFF, "common_qx_2u", {63, 63, 70, 0}}, {6, 0x7FFFFFFF, "common_qx_4u", {63, 63, 70, 0}},
    {4, CABINET_ENV, "glesk_38240_normal_env", {65, 65, 85, 0}},
    {4, ALL_FLASH_ENV, "glesk_38240_harsh_env", {65, 65, 85, 0}},
};
const char *const kDiskNames[4] = {"SATA_HDD", "SAS_HDD", "SAS_SSD", "NVME_SSD"};
const char *const kDiskKeys[4] = {"_sata_hdd_temp_threshold", "_sas_hdd_temp_threshold", "_sas_ssd_temp_threshold",
                                  "_nvme_ssd_temp_threshold"};

int g_highTempWindows[TEMP_WINDOW_LEN] = {0, 0, 0};
int g_tempLoopIdx = 0;
int g_tempAlarmFlag = 0;
int g_highDiskTempWindows[TEMP_WINDOW_LEN] = {0, 0, 0};
int g_tempDiskLoopIdx = 0;

void Wipe3(void *buf, size_t len) {
  for (int i = 0; i < 3; ++i) explicit_bzero(buf, len);
}

std::string HandlerCmd(const std::string &args) {
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return {};
  return std::string(handler) + " " + args;
}

// A configuration value of conf/norvane_agent_conf; false when the key is missing.
bool ConfValue(const std::string &key, std::string *out) {
  char conf[ORU_DIR_LEN];
  if (DumpOruConfigFilePath(conf, sizeof(conf)) != 0) return false;
  char *v = nullptr;
  bool found = get_conf_var(conf, key.c_str(), &v) == 0 && v != nullptr;
  if (found) *out = v;
  free(v);
  return found;
}

// A whole decimal number of degrees (sign allowed), or false. A typo must not read as 0 or as its
// leading digits and power the node off.
bool WholeNumber(const std::string &text, int *out) {
  return OruSettingNumberAs(text, out, {-100000, 100000}) == OruSettingVerdict::kTaken;
}

// value of key as conf/norvane_agent_conf holds it, in quotes, for the line that refuses it.
std::string ShownAsWritten(const std::string &key, const std::string &value) {
  char conf[ORU_DIR_LEN];
  if (DumpOruConfigFilePath(conf, sizeof(conf)) != 0) return OruSettingQuoted(value);
  return OruSettingQuoted(OruSettingWritten(conf, key.c_str(), value));
}

// The environment type of a type-4 server; -1 when the script fails or answers nothing readable.
int GetGleskServerEnvType() {
  shell_rsp rsp{};
  shell_operate(HandlerCmd("get_server_env_type").c_str(), &rsp, kEnvTypeTimeout);
  unsigned v = 0;
  if (rsp.status != 0 || sscanf(rsp.value, "%x", &v) != 1) return -1;
  return static_cast<int>(v);
}

bool CheckGleskServerEnvType(int env) {
  if (env == CABINET_ENV || env == ALL_FLASH_ENV || env == MACHINE_VISION_ENV || env == UNDEFINED_ENV) return true;
  ORU_LOG(ORU_LOG_ERROR, "invalid server environment type [%d]", env);
  return false;
}

const ServerTempThrdInfo *GetGleskTempThreshold() {
  int env = GetGleskServerEnvType();
  if (env < 0 || !CheckGleskServerEnvType(env)) {
    ORU_LOG(ORU_LOG_ERROR, "server environment type unknown (%d): no temperature thresholds", env);
    return nullptr;
  }
  for (const ServerTempThrdInfo &t : g_gleskEnvTempThresholdTable) {
    if (t.type == env) return &t;
  }
  ORU_LOG(ORU_LOG_ERROR, "server environment type %d has no temperature thresholds", env);
  return nullptr;
}

int ParseReading(const char *value, int *cpu, int *inlet) {
  if (agent_analysis_info_from_command(value, cpu, inlet) != 0) return kCodeOther;
  return 0;
}

int GetEnvTempByShell(int *cpu, int *inlet) {
  std::string cmd = HandlerCmd("getEnvTemp");
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kEnvTempTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get cpu@inlet temperature by [%s], error code[%d]", cmd.c_str(), rsp.status);
    return kCodeOther;
  }
  return ParseReading(rsp.value, cpu, inlet);
}

void CheckEnvHighTempWhenFault() {
  ORU_LOG(ORU_LOG_INFO, "use last temperature status.");
  int last = g_tempLoopIdx == 0 ? TEMP_WINDOW_LEN - 1 : g_tempLoopIdx - 1;
  if (last >= TEMP_WINDOW_LEN) last = TEMP_WINDOW_LEN - 1;
  agent_set_temp_window(g_highTempWindows[last]);
}

void SendLevelAlarm(long long id, int type, int cpu_threshold, int inlet_threshold) {
  FML_ALARM_STRU a{};
  a.i_internal_id = id;
  a.i_alarm_type = type;
  a.i_alarm_level = 2;
  a.i_alarm_cause = 1;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  if (cpu_threshold == TEMP_NOT_JUDGED) {
    snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%s;%d", g_agent_sys_val.node_manager_ip, "--",
             inlet_threshold);
  } else {
    snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%d;%d", g_agent_sys_val.node_manager_ip,
             cpu_threshold, inlet_threshold);
  }
  int ret = OM_SendAlarm(&a);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error, ret=%d", ret);
}

void agent_send_cpu_tuyeye_level_one_alarm(int type) {
  SendLevelAlarm(TEMP_LEVEL_ONE_ALARM_ID, type, g_tempAlarmThreshold.cpu_level_one_temp,
                 g_tempAlarmThreshold.tuyeye_level_one_temp);
}
void agent_send_cpu_tuyeye_level_two_alarm(int type) {
  SendLevelAlarm(TEMP_LEVEL_TWO_ALARM_ID, type, g_tempAlarmThreshold.cpu_level_two_temp,
                 g_tempAlarmThreshold.tuyeye_level_two_temp);
}

const SDiskTempDefConfig *DiskDefaults(int serverType) {
  if (serverType == 1 || serverType == 2 || serverType == 5 || serverType == 6) {
    for (const SDiskTempDefConfig &c : g_diskTempDefConfigTable) {
      if (c.serverType == serverType) return &c;
    }
    return nullptr;
  }
  if (serverType != 4) return nullptr;
  int env = GetGleskServerEnvType();
  if (env < 0) {
    ORU_LOG(ORU_LOG_ERROR, "get server environment type failed %d, use default threshold", env);
    env = CABINET_ENV;
  }
  if (!CheckGleskServerEnvType(env)) {
    ORU_LOG(ORU_LOG_ERROR, "check server environment type failed %d", env);
    return nullptr;
  }
  for (const SDiskTempDefConfig &c : g_diskTempDefConfigTable) {
    if (c.serverType == 4 && c.envType == env) return &c;
  }
  return nullptr;
}

int agent_get_disk_temp(const char *mediaName, int threshold) {
  std::string name = OruShellQuote(mediaName != nullptr ? mediaName : "");
  if (name.empty()) return -1;
  std::string cmd = HandlerCmd("disk_high_temp_check " + name + " " + std::to_string(threshold));
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kDiskTempTimeout);
  ORU_LOG(ORU_LOG_INFO, "disk high temperture check, value=%s cmd=%s", rsp.value, cmd.c_str());
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to execute command %s", cmd.c_str());
    return 1;
  }
  int v = 0;
  if (sscanf(rsp.value, "is high disk tmp=%d", &v) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed, cmd_rsp.value=%s", rsp.value);
    return 1;
  }
  return v;
}

// The main-storage disks' ESNs from conf/agentMonitor: each OSD parameter cut at its last '_'.
std::vector<std::string> ReadMainStorageDiskEsns() {
  std::vector<std::string> out;
  char path[ORU_DIR_LEN];
  if (DumpOruConfMonitorFilePath(path, sizeof(path)) != 0) return out;
  FILE *f = fopen(path, "re");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "fail to open file[%s], errno[%d]:[%s]", path, errno, strerror(errno));
    return out;
  }
  out = MainStorageDiskEsns(f, kMaxMainEsns);
  fclose(f);
  return out;
}

}  // namespace

void TEST_temperature_reset() {
  for (int &w : g_highTempWindows) w = 0;
  for (int &w : g_highDiskTempWindows) w = 0;
  g_tempLoopIdx = 0;
  g_tempDiskLoopIdx = 0;
  g_tempAlarmFlag = 0;
}
int TEST_temp_alarm_flag() { return g_tempAlarmFlag; }

int GetTempAlarmThreshold(int serverType) {
  const ServerTempThrdInfo *set = nullptr;
  if (serverType == BASEBOARD_GLESK_38240_FAILOVER) {
    set = GetGleskTempThreshold();
  } else {
    set = &g_allTempAlarmThresholdInfo[0];
    for (const ServerTempThrdInfo &t : g_allTempAlarmThresholdInfo) {
      if (t.type == serverType) set = &t;
    }
    ORU_LOG(ORU_LOG_INFO, "find temp alarm threshold info, server prefix is %s", set->prefix);
  }
  if (set == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get temperature threshold failed");
    return DA_ERR_INNER_ERROR;
  }
  for (int i = 0; i < 6; ++i) {
    std::string key = std::string(set->prefix) + "_" + kThresholdKeys[i];
    std::string text;
    int value = set->threshold[i];
    if (!ConfValue(key, &text)) {
      ORU_LOG(ORU_LOG_INFO, "can't get %s from %s, set default %d", key.c_str(), "norvane_agent_conf", value);
    } else if (!WholeNumber(text, &value)) {
      value = set->threshold[i];
      ORU_LOG(ORU_LOG_ERROR, "invalid threshold format[%s] of [%s], reset to default %d",
              ShownAsWritten(key, text).c_str(), key.c_str(), value);
    }
    g_tempAlarmThreshold.*kThresholdFields[i] = value;
    ORU_LOG(ORU_LOG_INFO, "[expBoard_init]get %s = %d", key.c_str(), value);
  }
  const temperature_alarm_threshold_t &t = g_tempAlarmThreshold;
  ORU_LOG(ORU_LOG_INFO,
          "cpu_recovery=%d tuyeye_recovery=%d cpu_level_one=%d tuyeye_level_one=%d cpu_level_two=%d tuyeye_level_two=%d",
          t.cpu_recovery_temp, t.tuyeye_recovery_temp, t.cpu_level_one_temp, t.tuyeye_level_one_temp,
          t.cpu_level_two_temp, t.tuyeye_level_two_temp);
  return 0;
}

int agent_get_cpu_tuyeye_temp(int *cpuTemp, int *tuyeyeTemp) {
  auto *cred = static_cast<char *>(calloc(1, kCredLen));
  if (cred == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "agent_get_cpu_tuyeye_temp malloc fail");
    return kCodeOther;
  }
  auto drop = [&cred]() {
    Wipe3(cred, kCredLen);
    free(cred);
    cred = nullptr;
  };
  if (agent_get_bmc_accout_and_pwd(cred, kCredLen) != 0) {
    drop();
    ORU_LOG(ORU_LOG_ERROR, "agent_get_bmc_accout_and_pwd fail");
    return 1;
  }
  char dir[ORU_DIR_LEN];
  char cmd[1024];
  int n = DumpOruScriptDirPath(dir, sizeof(dir)) != 0
              ? -1
              : snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "norvane_send_rest_to_rest_server.sh", kBmcRestEndpoint,
                         "Redfish");
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    drop();
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail");
    return kCodeOther;
  }
  shell_rsp rsp{};
  rsp.status = DA_ERR_RUN_SHELL;
  shell_operate_with_private_param(cmd, &rsp, kBmcTimeout, cred, static_cast<int>(strnlen(cred, kCredLen)));
  drop();
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get cpuTemp and tuyeyeTemp, error code: %d", rsp.status);
    if ((rsp.status >= 1 && rsp.status <= kCodeOther) || rsp.status == TEMP_ERR_NO_VETH ||
        rsp.status == TEMP_ERR_BMC_REFUSED) {
      return rsp.status;
    }
    return kCodeOther;
  }
  return ParseReading(rsp.value, cpuTemp, tuyeyeTemp);
}

int agent_env_temp_check(int cpu, int inlet) {
  const temperature_alarm_threshold_t &t = g_tempAlarmThreshold;
  if (cpu >= t.cpu_level_two_temp || inlet >= t.tuyeye_level_two_temp) {
    ORU_LOG(ORU_LOG_WARN, "hit L2 temperature: cpuTemp=%d, tuyeyeTemp=%d", cpu, inlet);
    return 2;
  }
  if (cpu >= t.cpu_level_one_temp || inlet >= t.tuyeye_level_one_temp) {
    ORU_LOG(ORU_LOG_WARN, "hit L1 temperature: cpuTemp=%d, tuyeyeTemp=%d", cpu, inlet);
    return 1;
  }
  if (cpu > t.cpu_recovery_temp || inlet > t.tuyeye_recovery_temp) {
    ORU_LOG(ORU_LOG_DEBUG, "hit transitional temperature cpuTemp=%d, tuyeyeTemp=%d", cpu, inlet);
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "hit low temperature: cpuTemp=%d, tuyeyeTemp=%d", cpu, inlet);
  return 0;
}

void agent_set_temp_window(int level) {
  if (g_tempLoopIdx >= TEMP_WINDOW_LEN || g_tempLoopIdx < 0) g_tempLoopIdx = 0;
  g_highTempWindows[g_tempLoopIdx] = level;
  g_tempLoopIdx = (g_tempLoopIdx + 1) % TEMP_WINDOW_LEN;
}

int agent_temp_notify() {
  int zeros = 0, twos = 0;
  for (int w : g_highTempWindows) {
    zeros += w == 0 ? 1 : 0;
    twos += w == 2 ? 1 : 0;
  }
  if (zeros == TEMP_WINDOW_LEN) return 0;
  if (twos == TEMP_WINDOW_LEN) return 2;
  if (zeros == 0) return 1;
  return -1;
}

void process_agent_env_temp(int level) {
  if (level == 0 && g_tempAlarmFlag != -1) {
    ORU_LOG(ORU_LOG_INFO, "the high temperature alarm has been sent, recovery alarm.");
    agent_send_cpu_tuyeye_level_one_alarm(1);
    agent_send_cpu_tuyeye_level_two_alarm(1);
    g_tempAlarmFlag = -1;
  } else if (level == 1 && g_tempAlarmFlag != 1) {
    ORU_LOG(ORU_LOG_WARN, "send first level high temperature alarm.");
    agent_send_cpu_tuyeye_level_one_alarm(0);
    agent_send_cpu_tuyeye_level_two_alarm(1);
    g_tempAlarmFlag = 1;
  } else if (level == 2 && g_tempAlarmFlag != 2) {
    ORU_LOG(ORU_LOG_WARN, "send second level high temperature alarm.");
    agent_send_cpu_tuyeye_level_one_alarm(1);
    agent_send_cpu_tuyeye_level_two_alarm(0);
    g_tempAlarmFlag = 2;
    shut_down_node();
  }
}

int agent_check_cpu_tuyeye_tem() {
  int cpu = 0, inlet = 0;
  int board = GetCtrlBoardType();
  int ret = board == BASEBOARD_HG_CS_2U || board == BASEBOARD_HG_CS_4U ? GetEnvTempByShell(&cpu, &inlet)
                                                                       : agent_get_cpu_tuyeye_temp(&cpu, &inlet);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get environment temp, error code[%d]!", ret);
    CheckEnvHighTempWhenFault();
  } else {
    int level = agent_env_temp_check(cpu, inlet);
    if (level >= 0) agent_set_temp_window(level);
  }
  int level = agent_temp_notify();
  if (level != -1) process_agent_env_temp(level);
  return ret;
}

int agent_handle_bmc_alarm(long long alarm_id, int alarm_type, int errorNum) {
  FML_ALARM_STRU a{};
  a.i_internal_id = alarm_id;
  a.i_alarm_type = alarm_type;
  a.i_alarm_level = 2;
  a.i_alarm_cause = 1;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  int n = alarm_id == LUMAC_AUTH_FAIL_ALARM
              ? snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s", g_agent_sys_val.node_manager_ip)
              : snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%d", g_agent_sys_val.node_manager_ip,
                         errorNum);
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_handle_bmc_alarm snprintf_s fail");
    return 1;
  }
  int ret = OM_SendAlarm(&a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error, ret=%d", ret);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_handle_bmc_alarm: alarm_id=%lld, type=%d, level=%d, cause=%d, time=%d, location_info=%s",
          alarm_id, alarm_type, a.i_alarm_level, a.i_alarm_cause, a.i_dt_time, a.sv_location_info);
  return 0;
}

int GetDiskTempThreshold(int serverType, int diskType, char *name, int *threshold) {
  if (name == nullptr || threshold == nullptr) return 1;
  const SDiskTempDefConfig *def = DiskDefaults(serverType);
  if (def == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot get default temp config");
    ORU_LOG(ORU_LOG_ERROR, "get disk temp config failed %d", 1);
    return 1;
  }
  if (diskType < SATA_HDD_TYPE || diskType > NVME_SSD_TYPE) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find the temp threshold for the disk type %d", diskType);
    return 1;
  }
  int i = diskType - 1;
  int value = def->threshold[i];
  std::string key = std::string(def->prefix) + kDiskKeys[i];
  std::string text;
  if (!ConfValue(key, &text)) {
    ORU_LOG(ORU_LOG_INFO, "cannot get %s from %s, reset to default %d", key.c_str(), "norvane_agent_conf", value);
  } else if (WholeNumber(text, &value)) {
    ORU_LOG(ORU_LOG_INFO, "get disk threshold from config success, type %d, config key [%s], media name [%s], threshold %d",
            diskType, key.c_str(), kDiskNames[i], value);
  } else {
    value = def->threshold[i];
    ORU_LOG(ORU_LOG_ERROR, "invalid threshold format[%s] of [%s], reset to default",
            ShownAsWritten(key, text).c_str(), key.c_str());
  }
  snprintf(name, 64, "%s", kDiskNames[i]);
  *threshold = value;
  ORU_LOG(ORU_LOG_INFO, "get disk temp threshold success, server type %d, disk type %d, name %s, threshold %d",
          serverType, diskType, name, value);
  return 0;
}

int check_tavirn_5842_disk_temp_status() {
  std::unique_ptr<dido_media_query_all_req_t> all(new (std::nothrow) dido_media_query_all_req_t());
  if (!all) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc for new query_all.");
    return 1;
  }
  all->num = DIDO_MAX_MEDIA_NUM;
  int ret = dido_usr_get_all_media(all.get(), true);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to scan disk! ret=%d", ret);
    return 1;
  }
  std::vector<std::string> esns = ReadMainStorageDiskEsns();
  int num = all->num > DIDO_MAX_MEDIA_NUM ? DIDO_MAX_MEDIA_NUM : all->num;
  int hot = 0;
  for (int i = 0; i < num; ++i) {
    const dido_media_intf_t &m = all->m[i];
    if ((m.hw_status & kHotBits) == 0 || m.phy_slot > kMaxPhySlot || m.type != DIDO_MEDIA_TYPE_NVME_SSD) continue;
    std::string esn(m.esn, strnlen(m.esn, sizeof(m.esn)));
    bool listed = false;
    for (const std::string &e : esns) listed = listed || e == esn;
    if (!listed) continue;
    ++hot;
    ORU_LOG(ORU_LOG_WARN, "The count of high temperature disk is [%d]", hot);
  }
  return hot < kHotNvmeDisks ? 0 : kHighDisk;
}

void agent_check_disk_temp(int mediaType, const char *mediaName, int threshold) {
  int result;
  if (mediaType >= SATA_HDD_TYPE && mediaType <= SAS_SSD_TYPE) {
    result = agent_get_disk_temp(mediaName, threshold);
  } else if (mediaType == NVME_SSD_TYPE) {
    result = check_tavirn_5842_disk_temp_status();
  } else {
    result = 1;
  }
  if (result == 1) {
    ORU_LOG(ORU_LOG_ERROR, "query disk temperature failed!");
    return;
  }
  if (g_tempDiskLoopIdx > TEMP_WINDOW_LEN - 1 || g_tempDiskLoopIdx < 0) g_tempDiskLoopIdx = 0;
  g_highDiskTempWindows[g_tempDiskLoopIdx] = result;
  g_tempDiskLoopIdx = (g_tempDiskLoopIdx + 1) % TEMP_WINDOW_LEN;
  for (int w : g_highDiskTempWindows) {
    if (w != kHighDisk) return;
  }
  ORU_LOG(ORU_LOG_WARN, "meet the power-off conditions.");
  ORU_LOG(ORU_LOG_WARN, "the node has high temperature for three consecutive times, and the node is powered off");
  shut_down_node();
}

void shut_down_node() {
  g_norvane_agent_loop_flag = 0;
  nrv_schedule_wake_sleepers();
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s, error");
    return;
  }
  std::string cmd = std::string(dir) + "norvane_shutdown_node.sh";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kShutdownTimeout);
  if (rsp.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "shudown node success, command=%s", cmd.c_str());
  } else {
    ORU_LOG(ORU_LOG_INFO, "shut down node failed, command=%s", cmd.c_str());
  }
}
