// Special out-reasons of OSDs: taking an OSD out on its heartbeat's code and putting it back after its
// wait, over a real list, the monitor file and the gate clock moved forward by the tests.
#include "out_reason.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "monitor_file.h"
#include "monitor_thread.h"
#include "supervision_test_support.h"
#include "utility/nrv_clock.h"

namespace {

using supervision_test::SupervisionTest;

class OutReasonTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_agent_sys_val.block_io_recover_time = 100;
    g_agent_sys_val.cache_temp_slow_recover_time = 200;
    g_agent_sys_val.multi_disk_slow_recover_time = 300;
  }
  void TearDown() override {
    TEST_set_media_ready_check(nullptr);
    nrv_gate_time_reset();
    SupervisionTest::TearDown();
  }

  // A watched OSD E1 of pool 3 in memory and in the file, given its out-reason as the heartbeat
  // handler does: stored first, then taken out.
  process_node_s *OutOsd(int code, const char *type = "out_reason") {
    EXPECT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
    process_node_s *n = Link("OSD", "E1", 3);
    n->process.out_reason = code;
    modify_process_for_out_specail("OSD", "E1", type, code);
    return n;
  }
  static bool InFile() { return File().find("osd_3_1_is_monitor=True") != std::string::npos; }
  static bool Back(const process_node_s *n) { return n->process.is_monitor == 0 && n->process.out_reason == 0; }
  static void Check(process_node_s *n) {
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    agent_process_specail_out_reason_handler(n);
  }
};

TEST_F(OutReasonTest, OnlyTheSixCodesAndAnOutReasonTypeTakeAnOsdOut) {
  struct Case {
    const char *what;
    int code;
    const char *type;
    bool out;
  };
  const Case cases[] = {
      {"high temperature level 2", OSD_HIGH_TMP_L2, "out_reason", true},
      {"block IO level 1", OSD_BLOCK_IO_LEVEL1, "out_reason", true},
      {"cache temperature slow", OSD_CACHE_TEMP_SLOW, "out_reason", true},
      {"several disks slow", OSD_MULTI_DISK_SLOW, "out_reason", true},
      {"media not ready", OSD_DM_NOT_READY, "out_reason", true},
      {"block IO", OSD_DM_BLOCK_IO, "out_reason", true},
      {"other code", -160013, "out_reason", false},
      {"type continuing past ten characters", OSD_DM_BLOCK_IO, "out_reason_x", true},
      {"type shorter than ten characters", OSD_DM_BLOCK_IO, "out_reaso", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile("");
    process_node_s *n = OutOsd(c.code, c.type);
    EXPECT_EQ(n->process.is_monitor, c.out ? 3 : 0);
    EXPECT_EQ(InFile(), !c.out) << File();
    EXPECT_EQ(n->process.detail_retcode, c.out ? c.code : 0);
    if (c.out) {
      EXPECT_EQ(n->process.out_specail.higth_level2_specail.stat, c.code == OSD_HIGH_TMP_L2 ? 1 : 0);
    }
  }
}

TEST_F(OutReasonTest, AnOutReasonOfAnOsdNotInMemoryOnlyLeavesTheFile) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
  process_node_s *other = Link("OSD", "E2", 3);  // the pool comes from a record of the same serial only
  (void)other;
  modify_process_for_out_specail("OSD", "E1", "out_reason", OSD_DM_BLOCK_IO);
  EXPECT_TRUE(InFile()) << "no pool known for E1: nothing changed";
  EXPECT_EQ(other->process.is_monitor, 0);
}

