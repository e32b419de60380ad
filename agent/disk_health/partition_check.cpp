#include "disk_health/partition_check.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alarm/oru_agent_alarm.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "disk/disk_records.h"
#include "disk/sys_disk.h"
#include "disk_health/disk_health.h"
#include "disk_health/disk_health_parse.h"
#include "monitor/agent_watchdog.h"
#include "norvane_tesk.h"
#include "rootpath/nrv_root.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/agent_thread_slots.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

namespace {

constexpr const char *kResume = "RESUME_ALARM";
constexpr int kPartitionScriptTimeout = 600;
constexpr int kDropCacheTimeout = 300;
constexpr int kEsnTimeout = 10;
constexpr size_t kListValueLen = 8192;
constexpr size_t kStatusValueLen = 1024;
constexpr int kMaxInodeEntries = 1024;
constexpr int kDefaultServiceLogInterval = 30;
constexpr uint32_t kReadOnlySlotTimeout = 60;

const char *const kDirRows[DIR_ALARM_ROWS] = {
    "/", "/boot", "/boot/efi", "/usr", "/opt", "/tmp", "/var/log", "/var", "/var/log/audit", "/var/crash",
    "/opt/zk_disk", "/opt/ccdb_disk", "/opt/ccdb_disk2", "/opt/data_accelerate", "/opt/coffer_data",
    "/opt/norvane/infrastructure/ccdb/ccdb_server/data/ccdb/cache", "/opt/norvane/infrastructure/ccdb/ccdb_server/data",
    "/home", "/opt/kelvane/persistence_layer/agent/zk/data"};

struct InodeUsageInfo {
  std::string path;
  uint32_t usage;
};
std::vector<InodeUsageInfo> g_last_inode;
bool g_have_last_inode = false;
char g_partition_alarm_additional_info[256] = {0};
volatile int g_service_log_running = 0;

std::string HandlerCmd(const char *sub) {
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return {};
  return std::string(handler) + " " + sub;
}

// Sleeps seconds on the wait clock while the agent runs.
void SleepWhileRunning(int seconds) {
  nrv_wait_sleep_while_ms(static_cast<unsigned long>(seconds) * 1000ul, &g_norvane_agent_loop_flag);
}

void *agent_space_chk_monitor_service(void *) {
  pthread_setname_np(pthread_self(), "space_chk");
  ORU_LOG(ORU_LOG_INFO, "Starting log check monitor server thread....");
  (void)send_partition_space_alarm(kResume, 1, DIR_SPACE_ALARM_ID);
  (void)send_partition_space_alarm(kResume, 1, PARTITION_SPACE_ALARM_ID2);
  (void)send_partition_status_alarm(kResume, 1, PARTITION_STATUS_ALARM_ID);
  agent_regsiter_inner_thread(AGENT_SPACE_USE_MON_T, PARTITION_CHECK_PERIOD_S, nullptr);
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_SPACE_USE_MON_T);
    SleepWhileRunning(PARTITION_CHECK_PERIOD_S);
    if (g_norvane_agent_loop_flag == 0) break;
    agent_space_chk_cycle();
  }
  agent_unregsiter_inner_thread(AGENT_SPACE_USE_MON_T);
  return nullptr;
}

void *AgentPartitionReadOnlyCheckService(void *) {
  pthread_setname_np(pthread_self(), "partition_ro");
  ORU_LOG(ORU_LOG_INFO, "Starting partition write status check monitor thread....");
  agent_regsiter_inner_thread(AGENT_PARTITION_MON_T, kReadOnlySlotTimeout, nullptr);
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_PARTITION_MON_T);
    PartitionReadOnlyCheck();
    SleepWhileRunning(PARTITION_READ_ONLY_PERIOD_S);
  }
  agent_unregsiter_inner_thread(AGENT_PARTITION_MON_T);
  return nullptr;
}

void *service_log_monitor_service(void *) {
  pthread_setname_np(pthread_self(), "service_log");
  ORU_LOG(ORU_LOG_INFO, "Starting service log check monitor server thread....");
  if (g_agent_sys_val.service_log_chk_interval <= 0) g_agent_sys_val.service_log_chk_interval = kDefaultServiceLogInterval;
  int interval = g_agent_sys_val.service_log_chk_interval;
  agent_regsiter_inner_thread(AGENT_LOG_MON_T, static_cast<nrv_u32>(interval), nullptr);
  while (g_service_log_running != 0) {
    agent_thread_set_hb(AGENT_LOG_MON_T);
    nrv_wait_sleep_ms(static_cast<unsigned long>(interval) * 1000);
    service_log_cycle();
  }
  return nullptr;
}

}  // namespace

