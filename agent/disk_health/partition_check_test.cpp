#include "disk_health/partition_check.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "alarm/oru_agent_alarm.h"
#include "alarm/oru_alarm_record.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "disk/disk_records.h"
#include "disk_health/disk_health.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/nrv_req.h"

namespace {

struct Sent {
  int type;
  std::string location;
};
std::vector<Sent> g_to_manager;
int g_manager_status = 0;

int FakeManager(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  oru_alarm_t a{};
  memcpy(&a, req->value, sizeof(a));
  g_to_manager.push_back({a.alarm_type, a.sv_location_info});
  rsp->status = g_manager_status;
  return 0;
}

std::vector<std::string> g_fault_reports;
int g_fault_result = 0;
int PartitionFakeReporter(int process, int notify, int category, int slot, const char *serial, const char *name) {
  g_fault_reports.push_back(std::to_string(process) + "," + std::to_string(notify) + "," + std::to_string(category) +
                            "," + std::to_string(slot) + "," + serial + "," + name);
  return g_fault_result;
}

class PartitionCheck : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    static const int locks = InitUvoMetadiskInfo();
    ASSERT_EQ(locks, 0);
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    g_agent_sys_val.manager_ip_family = 0;
    g_agent_sys_val.partition_read_only_threshold = 3;
    TEST_partition_check_reset();
    g_to_manager.clear();
    g_manager_status = 0;
    oru_alarm_set_manage_sender(FakeManager);
    g_fault_reports.clear();
    g_fault_result = 0;
    OruSetDiskFaultReporter(PartitionFakeReporter);
  }
  void TearDown() override {
    oru_alarm_set_manage_sender(nullptr);
    OruSetDiskFaultReporter(nullptr);
    g_agent_sys_val = saved_;
    rtc_test::Fixture::TearDown();
  }
  void Reply(const std::string &sub, const std::string &value) {
    root_.Write("/replies", "norvane_agent_handle.sh " + sub + "* result=0;value=" + value + ";\n", 0644);
  }
  // Journal lines added since the last call, each as "<type> <location>".
  std::vector<std::string> NewAlarms() {
    std::string j = root_.Read("/var/log/alarm_journal");
    std::string added = j.substr(seen_);
    seen_ = j.size();
    std::vector<std::string> out;
    std::istringstream in(added);
    std::string line;
    while (std::getline(in, line)) {
      size_t t = line.find("type=");
      size_t l = line.find("location=\"");
      size_t a = line.find("additional=\"");
      std::string type = line.substr(t + 5, line.find('(', t) - t - 5);
      std::string loc = line.substr(l + 10, line.find('"', l + 10) - l - 10);
      std::string add = line.substr(a + 12, line.find('"', a + 12) - a - 12);
      out.push_back(type + " " + loc + " " + add);
    }
    return out;
  }
  agent_sys_val saved_{};
  size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(PartitionCheck, DirectorySpaceRowsSendAChangeOnce) {
  struct Step {
    const char *value;
    Lines alarms;
  } steps[] = {
      {"/var/log,0", {"raise 10.0.0.5;/var/log /var/log"}},
      {"/var/log,0", {}},
      {"/var/log,1@/,1", {"clear 10.0.0.5;/var/log /var/log", "clear 10.0.0.5;/ /"}},
      {"/,1@bad", {}},
      {"/srv/x,0", {"raise 10.0.0.5;/srv/x /srv/x"}},
      {"/srv/x,0", {"raise 10.0.0.5;/srv/x /srv/x"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.value);
    Reply("get_partition_used", s.value);
    partition_space_handle();
    EXPECT_EQ(NewAlarms(), s.alarms);
  }
}

TEST_F(PartitionCheck, FileSystemStatusText) {
  struct Step {
    const char *value;
    Lines alarms;
  } steps[] = {
      {"/a,0@/b,3@/c,1@/d,0@/e,2", {"raise 10.0.0.5;/b,/c /b,/c"}},  // a fifth item does not count
      {"/a,0@/b,3@/c,1", {}},
      {"/a,0@/b,0", {"clear 10.0.0.5;RESUME_ALARM RESUME_ALARM"}},
      {"/a,0", {}},
      {"/a,1@broken", {}},  // a bad item ends the pass
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.value);
    Reply("check_file_system_partition", s.value);
    partition_status_handle();
    EXPECT_EQ(NewAlarms(), s.alarms);
  }
}

