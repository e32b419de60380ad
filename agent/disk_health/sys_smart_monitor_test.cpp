/*
 * Runs whole monitor cycles on lists that the tests own, so no monitor thread takes part. A test
 * fills the global system-disk record, writes the reply the status script is to give, may have
 * alarm sends refused, runs the cycle, and then compares the new alarm journal lines and the
 * entries left in the list. The list carries each disk's state from one cycle to the next, so the
 * order of cycles within a sequence matters. The alarm map and the sleep computation are checked
 * as plain functions, and the start step only where it makes no thread.
 */
#include "disk_health/sys_smart_monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "config/runtime_cfg_test_support.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "disk_health/m2_check.h"
#include "disk_health/temp_service.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

class SysSmartMonitor : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    // A function-local static runs its initialiser once per process; the SetUp of each later test
    // only checks the stored result again.
    static const int locks = InitUvoMetadiskInfo();
    ASSERT_EQ(locks, 0);
    // The whole structure is saved before the address and family are overwritten, so TearDown can
    // put it back in one assignment.
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
    g_agent_sys_val.manager_ip_family = 0;
    SetCtrlBoardType(BASEBOARD_OTHER);
    SetSysDisks({"/dev/sda"});
  }
  void TearDown() override {
    SetSysDisks({});
    g_agent_sys_val = saved_;
    g_node_role_is_compute = false;
    g_node_role_is_dpc_compute_only = false;
    SetCtrlBoardType(BASEBOARD_OTHER);
    rtc_test::Fixture::TearDown();
  }
  // The system-disk record: the named disks, each with the ESN "ESN-<name>".
  static void SetSysDisks(const std::vector<std::string> &names) {
    // The count and both slots change under one hold of the lock, so a cycle that dumps the record
    // cannot pair a new count with old names.
    pthread_mutex_lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    g_ds_sys_disk_info.disk_num = static_cast<uint16_t>(names.size());
    // Both slots are rewritten however few names are given, so a disk that left does not stay
    // behind in its slot. Pass at most two names: the count comes from the vector, but only two
    // slots are filled.
    for (size_t i = 0; i < 2; ++i) {
      _ds_sys_disk_info_t &d = g_ds_sys_disk_info.sys_disk_info[i];
      d = {};
      if (i < names.size()) {
        d.dev_slot = static_cast<int>(i);
        snprintf(d.dev_esn, sizeof(d.dev_esn), "ESN-%s", names[i].c_str());
        snprintf(d.dev_name, sizeof(d.dev_name), "%s", names[i].c_str());
      }
    }
    pthread_mutex_unlock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
  }
  // What the status script answers for each disk: a reply line per (disk, reply).
  void Answer(const std::vector<std::pair<std::string, std::string>> &replies) {
    std::string text;
    // The text is built anew on each call, so it holds lines only for the disks passed this time.
    // For sda failing, the line ends in "sysSmartCheck?/dev/sda result=0;value=2;".
    for (const auto &[disk, reply] : replies) text += "norvane_agent_handle.sh sysSmartCheck?" + disk + " " + reply + "\n";
    root_.Write("/replies", text, 0644);
  }
  // Sets how many alarm sends are refused from now on. Zero removes the file, so a refusal not
  // used up in one cycle cannot reach the next.
  void Refuse(int n) {
    if (n > 0) {
      root_.Write("/var/log/alarm_refuse", std::to_string(n), 0644);
    } else {
      unlink(root_.Path("/var/log/alarm_refuse").c_str());
    }
  }
  static std::string Status(int v) { return "result=0;value=" + std::to_string(v) + ";"; }
  // "<raise|clear> <location>" of the journal lines added since the last call.
  std::vector<std::string> NewAlarms() {
    std::string j = root_.Read("/var/log/alarm_journal");
    std::istringstream in(j.substr(seen_));
    // Moving the offset to the end makes each call return only what was added since the one
    // before. This needs a journal that only grows during a test, because substr throws when the
    // offset lies beyond the end.
    seen_ = j.size();
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      size_t t = line.find("type=");
      size_t l = line.find("location=\"");
      out.push_back(line.substr(t + 5, line.find('(', t) - t - 5) + " " +
                    line.substr(l + 10, line.find('"', l + 10) - l - 10));
    }
    return out;
  }
  agent_sys_val saved_{};
  // gtest builds a new fixture object for each test, so the offset starts at 0 every time.
  size_t seen_ = 0;
};

