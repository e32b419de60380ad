// The md name-service client on a management-domain local service of the client tree: requests 321
// to 324 as they leave for the group's master (the send replaced so a case answers them itself), the
// answers' codes as callers get them, watches through the local service's subscriber, events handed
// to every client, the registry, and the facade's refusals.
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/cm_client_adapter_send.h"
#include "client/cm_client_mdgroup_msg.h"
#include "client/cm_client_subscriber.h"
#include "client/cm_client_test_util.h"
#include "cm_md_ns_client.h"
#include "cm_md_ns_road_util.h"
#include "fake_cms/fake_cm_server.h"
#include "msg/cmc_topic_codec.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"
#include "ns_client_test_util.h"
#include "ns_client_watch.h"
#include "pruv.h"

namespace {

using torvo::cm::client::md_ns_client_manager;

// A request as it left through a send, with what answers it.
struct MdReq {
  u32 cmd = 0;
  u32 dst_ls = 0;
  u32 sub_mid = 0;
  bool retry = false;
  std::string body;
  void *ctx = nullptr;
  msg_adapter_req_cb cb = nullptr;
};

struct MdWire {
  std::mutex mu;
  std::vector<MdReq> sent;
  s32 refuse = 0;
};
MdWire &md_wire() {
  static MdWire w;
  return w;
}

s32 md_send(msg_adapter_send_req_s *req, bool, uint64_t *, msg_adapter_handle_rsp_fn, const void *, bool retry, bool) {
  MdWire &w = md_wire();
  std::lock_guard<std::mutex> g(w.mu);
  if (w.refuse != 0) return w.refuse;
  w.sent.push_back({req->ma_cmd_type, req->dst_ls_id, req->dst_sub_mid, retry,
                    std::string(req->pMsg_buf, req->buf_len), req->pCtx, req->pCb});
  return 0;
}
s32 sub_send(msg_adapter_send_req_s *req, const void *) { return md_send(req, false, nullptr, nullptr, nullptr, false, false); }

using MdHeard = md_road::Heard;
void md_result(s32 r, void *ctx) { static_cast<MdHeard *>(ctx)->add("r" + std::to_string(r)); }
void md_get(s32 r, ns_name_info_t *info, void *ctx) {
  std::string v = info->value != nullptr ? std::string(info->value, info->value_len) : "";
  static_cast<MdHeard *>(ctx)->add("g" + std::to_string(r) + ":" + v + "@" + std::to_string(info->stat.version) +
                                   (info->path == nullptr ? ":nopath" : ""));
}
void md_stat(s32 r, const ns_stat_t *st, void *ctx) {
  static_cast<MdHeard *>(ctx)->add("s" + std::to_string(r) + ":" + std::to_string(st->create_idx) + "," +
                                   std::to_string(st->modify_idx) + "," + std::to_string(st->version));
}
void md_watcher(ns_hdl_t h, ns_action_e a, ns_name_info_t *info, void *ctx) {
  static_cast<MdHeard *>(ctx)->add("w" + std::to_string(h) + ":" + std::to_string(a) + ":" +
                                   std::string(info->value, info->value_len));
}

template <typename Rsp>
std::string pack(int32 (*enc)(const Rsp *, void **, uint32_t *), const Rsp &rsp) {
  void *buf = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(0, enc(&rsp, &buf, &len));
  std::string out(static_cast<char *>(buf), len);
  freePbMsg(&buf);
  return out;
}

// A published change of path with value, as the servers' watch events carry it.
std::string event_of(const char *path, const char *value) {
  ns_create_req_s req{};
  req.name_info.path = const_cast<char *>(path);
  req.name_info.value = const_cast<char *>(value);
  req.name_info.value_len = static_cast<s32>(strlen(value));
  return pack(encodeNsCreateReq, req);
}

class MdNsClient : public cmc_test::ClientTree {
 protected:
  void SetUp() override {
    runtime_up_ = get_ns_client_global()->common_start_flag != 0;
    ClientTree::SetUp();
    {
      MdWire &w = md_wire();
      std::lock_guard<std::mutex> g(w.mu);
      w.sent.clear();
      w.refuse = 0;
    }
    cm_ns_set_adapter_send_fn(md_send);
    cmc_set_adapter_send(sub_send);
    // The name-service runtime of an earlier case may hold the library for the rest of the process.
    const int32 up = pruv_init();
    ASSERT_TRUE(up == PRUV_OK || up == PRUV_ERROR_DOUBLE_INIT) << up;
    own_pruv_ = up == PRUV_OK;
    cm_ns_client_install_hooks();
    base_ = cmc_test::next_server_base();
    cluster_ = "pool_" + std::to_string(base_);
    md_ = "root--md" + std::to_string(base_);
    auto cms = cluster(cluster_, cmc_test::hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    auto c = open(cms, md_, 21, cmc_test::reg(21, md_, CM_CLIENT_TYPE_MDOMAIN));
    ASSERT_NE(nullptr, c);
    ls_ = c->get_local_service();
    // The domain's worker, base + 2, is the group's master; the domain's version its master version.
    CMADDRESSINFO worker = CM__ADDRESS__INFO__INIT;
    worker.ls_id = base_ + 2;
    worker.port = 1;
    worker.ip = const_cast<char *>("127.0.0.1");
    CMMDOMAININFO dom = CM__MDOMAIN__INFO__INIT;
    dom.version = 3;
    dom.md_name = const_cast<char *>(md_.c_str());
    dom.cm_worker = &worker;
    CMMDOMAININFO *doms[] = {&dom};
    CMPTVIEWINFO view = CM__PTVIEW__INFO__INIT;
    view.version = 3;
    view.n_md_array = 1;
    view.md_array = doms;
    cms->update_ptview(&view);
    {
      cmc_test::BigLock lock;
      ls_->set_session_id(11);
    }
    hdl_ = 70000 + base_;
    ASSERT_NE(nullptr, md_ns_client_manager::get_instance().create(hdl_, torvo::string(cluster_.c_str()),
                                                                   torvo::string(md_.c_str()), 21));
  }
  void TearDown() override {
    answer_all(CM_ERROR_CODE_TIMEOUT);
    md_ns_client_manager::get_instance().remove(hdl_);
    ls_.reset();
    if (own_pruv_) (void)pruv_fini();
    cmc_set_adapter_send(nullptr);
    cm_ns_set_adapter_send_fn(nullptr);
    // As the client tree's tear-down, but a name-service runtime that an earlier case started keeps
    // its state-machine engine.
    release_tree();
    if (!runtime_up_) cm_fsm_finit(CM_FSM_MODULE_TYPE_CM_CLIENT);
    EXPECT_EQ(0, cm_client_fini_mem());
  }

  std::vector<MdReq> sent() {
    std::lock_guard<std::mutex> g(md_wire().mu);
    return md_wire().sent;
  }
  // Answers request i once: md requests without the big lock, as the adapter's thread; subscriptions
  // (320) under it, as the message handlers run.
  void answer(size_t i, s32 ret, const std::string &body) {
    MdReq r;
    {
      std::lock_guard<std::mutex> g(md_wire().mu);
      ASSERT_LT(i, md_wire().sent.size());
      r = md_wire().sent[i];
      ASSERT_NE(nullptr, r.cb) << "answered twice";
      md_wire().sent[i].cb = nullptr;
    }
    if (r.cmd == 320) {
      cmc_test::BigLock lock;
      r.cb(ret, r.ctx, body.data(), static_cast<u32>(body.size()));
    } else {
      r.cb(ret, r.ctx, body.data(), static_cast<u32>(body.size()));
    }
  }
  void answer_all(s32 ret) {
    for (size_t i = 0; i < sent().size(); ++i) {
      if (sent()[i].cb != nullptr) answer(i, ret, std::string());
    }
  }

  u32 base_ = 0;
  std::string cluster_, md_;
  std::shared_ptr<torvo::cm::client::local_service> ls_;
  ns_hdl_t hdl_ = 0;
  MdHeard heard_;
  bool own_pruv_ = false;
  bool runtime_up_ = false;
};

// Each request goes to the group's master at the CM worker, with the client's names, the service's
// session and master version; a path over 127 characters is cut in the request.
TEST_F(MdNsClient, RequestsLeaveForTheMastersWorkerWithTheCommonInformation) {
  const std::string long_path = "/md/" + std::string(196, 'p');
  const char value[] = "val";
  struct Case {
    const char *label;
    u32 cmd;
    bool retry;
    std::function<int32()> start;
  };
  const Case cases[] = {
      {"create", 323, false, [&] { return mdns_createAsyn(hdl_, long_path.c_str(), 5, value, 3, md_result, &heard_); }},
      {"get", 321, true, [&] { return mdns_getAsyn(hdl_, long_path.c_str(), md_get, &heard_); }},
      {"set", 322, false,
       [&] { return mdns_setAsyn(hdl_, long_path.c_str(), value, 3, (1L << 40) + 5, md_stat, &heard_); }},
      {"delete", 324, false, [&] { return mdns_deleteAsyn(hdl_, long_path.c_str(), (1L << 41), md_result, &heard_); }},
  };
  for (const Case &c : cases) {
    const size_t before = sent().size();
    ASSERT_EQ(0, c.start()) << c.label;
    ASSERT_EQ(before + 1, sent().size()) << c.label;
    const MdReq r = sent().back();
    EXPECT_EQ(c.cmd, r.cmd) << c.label;
    EXPECT_EQ(base_ + 2, r.dst_ls) << c.label;
    EXPECT_EQ(7u, r.sub_mid) << c.label << ": a management-domain group's requests go to the worker";
    EXPECT_EQ(c.retry, r.retry) << c.label;
    cmc_ns_req_common_info info{};
    if (c.cmd == 321) {
      cmc_get_req *req = nullptr;
      ASSERT_EQ(0, decodeCmcGetReq(r.body.data(), r.body.size(), &req));
      info = req->basic_info;
      freeCmcGetReq(req);
    } else if (c.cmd == 322) {
      cmc_set_req *req = nullptr;
      ASSERT_EQ(0, decodeCmcSetReq(r.body.data(), r.body.size(), &req));
      info = req->basic_info;
      EXPECT_EQ((1L << 40) + 5, req->version) << "all 64 bits";
      EXPECT_EQ("val", std::string(req->value, req->value_len));
      freeCmcSetReq(req);
    } else if (c.cmd == 323) {
      cmc_create_req *req = nullptr;
      ASSERT_EQ(0, decodeCmcCreateReq(r.body.data(), r.body.size(), &req));
      info = req->basic_info;
      EXPECT_EQ(5, req->ttl);
      freeCmcCreateReq(req);
    } else {
      cmc_delete_req *req = nullptr;
      ASSERT_EQ(0, decodeCmcDeleteReq(r.body.data(), r.body.size(), &req));
      info = req->basic_info;
      EXPECT_EQ((1L << 41), req->version);
      freeCmcDeleteReq(req);
    }
    EXPECT_STREQ(cluster_.c_str(), info.cluster_name) << c.label;
    EXPECT_STREQ(md_.c_str(), info.md_name) << c.label;
    EXPECT_EQ(long_path.substr(0, 127), info.topic_name) << c.label;
    EXPECT_EQ(21u, info.ls_id);
    EXPECT_EQ(11u, info.session_id);
    EXPECT_EQ(3u, info.master_version);
    EXPECT_EQ(CM_TOPIC_TYPE_NS, info.type);
  }
}

std::string get_answer(s32 ret, const char *value, s64 version) {
  ns_get_rsp_s rsp{};
  rsp.ret = ret;
  rsp.name_info.path = const_cast<char *>("/md/a");
  rsp.name_info.value = const_cast<char *>(value);
  rsp.name_info.value_len = static_cast<s32>(strlen(value));
  rsp.name_info.stat.version = version;
  return pack(encodeNsGetRsp, rsp);
}
std::string set_answer(s32 ret) {
  ns_set_rsp_s rsp{};
  rsp.ret = ret;
  rsp.stat = {1, 2, 3};
  return pack(encodeNsSetRsp, rsp);
}
std::string create_answer(s32 ret) {
  ns_create_rsp_s rsp{ret};
  return pack(encodeNsCreateRsp, rsp);
}
std::string delete_answer(s32 ret) {
  ns_delete_rsp_s rsp{ret};
  return pack(encodeNsDeleteRsp, rsp);
}

// The adapter's result and the server's answer as the caller's callback sees them: a time-out or an
// undecodable answer is 4 with an all-zero record, server codes 0 to 5 but 4 pass, others become 4.
TEST_F(MdNsClient, AnswersReachTheCallbackOnceWithTheirCodes) {
  enum Op { Create, Get, Set, Delete };
  struct Case {
    Op op;
    s32 adapter;
    std::string body;
    const char *want;
  };
  const Case cases[] = {
      {Get, 0, get_answer(0, "v1", 7), "g0:v1@7"},
      {Get, CM_ERROR_CODE_TIMEOUT, "", "g4:@0:nopath"},
      {Get, 0, get_answer(NS_ERROR_CODE_NOT_EXIST, "", 0), "g3:@0:nopath"},
      {Get, 0, get_answer(204, "x", 9), "g4:@0:nopath"},
      {Get, 0, "\xff\xff\xff", "g4:@0:nopath"},
      {Set, 0, set_answer(0), "s0:1,2,3"},
      {Set, CM_ERROR_CODE_TIMEOUT, "", "s4:0,0,0"},
      {Set, 0, set_answer(NS_ERROR_CODE_NOMASTER), "s5:0,0,0"},
      {Create, 0, create_answer(NS_ERROR_CODE_EXIST), "r2"},
      {Create, 0, create_answer(-118), "r4"},
      {Delete, 0, delete_answer(0), "r0"},
      {Delete, CM_ERROR_CODE_TIMEOUT, "", "r4"},
  };
  for (const Case &c : cases) {
    MdHeard heard;
    int32 ret = -99;
    switch (c.op) {
      case Create:
        ret = mdns_createAsyn(hdl_, "/md/a", 0, "v", 1, md_result, &heard);
        break;
      case Get:
        ret = mdns_getAsyn(hdl_, "/md/a", md_get, &heard);
        break;
      case Set:
        ret = mdns_setAsyn(hdl_, "/md/a", "v", 1, 0, md_stat, &heard);
        break;
      case Delete:
        ret = mdns_deleteAsyn(hdl_, "/md/a", 0, md_result, &heard);
        break;
    }
    ASSERT_EQ(0, ret) << c.want;
    EXPECT_TRUE(heard.all().empty()) << c.want;
    answer(sent().size() - 1, c.adapter, c.body);
    EXPECT_EQ(std::vector<std::string>{c.want}, heard.all());
  }
}

// Nothing sent means no callback: no such handle, no local service, a refused send.
TEST_F(MdNsClient, RefusedOperationsNeverCallBack) {
  const ns_hdl_t stranger = hdl_ + 1;
  EXPECT_EQ(1, is_mdns_instance(stranger));
  EXPECT_EQ(0, is_mdns_instance(hdl_));
  EXPECT_EQ(1, mdns_createAsyn(stranger, "/a", 0, "v", 1, md_result, &heard_));
  EXPECT_EQ(1, mdns_getAsyn(stranger, "/a", md_get, &heard_));
  EXPECT_EQ(1, mdns_setAsyn(stranger, "/a", "v", 1, 0, md_stat, &heard_));
  EXPECT_EQ(1, mdns_watchAsyn(stranger, "/a", 0, md_watcher, &heard_, md_result, &heard_));
  EXPECT_EQ(1, mdns_deleteAsyn(stranger, "/a", 0, md_result, &heard_));
  EXPECT_EQ(1, mdns_unwatchAsyn(stranger, "/a", 0, md_result, &heard_));
  ns_name_info_t *info = nullptr;
  EXPECT_EQ(1, mdns_get(hdl_, "/a", &info));
  EXPECT_EQ(nullptr, info);

  // A client of a cluster without servers: -1, delete 1.
  const ns_hdl_t lost = hdl_ + 2;
  ASSERT_NE(nullptr, md_ns_client_manager::get_instance().create(lost, "nocluster_1", "root--x", 21));
  EXPECT_EQ(-1, mdns_getAsyn(lost, "/a", md_get, &heard_));
  EXPECT_EQ(-1, mdns_createAsyn(lost, "/a", 0, "v", 1, md_result, &heard_));
  EXPECT_EQ(1, mdns_deleteAsyn(lost, "/a", 0, md_result, &heard_));
  EXPECT_EQ(-1, mdns_watchAsyn(lost, "/a", 0, md_watcher, &heard_, md_result, &heard_));
  EXPECT_EQ(-1, mdns_unwatch(lost, "/a", 0));
  md_ns_client_manager::get_instance().remove(lost);

  md_wire().refuse = -7;
  EXPECT_EQ(-7, mdns_getAsyn(hdl_, "/a", md_get, &heard_));
  EXPECT_EQ(1, mdns_deleteAsyn(hdl_, "/a", 0, md_result, &heard_));
  md_wire().refuse = 0;
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(heard_.all().empty());
}

// A get whose handle closed before its answer is still answered once: its context holds the client.
TEST_F(MdNsClient, AGetAnsweredAfterItsHandleClosedCallsBackOnce) {
  ASSERT_EQ(0, mdns_getAsyn(hdl_, "/md/a", md_get, &heard_));
  md_ns_client_manager::get_instance().remove(hdl_);
  EXPECT_EQ(1, is_mdns_instance(hdl_));
  answer(0, 0, get_answer(0, "late", 2));
  EXPECT_EQ(std::vector<std::string>{"g0:late@2"}, heard_.all());
}

// Watches: the subscription's outcome reaches the result callback; 0 and the time-out record the
// watcher (the time-out reported as 4); the last confirmation wins; events reach the recorded watcher
// with NS_MODIFY_VAL, and after the unwatch nobody.
TEST_F(MdNsClient, WatchesRecordOnConfirmationAndEventsReachTheLastWatcher) {
  MdHeard first, second;
  ASSERT_EQ(0, mdns_watchAsyn(hdl_, "/md/w", 0, md_watcher, &first, md_result, &heard_));
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ(320u, sent()[0].cmd);
  const std::string ev = event_of("/md/w", "x1");
  md_ns_client_manager::get_instance().notify_event(ev.data(), static_cast<int32_t>(ev.size()), "/md/w");
  EXPECT_TRUE(first.all().empty()) << "nothing recorded before the confirmation";

  ASSERT_EQ(0, mdns_watchAsyn(hdl_, "/md/w", 0, md_watcher, &second, md_result, &heard_));
  EXPECT_EQ(1u, sent().size()) << "the second caller waits on the first request";
  answer(0, CM_ERROR_CODE_TIMEOUT, std::string());
  EXPECT_EQ((std::vector<std::string>{"r4", "r4"}), heard_.all());
  md_ns_client_manager::get_instance().notify_event(ev.data(), static_cast<int32_t>(ev.size()), "/md/w");
  EXPECT_TRUE(first.all().empty());
  EXPECT_EQ(std::vector<std::string>{"w" + std::to_string(hdl_) + ":2:x1"}, second.all());

  EXPECT_EQ(0, mdns_unwatch(hdl_, "/md/w", 0));
  md_ns_client_manager::get_instance().notify_event(ev.data(), static_cast<int32_t>(ev.size()), "/md/w");
  EXPECT_EQ(1u, second.all().size());

  // Undecodable events reach nobody.
  const std::string bad = "\xff\xff";
  md_ns_client_manager::get_instance().notify_event(bad.data(), static_cast<int32_t>(bad.size()), "/md/w");
}

// A delete while this client's watch of the path is in flight sends nothing; of an unwatched path it
// goes ahead.
TEST_F(MdNsClient, DeleteUnwatchesFirst) {
  ASSERT_EQ(0, mdns_watchAsyn(hdl_, "/md/d", 0, md_watcher, &heard_, md_result, &heard_));
  EXPECT_EQ(1, mdns_deleteAsyn(hdl_, "/md/d", 0, md_result, &heard_));
  EXPECT_EQ(1u, sent().size());
  answer(0, 0, nrv_test::FakeCmServer::SubscribeAnswer(0, 0, {}));
  EXPECT_EQ(std::vector<std::string>{"r0"}, heard_.all());
  EXPECT_EQ(0, mdns_deleteAsyn(hdl_, "/md/d", 0, md_result, &heard_));
  EXPECT_EQ(0, mdns_deleteAsyn(hdl_, "/md/never-watched", 0, md_result, &heard_));
  ASSERT_EQ(3u, sent().size());
  EXPECT_EQ(324u, sent()[1].cmd);
  EXPECT_EQ(324u, sent()[2].cmd);
}

// A confirmation after the handle's close is called back and recorded nowhere; the unwatch form
// answers at once.
TEST_F(MdNsClient, AWatchConfirmedAfterCloseIsCalledBackAndDropped) {
  ASSERT_EQ(0, mdns_watchAsyn(hdl_, "/md/c", 0, md_watcher, &heard_, md_result, &heard_));
  md_ns_client_manager::get_instance().remove(hdl_);
  answer(0, 0, nrv_test::FakeCmServer::SubscribeAnswer(0, 0, {}));
  EXPECT_EQ(std::vector<std::string>{"r0"}, heard_.all());
  ASSERT_NE(nullptr, md_ns_client_manager::get_instance().create(hdl_, torvo::string(cluster_.c_str()),
                                                                 torvo::string(md_.c_str()), 21));
  MdHeard un;
  EXPECT_EQ(0, mdns_unwatchAsyn(hdl_, "/md/c", 0, md_result, &un));
  EXPECT_EQ(std::vector<std::string>{"r0"}, un.all());
}

// The general unwatch of an md-ns handle, which the facade finishes at once, calls back before it returns
// and once the client's lock is let go: a close of the handle from within that callback returns.
TEST_F(MdNsClient, ACloseWithinTheGeneralUnwatchsCallbackReturns) {
  struct Unwatch {
    ns_hdl_t h;
    std::atomic<int> result{-1};
    std::atomic<bool> returned{false};
    std::atomic<bool> before_return{false};
    std::atomic<bool> closed{false};
  } u{hdl_};
  std::atomic<int> started{-1};
  std::thread asker([&] {
    started = ns_unwatchAsyn(
        hdl_, "/md/u", 0,
        [](s32 result, void *ctx) {
          auto *w = static_cast<Unwatch *>(ctx);
          w->result = result;
          w->before_return = !w->returned;
          (void)ns_close(w->h);  // whatever the management-domain client's close gives
          w->closed = true;
        },
        &u);
    u.returned = true;
  });
  ns_test::EndUnless(ns_test::AwaitTrue([&] { return u.closed && u.returned; }), "ns_close within the unwatch's callback");
  asker.join();
  EXPECT_EQ(0, started.load());
  EXPECT_EQ(0, u.result.load());
  EXPECT_TRUE(u.before_return);
}

// The general entry points hand an md-ns handle to the facade.
TEST_F(MdNsClient, GeneralEntryPointsHandMdNsHandlesOver) {
  ASSERT_EQ(0, ns_getAsyn(hdl_, "/md/g", md_get, &heard_));
  ASSERT_EQ(0, ns_createAsyn(hdl_, "/md/g", 0, "v", 1, md_result, &heard_));
  ASSERT_EQ(0, ns_setAsyn(hdl_, "/md/g", "v", 1, 0, md_stat, &heard_));
  ASSERT_EQ(0, ns_deleteAsyn(hdl_, "/md/g", 0, md_result, &heard_));
  std::vector<u32> cmds;
  for (const MdReq &r : sent()) cmds.push_back(r.cmd);
  EXPECT_EQ((std::vector<u32>{321, 323, 322, 324}), cmds);
}

struct DumpLines : torvo::cm::common::cm_dbg_printer {
  std::vector<std::string> lines;
  void print(const std::string &line) override { lines.push_back(line); }
};

// The registry: the first client of a handle stays, the lowest real handle is the valid one, events
// go to every client in handle order and each drops a topic it has no record of.
TEST(MdNsClientManager, RegistryRulesAndDeliveryOrder) {
  ASSERT_EQ(0, cm_client_init_mem(1));
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  md_ns_client_manager &m = md_ns_client_manager::get_instance();
  DumpLines none;
  m.dump_debug_info(none);
  EXPECT_EQ(std::vector<std::string>{"No client found."}, none.lines);
  EXPECT_EQ(0xFFFFFFFFu, m.GetOneValidClient());
  auto a = m.create(0xFFFFFFFFu, "c_1", "m1", 1);
  EXPECT_EQ(0xFFFFFFFFu, m.GetOneValidClient()) << "all ones is no handle";
  auto b = m.create(9, "c_1", "m9", 9);
  auto c = m.create(7, "c_1", "m7", 7);
  EXPECT_EQ(c, m.create(7, "other_2", "mx", 99));
  EXPECT_EQ("m7", std::string(m.get_client(7)->get_mdomain_name().c_str()));
  EXPECT_EQ(7u, m.GetOneValidClient());
  EXPECT_EQ(0, m.remove(12345));

  DumpLines dump;
  m.dump_debug_info(dump);
  ASSERT_GE(dump.lines.size(), 4u);
  std::string all;
  for (const std::string &l : dump.lines) all += l + "\n";
  EXPECT_LT(all.find("ns_hdl"), all.find("m7"));
  EXPECT_LT(all.find("m7"), all.find("m9"));

  const std::string ev = event_of("/t", "v");
  m.notify_event(ev.data(), static_cast<int32_t>(ev.size()), "/t");
  EXPECT_EQ(3u, log.count("CMC: No subscriber found for topic /t."));
  const std::string bad = "\xff\xff";
  m.notify_event(bad.data(), static_cast<int32_t>(bad.size()), "/t");
  EXPECT_EQ(1u, log.count("CMC: Decode pruv event failed."));
  m.remove(7);
  m.remove(9);
  m.remove(0xFFFFFFFFu);
  m.notify_event(ev.data(), static_cast<int32_t>(ev.size()), "/t");
  EXPECT_EQ(1u, log.count("CMC: No ns client found for topic /t."));
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(0, cm_client_fini_mem());
}

TEST(MdNsFacade, OpenRefusesMissingArguments) {
  ns_open_mdcmc_param_s p{};
  ns_hdl_t h = 5;
  EXPECT_EQ(1, ns_openForMdCMC(nullptr, "h", nullptr, &p));
  EXPECT_EQ(1, ns_openForMdCMC(&h, "h", nullptr, nullptr));
  EXPECT_EQ(5u, h);
}


// The client's inner message 78 reads a path through the lowest md-ns handle: a failed read publishes
// nothing, a successful one reaches the path's watcher; each read's context is released once.
TEST_F(MdNsClient, InnerMessageReadPublishesOnlyOnSuccess) {
  MdHeard w;
  ASSERT_EQ(0, mdns_watchAsyn(hdl_, "/md/a", 0, md_watcher, &w, md_result, &heard_));
  answer(0, CM_ERROR_CODE_TIMEOUT, std::string());  // the watcher is recorded
  char path[] = "/md/a";
  for (int round = 0; round < 2; ++round) {
    {
      cmc_test::BigLock lock;
      CmClientHandleGetMdNs(path, sizeof(path), nullptr);
    }
    ASSERT_EQ(static_cast<size_t>(2 + round), sent().size());
    EXPECT_EQ(321u, sent().back().cmd);
    answer(1 + round, 0, round == 0 ? get_answer(NS_ERROR_CODE_NOT_EXIST, "", 0) : get_answer(0, "v1", 7));
    EXPECT_EQ(static_cast<size_t>(round), w.all().size()) << round;
  }
  ASSERT_EQ(1u, w.all().size());
  EXPECT_NE(std::string::npos, w.all()[0].find(":v1")) << w.all()[0];
}

}  // namespace
