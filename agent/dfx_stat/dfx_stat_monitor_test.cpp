// The NIC-load monitor against the stand-in script and the alarm journal of a laid root: the
// judgement of reported loads (marks, first reports, clamping, rejected reports), the report's parsing,
// clearing all raised alarms, and the start-up steps' script calls.
#include "dfx_stat/dfx_stat_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_dfx.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "dfx_stat/roce_monitor.h"
#include "dfx_stat/sys_resource.h"
#include "fml/fml.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_timer.h"

namespace {

// A global because the hook is a plain function pointer, so the lambda that fills this cannot
// capture anything.
std::vector<std::string> g_silenced;  // "port:load" the overload hook was given

// One root for the suite: laying it with its stand-in scripts takes seconds.
class DfxStatMonitor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kConf); }
  static void TearDownTestSuite() { root_.reset(); }

  // Tests with a table of cases call this again for each row, so it must undo everything a row can
  // leave behind: recorded calls, prepared replies, journal, port table and settings. The role
  // flags are left to TearDown.
  void SetUp() override {
    ASSERT_TRUE(root_->laid());
    setenv("NORVANE_ROOT", root_->root().c_str(), 1);
    root_->Write("/calls", "");
    root_->Write("/replies", "");
    root_->Write(FML_ALARM_JOURNAL, "");
    // Has to come before the hook is set, because the reset drops the hook together with the
    // table.
    dfx_stat_monitor_reset();
    g_silenced.clear();
    dfx_stat_set_port_load_high_hook(
        [](const char *port, int load) { g_silenced.push_back(std::string(port) + ":" + std::to_string(load)); });
    snprintf(g_agent_sys_val.node_manager_ip, sizeof g_agent_sys_val.node_manager_ip, "%s", "10.1.1.9");
    g_agent_sys_val.manager_ip_family = 0;
    g_agent_dfx_val.net_mon_alarm = 80;
    g_agent_dfx_val.net_mon_resume = 80;
    g_agent_dfx_val.net_mon_interval = 60;
    g_agent_dfx_val.cpu_mon_interval = 30;
    // Shrinks the schedule clock's second to 1 ms, so the 5 s gaps of a check pass and the pause
    // after stopping the collectors hardly take time.
    nrv_set_schedule_second_ms(1);
  }
  void TearDown() override {
    dfx_stat_monitor_reset();
    nrv_set_schedule_second_ms(0);
    g_node_role_is_dpc_compute_only = false;
    g_node_role_is_compute = false;
  }

  // Makes the table exist as the start-up step leaves it.
  static void CreateTable() { ASSERT_EQ(agent_sys_resource_set_device_flow("seed0", 0), 0); }

  // The words of the call are joined with question marks in a reply key. A result other than 0
  // plays a failing script.
  static void Report(const std::string &value, int result = 0) {
    root_->AddReply("norvane_agent_handle.sh dfx_operate?net_stat result=" + std::to_string(result) +
                    ";value=" + value);
  }

  // The NIC-load alarm lines of the journal, each as "raise <location> <additional>" or "clear ...".
  static std::vector<std::string> Alarms() {
    std::vector<std::string> out;
    std::istringstream in(root_->Read(FML_ALARM_JOURNAL));
    for (std::string line; std::getline(in, line);) {
      // 64461340673 is NET_STAT_ALARM_ID, 0xF02320001, in decimal. Lines of other alarms are
      // passed over.
      if (line.find("(64461340673)") == std::string::npos) continue;
      std::string kind = line.find("type=raise(0)") != std::string::npos ? "raise" : "clear";
      // The key includes the opening quote, so the value runs up to the next quote. A missing key
      // gives "?", which makes the caller's comparison fail with a readable text.
      auto field = [&](const char *key) {
        size_t at = line.find(key);
        if (at == std::string::npos) return std::string("?");
        at += strlen(key);
        return line.substr(at, line.find('"', at) - at);
      };
      EXPECT_NE(line.find("level=2 cause=0"), std::string::npos) << line;
      EXPECT_NE(line.find("moc=\"ServerPort\" resource=\"ServerPort\""), std::string::npos) << line;
      out.push_back(kind + " " + field("location=\"") + " " + field("additional=\""));
    }
    return out;
  }

  static std::unique_ptr<conf_test::Root> root_;
};

std::unique_ptr<conf_test::Root> DfxStatMonitor::root_;

