// The component monitor's reviews, driven one at a time on the real registry, FIFOs, event loop,
// stand-in scripts and alarm journal, with the component commands' calls registered. Each case takes
// some seconds: every review runs the status, stop and start stand-ins as shell processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "component_monitor/component_alarm.h"
#include "component_monitor/component_hb.h"
#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/component_service.h"
#include "component_monitor/component_test_support.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_sys_val.h"
#include "rep/agent_component.h"

namespace {

using comp_test::Hb;
using comp_test::Logo;
using comp_test::WaitFor;

class Review : public comp_test::LoopFixture {
 protected:
  void SetUp() override {
    comp_test::LoopFixture::SetUp();
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_ip_family = 0;
    register_rep_component_calls();
    component_get_conf();
    component_mon_init();
    component_hb_init();
    component_hb_set_default_handler(hb_handler);
    g_hang_count_flag = 0;
    root_.Write("/opt/kelvane/agent/conf/componentConfig/component_cluster_info",
                "[DEFAULT]\ncomponent_list=dr\ndr_id_list=1\ndr_1_process_type=cm@zk\n");
    WriteMonitorFile();
    WriteProcessCfg("cm", "service_alarm_id=1234567\n");
    WriteProcessCfg("zk", "component_wait_shell_time=60\n");
    refresh_component_monitor_process();
    ClearCalls();
  }
  void TearDown() override {
    TEST_component_mon_clear();
    component_hb_del_mon(&cm_);
    component_register_rep_calls({});
    comp_test::LoopFixture::TearDown();
  }

