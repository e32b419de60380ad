// The handle monitor over /proc fixtures in a temp root and the schedule clock: raises on each change at
// or above the threshold, a clear 900 s after the last change, the fill levels in 64 bits, the threshold
// setting, and the 0xF17 answer.
#include "network_subhealth/sys_fs_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "network_subhealth/bond_list.h"
#include "utility/nrv_schedule_clock.h"

namespace {

// Test time in seconds. The schedule clock takes a plain function, so the value lives at namespace
// scope and SetUp puts it back to 100 for each test.
std::atomic<long> g_fs_now{100};
long FsTestNow() { return g_fs_now.load(); }

// Each test runs on a temp root with its own /proc files. Alarms the monitor sends end up as lines
// of /var/log/alarm_journal, which the tests read back. The monitor's state is global, so it is
// reset on both sides of a test.
class SysFsMonitor : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.Path("/proc/sys/net/netfilter"));
    std::filesystem::create_directories(root_.Path("/proc/sys/fs"));
    std::filesystem::create_directories(root_.Path("/var/log"));
    // Global settings are copied here and put back in TearDown. The address set next is what the
    // tests expect as the first part of an alarm's location.
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.7");
    g_fs_now = 100;
    nrv_set_schedule_clock(FsTestNow);
    sys_fs_monitor_reset();
    // 1000 of 100000 is 1 %, far below the default threshold, so alarms come from connection
    // tracking unless a test writes other values.
    FileNr("1000 0 100000");
  }
  void TearDown() override {
    nrv_set_schedule_clock(nullptr);
    g_agent_sys_val = saved_;
    sys_fs_monitor_reset();
  }
  void Conntrack(const std::string &max, const std::string &count) const {
    root_.Write("/proc/sys/net/netfilter/nf_conntrack_max", max + "\n");
    root_.Write("/proc/sys/net/netfilter/nf_conntrack_count", count + "\n");
  }
  void FileNr(const std::string &line) const { root_.Write("/proc/sys/fs/file-nr", line + "\n"); }
  // Six passes: one acting check.
  void ActingCheck() {
    // The pass counter lives in the monitor between calls. Running whole rounds keeps a test in
    // step with it; one stray pass would shift every later acting check.
    for (int i = 0; i < SYS_FS_CHECK_EVERY; ++i) (void)sys_fs_handler_check();
  }
  // One entry per journal line, oldest first, so the size counts the alarms that were accepted.
  std::vector<std::string> Journal() const {
    std::vector<std::string> v;
    std::istringstream in(root_.Read("/var/log/alarm_journal"));
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }

  conf_test::Root root_{conf_test::Lay::kNone};
  agent_sys_val saved_{};
};

TEST_F(SysFsMonitor, RaiseOnEachChangeAndClearAfter900Seconds) {
  ASSERT_EQ(sys_fs_exceed_alarm_init(), 0);
  EXPECT_EQ(g_sys_fs_monitor.threshold, 90);  // no setting
  Conntrack("1000", "950");
  // One pass short of a round; the single call after the empty-journal check completes it.
  for (int i = 0; i < SYS_FS_CHECK_EVERY - 1; ++i) (void)sys_fs_handler_check();
  EXPECT_TRUE(Journal().empty());  // only every sixth pass acts
  (void)sys_fs_handler_check();
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("type=raise(0) id=0x100100280001"), std::string::npos) << j[0];
  EXPECT_NE(j[0].find("level=2"), std::string::npos);
  EXPECT_NE(j[0].find("moc=\"Sys_handles\""), std::string::npos);
  // After the address come connection tracking, then open files. A resource over the limit shows
  // the threshold (90%), not its reading of 95, and one below it shows NA.
  EXPECT_NE(j[0].find("location=\"10.0.0.7;90%;NA\""), std::string::npos) << j[0];

  // Time alone must not raise again: the reading is still 95.
  g_fs_now += 12;
  ActingCheck();  // unchanged: nothing
  EXPECT_EQ(Journal().size(), 1u);
  Conntrack("1000", "960");
  ActingCheck();
  EXPECT_EQ(Journal().size(), 2u);  // 95 -> 96 raised again

  Conntrack("1000", "100");
  // The last raise was at 112, so this check runs at 1012, a difference of exactly 900. At 1013
  // the difference is 901 and the clear goes out.
  g_fs_now += 900;
  ActingCheck();  // exactly 900 s: not yet
  EXPECT_EQ(Journal().size(), 2u);
  g_fs_now += 1;
  ActingCheck();
  j = Journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_NE(j[2].find("type=clear(1)"), std::string::npos);
  EXPECT_NE(j[2].find("location=\"10.0.0.7;NA;NA\""), std::string::npos) << j[2];
  // A clear that was accepted is not sent again while the readings stay low.
  g_fs_now += 1000;
  ActingCheck();
  EXPECT_EQ(Journal().size(), 3u);
}

