// The notification road of a storage process, in process on the real clock: the process's client
// connects to three fake CM servers over loop-back; a subscription made with pruv_subscribe_ex travels
// to the master as message 216 and is confirmed there, and what the master publishes reaches the
// subscriber's handler until the subscription is dropped; an LS view subscribed through the local
// service is confirmed at the master (320), each newer version the master publishes reaches the
// client's view callback once, and after a master switch the topic is subscribed at the new master.
// The same client asks the master for LS views (201, 286) and takes the debug messages a server sends
// it (switches, a short record, the restart report, a subscription, the LS-view query 232 answered with
// the raw view).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm_client.h"
#include "cm_client_dbg_msg.h"
#include "cm_client_manager.h"
#include "cm_client_open.h"
#include "cm_client_resource.h"
#include "cm_client_test_util.h"
#include "cm_client_view_api.h"
#include "common/cm_ls_view.h"
#include "common/cm_mem.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_role.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cm_session.h"
#include "fake_cms/fake_cm_views.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_report_codec.h"
#include "olm.h"
#include "pruv.h"
#include "tvax_await.h"

namespace pruv_road_test {

using nrv_test::FakeCmsBlock;
using namespace torvo::cm::client;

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

std::vector<uint64> g_views;  // the versions the view callback got
std::atomic<int> g_results{0};
std::atomic<int32> g_result{-99};
void OnView(void *, CM_LS_VIEW_S *view) {
  std::lock_guard<std::mutex> l(g_mu);
  g_views.push_back(view->version);
}
void OnResult(void *, int32_t result) {
  g_result = result;
  ++g_results;
}
std::vector<uint64> views() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_views;
}

struct Server {
  nrv_test::FakeCmServer cms;
  std::unique_ptr<nrv_test::FakeCmSession> session;
  std::unique_ptr<nrv_test::FakeCmPruv> pruv;
  std::unique_ptr<nrv_test::FakeCmViews> views;
  u32 ls_id = 0;
};

// What the get callbacks received: the result and the view's version (-1 without a view).
struct GotView {
  int32_t result;
  int64_t version;
  u32 ls_num;
};
std::vector<GotView> g_got;
void OnGot(void *, int32_t result, CM_LS_VIEW_S *view) {
  std::lock_guard<std::mutex> l(g_mu);
  if (view == nullptr) {
    g_got.push_back({result, -1, 0});
  } else {
    g_got.push_back({result, static_cast<int64_t>(view->version), view->lsNum});
  }
}
std::vector<GotView> got() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_got;
}

