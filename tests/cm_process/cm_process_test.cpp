// A storage process as a child (nrv_cm_process) against three fake CM servers in this process, one run
// shared by the cases in their order: a failed bring-up is undone and the next open brings the library
// up, and the client connects;
// rise and drop orders run the command handler on the client's runner and the master gets 48 and 46
// with its result, a slow one's after it returns; a newer master's report request calls the status
// handler; views are got, subscribed in the three manners and unsubscribed through the child; a closed
// client's id serves the next open; clients of the other kinds open and connect, the md-domain one at
// the CM worker the servers' partition view names; an md group's domains follow the partition view the
// servers publish; md groups and partition views are subscribed in their manners and unsubscribed,
// and the md-group view is got. Then cases of a child and a cluster of their own: open-and-register of
// a DS the servers lack, and a crash with two LSs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/cm_client_types.h"
#include "cms_cmc_msg.pb-c.h"
#include "msg/cm_msg_head.h"
#include "cm_process/cm_process_child.h"
#include "common/cm_ls_view.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_cluster.h"
#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_ptview.h"
#include "fake_cms/fake_cm_views.h"
#include "tvax_await.h"

namespace {

using nrv_test::CmProcessChild;
using nrv_test::FakeRoleOrder;
using nrv_test::Words;


class CmProcessRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new cm_test::SandboxRoot();
    std::filesystem::create_directories(root_->path() + "/proc");
    std::ofstream(root_->path() + "/proc/cpuinfo") << "flags : fpu\n";  // a physical machine
    static uint32_t round = 0;
    cluster_ = new nrv_test::FakeCmCluster();
    const uint32_t base = 700 + 10 * round++;  // each repeat a cluster of its own
    ASSERT_TRUE(cluster_->Start(base, CM_DEFAULT_GROUP_NAME));
    hosts_ = cluster_->hosts();
    // The md domain of the md-domain client, served by a CM worker of its own.
    ptview_ = new nrv_test::FakeCmPtview(kMdCluster);
    for (size_t i = 0; i < cluster_->size(); ++i) {
      pruvs_.push_back(std::make_unique<nrv_test::FakeCmPruv>((*cluster_)[i].srv));
      ptview_->ServeAt((*cluster_)[i].srv, pruvs_.back().get());
      views_.push_back(std::make_unique<nrv_test::FakeCmViews>((*cluster_)[i].srv));
    }
    ASSERT_TRUE(ptview_->StartWorker(base + 9, CM_DEFAULT_GROUP_NAME));
    ptview_->Serve({1, {ptview_->Domain(CM_DEFAULT_GROUP_NAME)}, std::nullopt});
    child_ = new CmProcessChild(std::string(NRV_BIN_DIR) + "/nrv_cm_process");
  }
  static void TearDownTestSuite() {
    delete child_;  // quits: the child closes its clients before the servers go
    child_ = nullptr;
    delete cluster_;  // the servers stop before their rows' owners go
    pruvs_.clear();
    views_.clear();
    delete ptview_;
    ptview_ = nullptr;
    delete root_;
    hosts_.clear();
  }

  static std::string Ask(const std::string &request) { return child_->Ask(request); }
  static size_t Heard(int32_t type) {
    size_t n = 0;
    for (const std::string &w : Words(Ask("events"))) n += w == std::to_string(type);
    return n;
  }
  static std::string Role() {
    const std::vector<std::string> w = Words(Ask("role " + client_id_));
    return w.size() == 1 ? w[0] : "";
  }
  static nrv_test::FakeCmClusterServer &Master() { return (*cluster_)[0]; }
  static FakeRoleOrder Order(uint64_t snd_no) {
    FakeRoleOrder o;
    o.client_ls_id = kLs;
    o.ds_name = CM_MAIN_VIRTUAL_DS_NAME;
    o.version = 4;
    o.session = Master().fake->session;
    o.snd_no = snd_no;
    return o;
  }
  static std::vector<nrv_test::FakeRoleAnswer> AnswersAfter(size_t n) {
    std::vector<nrv_test::FakeRoleAnswer> all = Master().orders->Answers();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
    return all;
  }

  static nrv_test::FakeLsView ViewOf(const std::string &name, uint64_t serial) {
    nrv_test::FakeLsView view;
    view.version = cm_composeVersion(serial, 0);
    view.ds_name = name;
    view.ls.push_back({});
    view.ls.back().ls_id = static_cast<uint32_t>(40 + serial);  // a view that differs only in its version is no news
    return view;
  }
  // The subscription of topic held at some server (its pruv side), or none.
  static nrv_test::FakeCmPruv *HeldAt(const std::string &topic) {
    for (auto &p : pruvs_) {
      for (const nrv_test::FakePruvSub &sub : p->Subscriptions()) {
        if (sub.topic == topic) return p.get();
      }
    }
    return nullptr;
  }
  // Whether the LS's client subscribed topic at a server (through its local service).
  static bool Subscribed(const std::string &topic) {
    for (const nrv_test::FakeCmPtview::Sub &sub : ptview_->Subscriptions()) {
      if (sub.client_ls_id == kLs && sub.topic == topic) return true;
    }
    return false;
  }
  // Whether the process has bound topic, subscribed by the LS's client at a server: a publication made
  // before reaches nobody there (a server records a subscription before its answer binds it).
  static bool Bound(const std::string &topic) {
    for (const nrv_test::FakeCmPtview::Sub &sub : ptview_->Subscriptions()) {
      if (sub.client_ls_id == kLs && sub.topic == topic) return Ask("bound " + sub.host + " " + topic) == "ok 1";
    }
    return false;
  }
  // The notification records that reached the process's request queue, and those it dropped.
  struct Notices {
    uint64_t offered = 0, dropped = 0;
  };
  static Notices Noticed() {
    const std::vector<std::string> w = Words(Ask("notices"));
    if (w.size() != 2) return Notices{};
    return Notices{strtoull(w[0].c_str(), nullptr, 10), strtoull(w[1].c_str(), nullptr, 10)};
  }
  // While it lives, the process's request thread stops at the next notification record and the ones
  // behind it wait in its queue, as when a loaded machine keeps that thread from them. The queue keeps
  // at most 10 records of one server and drops those past them: a case publishes each version once,
  // since a copy made again while the process lags takes a place a newer version needs.
  struct Lagging {
    Lagging() : held(Ask("hold") == "ok") {}
    ~Lagging() { (void)Ask("release"); }
    Lagging(const Lagging &) = delete;
    Lagging &operator=(const Lagging &) = delete;
    const bool held;
  };
  // Publishes each of the versions once, with the process lagging behind all of them (send: until a
  // server sent it): each reaches the process's queue, none is dropped there, and none reaches the
  // callback whose views start with prefix before the lag ends.
  template <typename Send>
  static void SendLagging(const std::vector<uint64_t> &versions, const std::string &prefix, Send send) {
    const Lagging lagging;
    ASSERT_TRUE(lagging.held);
    const Notices before = Noticed();
    const std::vector<std::string> heard = Only(Words(Ask("views")), prefix);
    for (uint64_t v : versions) ASSERT_TRUE(send(v)) << v;
    ASSERT_TRUE(tvax_test::await([&] { return Noticed().offered >= before.offered + versions.size(); }))
        << "every one sent reached the process";
    EXPECT_EQ(before.dropped, Noticed().dropped) << "none was dropped";
    EXPECT_EQ(heard, Only(Words(Ask("views")), prefix)) << "the process lagged behind them";
  }

  static std::vector<std::string> Only(const std::vector<std::string> &items, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &i : items) {
      if (i.rfind(prefix, 0) == 0) out.push_back(i);
    }
    return out;
  }

  static constexpr uint32_t kLs = 7;
  static inline const std::string kSlave = "2", kMaster = "4";  // the role machine's states
  static inline cm_test::SandboxRoot *root_ = nullptr;
  static inline nrv_test::FakeCmCluster *cluster_ = nullptr;
  static inline nrv_test::FakeCmPtview *ptview_ = nullptr;
  static inline std::vector<std::unique_ptr<nrv_test::FakeCmPruv>> pruvs_;  // the servers' notification sides
  static inline const std::string kMdCluster = "pool_5";  // an md-domain client's cluster: type "pool", id 5
  static inline CmProcessChild *child_ = nullptr;
  static inline std::string hosts_;
  static inline std::string client_id_;
  static inline std::vector<std::unique_ptr<nrv_test::FakeCmViews>> views_;
};

