// Start evaluation of a starting process, per start result, with the status and membership scripts.
#include <sys/stat.h>

#include "config/oru_sys_val.h"
#include "monitor_thread.h"
#include "process_alarm.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

class StartStatusTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    start_process_status_tbl_init();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
  }
  static void Store(const char *name, const char *para, int retcode, int detail) {
    core_agent_msg_t r{};
    snprintf(r.name, sizeof(r.name), "%s", name);
    snprintf(r.para, sizeof(r.para), "%s", para);
    r.retcode = retcode;
    r.detail_retcode = detail;
    ASSERT_EQ(da_set_process_start_heartbeat(&r), 0);
  }
  static process_node_s *Starting(const char *name, const char *para) {
    process_node_s *n = Link(name, para, strcmp(name, "OSD") == 0 ? 1 : NO_POOL_ID);
    n->process.start_flag = 1;
    n->process.monitor_status = -1;
    return n;
  }
};

TEST_F(StartStatusTest, OutcomePerStartResult) {
  const struct {
    const char *name;
    int retcode;
    int detail;
    int result;
    int is_monitor;
    int need_start;
    int start_flag;
    int send_alarm_status;
  } cases[] = {
      {"MDC", 0, 0, 0, 0, 0, 0, ALARM_SEND_NONE},
      {"VFS", 1, 0, 0, 1, 0, 0, ALARM_CLEAR_SENT},
      {"KVS", 1, 0, 0, 1, 0, 0, ALARM_CLEAR_SENT},
      {"OSD", 1, 0, 0, 1, 0, 0, ALARM_CLEAR_SENT},
      {"VFS", 2, 0, -1, 0, 1, 1, ALARM_SEND_NONE},
      {"VFS", 3, 0, 0, 1, 0, 0, ALARM_CLEAR_SENT},
      {"MDC", 3, 0, -1, 0, 0, 0, ALARM_SEND_NONE},
      {"OSD", 3, -7, 0, 3, 0, 0, ALARM_RAISE_SENT},
      {"OSD", 3, -160020, 0, 3, 0, 0, ALARM_RAISE_SENT},
      {"VFS", 4, 0, -1, 0, 1, 1, ALARM_SEND_NONE},
      {"KVS", 5, 0, -1, 0, 1, 1, ALARM_SEND_NONE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " retcode " + std::to_string(c.retcode) + " detail " + std::to_string(c.detail));
    process_monitor_lists_reset();
    unlink(root_->Path("/var/log/alarm_journal").c_str());
    const char *para = strcmp(c.name, "MDC") == 0 ? "" : "SER1";
    Store(c.name, para, c.retcode, c.detail);
    process_node_s *n = Starting(c.name, para);
    EXPECT_EQ(check_process_start_status(n), c.result);
    EXPECT_EQ(n->process.is_monitor, c.is_monitor);
    EXPECT_EQ(n->process.need_start_flag, c.need_start);
    EXPECT_EQ(n->process.start_flag, c.start_flag);
    EXPECT_EQ(n->process.send_alarm_status, c.send_alarm_status);
    // No record of these sends to the journal: an OSD's raise counts as delivered (the node-wide OSD
    // alarm stands for it), the others are set aside or started again.
    EXPECT_EQ(oru_test::ReadFile(root_->Path("/var/log/alarm_journal")), "");
    int r = 0, d = 0;
    da_get_process_start_heartbeat(c.name, para, &r, &d);
    EXPECT_EQ(r, -1) << "the row is taken";
  }
}

TEST_F(StartStatusTest, RunningWithoutStartRecordWaitsTwelveCycles) {
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?vfs_status?2 result=0;value=1;");
  process_node_s *n = Starting("VFS", "2");
  for (int c = 1; c <= 12; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(check_process_start_status(n), 0);
    EXPECT_EQ(n->process.start_flag, 1);
  }
  EXPECT_EQ(check_process_start_status(n), -1);
  EXPECT_EQ(n->process.need_start_flag, 1);
  EXPECT_EQ(n->process.start_flag, 0);
  // With heartbeats arriving, the start counts as done.
  n->process.start_flag = 1;
  n->process.timeouts = 3;
  EXPECT_EQ(check_process_start_status(n), 0);
  EXPECT_EQ(n->process.start_flag, 0);
  EXPECT_EQ(n->process.monitor_status, 0);
}

TEST_F(StartStatusTest, StatusScriptDecidesWithoutStartRecord) {
  const struct {
    const char *reply;  // the mdc_status answer
    int result;
    int need_start;
  } cases[] = {
      {"result=0;value=0;", -1, 1},  // not running: retcode 5, start again
      {"result=0;value=2;", 0, 0},   // running, no record yet: wait
      {"result=1;value=x;", 1, 0},   // the script failed: not evaluated
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    process_monitor_lists_reset();
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle_monitor_process.sh monitor_process?mdc_status ") + c.reply);
    process_node_s *n = Starting("MDC", "");
    EXPECT_EQ(check_process_start_status(n), c.result);
    EXPECT_EQ(n->process.need_start_flag, c.need_start);
  }
}

TEST_F(StartStatusTest, MdcOfUnknownStateAsksTheCluster) {
  const struct {
    const char *reply;
    int result;
    int is_monitor;
  } cases[] = {{"result=0;value=x;", 0, 1}, {"result=1;value=x;", -1, 0}, {"result=-1;value=x;", -1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    process_monitor_lists_reset();
    oru_test::WriteFile(root_->Path("/replies"), default_replies_);
    AddReply(std::string("norvane_agent_handle.sh query_mdc_in_cluster ") + c.reply);
    Store("MDC", "", 4, 0);
    process_node_s *n = Starting("MDC", "");
    EXPECT_EQ(check_process_start_status(n), c.result);
    EXPECT_EQ(n->process.is_monitor, c.is_monitor);
  }
}

TEST_F(StartStatusTest, OsdThatWillNotStartByItselfIsStartedAnew) {
  Store("OSD", "SER1", 1, 0);
  process_node_s *n = Starting("OSD", "SER1");
  n->process.need_start_flag = 1;
  EXPECT_EQ(check_process_start_status(n), -1);
  EXPECT_EQ(n->process.need_start_flag, 1);
  EXPECT_EQ(n->process.is_monitor, 0);
}

TEST_F(StartStatusTest, OnlyStartRecordsOfFifoProcessesAreStored) {
  core_agent_msg_t r{};
  snprintf(r.name, sizeof(r.name), "ZK");
  EXPECT_EQ(da_set_process_start_heartbeat(&r), 1);
  snprintf(r.name, sizeof(r.name), "VBS");
  EXPECT_EQ(da_set_process_start_heartbeat(&r), 0);
  EXPECT_EQ(da_clean_process_start_heartbeat("VBS", ""), 0);
  EXPECT_EQ(da_clean_process_start_heartbeat("VBS", ""), 0) << "nothing left, still 0";
  EXPECT_EQ(da_clean_process_start_heartbeat("", ""), 1);
}

}  // namespace
}  // namespace supervision_test
