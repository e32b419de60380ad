// One cycle's judgement of supervised processes: fault counting and alarms against the alarm journal,
// kills through the stand-in kill script (which only records), and the status-script checks.
#include "process_check.h"

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <vector>

#include "config/oru_sys_val.h"
#include "disk/disk_records.h"
#include "heartbeat_test_support.h"
#include "process_alarm.h"

namespace supervision_test {
namespace {

// Runs the supervision checks on linked process records and reads the result from the record's
// fields, the alarm journal, the kill record file and the log of script calls. AddReply sets what
// a script answers and has to come before the check it is meant for; a later reply for the same
// command takes the place of the earlier one. Alarms and Kills cut the logs down to short strings,
// so tests can compare exact content and order. The last test goes further and sends real
// heartbeats through a FIFO, which is what writer_ is for.
class ProcessCheckTest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    // mkdir makes one level at a time, so /var must come before /var/log; if a directory already
    // exists the call just fails, as the result isn't looked at.
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    unlink(KillFile().c_str());
    // These globals outlive a test. A grace count left by another test would change the numbers
    // the ZooKeeper test expects the script to get.
    g_zk_check_times = 5;
    g_zk_exception_type = 0;
    g_osd_process_be_killed = false;
  }
  static std::string KillFile() { return root_->Path("/opt/kelvane/agent/conf/kill_process_pid"); }
  // Alarm types and ids in the journal, in order: "raise 0xFEA63000A".
  static std::vector<std::string> Alarms() {
    std::vector<std::string> out;
    std::istringstream in(oru_test::ReadFile(root_->Path(FML_ALARM_JOURNAL)));
    std::regex re(" type=([a-z]+)\\(\\d+\\) id=(0x[0-9A-F]+)");
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
      if (std::regex_search(l, m, re)) out.push_back(m[1].str() + " " + m[2].str());
    }
    return out;
  }
  // The kill script's calls, one per line.
  static std::vector<std::string> Kills() {
    std::vector<std::string> out;
    std::istringstream in(Calls());
    for (std::string l; std::getline(in, l);) {
      // The open prefix matches both kill_process_op and kill_process_op_by_para. 24 is the length
      // of the script name and the space after it, so the string kept begins at the first bracket.
      if (l.rfind("norvane_agent_handle.sh [kill_process_op", 0) == 0) out.push_back(l.substr(24));
    }
    return out;
  }
  HbWriter writer_;
};

// With a threshold of 3, fffgggfgggggg raises at cycle 3, counts three good cycles, loses them to
// the fault at cycle 7 and clears at cycle 13, the sixth good one in a row. The threshold of 0
// never alarms, though need_start_flag still follows each cycle.
TEST_F(ProcessCheckTest, AlarmRisesAtTheThresholdAndClearsInTheSixthGoodCycle) {
  // 'f' a fault cycle, 'g' a good one; then whether the alarm stands and the alarms sent so far.
  const struct {
    int threshold;
    const char *cycles;
    const char *standing;  // per cycle: '1' alarm raised
    size_t alarms;
  } cases[] = {
      {3, "fff", "001", 1},
      {3, "fffff", "00111", 1},
      {3, "fffggggg", "00111111", 1},
      {3, "fffgggggg", "001111110", 2},
      {3, "fffgggfgggggg", "0011111111110", 2},
      {3, "ffgfff", "000001", 1},
      {0, "ffffffffgggggg", "00000000000000", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.threshold) + " " + c.cycles);
    unlink(root_->Path(FML_ALARM_JOURNAL).c_str());
    process_node_s *n = Link("VFS", "2");
    n->process.alarm_threshold = c.threshold;
    for (size_t i = 0; c.cycles[i] != '\0'; ++i) {
      int t = c.cycles[i] == 'f' ? 0 : 1;
      EXPECT_EQ(check_process_by_timeouts(n, t), t > 0 ? 0 : -1);
      EXPECT_EQ(n->process.is_alarm, c.standing[i] - '0') << "cycle " << i + 1;
      EXPECT_EQ(n->process.need_start_flag, t > 0 ? 0 : 1);
    }
    EXPECT_EQ(Alarms().size(), c.alarms);
    process_monitor_lists_reset();
  }
}