TEST_F(CmProcessRun, TheFirstOpenBringsTheLibraryUpAndTheClientConnects) {
  ASSERT_TRUE(child_ != nullptr && child_->started());
  // A bring-up whose messaging step fails is undone: that open fails, the next brings it up.
  ASSERT_EQ("ok", Ask("fail CM_CLIENT_RESOURCE_INIT_FAIL_392_1 -1"));
  EXPECT_EQ("err 1", Ask("open ls " + hosts_ + " " + std::to_string(kLs)));
  const std::vector<std::string> id = Words(Ask("open ls " + hosts_ + " " + std::to_string(kLs)));
  ASSERT_EQ(1u, id.size());
  client_id_ = id[0];
  ASSERT_TRUE(tvax_test::await([] { return Heard(CM_EVENT_TYPE_CONNECT) == 1; }));
  EXPECT_EQ("err 1", Ask("open ls " + hosts_ + " " + std::to_string(kLs))) << "a second open of the same LS";
}

// Each order's answer carries the handler's result; the orders are posted once the connection made the
// client a slave (an IDLE client does not hear them).
TEST_F(CmProcessRun, OrdersRunTheHandlerAndTheMasterGetsItsResult) {
  ASSERT_FALSE(client_id_.empty());
  struct Case {
    const char *what;
    int32_t result;
    bool rise;
    uint64_t op;
    const char *command;
  } cases[] = {
      {"rise answered 0", 0, true, 48, "1"},
      {"drop whose handler fails", -1, false, 46, "0"},
  };
  uint64_t snd_no = 1000;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ("ok", Ask("answer " + std::to_string(k.result) + " 0"));
    const size_t before = Master().orders->Answers().size();
    const size_t commands = Words(Ask("commands")).size();
    ASSERT_TRUE(tvax_test::await([&] { return Role() == (k.rise ? kSlave : kMaster); }));
    const FakeRoleOrder o = Order(++snd_no);
    ASSERT_EQ(0, k.rise ? Master().orders->Rise(o) : Master().orders->Drop(o));
    ASSERT_TRUE(tvax_test::await([&] { return !AnswersAfter(before).empty(); }));
    const nrv_test::FakeRoleAnswer a = AnswersAfter(before)[0];
    EXPECT_EQ(k.op, a.op);
    EXPECT_EQ(k.result, a.retcode);
    ASSERT_EQ(commands + 1, Words(Ask("commands")).size());
    EXPECT_EQ(k.command, Words(Ask("commands")).back());
  }
}

