// The view-subscription words through the shell's line entry, against CM clients of the client core:
// LS views published through the notification library into the debug cache, md-group views folded
// per group with their LS changes, the held md-group view and its search, and the waits of sub and
// unsub (a late answer belongs to its own command).
#include "cm_client_diagnose.h"
#include "cm_client_diagnose_cache.h"
#include "cm_client_diagnose_mdgroup.h"
#include "cm_client_diagnose_show.h"
#include "cm_client_diagnose_sub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/cm_client_adapter_send.h"
#include "client/cm_client_hooks.h"
#include "client/cm_client_inner_msg.h"
#include "client/cm_client_instance.h"
#include "client/cm_client_resource.h"
#include "client/cm_client_service_ds.h"
#include "client/cm_client_test_util.h"
#include "client/cm_client_view_api.h"
#include "client/cm_client_view_event.h"
#include "client/cm_local_service.h"
#include "client/cm_server_info.h"
#include "common/cpp/cm_dbg_table.h"
#include "cms_cmc_msg.pb-c.h"
#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_server.h"
#include "ns_client/cm_mdgroup_view_helper.h"
#include "ns_client/ns_client.h"
#include "pruv.h"
#include "pruv_wire.h"
#include "tvax_await.h"
#include "tvax_fake_clock.h"

namespace {

using namespace cmc_test;

constexpr u64 kSecondNs = 1000000000ull;

// The notification library's requests reach the CM master here, which holds the subscription and
// answers 0; the local-service road's requests are left unanswered.
s32 AnswerPruv(msg_adapter_send_req_s *req, const void *, bool, bool) {
  if (req->ma_cmd_type != PRUV_WIRE_CMD) return 0;
  pruv_wire_head_s head;
  const uint8_t *payload = nullptr;
  if (pruv_wire_decode(req->pMsg_buf, req->buf_len, &head, &payload) != 0 || req->pCb == nullptr) return 0;
  const std::string answer = nrv_test::FakeCmPruv::Record(PRUV_WIRE_ANSWER, "", "", 0, 0, 0, "");
  req->pCb(0, req->pCtx, answer.data(), static_cast<u32>(answer.size()));
  return 0;
}
s32 AnswerPruvPlain(msg_adapter_send_req_s *req, const void *obj) { return AnswerPruv(req, obj, false, false); }

// A view of LS entries {id, run state}.
struct TestView {
  CM_LS_VIEW_S view{};
  std::vector<CM_LS_S> ls;
  TestView(const std::string &name, u64 version, const std::vector<std::pair<u32, int32>> &entries) {
    snprintf(view.dsName, sizeof(view.dsName), "%s", name.c_str());
    snprintf(view.dsAlias, sizeof(view.dsAlias), "%s", name.c_str());
    view.version = version;
    view.mgtState = 1;
    for (const auto &[id, run] : entries) {
      CM_LS_S one{};
      one.staticInfo.lsId = id;
      one.dynamicInfo.runState = run;
      ls.push_back(one);
    }
    view.lsNum = static_cast<u32>(ls.size());
    view.lsArray = ls.empty() ? nullptr : ls.data();
  }
};

// What "cmc show clientlsview" prints for one view.
std::string printed(const CM_LS_VIEW_S &view) {
  dbg::OutputCapture out;
  cmc_dbgPrintLs(&view);
  return out.text();
}

std::string packed_view(const std::string &ds, uint64 version, const std::vector<u32> &ids) {
  nrv_test::FakeLsView view;
  view.version = version;
  view.ds_name = ds;
  view.ds_alias = ds;
  view.mgt_state = 1;
  for (u32 id : ids) {
    view.ls.push_back({});
    view.ls.back().ls_id = id;
  }
  return nrv_test::FakeCmServer::PackLsView(view);
}

// A line run on a thread of its own while the test stands in for time on the fake clock.
class LineThread {
 public:
  LineThread(tvax_test::FakeClock &clock, const std::string &line)
      : clock_(clock), t_([this, line] {
          out_ = dbg::run_line(false, line);
          done_ = true;
        }) {}
  ~LineThread() {
    if (!t_.joinable()) return;
    clock_.run_free();  // a case that stopped early: the command's polls end
    t_.join();
  }
  LineThread(const LineThread &) = delete;
  LineThread &operator=(const LineThread &) = delete;
  bool done() const { return done_; }
  // Whether the command sleeps between two polls of its result, or is done.
  bool parked_or_done() const { return done_ || clock_.sleepers() > 0; }
  // Once its result is in: moves the clock a second whenever the command sleeps, until it is done.
  std::string finish() {
    while (!done_) {
      if (!tvax_test::await([&] { return parked_or_done(); })) {
        ADD_FAILURE() << "the command never polled again";
        break;
      }
      if (!done_) clock_.advance_ns(kSecondNs);
    }
    if (!done_) clock_.run_free();
    t_.join();
    return out_;
  }