  // The monitor file of cm and zk. The writer moves the file through the root script once per key
  // (some thirty process starts, most of a case's set-up): the first case of the program writes it
  // through the writer, later ones put back the same bytes.
  void WriteMonitorFile() {
    static std::string text;
    static mode_t mode = 0;
    const std::string file = component_mon_file("dr", 1);
    if (!text.empty()) {
      root_.Write(file.substr(root_.root().size()), text, mode);
      return;
    }
    ASSERT_EQ(write_one_proc_mon_cfg(&cm_), 0);
    ASSERT_EQ(write_one_proc_mon_cfg(&zk_), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    std::string written = conf_test::ReadFile(file);
    if (written.find(root_.root()) == std::string::npos) {  // a copy must not name this case's root
      text = written;
      mode = st.st_mode & 07777;
    }
  }

  void Reviews(int n = 1) {
    for (int i = 0; i < n; ++i) {
      component_mon_operation();
      component_prepare_for_mon();
    }
  }
  // A field of cm's record under the registry lock; -1000000 when it has none.
  int Cm(nrv_s32 component_process::*field) {
    component_mon_lock();
    component_process *p = nullptr;
    int v = hb_get_process(&cm_, &p) == 0 ? p->*field : -1000000;
    component_mon_unlock();
    return v;
  }
  bool Monitored(const process_logo &l) {
    component_mon_lock();
    bool found = hb_get_process(&l, nullptr) == 0;
    component_mon_unlock();
    return found;
  }
  // Sends a record to cm and waits until the main loop handed it over.
  void Beat(const core_agent_msg_t &hb) {
    ASSERT_TRUE(comp_test::WriteFifo(component_fifo_path(cm_), &hb, sizeof(hb)));
    ASSERT_TRUE(WaitFor([&] {
      return Cm(&component_process::tmp_status) == PROCESS_RUNING || Cm(&component_process::is_monitor) != 0;
    }));
  }
  int JournalCount(const std::string &what) {
    std::string j = root_.Read("/var/log/alarm_journal");
    int n = 0;
    for (size_t at = j.find(what); at != std::string::npos; at = j.find(what, at + 1)) ++n;
    return n;
  }
  int CallCount(const std::string &what) {
    std::string c = CallsRel();
    int n = 0;
    for (size_t at = c.find(what); at != std::string::npos; at = c.find(what, at + 1)) ++n;
    return n;
  }
  void Replies(const std::string &lines) { conf_test::WriteFile(root_.Path("/replies"), lines, 0644); }

  process_logo cm_ = Logo("cm", "1");
  process_logo zk_ = Logo("zk", "1", 1, shell_type);
  const std::string kStop = "dr_cm.sh [stop] [1]";
  const std::string kRestart = "component_process_monitor.sh [start_async] [/opt/norvane/service/dr] [dr] [cm] [1]";
};

TEST_F(Review, LoadsBothAndMakesTheFifo) {
  EXPECT_TRUE(Monitored(cm_));
  EXPECT_TRUE(Monitored(zk_));
  struct stat st {};
  ASSERT_EQ(stat(component_fifo_path(cm_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Cm(&component_process::start_flag), PROCESS_STARTING);
}

TEST_F(Review, StartingProcessStoppedInTwelfthSilentReview) {
  Reviews(1);  // fresh records count as running
  Reviews(11);
  EXPECT_EQ(CallCount(kStop), 0);
  EXPECT_EQ(Cm(&component_process::start_wait_times), 11);
  Reviews(1);
  EXPECT_EQ(CallCount(kStop), 1);
  EXPECT_EQ(CallCount(kRestart), 1);
  EXPECT_EQ(Cm(&component_process::status), PROCESS_UNKNOW);
  EXPECT_EQ(CallCount("dr_zk.sh [stop]"), 0) << "the script-watched process answers running";
}

TEST_F(Review, RunningHeartbeatAllowsTimeoutsPlusEleven) {
  const int T = 3;
  Reviews(1);
  Beat(Hb(1, 0, T));
  Reviews(1);
  EXPECT_EQ(Cm(&component_process::pid), 4242);
  Reviews(T + 10);
  EXPECT_EQ(CallCount(kStop), 0);
  Reviews(1);
  EXPECT_EQ(CallCount(kStop), 1);
  EXPECT_EQ(CallCount(kRestart), 1);
}

TEST_F(Review, FaultsRaiseOnceAndRunningReviewsClear) {
  Reviews(1);
  Replies("dr_cm.sh status* result=0;value=stopped;\n");
  Reviews(5);
  EXPECT_EQ(JournalCount("type=raise(0)"), 0);
  Reviews(1);
  EXPECT_EQ(JournalCount("type=raise(0) id=0x12D687(1234567)"), 1);
  EXPECT_NE(root_.Read("/var/log/alarm_journal").find("resource=\"cm-1\" location=\"127.0.0.2;dr_1;cm_1\""),
            std::string::npos);
  Reviews(3);
  EXPECT_EQ(JournalCount("type=raise(0)"), 1) << "raised once";
  EXPECT_EQ(CallCount(kRestart), 9) << "every not-running review restarts";
  Replies("");
  for (int i = 0; i < 5; ++i) {
    Beat(Hb(1, 0, 5));
    Reviews(1);
  }
  EXPECT_EQ(JournalCount("type=clear(1)"), 0);
  Beat(Hb(1, 0, 5));
  Reviews(1);
  EXPECT_EQ(JournalCount("type=clear(1)"), 1);
}

TEST_F(Review, FiveRunningThenAFaultDoNotClear) {
  Reviews(1);
  Replies("dr_cm.sh status* result=0;value=stopped;\n");
  Reviews(6);
  Replies("");
  for (int i = 0; i < 5; ++i) {
    Beat(Hb(1, 0, 5));
    Reviews(1);
  }
  Replies("dr_cm.sh status* result=0;value=stopped;\n");
  Reviews(1);
  Replies("");
  Beat(Hb(1, 0, 5));
  Reviews(1);
  EXPECT_EQ(JournalCount("type=clear(1)"), 0);
}

TEST_F(Review, RetcodeOneWritesFalseAndStaysUnmonitored) {
  Reviews(1);
  Beat(Hb(0, 1));
  EXPECT_NE(conf_test::ReadFile(MonFile()).find("cm_1_is_monitor=False"), std::string::npos);
  Reviews(1);
  EXPECT_FALSE(Monitored(cm_));
  EXPECT_EQ(access(component_fifo_path(cm_).c_str(), F_OK), -1) << "FIFO removed with the record";
  EXPECT_EQ(JournalCount("type=raise(0)"), 0);
  // An agent restart loads the files again: cm stays out.
  TEST_component_mon_clear();
  refresh_component_monitor_process();
  EXPECT_FALSE(Monitored(cm_));
  EXPECT_TRUE(Monitored(zk_));
  EXPECT_EQ(access(component_fifo_path(cm_).c_str(), F_OK), -1);
}

TEST_F(Review, RetcodeThreeLeavesInAlarm) {
  Reviews(1);
  Beat(Hb(0, 3));
  Reviews(1);
  EXPECT_FALSE(Monitored(cm_));
  EXPECT_GE(JournalCount("type=raise(0)"), 1);
  EXPECT_EQ(JournalCount("type=clear(1)"), 0);
}

TEST_F(Review, HungMainLoopMovesNothing) {
  Reviews(1);
  g_hang_count_flag = 1;
  Reviews(20);
  EXPECT_EQ(Cm(&component_process::start_wait_times), 0);
  EXPECT_EQ(Cm(&component_process::fault_times), 0);
  EXPECT_EQ(CallCount(kStop), 0);
  Replies("dr_cm.sh status* result=0;value=stopped;\n");
  Reviews(1);
  EXPECT_EQ(CallCount(kRestart), 1) << "a process found not running is still restarted";
}

TEST_F(Review, OtherRecordsOnlyLog) {
  Reviews(1);
  for (const core_agent_msg_t &hb : {Hb(2, 0), Hb(0, 2)}) {
    ASSERT_TRUE(comp_test::WriteFifo(component_fifo_path(cm_), &hb, sizeof(hb)));
  }
  ASSERT_TRUE(WaitFor([&] { return Cm(&component_process::retcode) == 2; }));
  EXPECT_EQ(Cm(&component_process::tmp_status), PROCESS_NORUNING);
}

TEST_F(Review, NotReadyToleratedSixTimesStoppedAtSeventh) {
  Reviews(1);
  Replies("dr_zk.sh status* result=543053;value=x;\n");
  Reviews(6);
  EXPECT_EQ(CallCount("dr_zk.sh [stop] [1]"), 0);
  Reviews(1);
  EXPECT_EQ(CallCount("dr_zk.sh [stop] [1]"), 1);
  EXPECT_EQ(CallCount("[start_async] [/opt/norvane/service/dr] [dr] [zk] [1]"), 1);
}

TEST_F(Review, FailedSendIsRetriedAndLoopbackSendsNothing) {
  Reviews(1);
  // A journal that cannot be written fails the send.
  ASSERT_EQ(mkdir(root_.Path("/var/log/alarm_journal").c_str(), 0755), 0);
  Replies("dr_cm.sh status* result=0;value=stopped;\n");
  Reviews(6);
  ASSERT_EQ(rmdir(root_.Path("/var/log/alarm_journal").c_str()), 0);
  Reviews(1);
  EXPECT_EQ(JournalCount("type=raise(0)"), 1) << "the failed raise went out at the next review";
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.1");
  refresh_component_alarm_status_to_oma();
  EXPECT_EQ(JournalCount("type=raise(0)"), 1);
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
  refresh_component_alarm_status_to_oma();
  EXPECT_EQ(JournalCount("type=raise(0)"), 2) << "the refresh re-sends a raised alarm";
}

TEST_F(Review, ProbeWriteFailureIsNoHang) {
  int fd = g_main_heartbeart_fd;
  g_main_heartbeart_fd = -1;
  agent_triger_event_fd();
  check_and_reset_heartbeat_flag();
  EXPECT_EQ(g_hang_count_flag, 0);
  g_main_heartbeart_fd = fd;
  ASSERT_EQ(monitor_heart_beat_init(), 0);
  agent_triger_event_fd();
  ASSERT_TRUE(WaitFor([] { return (g_main_heartbeart_flag.load() & 1) != 0; }));
  check_and_reset_heartbeat_flag();
  EXPECT_EQ(g_hang_count_flag, 0);
  check_and_reset_heartbeat_flag();  // no probe answered since
  EXPECT_EQ(g_hang_count_flag, 1);
  monitor_heart_beat_exit();
}

}  // namespace