dir_space_alarm_manager g_dir_alarm_list[DIR_ALARM_ROWS];
PartitionReadOnlyAlarm g_partitionCheckList[1];

void TEST_partition_check_reset() {
  for (int i = 0; i < DIR_ALARM_ROWS; ++i) {
    snprintf(g_dir_alarm_list[i].dir_name, sizeof(g_dir_alarm_list[i].dir_name), "%s", kDirRows[i]);
    g_dir_alarm_list[i].alarm_sent = -1;
  }
  PartitionReadOnlyAlarm &r = g_partitionCheckList[0];
  snprintf(r.partitionName, sizeof(r.partitionName), "/opt");
  snprintf(r.checkFileName, sizeof(r.checkFileName), "/opt/kelvane/agent/tmp/partionReadOnly.tmp");
  r.count = 0;
  r.alarmStatus = -1;
  g_last_inode.clear();
  g_have_last_inode = false;
  g_partition_alarm_additional_info[0] = '\0';
}

namespace {
// The tables' start values before any thread runs.
const bool g_tables_set = [] {
  TEST_partition_check_reset();
  return true;
}();
}  // namespace

void partition_space_handle() {
  std::string cmd = HandlerCmd("get_partition_used");
  std::vector<char> value(kListValueLen, 0);
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kPartitionScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "fail to call shell_operate command=%s", cmd.c_str());
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "space alarm shell output:%s", value.data());
  for (const std::string &item : SplitAnswerItems(value.data())) {
    char dir[kAnswerPathLen] = {0};
    int is_resume = 0;
    if (!ParseDirSpaceItem(item, dir, &is_resume)) {
      ORU_LOG(ORU_LOG_ERROR, "parse dir-name and alarm flag fail, buf:%s", item.c_str());
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "handle dir:%s space alarm, is_resume:%d", dir, is_resume);
    dir_space_alarm_manager *row = nullptr;
    for (dir_space_alarm_manager &r : g_dir_alarm_list) {
      if (strcmp(r.dir_name, dir) == 0) row = &r;
    }
    if (row == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "not find in g_dir_alarm_list, directly handle alarm,dir:%s", dir);
      (void)send_partition_space_alarm(dir, is_resume, DIR_SPACE_ALARM_ID);
      continue;
    }
    if (row->alarm_sent == -1) {
      int ret = send_partition_space_alarm(dir, is_resume, DIR_SPACE_ALARM_ID);
      if (ret == 0) row->alarm_sent = is_resume == 0 ? 1 : 0;
      ORU_LOG(ORU_LOG_INFO, "send %s for dir:%s, ret:%d", is_resume == 0 ? "alarm" : "resume", dir, ret);
    } else if (is_resume == 0 && row->alarm_sent == 0) {
      int ret = send_partition_space_alarm(dir, 0, DIR_SPACE_ALARM_ID);
      if (ret == 0) row->alarm_sent = 1;
      ORU_LOG(ORU_LOG_INFO, "send alarm for dir:%s, ret:%d", dir, ret);
    } else if (is_resume == 1 && row->alarm_sent == 1) {
      int ret = send_partition_space_alarm(dir, 1, DIR_SPACE_ALARM_ID);
      if (ret == 0) row->alarm_sent = 0;
      ORU_LOG(ORU_LOG_INFO, "send resume alarm for dir:%s, ret:%d", dir, ret);
    }
  }
}

void partition_status_handle() {
  std::string cmd = HandlerCmd("check_file_system_partition");
  std::vector<char> value(kStatusValueLen, 0);
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kPartitionScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", cmd.c_str());
    return;
  }
  std::string text;
  int n = 0;
  for (const std::string &item : SplitAnswerItems(value.data())) {
    if (n >= PARTITION_STATUS_MAX) {
      ORU_LOG(ORU_LOG_INFO, "partition_count number great %d,buff:%s", PARTITION_STATUS_MAX, value.data());
      break;
    }
    char path[kAnswerPathLen] = {0};
    int s = 0;
    if (!ParsePartitionStatusItem(item, path, &s)) {
      ORU_LOG(ORU_LOG_ERROR, "sscanf_s fail,p_char:%s", item.c_str());
      ORU_LOG(ORU_LOG_ERROR, "construct_partition_status_data failed,cmd_rsp.value: %s ", value.data());
      return;
    }
    ORU_LOG(ORU_LOG_DEBUG, "partition_status[%d]:path:%s,status: %d", n, path, s);
    ++n;
    if (s != 0 && text.size() + strlen(path) + 1 < sizeof(g_partition_alarm_additional_info)) {
      text += std::string(path) + ",";
    }
  }
  if (text == g_partition_alarm_additional_info) return;
  int ret;
  if (!text.empty()) {
    ret = send_partition_status_alarm(text.substr(0, text.size() - 1).c_str(), 0, PARTITION_STATUS_ALARM_ID);
  } else {
    ret = send_partition_status_alarm(kResume, 1, PARTITION_STATUS_ALARM_ID);
  }
  if (ret == 0) snprintf(g_partition_alarm_additional_info, sizeof(g_partition_alarm_additional_info), "%s", text.c_str());
}