 private:
  tvax_test::FakeClock &clock_;
  std::atomic<bool> done_{false};
  std::string out_;
  std::thread t_;  // last: it starts once the members it writes are made
};

// A default-group client (LS 5) and an md-domain-group client (LS 6) of a cluster of the case's own,
// both working, with the notification library and the inner-message managers (run by the test).
class CmcViews : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    cmc_set_adapter_send(AnswerPruvPlain);
    cmc_set_adapter_send_flags(AnswerPruv);
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    ASSERT_EQ(PRUV_OK, start_pruv_with_client_itf(5));
    base_ = next_server_base();
    tag_ = std::to_string(base_);
    auto cms = cluster("dv" + tag_, hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    main_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds_main", CM_CLIENT_TYPE_VIRTUAL));
    md_ = open(cms, "md_group_d", 6, reg(6, "ds_md", CM_CLIENT_TYPE_MDOMAIN));
    ASSERT_NE(nullptr, main_);
    ASSERT_NE(nullptr, md_);
    id_ = std::to_string(main_->get_client_id());
    ASSERT_EQ(0, DBG_DiagnoseAgentInit(11, "cmclient"));
    ASSERT_EQ(0, cm_client_init_diagnose());
    BigLock lock;
    ASSERT_EQ(0, main_->get_local_service()->update_master_address(base_ + 1));
    for (auto &c : {main_, md_}) c->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
  }
  void TearDown() override {
    DBG_UnRegCmd("cmc");
    DBG_UnRegCliCmd("cmc");
    DBG_DiagnoseAgentDestroy(11);
    (void)pruv_fini();
    while (cmc_test::queued(CM_MSG_CONNECT) > 0) run_oldest_connect_msg();
    {
      BigLock lock;
      for (auto &c : opened_) {
        for (const std::string &name : subscribed_) c->clear_sublsview_res(name.c_str());
      }
      deleteNoSubView();
    }
    cm_msg_mgr_global_fini();
    cmc_set_adapter_send_flags(nullptr);
    cmc_set_adapter_send(nullptr);
    main_.reset();
    md_.reset();
    ClientTree::TearDown();
  }

  // Runs a line that waits for a subscription result from the notification library.
  std::string run_waiting(tvax_test::FakeClock &clock, const std::string &line) {
    const u64 before = cmc_dbg_sub_results_TEST();
    LineThread cmd(clock, line);
    EXPECT_TRUE(tvax_test::await([&] { return cmd.done() || cmc_dbg_sub_results_TEST() > before; })) << line;
    return cmd.finish();
  }
  int32 publish(const std::string &topic, const std::string &payload) {
    const std::string host = main_->get_local_service()->get_local_service_group_path().c_str();
    return pruv_publish_local(host.c_str(), topic.c_str(), PRUV_EVENT_TYPE_DATA, 0, payload.data(), payload.size());
  }
  static u32 waiting_results() { return cmc_test::queued(CM_MSG_CONNECT); }

  u32 base_ = 0;
  std::string tag_, id_;
  std::vector<std::string> subscribed_;
  std::shared_ptr<cm_client> main_, md_;
};