// The location joins the manager address set in SetUp, the device name and a fixed text; changing
// the address there breaks these expectations.
const std::string kRaiseA = "raise 10.0.0.5;/dev/sda;smart exceed";
const std::string kClearA = "clear 10.0.0.5;/dev/sda;smart exceed";

// Pairs without a row matter as much as those with one: from not OK to unknown there is none, so
// an unreadable status neither clears a raised alarm nor raises it again. A first OK has a
// clearing row that needs one cycle, while a clear after a failure needs three.
TEST(SysSmartMonitorMap, AlarmMapRows) {
  struct Case {
    SysDiskStatus from, to;
    int type;       // -1: no row
    size_t cycles;
  } cases[] = {
      {ESysDiskStatusInit, ESysDiskStatusOk, 1, 1},      {ESysDiskStatusInit, ESysDiskStatusNok, 0, 1},
      {ESysDiskStatusOk, ESysDiskStatusNok, 0, 1},       {ESysDiskStatusNok, ESysDiskStatusOk, 1, 3},
      {ESysDiskStatusInit, ESysDiskStatusUnknown, -1, 0}, {ESysDiskStatusNok, ESysDiskStatusUnknown, -1, 0},
      {ESysDiskStatusOk, ESysDiskStatusOk, -1, 0},       {ESysDiskStatusNok, ESysDiskStatusNok, -1, 0},
      {ESysDiskStatusNok, ESysDiskStatusDisappeared, -1, 0},
  };
  for (const Case &c : cases) {
    const SysDiskAlarmMap *row = OruSysDiskAlarmGetMap(c.from, c.to);
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    if (c.type < 0) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->alarmType, c.type);
    EXPECT_EQ(row->syncCnt, c.cycles);
  }
}

// Each sequence runs from a fresh list: the reply of disk sda per cycle and the alarms that cycle sends.
TEST_F(SysSmartMonitor, StatusSequences) {
  struct Cycle {
    std::string reply;
    std::vector<std::string> alarms;
    int refuse = 0;  // sends the alarm library refuses in this cycle
  };
  // In the second sequence the alarm is raised in cycle 1, one OK is counted in cycle 2, and the
  // unknown of cycle 3 breaks the run. Cycles 4, 5 and 6 then count one, two and three, and the
  // clear goes out in cycle 6.
  struct Sequence {
    const char *what;
    std::vector<Cycle> cycles;
  } sequences[] = {
      {"first OK clears, a failure raises at once, three OK clear",
       {{Status(0), {kClearA}}, {Status(2), {kRaiseA}}, {Status(0), {}}, {Status(0), {}}, {Status(0), {kClearA}},
        {Status(0), {}}}},
      {"an unknown status restarts the clearing count",
       {{Status(2), {kRaiseA}}, {Status(0), {}}, {Status(1), {}}, {Status(0), {}}, {Status(0), {}},
        {Status(0), {kClearA}}}},
      {"a first unknown status stays at the start: nothing until OK or not OK",
       {{Status(1), {}}, {Status(1), {}}, {Status(2), {kRaiseA}}}},
      {"a failing, unreadable or out-of-range answer is unknown",
       {{Status(2), {kRaiseA}}, {Status(0), {}}, {"result=4;value=2;", {}}, {Status(0), {}},
        {"result=0;value=x;", {}}, {Status(0), {}}, {"result=0;value=3;", {}}, {"result=0;value=-1;", {}},
        {"result=0;value=2x;", {}}, {Status(2), {}}}},
      {"a refused alarm is sent again in the next cycle",
       {{Status(2), {}, 1}, {Status(2), {kRaiseA}}, {Status(0), {}}, {Status(0), {}}, {Status(0), {}, 1},
        {Status(0), {kClearA}}, {Status(0), {}}}},
  };
  for (const Sequence &s : sequences) {
    SCOPED_TRACE(s.what);
    // Declared inside the loop, so each sequence starts with a disk not yet known. The journal is
    // shared by all sequences, which is why it is drained before the first cycle.
    OruSysDiskAlarmList list;
    (void)NewAlarms();
    int n = 0;
    for (const Cycle &c : s.cycles) {
      SCOPED_TRACE("cycle " + std::to_string(++n));
      Answer({{"/dev/sda", c.reply}});
      Refuse(c.refuse);
      // A refused alarm does not make the cycle fail. It shows only as a line missing from the
      // journal, followed by a new attempt in the next cycle.
      ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
      EXPECT_EQ(NewAlarms(), c.alarms);
    }
  }
}