// A slow handler: the master's answer waits for its result.
TEST_F(CmProcessRun, ASlowHandlerIsAnsweredWithItsResult) {
  ASSERT_FALSE(client_id_.empty());
  ASSERT_TRUE(tvax_test::await([] { return Role() == kMaster; })) << "the failed drop kept it master";
  ASSERT_EQ("ok", Ask("answer 0 300"));
  const size_t before = Master().orders->Answers().size();
  ASSERT_EQ(0, Master().orders->Drop(Order(2000)));
  ASSERT_TRUE(tvax_test::await([&] { return !AnswersAfter(before).empty(); }));
  EXPECT_EQ(46u, AnswersAfter(before)[0].op);
  EXPECT_EQ(0, AnswersAfter(before)[0].retcode);
  EXPECT_TRUE(tvax_test::await([] { return Role() == kSlave; }));
  ASSERT_EQ("ok", Ask("answer 0 0"));
}

// A newer master's report request reaches the DS's status handler.
TEST_F(CmProcessRun, ANewMastersReportRequestCallsTheStatusHandler) {
  ASSERT_FALSE(client_id_.empty());
  nrv_test::FakeCmClusterServer &next = (*cluster_)[1];
  FakeRoleOrder o = Order(3000);
  o.version = 9;
  o.session = next.fake->session;
  // Posted once the client's heartbeats have reached that server.
  ASSERT_TRUE(tvax_test::await([&] { return next.orders->ReportRequest(o) == 0; }));
  EXPECT_TRUE(tvax_test::await([] { return Words(Ask("status")) != std::vector<std::string>{"0"}; }));
}

