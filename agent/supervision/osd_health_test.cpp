// OSD health bookkeeping over a real list and the monitor file in a sandbox root: an automatic return,
// the start code kept as an out reason, the out reason of an out-reason record, and the damping of
// repeated returns driven tick by tick through the timer callback.
#include "osd_health.h"

#include <string>

#include "config/oru_sys_val.h"
#include "disk_monitor.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "supervision_test_support.h"

namespace {

using supervision_test::SupervisionTest;

// What ResourceQuery answers and how often it was called. The hook is a plain function pointer
// without a context argument, so this state is global, and SetUp resets it for each test.
int g_resource_answer = 0;
int g_resource_queries = 0;
int ResourceQuery() {
  ++g_resource_queries;
  return g_resource_answer;
}

class OsdHealthTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    g_resource_answer = 0;
    g_resource_queries = 0;
    g_osd_health_hooks.query_sys_resource_stat = ResourceQuery;
  }
  // The hook table is a program-wide global; without this, ResourceQuery would stay installed for
  // tests that run later in the same process.
  void TearDown() override {
    g_osd_health_hooks = {};
    SupervisionTest::TearDown();
  }
  // OSD E1 of pool 3, entry 1 of the file, and its record.
  process_node_s *Osd() {
    // The file entry is needed besides the record: the tests look for field updates under the key
    // prefix osd_3_1_, made of pool 3 and entry 1.
    EXPECT_EQ(add_monitor_process_to_file("OSD", "E1", 3, OSD_PROCESS_SECTION, 0, 1), 0);
    return Link("OSD", "E1", 3);
  }
  // The newline pins the end of the value, so a search for out_reason=-16 does not match a line
  // with out_reason=-160007.
  static bool FileHas(const std::string &line) { return File().find(line + "\n") != std::string::npos; }
  // Runs fn under the OSD list mutex, which the record functions expect their caller to hold. fn
  // is a plain function pointer, so only lambdas without captures fit, and the result comes back
  // through ret.
  static void Locked(process_node_s *n, int (*fn)(process_node_s *, int), int arg, int *ret) {
    std::lock_guard<std::mutex> lock(g_process_monitor_lists.osd_process_monitor.process_monitor_lock);
    *ret = fn(n, arg);
  }
};

