// The block client's stop/start worker on its own thread, with recording stop and start functions and
// the schedule clock scaled so that a second lasts 10 ms: repeats, replaced requests, the retry
// schedule, deployment; the not-online marker and the arbitration notice against the stand-ins.
#include "network_subhealth/client_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_test_support.h"
#include "config/oru_op_log.h"
#include "utility/nrv_schedule_clock.h"

namespace {

constexpr long kMsPerSecond = 10;

std::chrono::steady_clock::time_point g_t0;
long ScaledNow() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_t0).count();
  return static_cast<long>(ms / kMsPerSecond);
}

struct Attempts {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, long>> seen;  // operation, time (scaled seconds)
  int start_rc = 0, stop_rc = 0;
};
Attempts &A() {
  static Attempts a;
  return a;
}
int Record(int op) {
  std::lock_guard<std::mutex> lk(A().mu);
  A().seen.emplace_back(op, ScaledNow());
  A().cv.notify_all();
  return op == 0 ? A().stop_rc : A().start_rc;
}
int StopDouble() { return Record(0); }
int StartDouble() { return Record(1); }

net_be_fe_stop_proc_t g_request;
std::atomic<int> g_deployed{0};  // the worker asks while the case turns it
int Deployed() { return g_deployed; }
void Body() { start_stop_proc_thread_comm(&g_request, StopDouble, StartDouble, "vbs"); }

class ClientWorker : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    g_t0 = std::chrono::steady_clock::now();
    nrv_set_schedule_second_ms(kMsPerSecond);
    nrv_set_schedule_clock(ScaledNow);
    net_sub_health_set_deploy_check(Deployed);
    g_deployed = 0;
    stop_start_proc_reset_told();
    std::lock_guard<std::mutex> lk(A().mu);
    A().seen.clear();
    A().start_rc = A().stop_rc = 0;
  }
  void TearDown() override {
    stop_start_proc_stop_all();
    net_sub_health_set_deploy_check(nullptr);
    nrv_set_schedule_clock(nullptr);
    nrv_set_schedule_second_ms(0);
    g_node_role_is_compute = false;
  }
  static void Post(int op) { stop_start_proc_post(&g_request, op); }
  static void Start() { ASSERT_EQ(stop_start_proc_init(&g_request, Body, "vbs"), 0); }
  // Waits until n attempts were made; a copy of them.
  static std::vector<std::pair<int, long>> Await(size_t n) {
    std::unique_lock<std::mutex> lk(A().mu);
    A().cv.wait_for(lk, std::chrono::seconds(30), [&] { return A().seen.size() >= n; });
    return A().seen;
  }
  // Lets the worker run for s scaled seconds (it polls every 500 ms of them).
  static void Run(long s) { std::this_thread::sleep_for(std::chrono::milliseconds(s * kMsPerSecond)); }
  std::string ArbCalls() const {
    std::string calls = root_.Calls(), out;
    size_t at = 0;
    while ((at = calls.find("plonix_arb_manager.sh", at)) != std::string::npos) {
      size_t end = calls.find('\n', at);
      out += calls.substr(at, end - at) + "|";
      at = end;
    }
    return out;
  }
  // The arbitration calls once they are `want`, or as they stand after 30 s.
  std::string AwaitArbCalls(const std::string &want) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string calls = ArbCalls();
    while (calls != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      calls = ArbCalls();
    }
    return calls;
  }
  conf_test::Root root_{conf_test::Lay::kConf};
};

TEST_F(ClientWorker, RepeatOfASucceededStopDoesNothing) {
  Start();
  Post(0);
  ASSERT_EQ(Await(1).size(), 1u);
  Post(0);
  Run(20);
  EXPECT_EQ(Await(1).size(), 1u);
  EXPECT_EQ(ArbCalls(), "plonix_arb_manager.sh [notify_net_status] [down]|");
}