// The library comes up once per process: the cases share one client and its three servers, the first
// case's master serving until the second case moves the mastership on.
class CmcPruvRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new cm_test::SandboxRoot();
    std::filesystem::create_directories(root_->path() + "/proc");
    std::ofstream(root_->path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    const u32 base = cmc_test::next_server_base();
    cluster_ = std::to_string(base + 1);
    std::string hosts;
    for (u32 i = 0; i < 3; ++i) {
      auto s = std::make_unique<Server>();
      s->ls_id = base + 1 + i;
      s->session = std::make_unique<nrv_test::FakeCmSession>(s->cms.endpoint(), s->ls_id, cluster_,
                                                             CM_DEFAULT_GROUP_NAME);
      s->session->answers = true;
      s->session->master = i == 0;
      s->pruv = std::make_unique<nrv_test::FakeCmPruv>(s->cms);
      s->views = std::make_unique<nrv_test::FakeCmViews>(s->cms);
      nrv_test::FakeCmSession *session = s->session.get();
      s->cms.AlsoOnBlock([session](const FakeCmsBlock &b) { session->OnBlock(b); });
      ASSERT_TRUE(s->cms.Start({0, 392, 0, s->ls_id, 0, true}));
      hosts += (i > 0 ? "," : "") + std::to_string(s->ls_id) + ":127.0.0.1:" + std::to_string(s->cms.port());
      servers_.push_back(std::move(s));
    }
    CM_REG_LS_S ls{7, OnEvent, OnCommand, OnStatus};
    g_connected = false;  // a repeated run opens a new client to new servers
    ASSERT_EQ(0, CM_openClientForLs(hosts.c_str(), &ls, &id_));
    open_ = true;
    ASSERT_TRUE(tvax_test::await([] { return g_connected.load(); })) << "the client connects";
  }
  static void TearDownTestSuite() {
    if (open_) (void)CM_closeClientForLs(id_);
    open_ = false;
    for (auto &s : servers_) s->cms.Stop();
    cm_client_resource_reset();
    olm_msg_stop();
    cmc_set_msg_calls(nullptr);
    servers_.clear();
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(open_ && g_connected.load()) << "the client is up";
    std::lock_guard<std::mutex> l(g_mu);
    g_events.clear();
    g_done.clear();
    g_views.clear();
    g_got.clear();
    g_results = 0;
    g_result = -99;
  }

  // The client's local service and the server that is its master now.
  static std::shared_ptr<local_service> client_ls() {
    std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(id_);
    return client != nullptr ? client->get_local_service() : nullptr;
  }
  static Server *master_of(const std::shared_ptr<local_service> &ls) {
    cmc_test::BigLock lock;
    for (auto &s : servers_) {
      if (s->ls_id == ls->get_master_lsid()) return s.get();
    }
    return nullptr;
  }
  // The client's local service, its master and the endpoint the client sends that master from.
  static void master_peer(std::shared_ptr<local_service> *ls, Server **master, uint64 *eid) {
    *ls = client_ls();
    ASSERT_NE(nullptr, *ls);
    *master = master_of(*ls);
    ASSERT_NE(nullptr, *master);
    *eid = client_eid(**master);
    ASSERT_NE(0u, *eid);
  }
  // The endpoint the client LS sends from, as a server sees it (0 before it sent anything there).
  static uint64 client_eid(Server &s) {
    uint64 eid = 0;
    for (const FakeCmsBlock &b : s.cms.endpoint().Blocks()) {
      if (b.head().srcLsid == 7) eid = b.src_eid;
    }
    return eid;
  }
  static nrv_test::FakeLsView view_of(uint64 serial, uint32_t ls_num) {
    nrv_test::FakeLsView view;
    view.version = cm_composeVersion(serial, 0);
    view.ds_name = "dsv";
    for (uint32_t i = 0; i < ls_num; ++i) {
      nrv_test::FakeLs one;
      one.ls_id = 300 + i;
      view.ls.push_back(one);
    }
    return view;
  }

  // The 320 requests a server has seen.
  std::vector<nrv_test::FakeCmsRequest> subscribes(size_t server) {
    std::vector<nrv_test::FakeCmsRequest> out;
    for (const nrv_test::FakeCmsRequest &r : servers_[server]->cms.Requests()) {
      if (r.cmd == MA_CMD_TYPE_SUBSCRIBE_MD) out.push_back(r);
    }
    return out;
  }
  // Each serial's view differs from the others in more than its version.
  static std::string ls_view(uint64 serial) {
    nrv_test::FakeLsView view;
    view.version = cm_composeVersion(serial, 0);
    view.ds_name = "dsv";
    nrv_test::FakeLs one;
    one.ls_id = static_cast<uint32_t>(100 + serial);
    view.ls.push_back(one);
    return nrv_test::FakeCmServer::PackLsView(view);
  }

  static inline cm_test::SandboxRoot *root_ = nullptr;
  static inline std::string cluster_;
  static inline std::vector<std::unique_ptr<Server>> servers_;
  static inline u32 id_ = 0;
  static inline bool open_ = false;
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

