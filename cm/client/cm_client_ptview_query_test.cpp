// The partition-view query cycle of a CM server entry against three servers (stand-in send: one
// send refused, one server silent until its time-out), its gating on the clock hook, the results
// with answers packed by protobuf-c, the quick links, the choice of workers, and a view handed over
// while a query sends.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_adapter_send.h"
#include "cm_client_ptview_manager.h"
#include "cm_client_schedule.h"
#include "cm_client_test_util.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_om_ptview.h"
#include "thread_waits.h"
#include "tvax_await.h"

using namespace cmc_test;

namespace ptview_query_test {

struct Sent {
  u32 dst_ls_id;
  u32 src_ls_id;
  u32 cmd;
  u32 time_out;
  std::string ip;
  std::string body;
  msg_adapter_req_cb cb;
  void *ctx;
};
std::vector<Sent> g_sent;
std::vector<u32> g_refuse;  // destination LS ids whose send fails
std::vector<u32> g_closed;
std::function<void(msg_adapter_send_req_s *)> g_in_send;  // runs in each send, under the manager's lock

s32 Send(msg_adapter_send_req_s *req, const void *) {
  if (g_in_send) g_in_send(req);
  for (u32 id : g_refuse) {
    if (id == req->dst_ls_id) return -1;
  }
  g_sent.push_back({req->dst_ls_id, req->src_ls_id, req->ma_cmd_type, req->time_out, req->dstIp,
                    std::string(req->pMsg_buf, req->buf_len), req->pCb, req->pCtx});
  return 0;
}
int Close(uint32_t ls_id, uint32_t type, uint32_t, const char *) {
  EXPECT_EQ(static_cast<uint32_t>(TVUC_DESTROY_LINK), type);
  g_closed.push_back(ls_id);
  return 0;
}

// A view record of that version: each domain with its worker's LS id (port 7000 + its index).
struct ViewRecord {
  ViewRecord(u64 version, const std::vector<std::pair<std::string, u32>> &doms)
      : names(doms.size()), workers(doms.size()), recs(doms.size()) {
    for (size_t i = 0; i < doms.size(); ++i) {
      names[i] = doms[i].first;
      cm__address__info__init(&workers[i]);
      workers[i].ls_id = doms[i].second;
      workers[i].port = 7000 + static_cast<u32>(i);
      workers[i].ip = const_cast<char *>("127.0.0.1");
      cm__mdomain__info__init(&recs[i]);
      recs[i].md_name = names[i].data();
      recs[i].version = version;
      recs[i].cm_worker = &workers[i];
      ptrs.push_back(&recs[i]);
    }
    cm__ptview__info__init(&view);
    view.version = version;
    view.n_md_array = ptrs.size();
    view.md_array = ptrs.data();
  }
  std::vector<std::string> names;
  std::vector<CMADDRESSINFO> workers;
  std::vector<CMMDOMAININFO> recs;
  std::vector<CMMDOMAININFO *> ptrs;
  CMPTVIEWINFO view;
};

// An answer: a view of that version with the named domains (each served by worker LS 900 + i), or
// no view at all, and a result code when given.
std::string answer(u64 version, const std::vector<std::string> &domains, bool with_view = true, int result = -9999) {
  std::vector<std::pair<std::string, u32>> doms;
  for (size_t i = 0; i < domains.size(); ++i) doms.emplace_back(domains[i], 900 + static_cast<u32>(i));
  ViewRecord rec(version, doms);
  CMCQUERYPTVIEWRSP rsp;
  cmc__query__ptview__rsp__init(&rsp);
  rsp.cluster_name = const_cast<char *>("c");
  if (with_view) rsp.ptview = &rec.view;
  if (result != -9999) {
    rsp.has_result = 1;
    rsp.result = result;
  }
  std::string out(cmc__query__ptview__rsp__get_packed_size(&rsp), '\0');
  cmc__query__ptview__rsp__pack(&rsp, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

class PtViewQuery : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_sent.clear();
    g_refuse.clear();
    g_closed.clear();
    cmc_set_adapter_send(Send);
    cmc_set_qlink_close(Close);
    base_ = next_server_base();
    cms_ = cluster("pq" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms_);
  }
  void TearDown() override {
    // Every request still open gets its one result, as the adapter's time-out would give it.
    reply_all(CM_ERROR_CODE_TIMEOUT);
    cmc_set_adapter_send(nullptr);
    cmc_set_qlink_close(nullptr);
    g_in_send = nullptr;
    mgr_.reset();
    cms_.reset();
    ClientTree::TearDown();
  }
  void open_group(const char *group, CM_CLIENT_TYPE_E type) {
    ASSERT_NE(nullptr, open(cms_, group, 4, reg(4, "ds", type)));
    mgr_ = cms_->ptview_manager();
    ASSERT_NE(nullptr, mgr_);
  }
  void trigger() {
    BigLock lock;
    mgr_->trigger_query_ptview();
  }
  // Hands request i its result, as the adapter would (under the big lock).
  void reply(size_t i, s32 ret, const std::string &body = std::string()) {
    ASSERT_LT(i, g_sent.size());
    ASSERT_NE(nullptr, g_sent[i].ctx) << "one result per request";
    BigLock lock;
    g_sent[i].cb(ret, g_sent[i].ctx, body.data(), static_cast<u32>(body.size()));
    g_sent[i].ctx = nullptr;
  }
  void reply_all(s32 ret) {
    for (size_t i = 0; i < g_sent.size(); ++i) {
      if (g_sent[i].ctx != nullptr) reply(i, ret);
    }
  }
  std::vector<u32> sent_to() {
    std::vector<u32> out;
    for (const Sent &s : g_sent) out.push_back(s.dst_ls_id);
    return out;
  }

  u32 base_ = 0;
  std::shared_ptr<cm_server_info> cms_;
  std::shared_ptr<client_ptview_manager> mgr_;
};

TEST_F(PtViewQuery, ACycleAsksEveryServerAndClosesTheLinksAfterItsLastResult) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  open_group("root--md1", CM_CLIENT_TYPE_MDOMAIN);
  g_refuse = {base_ + 2};
  trigger();
  EXPECT_EQ((std::vector<u32>{base_ + 1, base_ + 3}), sent_to()) << "the refused send is skipped";
  EXPECT_EQ(2u, mgr_->quering_count());
  EXPECT_EQ(1u, mgr_->query_count());
  for (const Sent &s : g_sent) {
    EXPECT_EQ(static_cast<u32>(MA_CMD_TYPE_QUERY_PTVIEW_REQ), s.cmd);
    EXPECT_EQ(4u, s.src_ls_id);
    EXPECT_EQ(1000000u, s.time_out);
    cmc_query_ptview_req_s req{};
    ASSERT_EQ(0, cm_decode_query_ptview_req(s.body.data(), static_cast<u32>(s.body.size()), &req));
    EXPECT_STREQ(("pq" + std::to_string(base_)).c_str(), req.cluster_name);
    EXPECT_STREQ("root--md1", req.md_name);
    EXPECT_EQ(4u, req.ls_id);
    EXPECT_EQ(static_cast<u32>(HB_FSM_STATE_INVALID), req.query_type) << "its service is not connected";
  }