TEST_F(SysSmartMonitor, DisksAppearAndVanish) {
  OruSysDiskAlarmList list;
  SetSysDisks({"/dev/sda", "/dev/sdb"});
  Answer({{"/dev/sda", Status(2)}, {"/dev/sdb", Status(0)}});
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  // The parentheses around the vector are needed: without them the preprocessor would take the
  // comma between the two elements as a separator of macro arguments.
  EXPECT_EQ(NewAlarms(), (std::vector<std::string>{kRaiseA, "clear 10.0.0.5;/dev/sdb;smart exceed"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list.front().esn, "ESN-/dev/sda");

  // Both gone: no status is fetched for them; the OK one is dropped at the third cycle without it, the
  // raised one when its clear goes out (refused at the third, sent at the fourth).
  SetSysDisks({});
  // Forgets the status calls of the first cycle, so the check after the loop covers just the four
  // cycles without disks.
  ClearCalls();
  struct Gone {
    int refuse;
    std::vector<std::string> alarms;
    size_t left;
  } gone[] = {{0, {}, 2}, {0, {}, 2}, {1, {}, 1}, {0, {kClearA}, 0}};
  int cycle = 0;
  for (const Gone &g : gone) {
    SCOPED_TRACE(++cycle);
    Refuse(g.refuse);
    ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
    EXPECT_EQ(NewAlarms(), g.alarms);
    EXPECT_EQ(list.size(), g.left);
  }
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "");

  // A disk back before it is dropped is checked again and keeps its alarm state.
  SetSysDisks({"/dev/sda"});
  // The list is empty by now, so sda enters as a new disk. The script reply still says not OK, and
  // the failure is raised a second time although the same disk was cleared before.
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(NewAlarms(), std::vector<std::string>{kRaiseA});
  SetSysDisks({});
  // Two cycles of absence are one short of the three that drop an entry, so sda is still listed,
  // with its alarm raised, when it returns.
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  SetSysDisks({"/dev/sda"});
  Answer({{"/dev/sda", Status(2)}});
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(list.size(), 1u);
  // Three failing cycles after the return send nothing, because the kept entry already counts as
  // raised. An entry made anew would have raised again here.
  EXPECT_EQ(NewAlarms(), std::vector<std::string>{});
  Answer({{"/dev/sda", Status(0)}});
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(NewAlarms(), std::vector<std::string>{kClearA});
}

// A node without a manager address: the clear of a healthy disk is tried every cycle, and the run log
// says once that it cannot go out. It goes out at the first cycle with an address.
TEST_F(SysSmartMonitor, ClearsWaitQuietlyForAManagerAddress) {
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.1");
  oru_peer_TEST_reset();
  SetSysDisks({"/dev/sda", "/dev/sdb"});
  Answer({{"/dev/sda", Status(0)}, {"/dev/sdb", Status(0)}});
  OruSysDiskAlarmList list;
  // The cycles succeed although no alarm can go out; a clear that is held up stays pending for the
  // next cycle.
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(NewAlarms(), std::vector<std::string>{});
  // The absent manager, and the first clear it held up.
  std::map<std::string, int> sites = nrv_test::FailureSites(RunLog());
  EXPECT_EQ(sites.size(), 2u) << RunLog();
  // Two disks over three cycles make six attempts to clear, yet each of the two sites may log one
  // line only.
  for (const auto &[site, lines] : sites) EXPECT_EQ(lines, 1) << site << "\n" << RunLog();
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "10.0.0.5");
  // One cycle is enough for both clears, since the step from the initial state to OK needs a
  // single sighting.
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(NewAlarms(), (std::vector<std::string>{kClearA, "clear 10.0.0.5;/dev/sdb;smart exceed"}));
}