TEST_F(CmcViews, WordsCountTheirWords) {
  struct Case {
    const char *line;
    const char *out;
  };
  const Case cases[] = {
      {"cmc sub ds1", "param error, cmc sub [dsName] [clientId]\n"},
      {"cmc unsub ds1", "param error, cmc unsub [dsName] [clientId]\n"},
      {"cmc submdgroup g1", "param error, cmc sub [dsName] [clientId]\n"},
      {"cmc unsubmdgroup g1", "param error, cmc unsub [dsName] [clientId]\n"},
      {"cmc getmdgroupview 5", "Please input client id.\n"},
      {"cmc getmdgroupview 5 p q", "Please input client id.\n"},
      {"cmc findls 5 grp", "Please input client id.\n"},
      {"cmc findls 5 grp 1 2", "Please input client id.\n"},
      {"cmc show changels", "Param error.\n"},
      {"cmc show changels a b", "Param error.\n"},
      {"cmc show changels nosuch", "Ls state change list for nosuch not found.\n"},
      {"cmc sub ds1 4000000", "sub failed, ret(0x1).\n"},  // no such client: refused, nothing awaited
      {"cmc getmdgroupview 4000000 p", "Get MdgroupView failed ret 1.\n"},
      {"cmc getMdgroup 4000000", "Get local serivce for client 4000000 failed.\n"},
      {"cmc gcov x", "gcov flush not supported in this build\n"},
  };
  std::vector<char> list(9216, '\0');
  ASSERT_EQ(0, CM_getServiceDsList(list.data(), static_cast<u32>(list.size())));
  EXPECT_EQ(std::string("dslist:") + list.data(), dbg::run_line(true, "cmc show cmDsListForOm"));
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
  // "cmc getMdgroup" alone is a two-word line, which the dispatcher answers with the help list.
  dbg::OutputCapture out;
  cmc_dbg_get_mdgroup(0, nullptr);
  EXPECT_EQ("Invalid param. argc=0\n", out.text());
}

// Two DS names subscribed; three views published: the later view of a name overwrites its entry, with
// its own LS array only.
TEST_F(CmcViews, SubscribedLsViewsOverwriteByDsName) {
  tvax_test::FakeClock clock;
  const std::string a = "dsa" + tag_, b = "dsb" + tag_;
  subscribed_ = {a, b};
  EXPECT_EQ("clientid(" + id_ + ") dsName(" + a + ") recv sub result: 0.\n",
            run_waiting(clock, "cmc sub " + a + " " + id_));
  EXPECT_EQ("clientid(" + id_ + ") dsName(" + b + ") recv sub result: 0.\n",
            run_waiting(clock, "cmc sub " + b + " " + id_));
  ASSERT_EQ(PRUV_OK, publish(a, packed_view(a, 10, {1, 2})));
  ASSERT_EQ(PRUV_OK, publish(b, packed_view(b, 3, {9})));
  ASSERT_EQ(PRUV_OK, publish(a, packed_view(a, 12, {4})));
  TestView later_a(a, 12, {{4, 0}}), view_b(b, 3, {{9, 0}});
  const std::string want_a = printed(later_a.view), want_b = printed(view_b.view);
  // Other cases' views may be cached too: these two are found once each, in subscription order.
  EXPECT_TRUE(tvax_test::await([&] {
    const std::string out = dbg::run_line(false, "cmc show clientlsview");
    const size_t at_a = out.find(want_a), at_b = out.find(want_b);
    return at_a != std::string::npos && at_b != std::string::npos && at_a < at_b &&
           out.find(a, at_a + want_a.size()) == std::string::npos;
  })) << dbg::run_line(false, "cmc show clientlsview");
  const std::string out = dbg::run_line(false, "cmc show clientlsview");
  EXPECT_EQ(out, dbg::run_line(true, "cmc show clientlsview")) << "the CLI reaches the same printer";
}