TEST_F(CmcPruvRoad, AnLsViewReachesTheClientOncePerVersionAndFollowsTheMaster) {
  for (auto &s : servers_) s->cms.SetAnswer(MA_CMD_TYPE_SUBSCRIBE_MD, {nrv_test::FakeCmServer::SubscribeAnswer(0, 0, {})});
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(id_);
  ASSERT_NE(nullptr, client);
  std::shared_ptr<local_service> ls = client->get_local_service();
  ASSERT_NE(nullptr, ls);
  std::string host;
  {
    cmc_test::BigLock lock;
    cmc_subscribe_res_t view{};
    strcpy(view.view_name, "dsv");
    view.cb_fun = OnView;
    client->cache_sublsview_res(&view);
    auto *res = static_cast<cmc_subscribe_res_t *>(cm_mem_malloc_lv(sizeof(cmc_subscribe_res_t)));
    ASSERT_NE(nullptr, res);
    memset(res, 0, sizeof(*res));
    res->result_cb_fun = OnResult;
    ASSERT_EQ(0, ls->subscribe_lsview_async("dsv", client->get_client_id(), res));
    host = ls->get_local_service_group_path().c_str();
  }
  ASSERT_TRUE(tvax_test::await([] { return g_results.load() == 1; }));
  EXPECT_EQ(0, g_result.load()) << "confirmed at the master";
  ASSERT_EQ(1u, subscribes(0).size());
  EXPECT_EQ(1, pruv_is_subscribed_local(host.c_str(), "dsv"));

  // Each newer version once; a repeat and an older one reach nobody. The last publication of a round
  // is a newer one, so that awaiting it shows the ones before it were handled.
  nrv_test::FakeCmPruv &old_master = *servers_[0]->pruv;
  const uint64 eid = subscribes(0)[0].src_eid;
  for (uint64 serial : {2, 2, 1, 3}) ASSERT_EQ(0, old_master.PublishTo(eid, 7, host, "dsv", ls_view(serial)));
  ASSERT_TRUE(tvax_test::await([] { return views().size() >= 2; })) << views().size();
  EXPECT_EQ((std::vector<uint64>{cm_composeVersion(2, 0), cm_composeVersion(3, 0)}), views());

  // A newer master takes over and asks for the reports with its master version; within one check the
  // topic is subscribed there.
  servers_[1]->session->master_version = 4;
  servers_[0]->session->master = false;
  servers_[1]->session->master = true;
  ASSERT_TRUE(tvax_test::await([&] { return ls->get_master_lsid() == servers_[1]->ls_id; }));
  nrv_test::FakeCmRoleOrders orders(servers_[1]->cms.endpoint(), servers_[1]->ls_id, cluster_, CM_DEFAULT_GROUP_NAME);
  nrv_test::FakeRoleOrder order;
  order.client_ls_id = 7;
  order.ds_name = CM_MAIN_VIRTUAL_DS_NAME;
  order.version = 4;
  order.session = servers_[1]->session->session;
  order.snd_no = 1;
  ASSERT_EQ(0, orders.ReportRequest(order));
  ASSERT_TRUE(tvax_test::await([&] { return !subscribes(1).empty(); })) << "subscribed again at the new master";
  const uint64 new_eid = subscribes(1)[0].src_eid;
  for (uint64 serial : {3, 4}) ASSERT_EQ(0, servers_[1]->pruv->PublishTo(new_eid, 7, host, "dsv", ls_view(serial)));
  ASSERT_TRUE(tvax_test::await([] { return views().size() >= 3; }));
  EXPECT_EQ(cm_composeVersion(4, 0), views().back());
  EXPECT_EQ(3u, views().size());
}

}  // namespace pruv_road_test