int OruInodeUsageAlarmHandler() {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_INNER_ERROR;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh get_partition_inode_used";
  std::vector<char> value(kListValueLen, 0);
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kPartitionScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get partition inode usage failed: %d, command: %s", status, cmd.c_str());
    return status;
  }
  std::vector<std::string> items = SplitAnswerItems(value.data());
  std::vector<InodeUsageInfo> now;
  for (const std::string &item : items) {
    if (now.size() >= static_cast<size_t>(kMaxInodeEntries)) {
      ORU_LOG(ORU_LOG_ERROR, "too many partition number: %u, max: %d", static_cast<unsigned>(items.size()),
              kMaxInodeEntries);
      break;
    }
    char path[kAnswerPathLen] = {0};
    unsigned usage = 0;
    int got = ParseInodeUsageItem(item, path, &usage);
    if (got != 2) {
      ORU_LOG(ORU_LOG_ERROR, "parse single inode usage info failed: %d, string: [%s], skip this one", got, item.c_str());
      continue;
    }
    now.push_back({path, usage});
  }
  for (const InodeUsageInfo &p : now) {
    const InodeUsageInfo *prev = nullptr;
    for (const InodeUsageInfo &q : g_last_inode) {
      if (q.path == p.path) prev = &q;
    }
    if (p.usage <= PARTITION_INODE_THRESHOLD) {
      if (prev == nullptr || prev->usage > PARTITION_INODE_THRESHOLD) {
        (void)send_partition_inode_alarm(p.path.c_str(), "", 1, PARTITION_INODE_ALARM_ID);
      }
    } else if (prev == nullptr || prev->usage <= PARTITION_INODE_THRESHOLD) {
      char info[64];
      snprintf(info, sizeof(info), "%u%%;%u%%", p.usage, PARTITION_INODE_THRESHOLD);
      (void)send_partition_inode_alarm(p.path.c_str(), info, 0, PARTITION_INODE_ALARM_ID);
    }
  }
  g_last_inode = std::move(now);
  g_have_last_inode = true;
  return 0;
}

void check_and_drop_cache_handle() {
  std::string cmd = HandlerCmd("check_drop_cache");
  shell_rsp rsp{};
  shell_operate_without_return(cmd.c_str(), &rsp, kDropCacheTimeout);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", cmd.c_str());
}

void check_tesk_keystore_file() {
  ORU_LOG(ORU_LOG_DEBUG, "start to check_tesk_keystore_file.");
  uint64_t rewrite = 0;
  int ret = NORVANE_TESK_CheckKeyStore(1, &rewrite);
  if (ret != 0) ORU_LOG(ORU_LOG_WARN, "WARN: NORVANE_TESK_CheckKeyStore result: %lu", static_cast<unsigned long>(ret));
  if (rewrite != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_and_write_keystore_file failed, result: %lu", static_cast<unsigned long>(rewrite));
  }
  ORU_LOG(ORU_LOG_DEBUG, "end to check_tesk_keystore_file.");
}

void agent_space_chk_cycle() {
  partition_space_handle();
  partition_status_handle();
  (void)OruInodeUsageAlarmHandler();
  check_and_drop_cache_handle();
  check_tesk_keystore_file();
}

