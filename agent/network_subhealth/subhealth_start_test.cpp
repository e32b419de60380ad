// The start-up step on the shortened schedule clock against a fake device monitor: the wait for the
// storage IP-family flag (said once, then at debug level), the device monitor's late start, the eight
// switches in order, and the reconnection with its six re-sends after the fake closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "config/config_test_support.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_op_log.h"
#include "devmon/devmon_conf.h"
#include "devmon_fake/fake_devmon.h"
#include "net_module/devmon_link.h"
#include "net_module/net_subhealth_devmon.h"
#include "network_subhealth/client_worker.h"
#include "network_subhealth/network_subhealth.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_devmon_starts{0};
int RecordDevmonStart() {
  ++g_devmon_starts;
  return 0;
}

std::vector<uint32_t> Types(const std::vector<nrv_test::DevmonMessage> &m, size_t from = 0) {
  std::vector<uint32_t> t;
  for (size_t i = from; i < m.size(); ++i) t.push_back(m[i].cmd_type);
  return t;
}

class SubhealthStart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    nrv_set_schedule_second_ms(1);  // one second of the schedules lasts 1 ms
    net_sub_health_set_devmon_start(RecordDevmonStart);
    g_devmon_starts = 0;
    g_uvi_notify_storage_flag.store(0);  // no notification yet
    g_devmon_loop_port = fake_.port();  // as "DevMonPre" read it from devmon.conf
    root_.AddReply(
        "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=0;value=127.0.0.1=4;");
  }
  void TearDown() override {
    net_sub_health_stop_threads();
    nrv_devmon_close();
    // The device monitor's replies queued by this case are handled on the queue's thread, which runs
    // scripts under this case's root.
    EXPECT_TRUE(sub_health_queue_TEST_await_idle(60000));
    nrv_set_schedule_second_ms(0);
  }
  conf_test::Root root_{conf_test::Lay::kConf};
  nrv_test::FakeDevmon fake_;
};

TEST_F(SubhealthStart, WaitsForTheFlagThenSendsTheSwitchesAndReconnects) {
  conf_test::WriteFile(root_.Conf("network.cfg"), "enable_udp_conn_detect_monitor=0\n");
  ASSERT_EQ(InitNetSubHealth(), 0);
  // Without the storage IP-family flag the device monitor is not started.
  auto end = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < end) ASSERT_EQ(g_devmon_starts.load(), 0);
  EXPECT_EQ(fake_.accepted(), 0u);
  set_uvi_notify_storage_flag(1);  // as the management service's notification does

  ASSERT_TRUE(fake_.wait_for(8, 30s));
  const std::vector<uint32_t> eight = {0x2c, 0x54, 0x56, 0x3a, 0x3b, 0x3c, 0x3e, 0x50};
  std::vector<nrv_test::DevmonMessage> m = fake_.messages();
  EXPECT_EQ(Types(m), eight);
  ASSERT_EQ(m[2].body.size(), 4u);
  EXPECT_EQ(m[2].body[0], 0);  // connection detect as configured
  EXPECT_EQ(g_devmon_starts.load(), 1);

  fake_.close_connection();
  ASSERT_TRUE(fake_.wait_accepted(2, 30s));
  ASSERT_TRUE(fake_.wait_for(14, 30s));
  EXPECT_EQ(Types(fake_.messages(), 8), (std::vector<uint32_t>{0x2c, 0x54, 0x3a, 0x3c, 0x3e, 0x50}));
  EXPECT_EQ(g_devmon_starts.load(), 1);  // started once only
  EXPECT_GT(net_sub_health_mgmt_passes(), 0u);
}

// The wait lines of the sub-health log, by level: {info, debug}.
std::pair<int, int> WaitLines(const std::string &text) {
  std::pair<int, int> n{0, 0};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("[subhealth_thread]wait to set uvi_notify_storage_flag...") == std::string::npos) continue;
    if (line.find("[INFO]") != std::string::npos) ++n.first;
    if (line.find("[DEBUG]") != std::string::npos) ++n.second;
  }
  return n;
}