TEST_F(PartitionCheck, InodeUsageAboveNinety) {
  struct Step {
    const char *value;
    Lines alarms;
  } steps[] = {
      {"/opt,91@/var,90", {"raise /opt 91%;90%", "clear /var "}},
      {"/opt,95@/var,90", {}},
      {"/opt,90@/var,12", {"clear /opt "}},
      {"/opt,90@junk@/home,99", {"raise /home 99%;90%"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.value);
    Reply("get_partition_inode_used", s.value);
    EXPECT_EQ(OruInodeUsageAlarmHandler(), 0);
    // "<type> <path> <text>", whether or not the location carries the node address.
    Lines norm;
    for (const std::string &a : NewAlarms()) {
      std::string type = a.substr(0, a.find(' '));
      std::string rest = a.substr(a.find(' ') + 1);
      std::string loc = rest.substr(0, rest.find(' '));
      std::string add = rest.substr(rest.find(' ') + 1);
      if (loc.find(';') != std::string::npos) loc = loc.substr(loc.find(';') + 1);
      norm.push_back(type + " " + loc + " " + add);
    }
    EXPECT_EQ(norm, s.alarms);
  }
  root_.Write("/replies", "norvane_agent_handle.sh get_partition_inode_used* result=4;value=no;\n", 0644);
  EXPECT_EQ(OruInodeUsageAlarmHandler(), 4);
}

TEST_F(PartitionCheck, ReadOnlyAfterTheThresholdAndOneClear) {
  // The check file's folder is a plain file: opening fails even for root.
  root_.Write("/opt/kelvane/agent/tmpfile", "x", 0644);
  PartitionReadOnlyAlarm &r = g_partitionCheckList[0];
  snprintf(r.checkFileName, sizeof(r.checkFileName), "/opt/kelvane/agent/tmpfile/ro.tmp");
  struct Step {
    bool writable;
    int manager_status;
    std::vector<int> sent;  // alarm types that reached the management service
    int alarm_status;
  } steps[] = {
      {false, 0, {}, -1},  {false, 0, {}, -1}, {false, 0, {0}, 1}, {false, 0, {}, 1},
      {true, 1, {1}, 1},  // the clear is refused: tried again
      {true, 0, {1}, 0},   {true, 0, {}, 0},
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    if (s.writable) {
      mkdir(root_.Path("/opt/kelvane/agent/tmp").c_str(), 0755);
      snprintf(r.checkFileName, sizeof(r.checkFileName), "/opt/kelvane/agent/tmp/partionReadOnly.tmp");
    }
    g_manager_status = s.manager_status;
    g_to_manager.clear();
    PartitionReadOnlyCheck();
    std::vector<int> types;
    for (const Sent &m : g_to_manager) {
      types.push_back(m.type);
      EXPECT_EQ(m.location, "10.0.0.5;/opt");
    }
    EXPECT_EQ(types, s.sent);
    EXPECT_EQ(r.alarmStatus, s.alarm_status);
  }
}

TEST_F(PartitionCheck, FirstWritableCheckClearsOnce) {
  mkdir(root_.Path("/opt/kelvane/agent/tmp").c_str(), 0755);
  PartitionReadOnlyCheck();
  PartitionReadOnlyCheck();
  ASSERT_EQ(g_to_manager.size(), 1u);
  EXPECT_EQ(g_to_manager[0].type, 1);
}

TEST_F(PartitionCheck, SystemRaidState) {
  pthread_mutex_lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  g_ds_sys_disk_info.disk_num = 1;
  g_ds_sys_disk_info.sys_disk_info[0] = {};
  g_ds_sys_disk_info.sys_disk_info[0].dev_slot = 0;
  snprintf(g_ds_sys_disk_info.sys_disk_info[0].dev_esn, 64, "RAID-ESN");
  snprintf(g_ds_sys_disk_info.sys_disk_info[0].dev_name, 64, "/dev/sda");
  pthread_mutex_unlock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  int flags[DS_NOTIFY_FLAG_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
  struct Step {
    const char *state;
    const char *member;  // answer of get_sys_disk_esn; null: the script fails
    int report_result;
    Lines reports;
    int flag;
    int bit;
  } steps[] = {
      {"raid_state:1 Degraded", "MEMBER-2", 0, {"4,7,0,0,MEMBER-2,/dev/sda"}, 0, DS_SYS_DISK_RAID_DEGRADED},
      {"raid_state:1 Degraded", "MEMBER-2", 0, {}, 0, DS_SYS_DISK_RAID_DEGRADED},
      {"raid_state:1 Optimal", nullptr, 1, {"4,7,1,0,RAID-ESN,/dev/sda"}, -1, DS_SYS_DISK_RAID_DEGRADED},
      {"raid_state:1 Optimal", nullptr, 0, {"4,7,1,0,RAID-ESN,/dev/sda"}, 1, 0},
      {"raid_state:", nullptr, 0, {}, 1, 0},
      {"raid_state:1 Degraded", nullptr, 0, {"4,7,0,0,RAID-ESN,/dev/sda"}, 0, DS_SYS_DISK_RAID_DEGRADED},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.state);
    std::string replies = std::string("norvane_agent_handle_inquiry_disk.sh *get_disk_raid_state* result=0;value=") +
                          s.state + ";\n";
    replies += s.member != nullptr
                   ? std::string("norvane_agent_handle_inquiry_disk.sh *get_sys_disk_esn result=0;value=") + s.member + ";\n"
                   : "norvane_agent_handle_inquiry_disk.sh *get_sys_disk_esn result=1;value=no;\n";
    root_.Write("/replies", replies, 0644);
    g_fault_reports.clear();
    g_fault_result = s.report_result;
    sys_disk_raid_state_handle(4, flags);
    EXPECT_EQ(g_fault_reports, s.reports);
    EXPECT_EQ(flags[DS_DISK_RAID_DOWN_GRADE], s.flag);
    pthread_mutex_lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    int bits = g_ds_sys_disk_info.sys_disk_info[0].status;
    pthread_mutex_unlock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    EXPECT_EQ(bits & DS_SYS_DISK_RAID_DEGRADED, s.bit);
  }
}

TEST_F(PartitionCheck, ServiceLogAndCacheDropScripts) {
  ClearCalls();
  service_log_cycle();
  check_and_drop_cache_handle();
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh"),
            "norvane_agent_handle.sh [log_op] [service_log_check]\nnorvane_agent_handle.sh [check_drop_cache]\n");
}

}  // namespace