TEST_F(SysSmartMonitor, DeviceNameIsOneArgument) {
  // Holds a space, a semicolon and a quote. Unquoted in a shell command, the space would split the
  // name and the semicolon would end the command; the recorded call shows each argument in its own
  // brackets.
  const std::string odd = "/dev/sd a;'x";
  SetSysDisks({odd});
  ClearCalls();
  OruSysDiskAlarmList list;
  ASSERT_EQ(OruSysDiskMonitorCycle(&list), 0);
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "norvane_agent_handle.sh [sysSmartCheck] [" + odd + "]\n");
}

// The period is 300 in all cases. The times are unsigned, so a clock that went back gives no
// negative difference but a wrapped one; the expected answer is 0, which starts the cycle without
// a wait.
TEST(SysSmartMonitorMap, SleepIsWhatIsLeftOfThePeriod) {
  struct Case {
    uint64_t start, end, sleep;
  } cases[] = {
      {0, 100, 200},      // first cycle, uptime 100
      {0, 300, 0},        // first cycle, uptime at the period
      {0, 5000, 0},       // first cycle long after boot
      {1000, 1100, 200},  // a cycle of 100 seconds
      {1000, 1400, 0},    // a cycle longer than the period
      {1000, 900, 0},     // a clock that went back
  };
  for (const Case &c : cases) EXPECT_EQ(OruSysDiskMonitorSleepSeconds(c.start, c.end, 300), c.sleep) << c.start << " " << c.end;
}

TEST_F(SysSmartMonitor, PeriodsFromMonitorFile) {
  struct Case {
    const char *file;  // null: no file
    // The order of the rows matters: the zero and negative values come after the valid 2 and 1, so
    // they show that an invalid entry brings back the default and does not keep the previous
    // period.
    uint32_t smart, cpu;
  } cases[] = {{nullptr, 300, 10},
               {"sys_smart_check_period=2\ncpu_temp_check_period=1\n", 2, 1},
               {"sys_smart_check_period=0\ncpu_temp_check_period=-3\n", 300, 10},
               {"sys_smart_check_period=x\n", 300, 10}};
  for (const Case &c : cases) {
    // The file name macro has to expand to a string literal, as it is joined to the path by
    // placing the two side by side.
    std::string path = "/opt/kelvane/agent/conf/" M2_DISK_MONITOR_FILE;
    if (c.file != nullptr) {
      root_.Write(path, c.file, 0644);
    } else {
      unlink(root_.Path(path).c_str());
    }
    // One step reads both periods, so they are checked together; it succeeds even without a file.
    ASSERT_EQ(InitM2DiskMonitorConf(), 0);
    EXPECT_EQ(g_sys_smart_check_period, c.smart) << (c.file != nullptr ? c.file : "no file");
    EXPECT_EQ(g_cpu_temp_check_period, c.cpu) << (c.file != nullptr ? c.file : "no file");
  }
  // Both periods are globals that outlive the test, so the defaults are put back by hand; TearDown
  // does not do it.
  g_sys_smart_check_period = 300;
  g_cpu_temp_check_period = 10;
}

// Compute nodes and proprietary hardware start no monitor thread, and the step succeeds.
TEST_F(SysSmartMonitor, NoThreadWhereNotWanted) {
  struct Case {
    bool compute, dpc_compute;
    int board;
    const char *line;
  } cases[] = {
      {true, false, BASEBOARD_OTHER, "the role of this node is compute, unnecessary to start system disk monitor"},
      {false, true, BASEBOARD_OTHER, "the role of this node is compute, unnecessary to start system disk monitor"},
      {false, false, BASEBOARD_GLESK_38240_COMMON,
       "the node is 3 quendas env(type: 3), unnecessary to start system disk monitor"},
  };
  for (const Case &c : cases) {
    // Every row sets both roles and the board, so nothing from the row before decides the outcome.
    g_node_role_is_compute = c.compute;
    g_node_role_is_dpc_compute_only = c.dpc_compute;
    SetCtrlBoardType(c.board);
    EXPECT_EQ(OruStartSysDiskMonitor(), 0);
    std::string log = RunLog();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.line;
    // The step returns 0 with or without a thread, so the log has to tell the two apart: the
    // reason is there and the line about creating the thread is not.
    EXPECT_EQ(log.find("create smart system disk monitor service thread"), std::string::npos);
  }
}

}  // namespace