  trigger();
  clock.advance_us(2000000);
  trigger();
  EXPECT_EQ(2u, g_sent.size()) << "no new cycle while one is open";

  reply(0, 0, answer(3, {"root--md1", "root--md2"}));
  EXPECT_EQ(3u, mgr_->ptview_version());
  EXPECT_TRUE(g_closed.empty()) << "one result is still out";
  reply(1, CM_ERROR_CODE_TIMEOUT);
  EXPECT_EQ(0u, mgr_->quering_count());
  EXPECT_EQ((std::vector<u32>{base_ + 1, base_ + 3}), g_closed);
  EXPECT_TRUE(mgr_->qlink_manager()->qlinks().empty());

  trigger();
  ASSERT_EQ(4u, g_sent.size()) << "the last sends are 2 s old: a new cycle";
  EXPECT_EQ(2u, mgr_->query_count());
  reply(2, CM_ERROR_CODE_TIMEOUT);
  reply(3, CM_ERROR_CODE_TIMEOUT);
  trigger();
  EXPECT_EQ(4u, g_sent.size()) << "within 1 s of the last sends";
  clock.advance_us(1000000);
  trigger();
  EXPECT_EQ(4u, g_sent.size()) << "exactly 1 s is not yet past";
  clock.advance_us(1);
  trigger();
  EXPECT_EQ(3u, mgr_->query_count());
}