TEST_F(ProcessCheckTest, KillLevelsAndTheKillRecordFile) {
  // Every kill is answered with result 1, so each attempt fails and raises kill_times, which picks
  // the next level.
  AddReply("norvane_agent_handle.sh kill_process_op* result=1;value=busy;");
  const struct {
    const char *name;
    const char *para;
    int pid;
    std::vector<std::string> kills;
  } cases[] = {
      {"MDC", "", 41, {"[kill_process_op] [9] [41]", "[kill_process_op] [9] [41]"}},
      {"VFS", "2", 42, {"[kill_process_op] [6] [42]", "[kill_process_op] [6] [42]", "[kill_process_op] [9] [42]"}},
      {"KVS", "7", 0, {"[kill_process_op_by_para] [6] [7] [KVS]"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    process_node_s *n = Link(c.name, c.para);
    n->process.pid = c.pid;
    // -5 is the first budget at which a kill is tried; a failure leaves it unchanged, so the loop
    // can call KillProcess again directly.
    n->process.timeouts = -5;
    for (size_t i = 0; i < c.kills.size(); ++i) KillProcess(n);
    EXPECT_EQ(Kills(), c.kills);
    EXPECT_EQ(n->process.kill_times, static_cast<int>(c.kills.size()));
    std::string file = oru_test::ReadFile(KillFile());
    // The key is name, underscore and para, so the MDC with its empty para is written as
    // MDC_=busy.
    EXPECT_NE(file.find(std::string(c.name) + "_" + c.para + "=busy"), std::string::npos) << file;
  }
  // A kill that succeeds writes "none" and forgets the pid.
  oru_test::WriteFile(root_->Path("/replies"), default_replies_);
  process_node_s *m = Link("MDC", "x");
  m->process.pid = 50;
  m->process.timeouts = -6;
  KillProcess(m);
  EXPECT_EQ(m->process.pid, 0);
  EXPECT_EQ(m->process.kill_times, 0);
  EXPECT_TRUE(g_osd_process_be_killed);
  EXPECT_NE(oru_test::ReadFile(KillFile()).find("MDC_x=none"), std::string::npos);
}

TEST_F(ProcessCheckTest, NoKillBeforeMinusFiveOrWhileStarting) {
  process_node_s *n = Link("VFS", "2");
  n->process.pid = 9;
  // 3 and 0 stop at once because the budget isn't below 0; -1 and -4 get only the warning.
  for (int t : {3, 0, -1, -4}) {
    n->process.timeouts = t;
    KillProcess(n);
  }
  n->process.timeouts = -9;
  // -9 is past the limit, but a start is being judged and no kill is pending, so KillProcess does
  // nothing.
  n->process.start_flag = 1;
  KillProcess(n);
  EXPECT_TRUE(Kills().empty());
}

TEST_F(ProcessCheckTest, OsdIsKilledOnlyWhenDead) {
  process_node_s *n = Link("OSD", "SER1", 1);
  n->process.timeouts = -5;
  // The pid is known, yet the expected call names para and process: an OSD isn't killed by pid.
  n->process.pid = 77;
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?osd_process_status result=0;value=alive;");
  KillProcess(n);
  EXPECT_TRUE(Kills().empty());
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?osd_process_status result=0;value=dead;");
  KillProcess(n);
  EXPECT_EQ(Kills(), std::vector<std::string>{"[kill_process_op_by_para] [6] [SER1] [OSD]"});
}

TEST_F(ProcessCheckTest, ZooKeeperWithoutRoleGetsItsGrace) {
  SetZkSubhealthCheckSwitch(false);
  process_node_s *zk = Link("ZK", "ZKSN");
  zk->process.timeouts = 1;
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=2;value=x;");
  // The first call passes the start value 5; its status 2 differs from the stored 0, which sets
  // the count to 5 again before it drops to 4. Seven calls show that the count stops at 0 and the
  // check still returns 0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(check_zk_process(zk), 0);
  std::string calls = Calls();
  std::vector<std::string> passed;
  std::regex re("\\[zk_status\\] \\[(\\d+)\\] \\[(\\d+)\\]");
  for (std::sregex_iterator it(calls.begin(), calls.end(), re), end; it != end; ++it) passed.push_back((*it)[1]);
  EXPECT_EQ(passed, (std::vector<std::string>{"5", "4", "3", "2", "1", "0", "0"}));
  EXPECT_EQ(zk->process.need_start_flag, 0);
  EXPECT_FALSE(g_ds_zk_subhealth_check) << "no role yet: its disk check stays off";
  // A running ZooKeeper reports its pid and has its disk's health checked again; any other answer asks
  // for a restart.
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=0;value=4321;");
  EXPECT_EQ(check_zk_process(zk), 0);
  EXPECT_EQ(zk->process.pid, 4321);
  EXPECT_EQ(g_zk_check_times, 5);
  EXPECT_TRUE(g_ds_zk_subhealth_check);
  SetZkSubhealthCheckSwitch(false);
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?zk_status* result=9;value=x;");
  EXPECT_EQ(check_zk_process(zk), -1);
  EXPECT_EQ(zk->process.detail_retcode, 9);
  EXPECT_EQ(zk->process.status, 1);
}

TEST_F(ProcessCheckTest, ScriptCheckedProcesses) {
  process_node_s *sm = Link("OPENSM", "ib0");
  sm->process.timeouts = 1;
  AddReply("network_command.sh check_opensm?ib0 result=1;value=x;");
  EXPECT_EQ(check_opensm_process(sm), -1);
  EXPECT_EQ(check_opensm_process(sm), -1);
  EXPECT_EQ(sm->process.timeouts, -1);
  AddReply("network_command.sh check_opensm?ib0 result=0;value=x;");
  // The first good check still judges the old budget: one more fault cycle.
  EXPECT_EQ(check_opensm_process(sm), 0);
  EXPECT_EQ(sm->process.status, 1);
  EXPECT_EQ(sm->process.timeouts, 1);
  EXPECT_EQ(check_opensm_process(sm), 0);
  EXPECT_EQ(sm->process.status, 0);

  process_node_s *jb = Link("JBODMNG", "");
  jb->process.alarm_flag = ALARM_FLAGE_TRUE;
  jb->process.timeouts = 1;
  AddReply("norvane_agent_handle_monitor_process.sh monitor_process?jbodmng_status result=1;value=x;");
  EXPECT_EQ(check_other_process(jb), -1);
  EXPECT_EQ(jb->process.timeouts, 0);
  EXPECT_EQ(jb->process.status, 0) << "judged on the budget of the cycle before";
  EXPECT_EQ(check_other_process(jb), -1);
  EXPECT_EQ(jb->process.status, 1);
  EXPECT_EQ(jb->process.need_start_flag, 1);
  jb->process.is_monitor = 1;
  ClearCalls();
  EXPECT_EQ(check_other_process(jb), 0);
  EXPECT_EQ(Calls(), "") << "a process set aside is not checked";
}

// A few seconds: a dozen cycles of drain, judgement and reset with a writer process.
TEST_F(ProcessCheckTest, SilentMdcIsAlarmedKilledAndClearedWhenItBeatsAgain) {
  process_node_s *mdc = Watch("MDC", "");
  mdc->process.alarm_threshold = 3;
  const int T = 2;
  int pid = writer_.Pid();
  ASSERT_EQ(writer_.Write(FifoPath("_MDC"), "MDC", "", "timeouts=" + std::to_string(T)), "ok");
  // The order matters: the drain brings waiting heartbeats into the record before it is judged,
  // and da_prepare_for_sleep readies it for the next cycle, in which silence must show again.
  auto cycle = [&] {
    monitor_wait_and_drain();
    int r = check_process(mdc);
    da_prepare_for_sleep();
    return r;
  };
  EXPECT_EQ(cycle(), 0);
  EXPECT_EQ(mdc->process.pid, pid);
  // Silent from here: cycles 1 .. T-1 good, then fault cycles; the alarm at the third, the kill at T+5.
  std::vector<std::string> kills_at;
  // The budget after silent cycle c is 2 - c: cycle 1 leaves 1, cycle 2 leaves 0 and is the first
  // fault, cycle 4 is the third fault, and cycle 7 reaches -5 and kills. The MDC goes straight to
  // level 9.
  for (int c = 1; c <= T + 5; ++c) {
    SCOPED_TRACE("silent cycle " + std::to_string(c));
    ClearCalls();
    EXPECT_EQ(cycle(), c < T ? 0 : -1);
    EXPECT_EQ(mdc->process.is_alarm, c >= T + 2 ? 1 : 0);
    if (!Kills().empty()) kills_at.push_back(std::to_string(c) + " " + Kills()[0]);
  }
  EXPECT_EQ(kills_at, std::vector<std::string>{std::to_string(T + 5) + " [kill_process_op] [9] [" +
                                                 std::to_string(pid) + "]"});
  EXPECT_EQ(Alarms(), std::vector<std::string>{"raise 0xFEA63000A"});
  // Beating again: the sixth good cycle clears the alarm.
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE("good cycle " + std::to_string(c));
    // The kill script only recorded its call, so the writer is still running and its heartbeat
    // puts the budget back to 2.
    ASSERT_EQ(writer_.Write(FifoPath("_MDC"), "MDC", "", "timeouts=" + std::to_string(T)), "ok");
    EXPECT_EQ(cycle(), 0);
    EXPECT_EQ(mdc->process.is_alarm, c < 6 ? 1 : 0);
  }
  EXPECT_EQ(Alarms(), (std::vector<std::string>{"raise 0xFEA63000A", "clear 0xFEA63000A"}));
}

}  // namespace
}  // namespace supervision_test