void PartitionReadOnlyCheck() {
  PartitionReadOnlyAlarm &r = g_partitionCheckList[0];
  std::string file = nrv_rooted(r.checkFileName);
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_DEBUG, "file open fail, errnum = %d, str = %s \n", err, strerror(err));
    ORU_LOG(ORU_LOG_WARN, "partition %s is read only!", r.partitionName);
    r.count += 1;
  } else {
    close(fd);
    ORU_LOG(ORU_LOG_DEBUG, "partition %s can write, clear read only count!", r.partitionName);
    r.count = 0;
  }
  uint32_t threshold = static_cast<uint32_t>(g_agent_sys_val.partition_read_only_threshold);
  if (r.count >= threshold && r.alarmStatus != 1) {
    if (SendAlarmToUvi(r.partitionName, 0, PARTITION_READ_ONLY_ALARM_ID) == 0) {
      ORU_LOG(ORU_LOG_INFO, "send partition:%s read only alarm success,alarmId:%lld", r.partitionName,
              static_cast<long long>(PARTITION_READ_ONLY_ALARM_ID));
      r.alarmStatus = 1;
    } else {
      ORU_LOG(ORU_LOG_ERROR, "partition send read only alarm fail!");
    }
  } else if (r.count == 0 && r.alarmStatus != 0) {
    if (SendAlarmToUvi(r.partitionName, 1, PARTITION_READ_ONLY_ALARM_ID) == 0) {
      ORU_LOG(ORU_LOG_INFO, "send partition:%s read only resume alarm success, alarmId:%lld", r.partitionName,
              static_cast<long long>(PARTITION_READ_ONLY_ALARM_ID));
      r.alarmStatus = 0;
    } else {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "partition resume read only alarm fail!");
    }
  }
}

void service_log_cycle() {
  std::string cmd = HandlerCmd("log_op service_log_check");
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kPartitionScriptTimeout);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "service log check fail.");
}

int StartPartitionCheckService() {
  if (g_node_role_is_dpc_compute_only) {
    ORU_LOG(ORU_LOG_INFO, "DPC node, no need create chk monitor service thread");
    return 0;
  }
  if (start_detached_thread(agent_space_chk_monitor_service, "failed to create a net start_agent_space_use_chk_thread_service.") != 0) {
    return 1;
  }
  return start_detached_thread(AgentPartitionReadOnlyCheckService, "failed to create a net AgentPartitionReadOnlyCheckService.");
}

int StartMonitorServiceLog() {
  g_service_log_running = 1;
  return start_detached_thread(service_log_monitor_service, "failed to create service log monitor thread");
}

int get_raid_downgrade_disk_esn(char *sys_esn) {
  if (sys_esn == nullptr) return 1;
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + "norvane_agent_handle_inquiry_disk.sh inquiry_disk get_sys_disk_esn";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kEsnTimeout);
  if (rsp.status != 0 || rsp.value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get sys disk esn fail. cmd:%s", cmd.c_str());
    return 1;
  }
  snprintf(sys_esn, DS_DISK_TEXT_LEN, "%.63s", rsp.value);
  ORU_LOG(ORU_LOG_INFO, "get sys disk esn:%s", sys_esn);
  return 0;
}

void sys_disk_raid_state_handle(int process_type, int *notify_flag) {
  if (notify_flag == nullptr) return;
  int slot = -1, type = -1;
  char esn[DS_DISK_TEXT_LEN] = {0}, name[DS_DISK_TEXT_LEN] = {0};
  if (ds_get_sysdisk_info(&slot, esn, name, &type, 0) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "get sys disk info failed.");
    return;
  }
  int state = get_disk_raid_state(name);
  if (state == -1) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get disk raid state");
    return;
  }
  int &flag = notify_flag[DS_DISK_RAID_DOWN_GRADE];
  ORU_LOG(ORU_LOG_INFO, "sys disk raid state:disk_slot:%d,disk_esn:%s,disk_name:%s,notify_flag:%d", slot, esn, name,
          flag);
  if (state == 1 && flag != 0) {
    char member[DS_DISK_TEXT_LEN] = {0};
    if (get_raid_downgrade_disk_esn(member) != 0) snprintf(member, sizeof(member), "%s", esn);
    ORU_LOG(ORU_LOG_WARN, "sys disk raid downgrade happens, send alarm. disk_slot:%d,disk_esn:%s,disk_name:%s,disk_esn:%s",
            slot, esn, name, member);
    if (ReportSysDiskStatus(process_type, DS_NOTIFY_RAID, DS_SEND, slot, member, name) != 0) {
      flag = -1;
    } else {
      flag = 0;
      set_sys_disk_status(DS_SYS_DISK_RAID_DEGRADED, DS_SEND, 0);
    }
  } else if (state == 0 && flag != 1) {
    ORU_LOG(ORU_LOG_INFO, "sys disk raid downgrade resume, resume alarm. disk_slot:%d,disk_esn:%s,disk_name:%s", slot,
            esn, name);
    if (ReportSysDiskStatus(process_type, DS_NOTIFY_RAID, DS_RESUME, slot, esn, name) != 0) {
      flag = -1;
    } else {
      flag = 1;
      set_sys_disk_status(DS_SYS_DISK_RAID_DEGRADED, DS_RESUME, 0);
    }
  }
}