// A get is answered by the master's view (or without one for a name it has none of); a subscription in
// each manner is confirmed at the master, each newer version published reaches the child once, and an
// unsubscription drops the subscription there.
TEST_F(CmProcessRun, ViewsAreGotSubscribedAndUnsubscribedThroughTheChild) {
  ASSERT_FALSE(client_id_.empty());
  for (auto &v : views_) v->SetView("pget", ViewOf("pget", 3));
  ASSERT_EQ("ok 0", Ask("get " + client_id_ + " pget"));
  ASSERT_TRUE(tvax_test::await([] { return Words(Ask("gets")).size() >= 1; }));
  ASSERT_EQ("ok 0", Ask("get " + client_id_ + " pnone"));
  ASSERT_TRUE(tvax_test::await([] { return Words(Ask("gets")).size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"pget:0:" + std::to_string(cm_composeVersion(3, 0)), "pnone:0:-1"}),
            Words(Ask("gets")));

  // A background subscription goes through the local service (320 to the master, which the partition
  // view's row answers) and is published to the endpoint that asked, under the same group path.
  std::string host;
  for (const char *manner : {"sync", "async", "background"}) {
    SCOPED_TRACE(manner);
    const std::string name = std::string("p") + manner;
    const bool background = std::string(manner) == "background";
    std::vector<size_t> asked;
    for (size_t i = 0; i < cluster_->size(); ++i) asked.push_back((*cluster_)[i].srv.Requests().size());
    ASSERT_EQ("ok 0", Ask("subscribe " + client_id_ + " " + name + " " + manner));
    nrv_test::FakeCmPruv *at = nullptr;
    uint64_t eid = 0;
    ASSERT_TRUE(tvax_test::await([&] {
      if (!background) return (at = HeldAt(name)) != nullptr;
      for (size_t i = 0; i < cluster_->size() && at == nullptr; ++i) {
        const std::vector<nrv_test::FakeCmsRequest> got = (*cluster_)[i].srv.Requests();
        for (size_t k = asked[i]; k < got.size(); ++k) {
          if (got[k].cmd != MA_CMD_TYPE_SUBSCRIBE_MD) continue;
          at = pruvs_[i].get();
          eid = got[k].src_eid;
        }
      }
      return at != nullptr;
    })) << "confirmed at the master";
    if (!background) {
      const nrv_test::FakePruvSub sub = at->Subscriptions()[0];
      host = sub.host;
      eid = sub.eid;
    }
    if (std::string(manner) == "async") {
      EXPECT_TRUE(tvax_test::await([&] { return !Only(Words(Ask("results")), name + ":").empty(); }));
      EXPECT_EQ(std::vector<std::string>{name + ":0"}, Only(Words(Ask("results")), name + ":"));
    }
    // A repeat and an older version reach nobody; the last one is newer, so awaiting it shows the
    // ones before it were handled.
    uint64_t event_no = 0;  // the events' own numbers rise: only the views' versions repeat
    for (uint64_t serial : {2, 2, 1, 3}) {
      const std::string view = nrv_test::FakeCmServer::PackLsView(ViewOf(name, serial));
      ASSERT_EQ(0, at->PublishTo(eid, kLs, host, name, view, ++event_no));
    }
    const std::string last = name + ":" + std::to_string(cm_composeVersion(3, 0));
    ASSERT_TRUE(tvax_test::await([&] { return Only(Words(Ask("views")), name + ":").size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{name + ":" + std::to_string(cm_composeVersion(2, 0)), last}),
              Only(Words(Ask("views")), name + ":"));
  }

  // After the unsubscription a newer version reaches nobody; the process's events are handled in their
  // order, so one published after it to a subscribed name shows it was handled.
  ASSERT_EQ("ok 0", Ask("unsubscribe " + client_id_ + " psync"));
  for (const char *name : {"psync", "pasync"}) {
    nrv_test::FakeCmPruv *at = HeldAt(name);
    ASSERT_NE(nullptr, at);
    const nrv_test::FakePruvSub sub = at->Subscriptions()[0];
    const std::string view = nrv_test::FakeCmServer::PackLsView(ViewOf(name, 9));
    ASSERT_EQ(0, at->PublishTo(sub.eid, kLs, sub.host, name, view, 100));
  }
  ASSERT_TRUE(tvax_test::await([] { return Only(Words(Ask("views")), "pasync:").size() >= 3; }));
  EXPECT_EQ(2u, Only(Words(Ask("views")), "psync:").size()) << "unsubscribed";
}

// The new client of the connected LS hears CONNECT.
TEST_F(CmProcessRun, AClosedClientsIdServesTheNextOpen) {
  ASSERT_FALSE(client_id_.empty());
  const size_t connects = Heard(CM_EVENT_TYPE_CONNECT);
  ASSERT_EQ("ok", Ask("close " + client_id_));
  EXPECT_EQ(std::vector<std::string>{client_id_}, Words(Ask("open ls " + hosts_ + " " + std::to_string(kLs))));
  EXPECT_TRUE(tvax_test::await([connects] { return Heard(CM_EVENT_TYPE_CONNECT) > connects; }));
}

// The other kinds on LSs of their own: each opens with an id of its own and connects. The md-domain
// client finds its CM worker through the partition view the servers answer its query with, and its
// bootstrap and heartbeats go there.
TEST_F(CmProcessRun, ClientsOfTheOtherKindsOpenAndConnect) {
  ASSERT_FALSE(client_id_.empty());
  struct Case {
    std::string open;
  } cases[] = {
      {"open virtual " + hosts_ + " 11 vds 127.0.0.1"},
      {"open extend " + hosts_ + " 12 exds"},
      {"open md " + hosts_ + " 13 pool 5 " + CM_DEFAULT_GROUP_NAME},
  };
  std::vector<std::string> ids{client_id_};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.open);
    const size_t connects = Heard(CM_EVENT_TYPE_CONNECT);
    const std::vector<std::string> id = Words(Ask(k.open));
    ASSERT_EQ(1u, id.size());
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), id[0]));
    ids.push_back(id[0]);
    EXPECT_TRUE(tvax_test::await([connects] { return Heard(CM_EVENT_TYPE_CONNECT) > connects; }));
  }
  EXPECT_GE(ptview_->Queries(), 1u) << "the md-domain client asked for the partition view";
  EXPECT_GE(ptview_->worker_session()->Count(131), 1u) << "its bootstrap reached the worker";
  EXPECT_TRUE(tvax_test::await([] { return ptview_->worker_session()->Count(132) >= 1; })) << "and its heartbeats";
}

