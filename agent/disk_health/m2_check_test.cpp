#include "disk_health/m2_check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "dido/media_table.h"

namespace {

using nrv_test::MediaRow;

constexpr uint64_t kGiB8 = 16777216;  // sectors

class M2Check : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    static const int locks = InitUvoMetadiskInfo();
    ASSERT_EQ(locks, 0);
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    ASSERT_EQ(InitM2DiskMonitorConf(), 0);  // no file: the defaults
    Media(kGiB8);
    ds_init_m2_disk_notify_flag();
    Replies("1");
    ClearCalls();
  }
  void TearDown() override {
    g_agent_sys_val = saved_;
    SetCtrlBoardType(BASEBOARD_OTHER);
    rtc_test::Fixture::TearDown();
  }
  void Media(uint64_t dram_sectors) {
    nrv_test::WriteMediaTable(root_.root(), {
                                                {"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512, 0, kGiB8},
                                                {"sdm", "M2-A", DIDO_MEDIA_TYPE_M2_SATA, 7, 512, 0, kGiB8},
                                                {"", "DRAM-1", DIDO_MEDIA_TYPE_DRAM, 9, 0, 0, dram_sectors},
                                            });
  }
  // Default answers: protection on, the write test answers `test`, sdm at location 0, the links as given.
  void Replies(const std::string &test, const std::string &link0 = "normal", const std::string &link1 = "normal") {
    const std::string s = "norvane_agent_handle_inquiry_disk.sh inquiry_disk?";
    root_.Write("/replies",
                s + "get_sys_disk result=0;value=sys_disk:sda;\n" + s +
                    "get_zk_partition_disk result=0;value=zk_partition_disk:sdc;\n" + s +
                    "get_m2_memory_protect_flag result=0;value=open;\n" + s + "flush_disk_check* result=0;value=" +
                    test + ";\n" + s + "get_m2_location_by_name* result=0;value=0;\n" + s +
                    "m2_link_downspeed_check?0 result=0;value=" + link0 + ";\n" + s +
                    "m2_link_downspeed_check?1 result=0;value=" + link1 + ";\n",
                0644);
  }
  int Count(const std::string &text, const std::string &what) const {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string Journal() const { return root_.Read("/var/log/alarm_journal"); }
  int M2Field(bool flag) {
    pthread_mutex_lock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
    int v = flag ? g_ds_m2_disk_info.m2_disk_info[0].notify_flag
                 : static_cast<int>(g_ds_m2_disk_info.m2_disk_info[0].notify_count);
    pthread_mutex_unlock(&g_ds_m2_disk_info.ds_m2_disk_info_lock);
    return v;
  }
  agent_sys_val saved_{};
};

TEST_F(M2Check, SettingsKeepTheirDefaultUnlessPositive) {
  struct Case {
    const char *line;
    int value;
  } cases[] = {{"", 4200}, {"m2_flush_exect_time_8=0", 4200}, {"m2_flush_exect_time_8=-5", 4200},
               {"m2_flush_exect_time_8=12x", 4200}, {"m2_flush_exect_time_8=5000", 5000},
               // This file's reader keeps blanks in the value: " 5000" is no whole number.
               {"m2_flush_exect_time_8= 5000", 4200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    root_.Write("/opt/kelvane/agent/conf/disk_monitor.cfg", std::string(c.line) + "\n", 0644);
    EXPECT_EQ(GetM2ConfigVaule(root_.Conf("disk_monitor.cfg").c_str(), "m2_flush_exect_time_8", 4200), c.value);
  }
  // A missing key's default is the system log's to say, a refused value the run log's.
  const std::string log = RunLog();
  EXPECT_EQ(log.find("Can't get m2 p_name="), std::string::npos) << log;
  EXPECT_NE(log.find("m2_flush_exect_time_8=\"-5\""), std::string::npos) << log;
}

TEST_F(M2Check, BudgetByMemorySize) {
  struct Case {
    uint64_t sectors;
    int gib;
    const char *budget;
  } cases[] = {{kGiB8, 8, "[4200] [8400]"}, {kGiB8 / 8 * 9, 9, "[8400] [8400]"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gib);
    Media(c.sectors);
    EXPECT_EQ(ds_get_m2_memory_size(), c.gib);
    ClearCalls();
    EXPECT_EQ(do_m2_flush_aio_write_test_by_script("/dev/sdm", c.gib), CHECK_RESULT_NO_PASS);
    EXPECT_EQ(CallsOf("norvane_agent_handle_inquiry_disk.sh"),
              std::string("norvane_agent_handle_inquiry_disk.sh [inquiry_disk] [flush_disk_check] [/dev/sdm] ") +
                  c.budget + "\n");
  }
  Replies("x");
  EXPECT_EQ(do_m2_flush_aio_write_test_by_script("/dev/sdm", 8), CHECK_RESULT_UNKNOW);
}

// About thirty checks, each running stand-in scripts: over ten seconds on a loaded machine.
TEST_F(M2Check, TenthFailedTestRaisesTheFlushAlarmAndMarksTheDisk) {
  g_m2_flush_check_period = 1;
  struct Step {
    const char *test;  // write-test answer
    int checks;
    int alarms;  // flush alarms raised so far
    int marks;   // DIDO marks so far
    int count;
    int flag;
  } steps[] = {
      {"1", 9, 0, 0, 9, -1},
      {"0", 1, 0, 0, 0, 1},  // one pass restarts the count and arms the disk
      {"1", 9, 0, 0, 9, 1},
      {"1", 1, 1, 1, 0, 0},  // the tenth
      {"2", 3, 1, 1, 0, 0},  // unknown answers change nothing
      {"1", 10, 1, 1, 0, 0},  // at the limit again while raised: nothing sent, the count restarts
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    Replies(s.test);
    for (int k = 0; k < s.checks; ++k) ds_m2_disk_flush_capability_check(1);
    EXPECT_EQ(Count(Journal(), "id=0x1001EA610002"), s.alarms);
    EXPECT_EQ(Count(root_.Calls(), "norvane_dido_tool.sh [dido_set_health_status] [sdm] [17]"), s.marks);
    EXPECT_EQ(M2Field(false), s.count);
    EXPECT_EQ(M2Field(true), s.flag);
  }
  EXPECT_NE(Journal().find("location=\"10.0.0.5;M.2.CONN1\""), std::string::npos);
}

TEST_F(M2Check, NothingWithoutMemoryProtection) {
  g_m2_flush_check_period = 1;
  root_.Write("/replies",
              "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_m2_memory_protect_flag result=0;value=close;\n",
              0644);
  ds_m2_disk_flush_capability_check(1);
  EXPECT_EQ(Count(root_.Calls(), "flush_disk_check"), 0);
}

TEST_F(M2Check, LinkDownSpeedRaisesAndTestsOnce) {
  g_m2_link_check_period = 1;
  SetCtrlBoardType(BASEBOARD_TAVIRN_4861);
  int flush = -1, ata1 = -1, ata2 = -1;
  struct Step {
    const char *link0, *link1, *test;
    int link_raised, link_cleared;  // journal totals
    int tests;                      // write tests so far
    int marks;
    int flush_flag;
  } steps[] = {
      {"downspeed", "normal", "1", 1, 1, 3, 1, 0},  // raised for M2_0, cleared for M2_1, one test of three
      {"downspeed", "normal", "1", 1, 1, 3, 1, 0},  // nothing new
      {"normal", "downspeed", "1", 2, 2, 3, 1, 0},  // the post-down-speed test ran once already
      {"slow", "??", "1", 2, 2, 3, 1, 0},           // neither answer: nothing
  };
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(i++);
    Replies(s.test, s.link0, s.link1);
    ds_m2_disk_link_downspeed_check(1, &flush, &ata1, &ata2);
    std::string j = Journal();
    EXPECT_EQ(Count(j, "type=raise(0) id=0x1001EA610001"), s.link_raised) << j;
    EXPECT_EQ(Count(j, "type=clear(1) id=0x1001EA610001"), s.link_cleared);
    EXPECT_EQ(Count(root_.Calls(), "flush_disk_check"), s.tests);
    EXPECT_EQ(Count(root_.Calls(), "norvane_dido_tool.sh"), s.marks);
    EXPECT_EQ(flush, s.flush_flag);
  }
  EXPECT_NE(Journal().find("location=\"10.0.0.5;M2_0\""), std::string::npos);
}

}  // namespace