// Successive reports of one port: what each sends and the port's flag after it.
TEST_F(DfxStatMonitor, LoadJudgement) {
  // load and max go into one report; flagged is the port's stored state after it, which stays put
  // when a report is rejected.
  struct Step {
    nrv_u32 load, max;
    const char *alarm;  // the journal line it adds, "" none
    int flagged;
  };
  struct Case {
    const char *name;
    int alarm, resume;
    const char *manager_ip;
    std::vector<Step> steps;
    std::vector<std::string> silenced;
  };
  // In the first case 800 of 1000 equals both marks and only stores flag 0, 810 raises, 800 keeps
  // the flag, 790 clears, and a second 790 finds the flag already 0. In the capacity case the
  // final clear proves that the two reports before it stored nothing: a port already known with
  // flag 0 would send no clear at 10 %.
  const std::vector<Case> cases = {
      {"both marks at 80: 80 keeps, 81 raises, only below 80 clears",
       80,
       80,
       "10.1.1.9",
       {{800, 1000, "", 0},
        {810, 1000, "raise 10.1.1.9;eth2;81.00%;80% 810Mbps;1000Mbps", 1},
        {800, 1000, "", 1},
        {790, 1000, "clear 10.1.1.9;eth2;79.00%;80% 790Mbps;1000Mbps", 0},
        {790, 1000, "", 0}},
       {"eth2:81"}},
      {"first report below the resume mark clears",
       90,
       80,
       "10.1.1.9",
       {{100, 1000, "clear 10.1.1.9;eth2;10.00%;90% 100Mbps;1000Mbps", 0}},
       {}},
      {"between the marks: nothing sent, still silenced above 80",
       90,
       80,
       "10.1.1.9",
       {{850, 1000, "", 0}, {900, 1000, "", 0}, {901, 1000, "raise 10.1.1.9;eth2;90.10%;90% 901Mbps;1000Mbps", 1}},
       {"eth2:85", "eth2:90", "eth2:90"}},
      {"above 100 up to 120 % judged at capacity, beyond rejected",
       80,
       80,
       "10.1.1.9",
       {{1201, 1000, "", 0}, {1200, 1000, "raise 10.1.1.9;eth2;100.00%;80% 1000Mbps;1000Mbps", 1}},
       {"eth2:100"}},
      {"no capacity: an idle port stops at the judgement, a busy one is rejected",
       80,
       80,
       "10.1.1.9",
       {{0, 0, "", 0}, {5, 0, "", 0}, {100, 1000, "clear 10.1.1.9;eth2;10.00%;80% 100Mbps;1000Mbps", 0}},
       {}},
      {"loop-back management address sends nothing", 80, 80, "127.0.0.1", {{990, 1000, "", 0}}, {}},
      {"empty management address sends nothing", 80, 80, "", {{990, 1000, "", 0}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the row an empty journal and no table, so that eth2 is unknown again and its first
    // step falls under the rules for a first report.
    SetUp();
    CreateTable();
    g_agent_dfx_val.net_mon_alarm = c.alarm;
    g_agent_dfx_val.net_mon_resume = c.resume;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof g_agent_sys_val.node_manager_ip, "%s", c.manager_ip);
    // Grows with the steps while the journal is kept, so an alarm sent twice or at the wrong step
    // breaks the comparison.
    std::vector<std::string> want;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step &s = c.steps[i];
      net_stat_info port{"eth2", s.load, s.max};
      net_stat_send_alarm(&port);
      if (*s.alarm != '\0') want.push_back(s.alarm);
      EXPECT_EQ(Alarms(), want);
      EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth2"), s.flagged);
    }
    // The hook is called for each judged report above 80 %, whether or not an alarm goes out, and
    // gets whole percents: 90.1 is listed as 90.
    EXPECT_EQ(g_silenced, c.silenced);
  }
}

TEST_F(DfxStatMonitor, NothingJudgedWithoutTheTable) {
  // At 99 % this port would both raise an alarm and reach the hook if it were judged.
  net_stat_info port{"eth2", 990, 1000};
  net_stat_send_alarm(&port);
  EXPECT_TRUE(Alarms().empty());
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth2"), 0);
  EXPECT_TRUE(g_silenced.empty());
  EXPECT_EQ(net_stat_send_resume_alarm(), 0);
  EXPECT_EQ(root_->Calls(), "");  // not even the report is asked for
}

// Builds n records joined by "@", named p0, p1 and so on, each at 95 % and so above the alarm mark
// of 80. tail is appended as given, to spoil the end of an otherwise whole report.
std::string Ports(int n, const char *tail = "") {
  std::string v;
  for (int i = 0; i < n; ++i) {
    if (!v.empty()) v += "@";
    v += "port_name=p" + std::to_string(i) + "@speed_load=950@speed_max=1000";
  }
  return v + tail;
}

