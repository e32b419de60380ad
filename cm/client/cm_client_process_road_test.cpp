// The production road of a storage process, in process and on the real clock (the session's heartbeats
// and leases run as in a process): the first CM_openClientForLs brings the library
// up (real message layer, timers, engine and threads), its client connects to fake CM servers over
// loop-back, rise and drop orders run the process's handler and the master gets 48 and 46, a report request from a
// newer master calls the status handler, and a closed client's id serves the next open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client_fsm.h"
#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_client_open.h"
#include "cm_client_report.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_cluster.h"
#include "msg/cm_msg_head.h"
#include "olm.h"
#include "tvax_await.h"

namespace process_road_test {


std::mutex g_mu;
std::vector<s32> g_events;
std::atomic<int32> g_command_result{0};
std::atomic<int> g_commands{0}, g_status{0};

void OnEvent(CM_EVENT_S *event) {
  std::lock_guard<std::mutex> l(g_mu);
  g_events.push_back(event->type);
}
int32 OnCommand(CM_LS_COMMAND_S *) {
  ++g_commands;
  return g_command_result.load();
}
void OnStatus() { ++g_status; }
bool heard(s32 type) {
  std::lock_guard<std::mutex> l(g_mu);
  for (s32 e : g_events) {
    if (e == type) return true;
  }
  return false;
}

u32 role_state(u32 client_id) {
  cmc_test::BigLock lock;
  auto c = torvo::cm::client::cm_client_manager::get_instance()->get_client(client_id);
  return c != nullptr && c->get_role_inst() != nullptr ? fsmGetState(c->get_role_inst())
                                                        : static_cast<u32>(CM_CLIENT_ROLE_STATE_BUTT);
}

class CmcProcessRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_events.clear();
    }
    g_command_result = 0;
    g_commands = 0;
    g_status = 0;
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    ASSERT_TRUE(cluster_.Start(cmc_test::next_server_base(), CM_DEFAULT_GROUP_NAME));
  }
  void TearDown() override {
    for (u32 id : open_) (void)CM_closeClientForLs(id);
    cluster_.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
  }

  cm_test::SandboxRoot root_;
  nrv_test::FakeCmCluster cluster_;
  std::vector<u32> open_;
};

TEST_F(CmcProcessRoad, OpenConnectRiseReportCloseAndReopen) {
  ASSERT_EQ(0, is_client_common_init());
  CM_REG_LS_S ls{7, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &id));
  open_.push_back(id);
  EXPECT_EQ(1, is_client_common_init()) << "the first open brought the library up";
  ASSERT_TRUE(tvax_test::await([] { return heard(CM_EVENT_TYPE_CONNECT); })) << "the client connects";
  // An order finds an IDLE client deaf: the road goes on once the connection made it a slave.
  ASSERT_TRUE(tvax_test::await([id] { return role_state(id) == CM_CLIENT_ROLE_STATE_SLAVE; }));

  // The master orders the rise; the handler's result goes back as 48.
  nrv_test::FakeCmClusterServer &master = cluster_[0];
  nrv_test::FakeRoleOrder order;
  order.client_ls_id = 7;
  order.ds_name = CM_MAIN_VIRTUAL_DS_NAME;
  order.version = 4;
  order.session = master.fake->session;
  order.snd_no = 1000;
  ASSERT_EQ(0, master.orders->Rise(order));
  ASSERT_TRUE(tvax_test::await([&] { return !master.orders->Answers().empty(); }));
  EXPECT_EQ(1, g_commands.load());
  EXPECT_EQ(48u, master.orders->Answers()[0].op);
  EXPECT_EQ(0, master.orders->Answers()[0].retcode);

  // A drop whose handler fails is answered 46 with -1.
  g_command_result = -1;
  order.snd_no = 1001;
  ASSERT_EQ(0, master.orders->Drop(order));
  ASSERT_TRUE(tvax_test::await([&] { return master.orders->Answers().size() >= 2; }));
  EXPECT_EQ(2, g_commands.load());
  EXPECT_EQ(46u, master.orders->Answers()[1].op);
  EXPECT_EQ(-1, master.orders->Answers()[1].retcode);

  // A newer master asks for the reports: the DS's status handler is called.
  nrv_test::FakeCmClusterServer &next = cluster_[1];
  order.version = 9;
  order.session = next.fake->session;
  order.snd_no = 1002;
  // Posted once the client's heartbeats have reached that server.
  ASSERT_TRUE(tvax_test::await([&] { return next.orders->ReportRequest(order) == 0; }));
  ASSERT_TRUE(tvax_test::await([] { return g_status.load() >= 1; }));

  // A closed client's id is the next open's.
  ASSERT_EQ(0, CM_closeClientForLs(id));
  open_.clear();
  u32 again = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &again));
  open_.push_back(again);
  EXPECT_EQ(id, again);
}

// The report pool exhausted: the report's -101 becomes 0 for the caller, whose callback hears the
// time-out once, 2 s later, on the timer thread.
std::atomic<int> g_results{0};
std::atomic<int32> g_last_result{0};
void OnResult(void *, int32 result) {
  g_last_result = result;
  ++g_results;
}

TEST_F(CmcProcessRoad, AReportWithoutMemoryTimesOutThroughItsCallback) {
  CM_REG_LS_S ls{8, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(cluster_.hosts().c_str(), &ls, &id));
  open_.push_back(id);
  ASSERT_TRUE(tvax_test::await([] { return heard(CM_EVENT_TYPE_CONNECT); }));

  std::vector<void *> held;
  constexpr size_t kRecord = 2 * sizeof(void *);  // a pending report's context and callback
  while (void *b = cm_mem_malloc(CM_MPOOL_cmc_report_state_asyn_t, kRecord)) held.push_back(b);
  ASSERT_FALSE(held.empty());
  CM_KV_S kv{};
  snprintf(kv.key, sizeof kv.key, "k");
  kv.valueLen = 1;
  kv.value[0] = 'v';
  g_results = 0;
  EXPECT_EQ(0, CM_reportLsBusinessStatusAsyn(id, &kv, 1, OnResult, nullptr));
  EXPECT_EQ(CM_ERROR_CODE_FAIL, CM_reportLsBusinessStatusAsyn(id, &kv, 1, nullptr, nullptr))
      << "without a callback the failure is the caller's";
  for (void *b : held) cm_mem_free(CM_MPOOL_cmc_report_state_asyn_t, b);
  ASSERT_TRUE(tvax_test::await([] { return g_results.load() == 1; }));
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, g_last_result.load());
}

}  // namespace process_road_test