TEST_F(PtViewQuery, ResultsAndTheViewTheyCarry) {
  struct Result {
    s32 ret;
    std::string body;
  };
  struct Case {
    const char *name;
    std::vector<Result> results;  // one per server
    u64 want_version;
    std::vector<std::string> want_domains;
    bool want_closed;
  };
  const Case cases[] = {
      {"no usable view: the links stay", {{0, answer(0, {}, false)}, {CM_ERROR_CODE_TIMEOUT, ""}, {0, "\x01\x02"}},
       0, {}, false},
      {"a failed answer applies no view but its view still counts for the links",
       {{0, answer(5, {"a"}, true, 1)}, {CM_ERROR_CODE_TIMEOUT, ""}, {CM_ERROR_CODE_TIMEOUT, ""}}, 0, {}, true},
      {"only a newer version replaces the whole array",
       {{0, answer(4, {"a", "b"})}, {0, answer(4, {"c"})}, {0, answer(6, {"d"})}}, 6, {"d"}, true},
      {"a view of version 0 is not usable", {{0, answer(0, {"a"})}, {CM_ERROR_CODE_TIMEOUT, ""}, {0, answer(0, {})}},
       0, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
    g_sent.clear();
    g_closed.clear();
    auto cms = cluster("pq" + std::to_string(base_) + "_" + std::to_string(&c - cases), hosts(next_server_base(), 3));
    ASSERT_NE(nullptr, open(cms, "root--md1", 4, reg(4, "ds", CM_CLIENT_TYPE_MDOMAIN)));
    std::shared_ptr<client_ptview_manager> mgr = cms->ptview_manager();
    {
      BigLock lock;
      mgr->trigger_query_ptview();
    }
    ASSERT_EQ(3u, g_sent.size());
    for (size_t i = 0; i < 3; ++i) reply(i, c.results[i].ret, c.results[i].body);
    EXPECT_EQ(c.want_version, mgr->ptview_version());
    std::vector<std::string> got;
    for (const cm_md_info_s &m : mgr->get_mdomain_array()) got.emplace_back(m.md_name.c_str());
    EXPECT_EQ(c.want_domains, got);
    EXPECT_EQ(c.want_closed ? 3u : 0u, g_closed.size());
    EXPECT_EQ(c.want_closed ? 0u : 3u, mgr->qlink_manager()->qlinks().size());
  }
}

TEST_F(PtViewQuery, AnOrdinaryClientKeepsNoQuickLinks) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  open_group(CM_DEFAULT_GROUP_NAME, CM_CLIENT_TYPE_VIRTUAL);
  EXPECT_EQ(0, cms_->get_local_service_group(CM_DEFAULT_GROUP_NAME)->is_need_query_ptview());
  trigger();
  ASSERT_EQ(3u, g_sent.size());
  for (size_t i = 0; i < 3; ++i) reply(i, 0, answer(2, {"a"}));
  EXPECT_EQ(2u, mgr_->ptview_version());
  EXPECT_TRUE(g_closed.empty());
  EXPECT_TRUE(mgr_->qlink_manager()->qlinks().empty());
}

TEST_F(PtViewQuery, AServerListedOnceAndABadContext) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  open_group("root--md1", CM_CLIENT_TYPE_MDOMAIN);
  ClientQlinkManager &q = *mgr_->qlink_manager();
  q.AddQlink(QlinkInfo{7}, 0);
  q.AddQlink(QlinkInfo{7}, 1);
  EXPECT_EQ(0u, q.state()) << "a server already listed adds nothing, usable view or not";
  q.CloseQlinks();
  EXPECT_TRUE(g_closed.empty()) << "state 0 keeps the list";
  EXPECT_EQ(1u, q.qlinks().size());
  cm_query_ptview_cb(0, nullptr, nullptr, 0);  // logged, nothing booked
}