// The report of the script: whole records only, at most 64 ports; a refused report judges no port.
TEST_F(DfxStatMonitor, PortReport) {
  struct Case {
    const char *name;
    std::string value;
    int result;
    int want;
  };
  // The 20-character name fails because port_name has 20 bytes and one is needed for the
  // terminator. An empty value counts as a failure too, not as zero ports.
  const std::vector<Case> cases = {
      {"one port", "port_name=eth0@speed_load=1@speed_max=10", 0, 1},
      {"64 ports", Ports(64), 0, 64},
      {"65 ports", Ports(65), 0, -1},
      {"trailing partial record", Ports(2, "@port_name=p9"), 0, -1},
      {"number that is none", "port_name=eth0@speed_load=x@speed_max=10", 0, -1},
      {"fields out of order", "speed_load=1@port_name=eth0@speed_max=10", 0, -1},
      {"name of 20 characters", "port_name=a_port_name_of_20chr@speed_load=1@speed_max=10", 0, -1},
      {"no record", "", 0, -1},
      {"script failure", Ports(1), 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root_->Write("/replies", "");
    Report(c.value, c.result);
    std::vector<net_stat_info> ports(NET_STAT_MAX_PORTS);
    EXPECT_EQ(net_stat_get_monitor_dev(ports.data(), NET_STAT_MAX_PORTS), c.want);
    // The last record is looked at because 64 records come to 2805 characters; a reply cut at 1
    // KiB would lose it.
    if (c.want == 64) {
      EXPECT_STREQ(ports[63].port_name, "p63");
      EXPECT_EQ(ports[63].speed_load, 950u);
      EXPECT_EQ(ports[63].speed_max, 1000u);
    }
  }
  // A refused report of 65 ports raises nothing; the 64 of a whole one are each raised.
  CreateTable();
  root_->Write("/replies", "");
  Report(Ports(65));
  net_stat_monitor(nullptr);
  EXPECT_TRUE(Alarms().empty());
  // The newer reply takes over from the one for 65 ports, without /replies being emptied in
  // between.
  Report(Ports(64));
  net_stat_monitor(nullptr);
  EXPECT_EQ(Alarms().size(), 64u);
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("p63"), 1);
}

// The alarm-threshold command clears what is raised, once, and only for the ports reported now.
TEST_F(DfxStatMonitor, ResumeClearsRaisedPortsOnce) {
  CreateTable();
  // eth0 at 90 % and eth1 at 95 % are raised; eth2 at 1 % is a first report below the resume mark,
  // which sends a clear and stores flag 0.
  Report("port_name=eth0@speed_load=900@speed_max=1000@port_name=eth1@speed_load=950@speed_max=1000@"
         "port_name=eth2@speed_load=10@speed_max=1000");
  net_stat_monitor(nullptr);
  ASSERT_EQ(Alarms().size(), 3u);  // two raises, one first-report clear
  // From here on the journal shows only what the command itself sends.
  root_->Write(FML_ALARM_JOURNAL, "");
  // eth1 is no longer reported; the clear carries the fresh figures of eth0.
  Report("port_name=eth0@speed_load=500@speed_max=1000@port_name=eth2@speed_load=10@speed_max=1000@"
         "port_name=eth9@speed_load=1@speed_max=1000");
  EXPECT_EQ(net_stat_send_resume_alarm(), 0);
  // A single line: eth2 is known but not raised, and eth9 is not in the table because the command
  // looks ports up without adding them.
  EXPECT_EQ(Alarms(), std::vector<std::string>{"clear 10.1.1.9;eth0;50.00%;80% 500Mbps;1000Mbps"});
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth0"), 0);
  // eth1 was missing from the fresh report, so its flag stays up until a report names it again.
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth1"), 1);
  // The flag of eth0 went down with the first clear, so the repeated command adds no line and the
  // count below stays at 1.
  EXPECT_EQ(net_stat_send_resume_alarm(), 0);
  EXPECT_EQ(Alarms().size(), 1u);
  Report("", 1);
  EXPECT_EQ(net_stat_send_resume_alarm(), 1);
}

// A refused alarm is not sent again: the state has already moved.
TEST_F(DfxStatMonitor, RefusedAlarmKeepsTheNewState) {
  CreateTable();
  root_->Write(FML_ALARM_REFUSE, "1");
  Report("port_name=eth0@speed_load=900@speed_max=1000");
  net_stat_monitor(nullptr);
  EXPECT_TRUE(Alarms().empty());
  // The flag is 1 although nothing reached the journal, because net_stat_check_entry stores the
  // state before the alarm is sent.
  EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth0"), 1);
  net_stat_monitor(nullptr);
  EXPECT_TRUE(Alarms().empty());
}