// A late answer: the unsubscription whose wait gave up is answered while the next one waits; the next
// command still waits for its own answer.
TEST_F(CmcViews, LateAnswerNeverWakesTheNextCommand) {
  const std::string ds = "late" + tag_;
  {
    tvax_test::FakeClock gone;
    gone.run_free();  // the 7000 polls pass at once
    EXPECT_EQ("clientid(" + id_ + ") dsName(" + ds + ") have not recv unsub result, timeout.\n",
              dbg::run_line(false, "cmc unsub " + ds + " " + id_));
  }
  ASSERT_EQ(1u, waiting_results());
  tvax_test::FakeClock clock;
  LineThread cmd(clock, "cmc unsub " + ds + " " + id_);
  ASSERT_TRUE(tvax_test::await([&] { return waiting_results() == 2 && clock.sleepers() > 0; }));
  const u64 before = cmc_dbg_sub_results_TEST();
  run_oldest_connect_msg();  // the first command's answer
  EXPECT_EQ(before + 1, cmc_dbg_sub_results_TEST());
  clock.advance_ns(kSecondNs);
  ASSERT_TRUE(tvax_test::await([&] { return cmd.parked_or_done(); }));
  EXPECT_FALSE(cmd.done()) << "woken by an answer that was not its own";
  run_oldest_connect_msg();  // its own
  const std::string out = cmd.finish();
  EXPECT_EQ("clientid(" + id_ + ") dsName(" + ds + ") recv unsub result: 0.\n", out);
}