TEST_F(PtViewQuery, WorkersWithDistinctLsIds) {
  open_group("root--md1", CM_CLIENT_TYPE_MDOMAIN);
  auto view = [&](u64 version, const std::vector<std::pair<std::string, u32>> &doms) {
    ViewRecord rec(version, doms);
    mgr_->update_ptview(&rec.view);
  };
  view(1, {{"a", 1}, {"b", 1}});
  torvo::vector<torvo::cm::common::cm_address> out;
  mgr_->get_some_worker_address(3, &out);
  EXPECT_EQ(2u, out.size()) << "no more domains than asked: every domain's worker, repeats kept";
  torvo::vector<cm_server_ip_info_s> servers = mgr_->get_cm_server_address();
  EXPECT_EQ(5u, servers.size()) << "fewer than three workers: the configured servers follow";
  EXPECT_STREQ("127.0.0.1:7000", servers[0].ip);

  view(2, {{"a", 1}, {"b", 2}, {"c", 2}, {"d", 3}, {"e", 1}});
  for (u64 seed : {1ull, 7ull, 12345ull, 99999ull}) {
    cmc_ptview_seed_worker_rand(seed);
    out.clear();
    mgr_->get_some_worker_address(3, &out);
    std::vector<u32> ids;
    for (const auto &a : out) ids.push_back(a.get_lsid());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<u32>{1, 2, 3}), ids) << seed;
  }
  view(3, {{"a", 1}, {"b", 2}, {"c", 2}, {"d", 1}});
  out.clear();
  mgr_->get_some_worker_address(3, &out);
  EXPECT_EQ(2u, out.size()) << "fewer distinct workers than asked";
  view(4, {{"root--x", 1}, {"rootx--y", 2}, {"root", 3}});
  EXPECT_EQ((torvo::vector<torvo::string>{"root--x", "root"}), mgr_->get_all_mdomain("root")) << "array order";
}

TEST_F(PtViewQuery, TheThreadPassAsksOnlyForEntriesThatNeedTheView) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  auto plain = cluster("pqp" + std::to_string(base_), hosts(next_server_base(), 3));
  ASSERT_NE(nullptr, open(plain, CM_DEFAULT_GROUP_NAME, 4, reg(4, "ds", CM_CLIENT_TYPE_VIRTUAL)));
  open_group("root--md1", CM_CLIENT_TYPE_MDOMAIN);
  {
    BigLock lock;
    cm_client_query_ptview();
    cm_client_check_subscribe_expired();
  }
  EXPECT_EQ(3u, g_sent.size()) << "the md-domain entry's servers only";
  EXPECT_EQ(0u, plain->ptview_manager()->query_count());
}

// The subscriber's thread hands a new view to every cluster while the query thread sends under its
// manager's lock, and the send looks its server up in the registry (as the adapter's send does). The
// hand-over waits for the manager's lock; the look-up must not wait for the hand-over. Bounded: on a
// regression the look-up is given up, the send returns, and both threads end.
TEST_F(PtViewQuery, AViewHandedOverWhileAQuerySendsLooksUpItsServer) {
  tvax_test::FakeClock clock(cm_test::fresh_clock_start_ns());
  open_group("root--md1", CM_CLIENT_TYPE_MDOMAIN);
  ViewRecord rec(7, {{"root--md1", 900}});
  std::atomic<pid_t> handing_tid{0};
  std::thread handing;
  std::future<bool> lookup;  // outlives the send: on a regression it ends only after the send
  bool looked_up = false;
  g_in_send = [&](msg_adapter_send_req_s *req) {
    if (handing.joinable()) return;  // the first send only
    handing = std::thread([&] {
      handing_tid = static_cast<pid_t>(syscall(SYS_gettid));
      cm_server_info_manager::get_instance()->update_ptview(&rec.view);
    });
    ASSERT_TRUE(tvax_test::await([&] { return handing_tid != 0 && nrv_thread_waits_in_futex(handing_tid); }));
    const u32 server = req->dst_ls_id;
    lookup = std::async(std::launch::async, [server] {
      return cm_server_info_manager::get_instance()->get_cm_server_info_by_srv_lsid(server) != nullptr;
    });
    looked_up = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready && lookup.get();
  };
  trigger();
  handing.join();
  if (lookup.valid()) lookup.wait();
  EXPECT_TRUE(looked_up) << "the send's look-up waited for the hand-over, which waited for the send";
  EXPECT_EQ(3u, g_sent.size());
  EXPECT_EQ(7u, mgr_->ptview_version()) << "the hand-over went through once the query let go";
}

}  // namespace ptview_query_test