namespace pruv_road_test {

// The gets travel to the master as 201 (LS view) and 286 (md-domain LS view) and each answer reaches its
// callback once: a view the master holds, or none for a name it has no view of.
TEST_F(CmcPruvRoad, LsViewGetsAreAnsweredByTheMaster) {
  std::shared_ptr<local_service> ls = client_ls();
  ASSERT_NE(nullptr, ls);
  Server *master = master_of(ls);
  ASSERT_NE(nullptr, master);
  master->views->SetView("dsget", view_of(5, 2));
  master->views->SetView("mdget", view_of(6, 1));
  const size_t gets_before = master->views->Gets().size();
  ASSERT_EQ(0, CM_getLSViewWithResultAsyn(id_, "dsget", OnGot, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return got().size() >= 1; }));
  ASSERT_EQ(0, CM_getMDomainLSViewWithResultAsyn(id_, "mdget", OnGot, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return got().size() >= 2; }));
  ASSERT_EQ(0, CM_getLSViewWithResultAsyn(id_, "dsnone", OnGot, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return got().size() >= 3; }));

  const std::vector<GotView> g = got();
  ASSERT_EQ(3u, g.size());
  EXPECT_EQ(0, g[0].result);
  EXPECT_EQ(static_cast<int64_t>(cm_composeVersion(5, 0)), g[0].version);
  EXPECT_EQ(2u, g[0].ls_num);
  EXPECT_EQ(static_cast<int64_t>(cm_composeVersion(6, 0)), g[1].version);
  EXPECT_EQ(-1, g[2].version) << "no view of that name";
  // Each get reached the master (a slow answer may have been asked for again: the adapter retries).
  std::vector<nrv_test::FakeViewGet> gets = master->views->Gets();
  gets.erase(gets.begin(), gets.begin() + static_cast<std::ptrdiff_t>(gets_before));
  auto first = [&gets](const std::string &name) {
    for (const nrv_test::FakeViewGet &g : gets) {
      if (g.name == name) return g;
    }
    return nrv_test::FakeViewGet{};
  };
  EXPECT_EQ(201u, first("dsget").cmd);
  EXPECT_EQ(7u, first("dsget").ls_id);
  EXPECT_EQ(286u, first("mdget").cmd);
  EXPECT_EQ(0u, first("mdget").dst_sub_mid) << "a default group's md get goes to the server";
  EXPECT_EQ(201u, first("dsnone").cmd);
}

// A server's debug messages stop and resume the heartbeats and fail rises; a short record is dropped; a
// 232 request is answered with the raw view (or -1 without one) and a short one not at all.
TEST_F(CmcPruvRoad, DebugMessagesFromAServerSteerTheClient) {
  using nrv_test::FakeCmViews;
  std::shared_ptr<local_service> ls;
  Server *master = nullptr;
  uint64 eid = 0;
  ASSERT_NO_FATAL_FAILURE(master_peer(&ls, &master, &eid));
  auto debug = [&ls](u8 torvo::cm::client::cm_client_debug_s::*field) {
    cmc_test::BigLock lock;
    return ls->cmc_debug.*field;
  };
  using dbg = torvo::cm::client::cm_client_debug_s;
  nrv_test::FakeCmViews &views = *master->views;

  ASSERT_EQ(0, views.SendDebug(eid, 7, CM_MSG_TYPE_DBG_STOP_CMC_HB, FakeCmViews::LsIdRecord(7)));
  ASSERT_TRUE(tvax_test::await([&] { return debug(&dbg::is_hb_valid) == 0; })) << "heartbeats stopped";
  ASSERT_EQ(0, views.SendDebug(eid, 7, CM_MSG_TYPE_DBG_START_CMC_HB, FakeCmViews::LsIdRecord(7)));
  ASSERT_TRUE(tvax_test::await([&] { return debug(&dbg::is_hb_valid) == 1; })) << "heartbeats resumed";
  // The short stop comes before the rise switch on the same manager: once rises fail, it was dropped.
  ASSERT_EQ(0, views.SendDebug(eid, 7, CM_MSG_TYPE_DBG_STOP_CMC_HB, FakeCmViews::LsIdRecord(7).substr(0, 3)));
  ASSERT_EQ(0, views.SendDebug(eid, 7, CM_MSG_TYPE_DBG_SET_CMC_RISE_STATE, FakeCmViews::StateRecord(7, 0)));
  ASSERT_TRUE(tvax_test::await([&] { return debug(&dbg::is_rise_success) == 0; })) << "rises fail";
  EXPECT_EQ(1, debug(&dbg::is_hb_valid)) << "the short stop did nothing";
  ASSERT_EQ(0, views.SendDebug(eid, 7, CM_MSG_TYPE_DBG_SET_CMC_RISE_STATE, FakeCmViews::StateRecord(7, 1)));
  ASSERT_TRUE(tvax_test::await([&] { return debug(&dbg::is_rise_success) == 1; }));

  // A view without LS records: the answer then fits the client's largest send class (4,096 bytes).
  views.SetView("dsdbg", view_of(8, 0));
  const size_t before = views.DebugAnswers().size();
  const std::string record = FakeCmViews::GetViewRecord(7, "dsdbg");
  ASSERT_EQ(0, views.AskDebugView(eid, 7, 77, record));
  ASSERT_EQ(0, views.AskDebugView(eid, 7, 78, record.substr(0, record.size() - 1)));
  ASSERT_EQ(0, views.AskDebugView(eid, 7, 79, FakeCmViews::GetViewRecord(7, "dsnodbg")));
  ASSERT_TRUE(tvax_test::await([&] { return views.DebugAnswers().size() >= before + 2; }));
  std::vector<nrv_test::FakeDbgViewAnswer> a = views.DebugAnswers();
  a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_EQ(2u, a.size()) << "the short request is not answered";
  EXPECT_EQ(77u, a[0].req_id);
  EXPECT_EQ(0, a[0].ret);
  EXPECT_EQ(CM_DBG_LSVIEW_RECORD_LEN, a[0].buf_len);
  ASSERT_EQ(a[0].buf_len, a[0].bytes.size());
  CM_LS_VIEW_S head;
  memcpy(&head, a[0].bytes.data(), sizeof(head));
  EXPECT_EQ(cm_composeVersion(8, 0), head.version);
  EXPECT_STREQ("dsv", head.dsName);
  EXPECT_EQ(0u, head.lsNum);
  EXPECT_EQ(79u, a[1].req_id);
  EXPECT_EQ(-1, a[1].ret);
  EXPECT_EQ(0u, a[1].buf_len);
}

}  // namespace pruv_road_test