// Md-group notifications, as the subscription delivers them: the first view of a group is shown and
// held, the later ones are compared with it first; the held md-group view of getmdgroupview is searched
// by findls only once the group has had a change.
TEST_F(CmcViews, MdGroupViewsChangesAndFindls) {
  const std::string grp = "grp" + tag_, solo = "solo" + tag_;
  const std::string dom = grp + "--md0";
  ASSERT_EQ("param error, cmc sub [dsName] [clientId]\n", dbg::run_line(false, "cmc submdgroup x"));  // registers
  const auto deliver = [](const TestView &v) {
    dbg::OutputCapture out;
    cmc_dbg_handle_subscribe_view(nullptr, const_cast<CM_LS_VIEW_S *>(&v.view));
    return out.text();
  };
  TestView first(dom, 1, {{1, 0}, {2, 0}, {5, 3}});
  EXPECT_EQ("receive lsview, dsName=" + dom + " version=1\n", deliver(first));
  EXPECT_EQ("Ls state change list for " + grp + " not found.\n", dbg::run_line(false, "cmc show changels " + grp));
  EXPECT_EQ("Ds " + grp + " not found.\n", dbg::run_line(false, "cmc findls " + id_ + " " + grp + " 1"));

  // LS 1 faulty, 5 back online, 2 gone, 3 added.
  TestView second(dom, 2, {{1, 4}, {3, 0}, {5, 0}});
  EXPECT_EQ("", deliver(second));
  EXPECT_EQ("Online ls: 5 \nFault  ls: 1 \nExpand ls: 3 \nShrink ls: 2 \n",
            dbg::run_line(false, "cmc show changels " + grp));
  TestView third(dom, 3, {{1, 4}, {3, 0}, {5, 0}});
  EXPECT_EQ("", deliver(third));
  EXPECT_EQ("Online ls: \nFault  ls: \nExpand ls: \nShrink ls: \n", dbg::run_line(false, "cmc show changels " + grp))
      << "each change replaces the last";

  TestView lone(solo, 7, {{8, 0}});
  EXPECT_EQ("receive lsview, dsName=" + solo + " version=7\n", deliver(lone)) << "no '-': the whole name";
  const std::string shown = dbg::run_line(false, "cmc show clientlsview");
  EXPECT_NE(std::string::npos, shown.find(printed(third.view))) << shown;
  EXPECT_NE(std::string::npos, shown.find(printed(lone.view))) << shown;

  // getmdgroupview: the client's get is answered as the inner thread would, with an md-group view built here.
  const auto answer_get = [&](int32 result, bool with_view) {
    std::atomic<bool> done{false};
    std::string out;
    const size_t posted = msg_.posted_count();
    std::thread t([&] {
      out = dbg::run_line(false, "cmc getmdgroupview " + id_ + " " + grp);
      done = true;
    });
    std::vector<FakeMsgLayer::Posted> all = msg_.wait_posted(posted + 1);
    cmc_get_mdgroup_view_ctx_t rec;
    memcpy(&rec, all[posted].payload.data(), sizeof(rec));
    EXPECT_EQ(main_->get_client_id(), rec.client_id);
    CM_MDGROUP_VIEW_S *view = nullptr;
    TestView d0(dom, 4, {{1, 0}, {3, 0}}), d1(grp + "--md1", 1, {{6, 0}});
    if (with_view) {
      EXPECT_EQ(0, CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &view, &d0.view));
      EXPECT_EQ(0, CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &view, &d1.view));
    }
    rec.cb(rec.usr_ctx, result, view);
    CM_freeMdGroupView(CMC_DBG_CLIENT_ID, view);
    t.join();
    EXPECT_TRUE(done);
    return std::make_pair(out, printed(d0.view) + printed(d1.view));
  };
  const auto [got, domains] = answer_get(0, true);
  EXPECT_EQ("Get MdgroupView success ret 0.\n" + domains, got);
  const auto [failed, same] = answer_get(CM_ERROR_CODE_TIMEOUT, false);
  EXPECT_EQ("Get MdgroupView success ret 1605635.\n" + same, failed) << "a failed answer keeps the view held";

  const std::string ls3 = [] {
    CM_LS_S found{};
    found.staticInfo.lsId = 3;
    CM_LS_VIEW_S one{};
    one.lsNum = 1;
    one.lsArray = &found;
    dbg::OutputCapture out;
    torvo::cm::common::cm_dbg_diagnose_printer p;
    cmc_dbgPrintLsArray(&one, p);
    return out.text();
  }();
  struct Case {
    std::string line, out;
  };
  const Case cases[] = {
      {"cmc findls " + id_ + " " + grp + " 3", "Find md cmc 3 success.\n" + ls3},
      {"cmc findls " + id_ + " " + grp + " 9", "Md cmc 9 not found.\n"},
      {"cmc findls " + id_ + " " + grp + "--md1 6", "Ds " + grp + "--md1 not found.\n"},
      {"cmc findls " + id_ + " " + solo + " 8", "Ds " + solo + " not found.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.out, dbg::run_line(false, c.line)) << c.line;
}

// submdgroup subscribes; once its name is a cached group it also fetches the md-group view and merges it
// into the group's entry.
TEST_F(CmcViews, SubmdgroupFetchesOnlyForACachedGroup) {
  const std::string grp = "sg" + tag_, fresh = "sf" + tag_;
  const std::string md_id = std::to_string(md_->get_client_id());
  tvax_test::FakeClock clock;
  clock.run_free();
  size_t posted = msg_.posted_count();
  // The md group's subscriber has no worker yet: the subscription is refused at once.
  EXPECT_EQ("sub failed, ret(0x1).\n", dbg::run_line(false, "cmc submdgroup " + fresh + " " + md_id));
  EXPECT_EQ(posted, msg_.posted_count()) << "not a cached group: nothing fetched";

  TestView d0(grp + "-a", 1, {{1, 0}});
  cmc_dbg_handle_subscribe_view(nullptr, &d0.view);
  EXPECT_EQ("sub failed, ret(0x1).\n", dbg::run_line(false, "cmc submdgroup " + grp + " " + md_id));
  std::vector<FakeMsgLayer::Posted> all = msg_.wait_posted(posted + 1);
  cmc_get_mdgroup_view_ctx_t rec;
  memcpy(&rec, all[posted].payload.data(), sizeof(rec));
  EXPECT_EQ(md_->get_client_id(), rec.client_id);
  TestView newer(grp + "-a", 2, {{1, 0}, {2, 0}}), other(grp + "-b", 1, {{7, 0}});
  CM_MDGROUP_VIEW_S *view = nullptr;
  ASSERT_EQ(0, CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &view, &newer.view));
  ASSERT_EQ(0, CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &view, &other.view));
  rec.cb(rec.usr_ctx, 0, view);
  CM_freeMdGroupView(CMC_DBG_CLIENT_ID, view);
  const std::string shown = dbg::run_line(false, "cmc show clientlsview");
  EXPECT_NE(std::string::npos, shown.find(printed(newer.view) + printed(other.view))) << shown;
}