TEST_F(SysFsMonitor, FirstActingCheckClearsWhenLowAndARefusedSendIsRetried) {
  ASSERT_EQ(sys_fs_exceed_alarm_init(), 0);
  Conntrack("1000", "10");
  // The 1 refuses a single send: the second acting check gets through although the file is not
  // written again.
  root_.Write("/var/log/alarm_refuse", "1");
  ActingCheck();
  EXPECT_TRUE(Journal().empty());
  // 1 marks a notice still owed, which the next acting check retries; acceptance puts it back to
  // 0.
  EXPECT_EQ(g_sys_fs_monitor.notify_stat, 1);
  ActingCheck();
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("type=clear(1)"), std::string::npos);
  EXPECT_EQ(g_sys_fs_monitor.notify_stat, 0);
}

// Percentages are rounded down: 7000000000 of 8000000000 is 87.5 and reads 87. A maximum of 0 is a
// valid reading of 0 %, while a missing or short file returns 1.
TEST_F(SysFsMonitor, FillLevels) {
  struct Case {
    const char *name;
    const char *max, *count;  // null: no file
    const char *file_nr;
    int conntrack_rc, conntrack, file_rc, file;
  } cases[] = {
      {"950 of 1000", "1000", "950", "1000 0 100000", 0, 95, 0, 1},
      {"no connection tracking", nullptr, nullptr, "90000 0 100000", 1, 0, 0, 90},
      {"a maximum of 0", "0", "5", "5 0 0", 0, 0, 0, 0},
      {"file-nr at 2^63 - 1", "1000", "0", "4096 0 9223372036854775807", 0, 0, 0, 0},
      {"counts beyond 32 bits", "8000000000", "7600000000", "7000000000 0 8000000000", 0, 95, 0, 87},
      {"file-nr short", "1000", "0", "4096 0", 0, 0, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the maximum is removed, so the count of the case before may remain. A missing maximum
    // alone must give the return code 1.
    std::filesystem::remove(root_.Path("/proc/sys/net/netfilter/nf_conntrack_max"));
    if (c.max) Conntrack(c.max, c.count);
    FileNr(c.file_nr);
    // Starting from -1 proves that the getter writes the 0 itself, on failure too.
    int p = -1;
    EXPECT_EQ(sys_fs_get_conntrack_precent(&p), c.conntrack_rc);
    EXPECT_EQ(p, c.conntrack);
    p = -1;
    EXPECT_EQ(sys_fs_get_file_open_precent(&p), c.file_rc);
    EXPECT_EQ(p, c.file);
  }
}

TEST_F(SysFsMonitor, ThresholdSetting) {
  struct Case {
    const char *conf;
    int want;
  } cases[] = {{"fs_handler_threshold=75\n", 75}, {"fs_handler_threshold=0\n", 0}, {"other=1\n", 90},
               // Not a whole number: the default, not its leading digits nor the 0 a blank leaves.
               {"fs_handler_threshold=75%\n", 90}, {"fs_handler_threshold= 75\n", 90}};
  // There is no reset between cases, so each init has to set the threshold anew: the third case
  // expects 90 right after a 0.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.conf);
    root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", c.conf);
    ASSERT_EQ(sys_fs_exceed_alarm_init(), 0);
    EXPECT_EQ(g_sys_fs_monitor.threshold, c.want);
  }
  // At 0 every reading is at or above it: both resources raise.
  sys_fs_monitor_reset();
  root_.Write("/opt/kelvane/agent/conf/norvane_agent_conf", "fs_handler_threshold=0\n");
  ASSERT_EQ(sys_fs_exceed_alarm_init(), 0);
  // Both resources stand at 1 % here, and a single journal line carries the two of them.
  Conntrack("1000", "10");
  ActingCheck();
  auto j = Journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].find("location=\"10.0.0.7;0%;0%\""), std::string::npos) << j[0];
}

TEST_F(SysFsMonitor, ResourceStateAnswer) {
  ASSERT_EQ(net_sub_health_init_sys_network(), 0);
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    // Two different values make the result telling: 0x04 is expected, while combining both by OR
    // would give 0x05.
    g_sys_network.fe_stat.stat = 4;
    g_sys_network.be_stat.stat = 1;
  }
  norvane_agent_req_hdr req{};
  req.type = 0xF17;
  norvane_agent_rsp_hdr rsp{};
  ASSERT_EQ(norvane_agent_query_resource_stat(&req, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  ASSERT_EQ(rsp.length, 36u);
  node_resource_stat_resp answer;
  memcpy(&answer, rsp.value, sizeof(answer));
  EXPECT_EQ(answer.stat, 0x04u);
  for (uint8_t b : answer.reserved) EXPECT_EQ(b, 0);
  // The answer body belongs to the caller and is released with free.
  free(rsp.value);
  EXPECT_NE(norvane_agent_query_resource_stat(nullptr, &rsp), 0);
  (void)net_sub_health_init_sys_network();
}

}  // namespace
