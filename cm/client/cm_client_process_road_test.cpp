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

#include "cm_client_handle_msg.h"
#include "cm_client_open.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_role.h"
#include "fake_cms/fake_cm_session.h"
#include "fake_cms/fake_cms.h"
#include "msg/cm_msg_head.h"
#include "olm.h"
#include "tvax_await.h"

namespace process_road_test {

using nrv_test::FakeCms;
using nrv_test::FakeCmsBlock;
using nrv_test::FakeCmSession;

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

struct Server {
  FakeCms cms;
  std::unique_ptr<FakeCmSession> fake;
  std::unique_ptr<nrv_test::FakeCmRoleOrders> orders;
  u32 ls_id = 0;
};

class CmcProcessRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    base_ = cmc_test::next_server_base();
    cluster_ = std::to_string(base_ + 1);
    for (u32 i = 0; i < 3; ++i) {
      auto s = std::make_unique<Server>();
      s->ls_id = base_ + 1 + i;
      s->fake = std::make_unique<FakeCmSession>(s->cms, s->ls_id, cluster_, CM_DEFAULT_GROUP_NAME);
      s->fake->answers = true;
      s->fake->master = i == 0;
      s->orders = std::make_unique<nrv_test::FakeCmRoleOrders>(s->cms, s->ls_id, cluster_, CM_DEFAULT_GROUP_NAME);
      FakeCmSession *fake = s->fake.get();
      s->cms.OnBlock([fake](const FakeCmsBlock &b) { fake->OnBlock(b); });
      ASSERT_TRUE(s->cms.Start({0, 392, 0, s->ls_id, 0, true}));
      hosts_ += (i > 0 ? "," : "") + std::to_string(s->ls_id) + ":127.0.0.1:" + std::to_string(s->cms.port());
      servers_.push_back(std::move(s));
    }
  }
  void TearDown() override {
    for (u32 id : open_) (void)CM_closeClientForLs(id);
    for (auto &s : servers_) s->cms.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
  }

  cm_test::SandboxRoot root_;
  u32 base_ = 0;
  std::string cluster_, hosts_;
  std::vector<std::unique_ptr<Server>> servers_;
  std::vector<u32> open_;
};

TEST_F(CmcProcessRoad, OpenConnectRiseReportCloseAndReopen) {
  ASSERT_EQ(0, is_client_common_init());
  CM_REG_LS_S ls{7, OnEvent, OnCommand, OnStatus};
  u32 id = 0;
  ASSERT_EQ(0, CM_openClientForLs(hosts_.c_str(), &ls, &id));
  open_.push_back(id);
  EXPECT_EQ(1, is_client_common_init()) << "the first open brought the library up";
  ASSERT_TRUE(tvax_test::await([] { return heard(CM_EVENT_TYPE_CONNECT); })) << "the client connects";

  // The master orders the rise; the handler's result goes back as 48.
  Server &master = *servers_[0];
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
  Server &next = *servers_[1];
  order.version = 9;
  order.session = next.fake->session;
  order.snd_no = 1002;
  // The order goes where the client's heartbeats come from: wait until one reached this server.
  ASSERT_TRUE(tvax_test::await([&] {
    for (const FakeCmsBlock &b : next.cms.Blocks()) {
      if (b.head().srcLsid == 7) return true;
    }
    return false;
  }));
  ASSERT_EQ(0, next.orders->ReportRequest(order));
  ASSERT_TRUE(tvax_test::await([] { return g_status.load() >= 1; }));

  // A closed client's id is the next open's.
  ASSERT_EQ(0, CM_closeClientForLs(id));
  open_.clear();
  u32 again = 0;
  ASSERT_EQ(0, CM_openClientForLs(hosts_.c_str(), &ls, &again));
  open_.push_back(again);
  EXPECT_EQ(id, again);
}

}  // namespace process_road_test