TEST_F(OsdHealthTest, AnAutomaticReturnIsCountedAndClearsTheOutReasonInFileAndMemory) {
  struct Case {
    const char *what;
    int out_sys_resource;
    bool sys_key_written;
  };
  const Case cases[] = {
      {"out for system resources", 1, true},
      {"out for another reason", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // E1 is linked afresh for each case, so list and file are emptied first; a line left by the
    // case before could satisfy FileHas.
    process_monitor_lists_reset();
    SetFile("");
    process_node_s *n = Osd();
    ASSERT_EQ(modify_monitor_process("OSD", "E1", "out_reason", -160007), 0);
    // The key gets into the file only in the first case. In the second it must stay absent, which
    // shows that an out_sys_resource that is already 0 is not written again.
    if (c.out_sys_resource != 0) {
      ASSERT_EQ(modify_monitor_process("OSD", "E1", "out_sys_resource", 1), 0);
    }
    n->process.auto_in_times = 2;
    n->process.auto_in_check_times = 5;
    int ret = -1;
    Locked(n, [](process_node_s *node, int) { return update_fault_recover_info(node); }, 0, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(n->process.auto_in_times, 3);
    EXPECT_EQ(n->process.out_reason, 0);
    EXPECT_EQ(n->process.auto_in_reason_last_time, -160007);
    EXPECT_EQ(n->process.out_sys_resource, 0);
    EXPECT_EQ(n->process.auto_in_check_times, 0);
    EXPECT_TRUE(FileHas("osd_3_1_out_reason=0")) << File();
    EXPECT_EQ(FileHas("osd_3_1_out_sys_resource=0"), c.sys_key_written) << File();
  }
  EXPECT_EQ(update_fault_recover_info(nullptr), 1);
}

TEST_F(OsdHealthTest, OnlyTheAioLimitStartCodeIsKeptAsOutReason) {
  struct Case {
    int code;
    int out_reason;
    bool in_file;
  };
  const Case cases[] = {
      {-160012, -160012, true},
      {-160006, 0, false},
      {0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    process_monitor_lists_reset();
    SetFile("");
    process_node_s *n = Osd();
    int ret = -1;
    Locked(n, check_and_save_detail_retcode, c.code, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(n->process.out_reason, c.out_reason);
    EXPECT_EQ(FileHas("osd_3_1_out_reason=-160012"), c.in_file) << File();
  }
  EXPECT_EQ(check_and_save_detail_retcode(nullptr, -160012), 1);
}

// Some seconds: every case writes the monitor file several times and copies it to the back-up medium.
TEST_F(OsdHealthTest, OutReasonRecord) {
  struct Case {
    const char *what;
    const char *name;
    const char *para;
    int code;
    int resources_exhausted;
    bool hook;
    int ret;
    int out_reason;
    int out_sys_resource;
    int queries;
  };
  // The first row sets the resource answer to 1 although -160007 must not ask: queries and
  // out_sys_resource both stay 0. In the row without a hook the answer 1 is never fetched, so the
  // code is stored but the resource flag stays 0.
  const Case cases[] = {
      {"plain out reason", "OSD", "E1", -160007, 1, true, 0, -160007, 0, 0},
      {"resources exhausted (-160021)", "OSD", "E1", -160021, 1, true, 0, -160021, 1, 1},
      {"resources exhausted (-160023)", "OSD", "E1", -160023, 1, true, 0, -160023, 1, 1},
      {"resources sufficient", "OSD", "E1", -160021, 0, true, 0, -160021, 0, 1},
      {"no resource query in this program", "OSD", "E1", -160021, 1, false, 0, -160021, 0, 0},
      {"name is not exactly OSD", "OSD1", "E1", -160007, 0, true, 1, 0, 0, 0},
      {"empty name", "", "E1", -160007, 0, true, 1, 0, 0, 0},
      {"OSD not supervised", "OSD", "E9", -160007, 0, true, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process_monitor_lists_reset();
    SetFile("");
    g_resource_answer = c.resources_exhausted;
    g_resource_queries = 0;
    g_osd_health_hooks.query_sys_resource_stat = c.hook ? ResourceQuery : nullptr;
    process_node_s *n = Osd();
    core_agent_msg_t hb{};
    snprintf(hb.name, sizeof(hb.name), "%s", c.name);
    snprintf(hb.para, sizeof(hb.para), "%s", c.para);
    hb.hb_flag = 2;
    hb.detail_retcode = c.code;
    EXPECT_EQ(da_set_osd_out_reason(&hb), c.ret);
    EXPECT_EQ(n->process.out_reason, c.out_reason);
    EXPECT_EQ(n->process.out_sys_resource, c.out_sys_resource);
    EXPECT_EQ(g_resource_queries, c.queries);
    // Refused rows must leave no trace in the file either: the code may appear only where the
    // return is 0.
    EXPECT_EQ(FileHas("osd_3_1_out_reason=" + std::to_string(c.code)), c.ret == 0) << File();
    EXPECT_EQ(FileHas("osd_3_1_out_sys_resource=1"), c.out_sys_resource == 1) << File();
  }
  EXPECT_EQ(da_set_osd_out_reason(nullptr), 1);
}

// Each tick adds 10 minutes to a returned OSD's damping time; the counters clear once it reaches the
// period of its last out reason, not a tick earlier.
TEST_F(OsdHealthTest, DampingClearsAfterThePeriodOfTheLastOutReason) {
  // Periods in hours. At six ticks an hour, 8 hours are 48 ticks, 48 hours are 288 and 72 hours
  // are 432, so -160003 is expected to follow the default period.
  g_agent_sys_val.default_fault_recover_anti_shock_period = 48;
  g_agent_sys_val.lost_heartbeat_recover_anti_shock_period = 8;
  g_agent_sys_val.nvdimm_unhealth_recover_anti_shock_period = 8;
  g_agent_sys_val.cross_node_unhealth_recover_anti_shock_period = 72;
  struct Case {
    int reason;
    int ticks;  // period in hours * 6
  };
  const Case cases[] = {{-160007, 48}, {-160019, 48}, {-160008, 432}, {-160003, 288}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    process_monitor_lists_reset();
    process_node_s *n = Link("OSD", "E1", 3);
    n->process.auto_in_times = 1;
    n->process.auto_in_reason_last_time = c.reason;
    // Counting from 1 makes ticks - 1 calls: for 48 ticks that is 47 calls and 470 minutes, one
    // step short of the 480 at which the counters clear.
    for (int i = 1; i < c.ticks; ++i) auto_in_Callback(nullptr);
    EXPECT_EQ(n->process.avoid_shake_time, (c.ticks - 1) * 10);
    EXPECT_EQ(n->process.auto_in_times, 1);
    auto_in_Callback(nullptr);
    EXPECT_EQ(n->process.avoid_shake_time, 0);
    EXPECT_EQ(n->process.auto_in_times, 0);
    EXPECT_EQ(n->process.auto_in_reason_last_time, 0);
    auto_in_Callback(nullptr);  // nothing to damp any more
    EXPECT_EQ(n->process.avoid_shake_time, 0);
  }
}

}  // namespace
