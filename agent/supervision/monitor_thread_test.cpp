// The process monitor thread on a sandbox root: its start-up, its cycle with a writer process beating
// through a real FIFO, and the paths that end the agent (in a forked child).
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "heartbeat_test_support.h"
#include "monitor/agent_watchdog.h"
#include "monitor_ops.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_support.h"

namespace supervision_test {
namespace {

bool WaitUntil(const std::function<bool()> &pred, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class MonitorThreadTest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    g_norvane_agent_init_success = 0;
    g_norvane_agent_loop_flag = 1;
    g_agent_sys_val.progress_monitor_time = 1;
    g_refresh_time = 100;
    TEST_set_monitor_start_pause_ms(0);
  }
  void TearDown() override {
    g_norvane_agent_loop_flag = 1;
    if (g_fifo_fd >= 0) close(g_fifo_fd);
    g_fifo_fd = -1;
    // The thread made its own epoll set; the fixture's own was replaced.
    HeartbeatTest::TearDown();
  }
  // Status of a child that ran fn; -1 when fn returned.
  static int InChild(const std::function<void()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
      fn();
      _exit(99);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
  }
  HbWriter writer_;
};

TEST_F(MonitorThreadTest, InitNeedsTheMonitoredProcessFile) {
  EXPECT_EQ(init_monitor_process(), 0);
  EXPECT_EQ(InitUvoProcessMonitor(), 0);
  unlink(MonitorFile().c_str());
  EXPECT_EQ(init_monitor_process(), DA_ERR_PROCESS_MONITOR);
  EXPECT_EQ(InitUvoProcessMonitor(), 1);
  // Present but unreadable does not stop the agent.
  SetFile("");
  chmod(MonitorFile().c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(init_monitor_process(), 0);
  }
  chmod(MonitorFile().c_str(), 0600);
}

// A monitor file that lists processes was written by an earlier run: only then does the start wait of
// the request threads say that the agent is restarting, and once.
TEST_F(MonitorThreadTest, OnlyAStartOverListedProcessesSaysItIsRestarting) {
  nrv_test::RunLog log(root_->root());
  ASSERT_TRUE(log.ok());
  norvane_agent_logger.oru_log_level = ORU_LOG_INFO;
  agent_TEST_set_start_wait_period_ms(1);
  struct Case {
    const char *name;
    std::string file;
    size_t lines;
  };
  const Case cases[] = {
      {"empty file: a first start", "", 0},
      {"processes listed: a restart",
       oru_test::ReadFile(std::string(NRV_SOURCE_DIR) + "/agent/supervision/testdata/worked_example.agentMonitor"), 1},
  };
  size_t from = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetFile(c.file);
    ASSERT_EQ(init_monitor_process(), 0);
    g_norvane_agent_init_success = 0;
    std::thread waiter([] { agent_wait_for_start(10); });
    // Two looks of the waiting thread before the set-up ends its wait.
    // The slot is the watchdog's, under its lock: the waiting thread beats it there.
    auto cur_times = [](int set) {
      pthread_mutex_lock(&g_agent_pthread_t.lock);
      const int was = agent_pthread_hb[10].cur_times;
      if (set >= 0) agent_pthread_hb[10].cur_times = static_cast<nrv_u16>(set);
      pthread_mutex_unlock(&g_agent_pthread_t.lock);
      return was;
    };
    for (int look = 0; look < 2; ++look) {
      cur_times(7);
      while (cur_times(-1) != 0) std::this_thread::yield();
    }
    agent_set_init_success();
    waiter.join();
    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("agent is restarting", from); at != std::string::npos;
         at = text.find("agent is restarting", at + 1)) {
      ++lines;
    }
    from = text.size();
    EXPECT_EQ(c.lines, lines);
  }
  agent_TEST_set_start_wait_period_ms(0);
  agent_set_restarting(false);
}

// A few seconds: the thread's cycles last one second each.
TEST_F(MonitorThreadTest, HeartbeatsReachTheirRecordsThroughTheCycle) {
  SetFile(oru_test::ReadFile(std::string(NRV_SOURCE_DIR) + "/agent/supervision/testdata/worked_example.agentMonitor"));
  close(g_monitor_epoll_fd);
  std::thread monitor([] { monitor_service(nullptr); });
  ASSERT_TRUE(WaitUntil([] { return g_norvane_agent_init_success == 1; })) << "the set-up sets the init flag";
  EXPECT_TRUE(IsFifo("_MDC"));
  EXPECT_TRUE(IsFifo("2_VFS"));
  EXPECT_TRUE(IsFifo("nrv_agent_listen_fifo"));
  ASSERT_TRUE(WaitUntil([] { return TEST_monitor_cycles() > 0 || agent_pthread_hb[0].flag == 1; }));
  EXPECT_EQ(agent_pthread_hb[0].flag, 1) << "slot 0 registered";
  process_node_s copy{};
  ASSERT_EQ(process_monitor_get_process("MDC", "", &copy), 0);
  int pid = writer_.Pid();
  ASSERT_EQ(writer_.Write(FifoPath("_MDC"), "MDC", "", "timeouts=6"), "ok");
  ASSERT_EQ(writer_.Write(FifoPath("2_VFS"), "VFS", "2", "timeouts=4"), "ok");
  EXPECT_TRUE(WaitUntil([&] {
    process_node_s m{}, v{};
    return process_monitor_get_process("MDC", "", &m) == 0 && m.process.pid == pid && m.process.timeouts == 6 &&
           process_monitor_get_process("VFS", "2", &v) == 0 && v.process.pid == pid;
  }));
  // The end of the cycle clears the heartbeat mark again.
  EXPECT_TRUE(WaitUntil([] {
    process_node_s m{};
    return process_monitor_get_process("MDC", "", &m) == 0 && m.process.monitor_status == -1;
  }));
  g_norvane_agent_loop_flag = 0;
  monitor.join();
  EXPECT_EQ(agent_pthread_hb[0].flag, 0) << "slot 0 freed at the end";
}

TEST_F(MonitorThreadTest, ComputeOnlyNodeEndsAfterItsSetUp) {
  close(g_monitor_epoll_fd);
  g_node_role_is_dpc_compute_only = true;
  long cycles = TEST_monitor_cycles();
  std::thread monitor([] { monitor_service(nullptr); });
  monitor.join();
  g_node_role_is_dpc_compute_only = false;
  EXPECT_EQ(g_norvane_agent_init_success, 1);
  EXPECT_EQ(TEST_monitor_cycles(), cycles);
  EXPECT_EQ(agent_pthread_hb[0].flag, 0);
}

TEST_F(MonitorThreadTest, ListenFifoThatCannotBeMadeEndsTheAgent) {
  unlink(FifoPath("nrv_agent_listen_fifo").c_str());
  AddReply("agent_operate_sys.sh create_fifo* result=1;value=no;");
  EXPECT_EQ(InChild([] { monitor_service(nullptr); }), 1);
}

}  // namespace
}  // namespace supervision_test