TEST_F(ClientWorker, ALaterRequestReplacesOneNotCarriedOutYet) {
  g_deployed = 1;  // holds the stop back
  Start();
  Post(0);
  // The worker has taken the stop once the arbitration heard it; only then does the start replace it.
  const std::string down = "plonix_arb_manager.sh [notify_net_status] [down]|";
  ASSERT_EQ(AwaitArbCalls(down), down);
  Post(1);
  ASSERT_EQ(AwaitArbCalls(down + "plonix_arb_manager.sh [notify_net_status] [up]|"),
            down + "plonix_arb_manager.sh [notify_net_status] [up]|");
  g_deployed = 0;
  auto seen = Await(1);
  Run(20);
  seen = Await(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 1);
  // The arbitration hears each wanted state once, the start last.
  EXPECT_EQ(ArbCalls(), "plonix_arb_manager.sh [notify_net_status] [down]|plonix_arb_manager.sh [notify_net_status] [up]|");
}

// About 1.6 s: the whole retry schedule of a start, at 10 ms a second.
TEST_F(ClientWorker, AFailingStartIsTriedSixTimesOnTheSchedule) {
  A().start_rc = 1;
  Start();
  Post(1);
  auto seen = Await(6);
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 1; i < seen.size(); ++i) {
    long gap = seen[i].second - seen[i - 1].second;
    SCOPED_TRACE(i);
    EXPECT_GE(gap, i <= 3 ? 5 : 30);
    if (i <= 3) {
      EXPECT_LT(gap, 30);
    }
  }
  Run(100);
  EXPECT_EQ(Await(6).size(), 6u);  // given up until a new request
  Post(1);
  EXPECT_EQ(Await(7).size(), 7u);
}

TEST_F(ClientWorker, AFailingStopIsRetriedBeyondSix) {
  A().stop_rc = 1;
  Start();
  Post(0);
  EXPECT_EQ(Await(7).size(), 7u);
}

TEST_F(ClientWorker, NothingWhileNotDeployed) {
  g_deployed = 1;
  Start();
  Post(0);
  Run(20);
  EXPECT_EQ(Await(0).size(), 0u);
  g_deployed = 0;  // the request stayed pending
  EXPECT_EQ(Await(1).size(), 1u);
}

TEST_F(ClientWorker, ArbitrationOncePerChangeAndNeverOnComputeNodes) {
  NotifyCCDBToStartStopService(0);
  NotifyCCDBToStartStopService(0);
  NotifyCCDBToStartStopService(1);
  EXPECT_EQ(ArbCalls(), "plonix_arb_manager.sh [notify_net_status] [down]|plonix_arb_manager.sh [notify_net_status] [up]|");
  g_node_role_is_compute = true;
  NotifyCCDBToStartStopService(0);
  EXPECT_EQ(ArbCalls(), "plonix_arb_manager.sh [notify_net_status] [down]|plonix_arb_manager.sh [notify_net_status] [up]|");
}

TEST_F(ClientWorker, NotOnlineMarkerAnswersSuccessWithoutTheClient) {
  std::filesystem::create_directories(root_.Path("/opt/nubix/oam"));
  root_.Write("/opt/nubix/oam/stop_send_alarm_flag", "");
  EXPECT_EQ(fe_nic_down_stop_vbs(), 0);
  EXPECT_EQ(fe_nic_down_start_vbs(), 0);
  EXPECT_EQ(root_.Calls(), "");
  // Without it a stop needs the cluster address for the client's notice: a failing lookup fails it.
  std::filesystem::remove(root_.Path("/opt/nubix/oam/stop_send_alarm_flag"));
  root_.AddReply("sub_health_handler.sh get_node_cluster_ip result=1;value=none;");
  EXPECT_EQ(fe_nic_down_stop_vbs(), 1);
  EXPECT_NE(root_.Calls().find("get_node_cluster_ip"), std::string::npos);
}

TEST_F(ClientWorker, DeploymentComesFromTheAgentScript) {
  net_sub_health_set_deploy_check(nullptr);
  struct Case {
    const char *reply;
    int want;
  } cases[] = {{"result=0;value=url;", 0}, {"result=1;value=no;", 1}, {"result=9;value=busy;", 9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    root_.AddReply(std::string("norvane_agent_handle.sh is_node_deploy_vbs* ") + c.reply);
    EXPECT_EQ(is_deploy_proc("vbs"), c.want);
  }
  EXPECT_EQ(is_deploy_proc("vfs"), 1);  // only the block client can be deployed
}

}  // namespace