// getMdgroup: the md group's domains from the partition view, each without a cached view, and the
// partition view's version on the count line.
TEST_F(CmcViews, GetMdgroupPrintsTheClientsGroup) {
  nrv_test::FakePtView pt;
  pt.version = 41;
  pt.domains.push_back({0, 1, "mdx" + tag_, base_ + 50, 950, "10.0.0.50", std::nullopt});
  pt.domains.push_back({0, 2, "mdy" + tag_, base_ + 51, 951, "10.0.0.51", std::nullopt});
  const std::string packed = nrv_test::FakeCmServer::PackPtView(pt);
  CMPTVIEWINFO *info = cm__ptview__info__unpack(nullptr, packed.size(), reinterpret_cast<const uint8_t *>(packed.data()));
  ASSERT_NE(nullptr, info);
  {
    BigLock lock;
    md_->get_local_service()->get_cm_server_info()->update_ptview(info);
  }
  cm__ptview__info__free_unpacked(info, nullptr);
  // The view helper, as the name-service client installs it at start.
  const CMC_UPCALLS_S saved = *cmc_get_upcalls();
  CMC_UPCALLS_S up = saved;
  cm_ns_client_fill_upcalls(&up);
  cmc_set_upcalls(&up);
  EXPECT_EQ("Result: CM_ERROR_CODE_OK\n---------------------\nDomain num: 2, version: 41\n"
            "Idx: 0, Name: mdx" + tag_ + ", version: 0\nIdx: 1, Name: mdy" + tag_ + ", version: 0\n",
            dbg::run_line(false, "cmc getMdgroup " + std::to_string(md_->get_client_id())));
  cmc_set_upcalls(&saved);
}

// Cancelling a subscription answers with its result and leaves every cache as it was.
TEST_F(CmcViews, UnsubscriptionsKeepTheCaches) {
  const std::string grp = "ug" + tag_;
  ASSERT_EQ("param error, cmc sub [dsName] [clientId]\n", dbg::run_line(false, "cmc submdgroup x"));  // registers
  TestView d0(grp + "-a", 1, {{1, 0}});
  cmc_dbg_handle_subscribe_view(nullptr, &d0.view);
  TestView d1(grp + "-a", 2, {{2, 0}});
  cmc_dbg_handle_subscribe_view(nullptr, &d1.view);
  const std::string views = dbg::run_line(false, "cmc show clientlsview");
  const std::string changes = dbg::run_line(false, "cmc show changels " + grp);
  ASSERT_EQ("Online ls: \nFault  ls: \nExpand ls: 2 \nShrink ls: 1 \n", changes);
  tvax_test::FakeClock clock;
  const std::string md_id = std::to_string(md_->get_client_id());
  for (const std::string &line : {"cmc unsubmdgroup " + grp + " " + md_id, "cmc unsub " + grp + " " + id_}) {
    LineThread cmd(clock, line);
    ASSERT_TRUE(tvax_test::await([&] { return waiting_results() == 1 && clock.sleepers() > 0; }));
    run_oldest_connect_msg();
    const std::string id = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ("clientid(" + id + ") dsName(" + grp + ") recv unsub result: 0.\n", cmd.finish()) << line;
  }
  EXPECT_EQ(views, dbg::run_line(false, "cmc show clientlsview"));
  EXPECT_EQ(changes, dbg::run_line(false, "cmc show changels " + grp));
}

// The cache words read their caches under the caches' own locks: they finish while another thread holds
// the big lock.
TEST_F(CmcViews, CacheWordsNeverWaitForTheBigLock) {
  std::promise<void> release;
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    BigLock lock;
    held = true;
    release.get_future().wait();
  });
  ASSERT_TRUE(tvax_test::await([&] { return held.load(); }));
  std::thread t([&] {
    for (const char *line : {"cmc show clientlsview", "cmc show changels x", "cmc findls 1 x 1"}) {
      (void)dbg::run_line(false, line);
    }
    done = true;
  });
  EXPECT_TRUE(tvax_test::await([&] { return done.load(); }));
  release.set_value();
  holder.join();
  t.join();
}

TEST(CmcErrNames, EveryCodeAndTheRest) {
  EXPECT_STREQ("CM_ERROR_CODE_NOT_EXIST", cmc_dbg_get_errcode_detail(1605636));
  EXPECT_STREQ("unknown errcode", cmc_dbg_get_errcode_detail(1605637));
}

}  // namespace