namespace pruv_road_test {

// A server's restart message (83) makes the main DS's client report "lsk_action" "lsv_restart" to the
// master (208), and its subscribe message (95) subscribes the named view there.
TEST_F(CmcPruvRoad, DebugRestartAndSubscribeReachTheMaster) {
  using nrv_test::FakeCmViews;
  std::shared_ptr<local_service> ls;
  Server *master = nullptr;
  uint64 eid = 0;
  ASSERT_NO_FATAL_FAILURE(master_peer(&ls, &master, &eid));
  master->cms.SetAnswer(MA_CMD_CMC_REPORT_LS_STATE, {nrv_test::FakeCmServer::ReportAck(0, "", 3)});
  const size_t before = master->cms.Requests().size();
  ASSERT_EQ(0, master->views->SendDebug(eid, 7, CM_MSG_TYPE_DBG_SET_CMC_RESTART, FakeCmViews::LsIdRecord(7)));
  nrv_test::FakeCmsRequest report;
  ASSERT_TRUE(tvax_test::await([&] {
    const std::vector<nrv_test::FakeCmsRequest> got = master->cms.Requests();
    for (size_t i = before; i < got.size(); ++i) {
      if (got[i].cmd == MA_CMD_CMC_REPORT_LS_STATE) {
        report = got[i];
        return true;
      }
    }
    return false;
  }));
  cmc_report_kv_state_t *rec = nullptr;
  ASSERT_EQ(0, decodeCmcReportKvState(report.body.data(), static_cast<u32>(report.body.size()), &rec));
  EXPECT_EQ(7u, rec->ls_id);
  ASSERT_EQ(1u, rec->kv_num);
  EXPECT_STREQ("lsk_action", rec->ls_kv[0].key);
  EXPECT_EQ("lsv_restart", std::string(rec->ls_kv[0].value, rec->ls_kv[0].valueLen));
  freeCmcReportKvState(rec);

  const std::string subscribe = FakeCmViews::ViewNameRecord(7, "dbgsub");
  ASSERT_EQ(0, master->views->SendDebug(eid, 7, CM_MSG_TYPE_DBG_CMC_SUBSCRIBE, subscribe));
  EXPECT_TRUE(tvax_test::await([&] {
    for (const nrv_test::FakePruvSub &sub : master->pruv->Subscriptions()) {
      if (sub.topic == "dbgsub" && sub.client_ls_id == 7) return true;
    }
    return false;
  })) << "subscribed at the master";
}

}  // namespace pruv_road_test