// The sub-health log written to its file, restored to its start-up state afterwards.
class SubhealthStartLogged : public SubhealthStart {
 protected:
  void SetUp() override {
    SubhealthStart::SetUp();
    std::filesystem::create_directories(root_.Path("/var/log/oam/uvo/run"));
    ASSERT_EQ(oru_sub_health_log_init(), 0);
  }
  void TearDown() override {
    SubhealthStart::TearDown();
    modify_sub_health_log_level(ORU_LOG_INFO);
    oru_sub_health_log_exit();
  }
  // Flushes the buffer until the wait lines reach `want` (info + debug) or a minute has gone.
  std::pair<int, int> AwaitWaitLines(int want) {
    const std::string log = root_.Path("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
    std::pair<int, int> seen{0, 0};
    for (auto end = std::chrono::steady_clock::now() + 60s;
         seen.first + seen.second < want && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
      oru_write_sub_health_log_to_file();
      seen = WaitLines(conf_test::ReadFile(log));
    }
    return seen;
  }
};

TEST_F(SubhealthStartLogged, WaitForTheFlagIsSaidOnceThenAtDebugLevel) {
  modify_sub_health_log_level(ORU_LOG_DEBUG);  // the repeats are written too, at their level
  ASSERT_EQ(InitNetSubHealth(), 0);
  std::pair<int, int> seen = AwaitWaitLines(4);
  EXPECT_EQ(seen.first, 1);
  EXPECT_GE(seen.second, 3);
  EXPECT_EQ(g_devmon_starts.load(), 0);
}

// At info level the repeats would be dropped: after the one info line the thread sleeps, and only
// the flag's setter or a switch to debug level wakes it. Each scheduled second lasts 1 ms here, so a
// thread that still looked each second would have looked again before it saw the flag.
TEST_F(SubhealthStartLogged, WaitSleepsWhileItsRepeatsAreDropped) {
  modify_sub_health_log_level(ORU_LOG_INFO);
  const unsigned looks = net_sub_health_TEST_flag_looks();
  ASSERT_EQ(InitNetSubHealth(), 0);
  ASSERT_EQ(AwaitWaitLines(1), std::make_pair(1, 0));

  set_uvi_notify_storage_flag(1);
  for (auto end = std::chrono::steady_clock::now() + 30s;
       g_devmon_starts.load() == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(g_devmon_starts.load(), 1);
  EXPECT_EQ(net_sub_health_TEST_flag_looks() - looks, 1u);
}

TEST_F(SubhealthStartLogged, SwitchToDebugLevelBringsTheRepeatsBack) {
  modify_sub_health_log_level(ORU_LOG_INFO);
  ASSERT_EQ(InitNetSubHealth(), 0);
  ASSERT_EQ(AwaitWaitLines(1), std::make_pair(1, 0));
  modify_sub_health_log_level(ORU_LOG_DEBUG);
  std::pair<int, int> seen = AwaitWaitLines(3);
  EXPECT_EQ(seen.first, 1);
  EXPECT_GE(seen.second, 2);
  EXPECT_EQ(g_devmon_starts.load(), 0);
}

TEST_F(SubhealthStart, ComputeOnlyClientNodeRunsNothing) {
  g_node_role_is_dpc_compute_only = true;
  g_uvi_notify_storage_flag.store(1);
  g_subscribe_info.reg_flag.store(0);
  EXPECT_EQ(InitNetSubHealth(), 0);
  EXPECT_EQ(resetSubhealthByModifyNetwork(), 0);
  EXPECT_EQ(g_subscribe_info.reg_flag.load(), 0);
  EXPECT_FALSE(fake_.wait_accepted(1, 300ms));
  EXPECT_EQ(g_devmon_starts.load(), 0);
  g_node_role_is_dpc_compute_only = false;
}

// An exit() while the threads run (the agent's libraries end the process so): the threads, the block
// client's worker and the request it waits on are not destroyed under them, so the process ends with its
// status, not by std::terminate (SIGABRT) nor hung destroying what the worker waits on (the alarm ends
// such a hang).
class SubhealthStartDeathTest : public SubhealthStart {};

TEST_F(SubhealthStartDeathTest, AnExitWhileItsThreadsRunEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *what;
    int (*start)();
  } cases[] = {
      {"the block client's worker, waiting for a request",
       [] { return stop_start_proc_init(&g_fe_stop_vbs, net_be_stop_vbs_thread_handler, "vbs"); }},
      {"every thread of the start-up step", InitNetSubHealth},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          alarm(120);
          if (c.start() != 0) _exit(5);
          exit(3);
        },
        testing::ExitedWithCode(3), "");
  }
}

}  // namespace
