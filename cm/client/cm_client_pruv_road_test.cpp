// The notification road of a storage process, in process on the real clock: the process's client
// connects to three fake CM servers over loop-back, a subscription made with pruv_subscribe_ex travels
// to the master as message 216 and is confirmed there, and what the master publishes reaches the
// subscriber's handler until the subscription is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client_open.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cm_session.h"
#include "olm.h"
#include "pruv.h"
#include "tvax_await.h"

namespace pruv_road_test {

using nrv_test::FakeCmsBlock;

std::mutex g_mu;
std::vector<std::string> g_events;
std::vector<int32_t> g_done;
std::atomic<bool> g_connected{false};

void OnEvent(CM_EVENT_S *event) {
  if (event->type == CM_EVENT_TYPE_CONNECT) g_connected = true;
}
int32 OnCommand(CM_LS_COMMAND_S *) { return 0; }
void OnStatus() {}
void Hear(pruv_event_s *ev, char *topic) {
  std::lock_guard<std::mutex> l(g_mu);
  g_events.push_back(std::string(topic) + ":" + std::string(static_cast<char *>(ev->event), ev->event_size));
}
void Done(int32_t result, void *) {
  std::lock_guard<std::mutex> l(g_mu);
  g_done.push_back(result);
}
size_t done_count() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_done.size();
}
std::vector<std::string> events() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_events;
}

struct Server {
  nrv_test::FakeCmServer cms;
  std::unique_ptr<nrv_test::FakeCmSession> session;
  std::unique_ptr<nrv_test::FakeCmPruv> pruv;
  u32 ls_id = 0;
};

class CmcPruvRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_done.clear();
    g_connected = false;
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    const u32 base = cmc_test::next_server_base();
    cluster_ = std::to_string(base + 1);
    for (u32 i = 0; i < 3; ++i) {
      auto s = std::make_unique<Server>();
      s->ls_id = base + 1 + i;
      s->session = std::make_unique<nrv_test::FakeCmSession>(s->cms.endpoint(), s->ls_id, cluster_,
                                                             CM_DEFAULT_GROUP_NAME);
      s->session->answers = true;
      s->session->master = i == 0;
      s->pruv = std::make_unique<nrv_test::FakeCmPruv>(s->cms);
      nrv_test::FakeCmSession *session = s->session.get();
      s->cms.AlsoOnBlock([session](const FakeCmsBlock &b) { session->OnBlock(b); });
      ASSERT_TRUE(s->cms.Start({0, 392, 0, s->ls_id, 0, true}));
      hosts_ += (i > 0 ? "," : "") + std::to_string(s->ls_id) + ":127.0.0.1:" + std::to_string(s->cms.port());
      servers_.push_back(std::move(s));
    }
    CM_REG_LS_S ls{7, OnEvent, OnCommand, OnStatus};
    ASSERT_EQ(0, CM_openClientForLs(hosts_.c_str(), &ls, &id_));
    open_ = true;
    ASSERT_TRUE(tvax_test::await([] { return g_connected.load(); })) << "the client connects";
  }
  void TearDown() override {
    if (open_) (void)CM_closeClientForLs(id_);
    for (auto &s : servers_) s->cms.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
  }

  cm_test::SandboxRoot root_;
  std::string cluster_, hosts_;
  std::vector<std::unique_ptr<Server>> servers_;
  u32 id_ = 0;
  bool open_ = false;
};

TEST_F(CmcPruvRoad, SubscribeAtTheMasterHearItsEventsUnsubscribe) {
  Server &master = *servers_[0];
  // A host named by a server's LS id: the library asks the client for that cluster's master.
  const std::string host = cluster_;
  pruv_subscribe_option_s opt{};
  strcpy(opt.topic, "/ns/watched");
  ASSERT_EQ(PRUV_OK, pruv_subscribe_ex(host.c_str(), &opt, Hear, Done, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return done_count() >= 1; }));
  EXPECT_EQ(PRUV_OK, g_done[0]);
  const std::vector<nrv_test::FakePruvSub> subs = master.pruv->Subscriptions();
  ASSERT_EQ(1u, subs.size()) << "confirmed at the master";
  EXPECT_EQ(host, subs[0].host);
  EXPECT_EQ("/ns/watched", subs[0].topic);
  EXPECT_EQ(7u, subs[0].client_ls_id);
  for (size_t i = 1; i < servers_.size(); ++i) EXPECT_TRUE(servers_[i]->pruv->Subscriptions().empty());

  ASSERT_EQ(1u, master.pruv->Publish(host, "/ns/watched", "v1", 1));
  ASSERT_EQ(1u, master.pruv->Publish(host, "/ns/watched", "v2", 2));
  ASSERT_TRUE(tvax_test::await([] { return events().size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"/ns/watched:v1", "/ns/watched:v2"}), events());

  // A refusal at the master reaches the caller, and nothing stays subscribed.
  master.pruv->result = PRUV_ERROR_SUBSCRIBER_REPEAT_UNSUB_TOPIC;
  strcpy(opt.topic, "/ns/refused");
  ASSERT_EQ(PRUV_OK, pruv_subscribe_ex(host.c_str(), &opt, Hear, Done, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return done_count() >= 2; }));
  EXPECT_EQ(PRUV_ERROR_SUBSCRIBER_REPEAT_UNSUB_TOPIC, g_done[1]);
  EXPECT_EQ(0, pruv_is_subscribed_local(host.c_str(), "/ns/refused"));
  master.pruv->result = 0;

  ASSERT_EQ(PRUV_OK, pruv_unsubscribe_ex(host.c_str(), "/ns/watched", Done, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return done_count() >= 3; }));
  EXPECT_EQ(PRUV_OK, g_done[2]);
  EXPECT_TRUE(master.pruv->Subscriptions().empty());
  EXPECT_EQ(0u, master.pruv->Unreadable());
}

}  // namespace pruv_road_test