// An md group followed through the partition view: the LS's client subscribes the group at the master,
// which answers with the group's domains; the client subscribes the view's topic and each domain there.
// A domain that appears in the view the servers then publish is subscribed with the group's client, and
// one that vanishes hands the client's callback one DELETED view, its cached view's version + 1.
TEST_F(CmProcessRun, AnMdGroupFollowsThePublishedPartitionView) {
  ASSERT_FALSE(client_id_.empty());
  const auto view = [](uint64_t version, const std::vector<std::string> &group) {
    // The md-domain client's domain stays in every view: its worker is named there.
    nrv_test::FakePtView v{version, {ptview_->Domain(CM_DEFAULT_GROUP_NAME)}, std::nullopt};
    for (const std::string &md : group) v.domains.push_back(ptview_->Domain(md, version));
    return v;
  };
  // The LS's subscriptions of the partition view and of this group (the view cases' names are others).
  const auto topics = [] {
    std::vector<std::string> out;
    for (const nrv_test::FakeCmPtview::Sub &sub : ptview_->Subscriptions()) {
      if (sub.client_ls_id == kLs && (sub.topic == "cmsptview" || sub.topic.rfind("grp", 0) == 0)) out.push_back(sub.topic);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  ptview_->Serve(view(2, {"grp--a", "grp--b"}));
  ASSERT_EQ("ok", Ask("mdgroup " + client_id_ + " grp"));
  ASSERT_TRUE(tvax_test::await([] { return !Words(Ask("mdresults")).empty(); }));
  EXPECT_EQ(std::vector<std::string>{"0"}, Words(Ask("mdresults")));
  ASSERT_TRUE(tvax_test::await([&] {
    return topics() == std::vector<std::string>{"cmsptview", "grp", "grp--a", "grp--b"};
  })) << "the group, its partition view and its domains are subscribed at the master";

  // grp--b's view, which the client caches: the final view follows from it.
  nrv_test::FakeLsView ls_view;
  ls_view.version = 5;
  ls_view.ds_name = "grp--b";
  ASSERT_EQ(1u, ptview_->Publish("grp--b", nrv_test::FakeCmServer::PackLsView(ls_view)));

  ASSERT_EQ(1u, ptview_->Serve(view(3, {"grp--a", "grp--c"})));
  EXPECT_TRUE(tvax_test::await([&] {
    const std::vector<std::string> t = topics();
    return std::find(t.begin(), t.end(), "grp--c") != t.end();
  })) << "the new domain is subscribed";
  const std::string deleted = "grp--b:6:" + std::to_string(CM_DS_MANAGEMENT_STATE_DELETED);
  ASSERT_TRUE(tvax_test::await([&] {
    const std::vector<std::string> v = Words(Ask("mdviews"));
    return std::find(v.begin(), v.end(), deleted) != v.end();
  })) << Ask("mdviews");
  EXPECT_EQ((std::vector<std::string>{"grp--b:5:0", deleted}), Words(Ask("mdviews")))
      << "the domain's view, then the vanished domain's one final view";
}

// An md group subscribed in each manner (there is no blocking one): the group's callback hears each
// newer LS view of its domain once, and nothing after the unsubscription. A get of the md-group view
// answers with every domain of the partition view, each with its cached view or an empty one.
TEST_F(CmProcessRun, MdGroupViewsAreSubscribedGotAndUnsubscribedThroughTheChild) {
  ASSERT_FALSE(client_id_.empty());
  const std::vector<std::string> groups{"mgasync", "mgbackground"};
  nrv_test::FakePtView view = ptview_->view();
  ++view.version;
  for (const std::string &group : groups) view.domains.push_back(ptview_->Domain(group + "--1", view.version));
  ptview_->Serve(view);
  const auto publish = [](const std::string &domain, uint64_t serial) {
    return ptview_->Publish(domain, nrv_test::FakeCmServer::PackLsView(ViewOf(domain, serial)));
  };
  // Sent once, as a partition view is (below).
  const auto send = [&publish](const std::string &domain, uint64_t serial) {
    return tvax_test::await([&] { return publish(domain, serial) >= 1; });
  };
  for (const std::string &group : groups) {
    SCOPED_TRACE(group);
    const std::string manner = group.substr(2), domain = group + "--1";
    ASSERT_EQ("ok 0", Ask("subscribe " + client_id_ + " " + group + " " + manner + " md"));
    ASSERT_TRUE(tvax_test::await([&] { return Subscribed(group) && Subscribed(domain); }))
        << "the group and its domain are subscribed at the master";
    if (manner == "async") {
      EXPECT_TRUE(tvax_test::await([&] { return !Only(Words(Ask("results")), group + ":").empty(); }));
      EXPECT_EQ(std::vector<std::string>{group + ":0"}, Only(Words(Ask("results")), group + ":"));
    }
    // As with a partition view: once the domain is bound, each version once, the process lagging behind
    // them; the copy of the first is a repeat, the older one is dropped, the last one is newer.
    ASSERT_TRUE(tvax_test::await([&] { return Bound(domain); }));
    const auto send_domain = [&](uint64_t serial) { return send(domain, serial); };
    ASSERT_NO_FATAL_FAILURE(SendLagging({2, 2, 1, 3}, group + "/", send_domain));
    ASSERT_TRUE(tvax_test::await([&] { return Only(Words(Ask("views")), group + "/").size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{group + "/" + domain + ":" + std::to_string(cm_composeVersion(2, 0)),
                                        group + "/" + domain + ":" + std::to_string(cm_composeVersion(3, 0))}),
              Only(Words(Ask("views")), group + "/"));
  }

  // The get is answered on the library's thread; the served view reaches the process as an event of
  // its own, so the get is asked again until the view holds the new domains.
  std::string want = "all:0";
  for (const nrv_test::FakeMdDomain &d : view.domains) {
    const bool cached = d.md_name.rfind("mg", 0) == 0;
    want += ":" + d.md_name + "@" + std::to_string(cached ? cm_composeVersion(3, 0) : 0);
  }
  std::string got;
  ASSERT_TRUE(tvax_test::await([&] {
    const size_t asked = Words(Ask("mdgets")).size();
    if (Ask("mdget " + client_id_ + " all") != "ok 0") return false;
    if (!tvax_test::await([&] { return Words(Ask("mdgets")).size() > asked; })) return false;
    got = Words(Ask("mdgets")).back();
    return got == want;
  })) << got;

  ASSERT_EQ("ok 0", Ask("unsubscribe " + client_id_ + " mgasync md"));
  // The fake server keeps the domain's subscription: the view reaches the process, which drops it.
  for (const std::string &group : groups) ASSERT_TRUE(send(group + "--1", 9));
  ASSERT_TRUE(tvax_test::await([] { return Only(Words(Ask("views")), "mgbackground/").size() >= 3; }));
  EXPECT_EQ(2u, Only(Words(Ask("views")), "mgasync/").size()) << "unsubscribed";
}

// A partition view subscribed in each manner, under a name of the caller's: each newer version published
// on that name reaches the child once, and nothing after the unsubscription. The views keep the served
// domains: the process takes each one it hears as its partition view.
TEST_F(CmProcessRun, PartitionViewsAreSubscribedAndUnsubscribedThroughTheChild) {
  ASSERT_FALSE(client_id_.empty());
  nrv_test::FakePtView view = ptview_->view();
  const uint64_t served = view.version;
  const auto publish = [&view](const std::string &name, uint64_t version) {
    view.version = version;
    return ptview_->Publish(name, nrv_test::FakeCmServer::PackPtView(view));
  };
  // Sent once: the server reaches the subscriber over the connection the process last asked on, which
  // comes and goes; a publication that found none, or whose connection went before it left, sent
  // nothing and is made again.
  const auto send = [&publish](const std::string &name, uint64_t version) {
    return tvax_test::await([&] { return publish(name, version) >= 1; });
  };
  uint64_t base = served;
  for (const char *manner : {"sync", "async", "background"}) {
    SCOPED_TRACE(manner);
    const std::string name = std::string("pt") + manner;
    ASSERT_EQ("ok 0", Ask("subscribe " + client_id_ + " " + name + " " + manner + " pt"));
    ASSERT_TRUE(tvax_test::await([&] { return Subscribed(name); })) << "subscribed at the master";
    if (std::string(manner) == "async") {
      EXPECT_TRUE(tvax_test::await([&] { return !Only(Words(Ask("results")), name + ":").empty(); }));
      EXPECT_EQ(std::vector<std::string>{name + ":0"}, Only(Words(Ask("results")), name + ":"));
    }
    base += 10;
    // Once the name is bound, each version once, the process lagging behind them all: they are handled
    // in their order, so the copy of the first is a repeat and the older one is dropped; the last one is
    // newer.
    ASSERT_TRUE(tvax_test::await([&] { return Bound(name); }));
    const auto send_name = [&](uint64_t v) { return send(name, v); };
    ASSERT_NO_FATAL_FAILURE(SendLagging({base + 2, base + 2, base + 1, base + 3}, name + ":", send_name));
    ASSERT_TRUE(tvax_test::await([&] { return Only(Words(Ask("views")), name + ":").size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{name + ":" + std::to_string(base + 2), name + ":" + std::to_string(base + 3)}),
              Only(Words(Ask("views")), name + ":"));
  }

  ASSERT_EQ("ok 0", Ask("unsubscribe " + client_id_ + " ptsync"));
  // The fake server keeps the subscription: the view reaches the process, which drops it.
  for (const char *name : {"ptsync", "ptasync"}) ASSERT_TRUE(send(name, base + 9));
  ASSERT_TRUE(tvax_test::await([] { return Only(Words(Ask("views")), "ptasync:").size() >= 3; }));
  EXPECT_EQ(2u, Only(Words(Ask("views")), "ptsync:").size()) << "unsubscribed";
}

// A child and a cluster of its own for each case.
class CmProcessAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/proc");
    std::ofstream(root_.path() + "/proc/cpuinfo") << "flags : fpu\n";
    static uint32_t round = 0;
    ASSERT_TRUE(cluster_.Start(800 + 10 * round++, CM_DEFAULT_GROUP_NAME));
    hosts_ = cluster_.hosts();
    child_ = std::make_unique<CmProcessChild>(std::string(NRV_BIN_DIR) + "/nrv_cm_process");
    ASSERT_TRUE(child_->started());
  }
  void TearDown() override {
    child_.reset();
    cluster_.Stop();
  }
  size_t Heard(int32_t type) {
    size_t n = 0;
    for (const std::string &w : Words(child_->Ask("events"))) n += w == std::to_string(type);
    return n;
  }
  // The requests of a command naming ds that reached any server.
  size_t Requests(uint32_t cmd, const std::string &ds) {
    size_t n = 0;
    for (size_t i = 0; i < cluster_.size(); ++i) {
      for (const auto &r : cluster_[i].srv.Requests()) n += r.cmd == cmd && r.body.find(ds) != std::string::npos;
    }
    return n;
  }

  cm_test::SandboxRoot root_;
  nrv_test::FakeCmCluster cluster_;
  std::unique_ptr<CmProcessChild> child_;
  std::string hosts_;
};

// A DS the servers do not know: the open returns at once with the client, the DS is created and the
// LS added to it in the background, and the client connects.
TEST_F(CmProcessAlone, OpenAndRegisterCreatesAMissingDsAndOpensTheClient) {
  for (size_t i = 0; i < cluster_.size(); ++i) {
    nrv_test::FakeCmServer &srv = cluster_[i].srv;
    srv.SetAnswer(238, {nrv_test::FakeCmServer::GetDsAnswer(CM_ERROR_CODE_NOT_EXIST, nullptr)});
    srv.SetAnswer(233, {nrv_test::FakeCmServer::DsAnswer(0)});
    srv.SetAnswer(235, {nrv_test::FakeCmServer::DsAnswer(0)});
  }
  // A local address: the expansion deploys it (without one the OM client has nothing to deploy and
  // the call fails).
  const std::vector<std::string> id = Words(child_->Ask("open reg " + hosts_ + " 21 regpool 127.0.0.1"));
  ASSERT_EQ(1u, id.size());
  EXPECT_TRUE(tvax_test::await([&] { return Requests(233, "regpool") > 0; })) << "the DS is created";
  EXPECT_TRUE(tvax_test::await([&] { return Requests(235, "regpool") > 0; })) << "the LS joins it";
  EXPECT_TRUE(tvax_test::await([&] { return Heard(CM_EVENT_TYPE_CONNECT) == 1; }));
}

// A process with two LSs that faults: each LS's notifier sends 51 to the master, both with the first
// LS's id and session, and the process still dies of its SIGSEGV.
TEST_F(CmProcessAlone, ACrashTellsTheMasterOncePerLsAndTheProcessDies) {
  for (uint32_t ls : {32u, 31u}) ASSERT_EQ(1u, Words(child_->Ask("open ls " + hosts_ + " " + std::to_string(ls))).size());
  // Both sessions taken (each LS connected) and the master known (the cluster's, shared by both).
  ASSERT_TRUE(tvax_test::await([&] { return Heard(CM_EVENT_TYPE_CONNECT) == 2; }));
  const std::string master = std::to_string(cluster_[0].ls_id);
  for (const char *ls : {"31", "32"}) {
    ASSERT_TRUE(tvax_test::await([&] { return Words(child_->Ask(std::string("master ") + ls)) == std::vector{master}; }));
  }
  EXPECT_EQ("", child_->Ask("crash"));
  const int status = child_->AwaitEnd();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  auto notices = [&] {
    std::vector<std::string> out;
    for (const nrv_test::FakeCmsBlock &b : cluster_[0].cms.Blocks()) {
      if (b.head().opCode == CM_MSG_TYPE_CMC_CATCH_EXCEPTION) out.push_back(b.data.substr(sizeof(nrv_test::FakeCmHead)));
    }
    return out;
  };
  // What the master got and what the child logged, to tell a notice never sent from one lost on its way.
  auto story = [&] {
    std::ostringstream out;
    out << "the master got:";
    for (const nrv_test::FakeCmsBlock &b : cluster_[0].cms.Blocks()) out << " " << b.head().opCode << "<-" << b.src_eid;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_.path(), ec)) {
      if (!e.is_regular_file() || e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      out << "\n--- " << e.path().string() << "\n" << in.rdbuf();
    }
    return out.str();
  };
  ASSERT_TRUE(tvax_test::await([&] { return notices().size() >= 2; })) << story();
  const std::vector<std::string> got = notices();
  ASSERT_EQ(2u, got.size());
  for (const std::string &body : got) {
    CMCCATCHEXCEPTION *pb =
        cmc__catch__exception__unpack(nullptr, body.size(), reinterpret_cast<const uint8_t *>(body.data()));
    ASSERT_NE(nullptr, pb);
    EXPECT_EQ(31u, pb->ls_id);
    EXPECT_EQ(cluster_[0].fake->session, pb->session_id);
    cmc__catch__exception__free_unpacked(pb, nullptr);
  }
}

}  // namespace