TEST_F(OutReasonTest, DelayedRecoveryStartsItsClockAtTheFirstCheck) {
  struct Case {
    int code;
    int wait;
  };
  const Case cases[] = {{OSD_BLOCK_IO_LEVEL1, 100}, {OSD_DM_NOT_READY, 100}, {OSD_DM_BLOCK_IO, 100},
                        {OSD_CACHE_TEMP_SLOW, 200}, {OSD_MULTI_DISK_SLOW, 300}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    process_monitor_lists_reset();
    SetFile("");
    nrv_gate_time_reset();
    process_node_s *n = OutOsd(c.code);
    ASSERT_EQ(n->process.is_monitor, 3);
    nrv_gate_time_advance_s(10000);  // time before the first check does not count
    Check(n);
    EXPECT_FALSE(Back(n));
    nrv_gate_time_advance_s(c.wait - 1);
    Check(n);
    EXPECT_FALSE(Back(n));
    EXPECT_FALSE(InFile());
    nrv_gate_time_advance_s(1);
    Check(n);
    EXPECT_TRUE(Back(n));
    EXPECT_EQ(n->process.detail_retcode, 0);
    EXPECT_EQ(n->process.write_conf_flag, 0);
    EXPECT_TRUE(InFile()) << File();
    int v = -1;
    ASSERT_EQ(get_osd_monitor_process_info_from_file(1, "out_reason", 3, &v), 0);
    EXPECT_EQ(v, 0);
  }
}

TEST_F(OutReasonTest, AFailedReturnToTheFileKeepsTheOsdOutForTheNextCycle) {
  process_node_s *n = OutOsd(OSD_DM_BLOCK_IO);
  Check(n);
  nrv_gate_time_advance_s(100);
  // A monitor file that cannot be written: a folder in its place.
  std::string file = MonitorFile();
  ASSERT_EQ(rename(file.c_str(), (file + ".kept").c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  Check(n);
  EXPECT_FALSE(Back(n));
  EXPECT_EQ(n->process.out_reason, OSD_DM_BLOCK_IO);
  ASSERT_EQ(rmdir(file.c_str()), 0);
  ASSERT_EQ(rename((file + ".kept").c_str(), file.c_str()), 0);
  Check(n);
  EXPECT_TRUE(Back(n));
}

// The media answers of consecutive checks, one a given number of seconds after the other.
std::vector<int> g_answers;
size_t g_asked = 0;
int Scripted(process_node_s *, int) { return g_asked < g_answers.size() ? g_answers[g_asked++] : 0; }

TEST_F(OutReasonTest, HighTemperatureNeedsMoreThan1200SecondsOfReadyMediaCheckedOnceAMinute) {
  struct Case {
    const char *what;
    std::vector<int> answers;  // 0 ready, 1 not
    int step;                  // seconds between checks
    int back_at;               // the check (1-based) that puts it back; 0 none
    size_t asked;              // media queries made
  };
  const Case cases[] = {
      // Ready at the first check: 1200 s later is not more than 1200; the 21st check after it is.
      {"always ready, 60 s", std::vector<int>(40, 0), 60, 22, 22},
      {"checks 30 s apart query every other time", std::vector<int>(40, 0), 30, 43, 22},
      {"one not-ready answer restarts the window", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 0},
       60, 26, 26},
      {"never ready", std::vector<int>(40, 1), 60, 0, 40},
  };
  TEST_set_media_ready_check(Scripted);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile("");
    nrv_gate_time_reset();
    g_answers = c.answers;
    g_asked = 0;
    process_node_s *n = OutOsd(OSD_HIGH_TMP_L2);
    int back = 0;
    int checks = c.back_at != 0 ? c.back_at : 40;
    for (int i = 1; i <= checks + 2 && back == 0; ++i) {
      nrv_gate_time_advance_s(c.step);
      Check(n);
      if (Back(n)) back = i;
    }
    EXPECT_EQ(back, c.back_at);
    EXPECT_EQ(g_asked, c.asked);
  }
}

TEST_F(OutReasonTest, TheHeartbeatsOutReasonTakesTheOsdOut) {
  ASSERT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
  process_node_s *n = Link("OSD", "E1", 3);
  core_agent_msg_t hb{};
  snprintf(hb.name, sizeof(hb.name), "OSD");
  snprintf(hb.para, sizeof(hb.para), "E1");
  hb.detail_retcode = OSD_BLOCK_IO_LEVEL1;
  ASSERT_EQ(da_set_osd_out_reason(&hb), 0);
  EXPECT_EQ(n->process.out_reason, OSD_BLOCK_IO_LEVEL1);
  EXPECT_EQ(n->process.is_monitor, 3);
  EXPECT_FALSE(InFile());
}

}  // namespace