// The function-local static initialises the timer service once per process and hands the same
// result to every test that needs it.
int TimerReady() {
  static const int ready = agent_nrv_timer_initialize();
  return ready;
}

std::string Dfx(const char *words) { return "norvane_agent_handle.sh [dfx_operate] " + std::string(words) + "\n"; }

// The start-up step's script calls by node role and answers; the table exists only when it ran whole.
TEST_F(DfxStatMonitor, StartUpStep) {
  ASSERT_EQ(TimerReady(), 0);
  // The expected starts are split after iostat because the libstorage collector comes at that
  // point on nodes that are not compute nodes.
  const std::string starts = Dfx("[start_stat] [net_stat_start] [60]") + Dfx("[start_stat] [vmstat_stat_start]") +
                             Dfx("[start_stat] [iostat_stat_start]");
  const std::string tail = Dfx("[start_stat] [sar_stat_start]") + Dfx("[start_stat] [other_stat_start]");
  const std::string check = Dfx("[check_stat_cmd_exist] [sar]");
  struct Case {
    const char *name;
    bool dpc_compute_only, compute;
    std::vector<std::string> replies;
    std::string calls;
    bool table;
  };
  // In the row where the stop fails, no start follows but the table still exists. In the row where
  // the iostat start fails, the remaining collectors are started all the same.
  const std::vector<Case> cases = {
      {"storage node", false, false, {}, check + Dfx("[stop_stat]") + starts + Dfx("[start_stat] [libstorage_iostat_stat_start]") + tail, true},
      {"compute node", false, true, {}, check + Dfx("[stop_stat]") + starts + tail, true},
      {"compute-only client", true, true, {}, "", false},
      {"no sar", false, false, {"dfx_operate?check_stat_cmd_exist?sar result=1;value="}, check, false},
      {"stop fails", false, false, {"dfx_operate?stop_stat result=1;value="}, check + Dfx("[stop_stat]"), true},
      {"a start fails", false, true, {"dfx_operate?start_stat?iostat* result=1;value="},
       check + Dfx("[stop_stat]") + starts + tail, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_node_role_is_dpc_compute_only = c.dpc_compute_only;
    g_node_role_is_compute = c.compute;
    for (const std::string &r : c.replies) root_->AddReply("norvane_agent_handle.sh " + r);
    EXPECT_EQ(InitDfxStatMonitor(), 0);
    EXPECT_EQ(root_->Calls(), c.calls);
    // The table exists exactly when the NIC-load monitor was set up.
    net_stat_info port{"eth7", 990, 1000};
    // At 99 % the report sets the port's flag if there is a table to hold it, so the flag below
    // tells whether the table was made.
    net_stat_send_alarm(&port);
    EXPECT_EQ(agent_sys_resource_device_flow_exceed("eth7"), c.table ? 1 : 0);
  }
}

// The check pass: six checks in order, libstorage iostat only off compute nodes, failures logged only.
TEST_F(DfxStatMonitor, CollectorCheckPass) {
  // The sar check fails on purpose: the later iostat, vmstat and cpu calls must still appear in
  // the log.
  root_->AddReply("norvane_agent_handle.sh dfx_operate?check_stat?sar* result=1;value=");
  stat_monitor_checker(nullptr);
  const std::string head = Dfx("[check_stat] [net_stat_start] [60]") + Dfx("[check_stat] [other_stat_start]") +
                           Dfx("[check_stat] [sar_stat_start]") + Dfx("[check_stat] [iostat_stat_start]");
  // cpu_stat_start carries cpu_mon_interval, 30 here, while net_stat_start carries
  // net_mon_interval, 60. Different values make a mix-up visible.
  const std::string tail = Dfx("[check_stat] [vmstat_stat_start]") + Dfx("[check_stat] [cpu_stat_start] [30]");
  EXPECT_EQ(root_->Calls(), head + Dfx("[check_stat] [libstorage_iostat_stat_start]") + tail);
  root_->Write("/calls", "");
  g_node_role_is_compute = true;
  stat_monitor_checker(nullptr);
  EXPECT_EQ(root_->Calls(), head + tail);
}

TEST_F(DfxStatMonitor, RoceStepChecksAtOnce) {
  ASSERT_EQ(TimerReady(), 0);
  g_agent_sys_val.roce_rdma_priority = 3;
  g_agent_sys_val.roce_tcp_priority = 1;
  ASSERT_EQ(set_roce_monitor_switch(1), 1);
  EXPECT_EQ(InitRoceStatMonitor(), 0);
  // The step itself runs the script, with the RDMA priority before the TCP one, so the call is in
  // the log without waiting for a timer.
  EXPECT_EQ(root_->Calls(), "RoCE_monitor.sh [3] [1]\n");
}

}  // namespace
