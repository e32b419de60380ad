// The view API as a storage process uses it: subscriptions in their three manners over both roads
// (the notification library for LS views of a default group, the local service's subscribers for the
// rest) with the request record released once, values delivered until the unsubscription, one-time
// gets with the request fields and answers the fake server packs, and the small readers.
#include "cm_client_view_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_client.h"
#include "cm_client_adapter_send.h"
#include "cm_client_inner_msg.h"
#include "cm_client_instance.h"
#include "cm_client_ls_event.h"
#include "cm_client_subscriber.h"
#include "cm_client_test_util.h"
#include "cm_client_resource.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_test_util.h"
#include "fake_cms/fake_cm_pruv.h"
#include "fake_cms/fake_cm_server.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_report_codec.h"
#include "pruv.h"
#include "pruv_wire.h"
#include "tvax_await.h"
#include "tvax_fake_clock.h"

namespace view_api_test {

using namespace cmc_test;

// The requests the client handed to the adapter (body copied out) and their flags.
struct Sent {
  // A copy of the request whose pMsg_buf is null, so read the bytes from body. Its pCb and pCtx
  // are live: a case that calls pCb must also take the entry out of g_sent.
  msg_adapter_send_req_s req;
  std::vector<char> body;
  // Stays false for a request that came through Capture, which is not told the flags.
  bool retry = false;
  bool forward = false;
};
// Callbacks can run on the notification library's thread or in a case's own thread, so appending
// to g_sent, g_pruv and g_heard, and the copies the helpers return, happen under this mutex.
std::mutex g_mu;
std::vector<Sent> g_sent;
// A value other than 0 is returned by CaptureFlags before it looks at the request, so the send
// fails on both roads, nothing is recorded and no answer comes.
std::atomic<s32> g_send_result{0};

// The notification library's requests (message 216) to a CM server, and what the master answers them:
// it holds a subscription as the fake CM server's notification side does and answers g_master_result.
struct PruvSent {
  u32 dst_ls_id;
  u16 kind;
  std::string host, topic;
};
std::vector<PruvSent> g_pruv;
// Travels inside the answer record. The send itself is still reported to the library as 0, so this
// is a refusal by the master and not a failed transport.
std::atomic<int32> g_master_result{0};

// Answers within the send call itself, before the sender gets its return value. A request that
// cannot be decoded is still recorded, with kind 0 and empty names, but gets no answer, so a case
// sees it in pruv_sent().
void AnswerAsMaster(msg_adapter_send_req_s *req) {
  pruv_wire_head_s head;
  const uint8_t *payload = nullptr;
  const bool readable = pruv_wire_decode(req->pMsg_buf, req->buf_len, &head, &payload) == 0;
  {
    // The lock ends before pCb is called: std::mutex is not recursive, and a callback that came
    // back to CaptureFlags or Note on this thread would deadlock.
    std::lock_guard<std::mutex> g(g_mu);
    g_pruv.push_back({req->dst_ls_id, readable ? head.kind : u16{0}, readable ? head.host : "",
                      readable ? head.topic : ""});
  }
  if (!readable || req->pCb == nullptr) return;
  const std::string answer = nrv_test::FakeCmPruv::Record(PRUV_WIRE_ANSWER, "", "", g_master_result, 0, 0, "");
  // The answer is a local string, so its bytes are valid only until pCb returns.
  req->pCb(0, req->pCtx, answer.data(), static_cast<u32>(answer.size()));
}
std::vector<PruvSent> pruv_sent() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_pruv;
}

// The order of the checks matters: the forced result comes first, then message 216 is turned to
// AnswerAsMaster, and only the rest reaches g_sent. So sent() shows the local-service road alone
// and pruv_sent() the library's.
s32 CaptureFlags(msg_adapter_send_req_s *req, const void *, bool retry, bool forward) {
  if (const s32 r = g_send_result.load(); r != 0) return r;
  if (req->ma_cmd_type == PRUV_WIRE_CMD) {
    AnswerAsMaster(req);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_mu);
  // The bytes are copied from the caller's request before the stored copy loses its pointer, so a
  // case can decode the body at any later time, however long the sender keeps its buffer.
  g_sent.push_back({*req, std::vector<char>(req->pMsg_buf, req->pMsg_buf + req->buf_len), retry, forward});
  g_sent.back().req.pMsg_buf = nullptr;
  return 0;
}
s32 Capture(msg_adapter_send_req_s *req, const void *obj) { return CaptureFlags(req, obj, false, false); }

// What the callbacks heard, in order.
struct Heard {
  std::string what;
  int32 result;
  // 0 for a plain result and for a null view.
  uint64 version;
  // Taken on the thread that runs the callback, while it runs. True would mean that a caller's
  // callback ran with the big lock held, which the API rules out.
  bool locked;
};
std::vector<Heard> g_heard;
bool locked() { return cm_test::holds_big_lock(); }
void Note(const std::string &what, int32 result, uint64 version) {
  std::lock_guard<std::mutex> g(g_mu);
  g_heard.push_back({what, result, version, locked()});
}
std::vector<Heard> heard() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_heard;
}
// Counts on a copy, so it can serve as an await predicate while other threads go on adding
// entries.
size_t heard_count(const std::string &what) {
  size_t n = 0;
  for (const Heard &h : heard()) n += h.what == what;
  return n;
}
void OnResult(void *, int32 result) { Note("result", result, 0); }
// A null view is noted as "view" with version 0. Only OnViewResult tells it apart, as "none".
void OnView(void *, CM_LS_VIEW_S *view) { Note("view", 0, view != nullptr ? view->version : 0); }
void OnViewResult(void *, int32 result, CM_LS_VIEW_S *view) {
  Note(view != nullptr ? "view" : "none", result, view != nullptr ? view->version : 0);
}

// LV blocks in use: the request records come from there.
s64 lv_out() {
  s64 n = 0;
  for (CM_UMM_MEM_INFO_S &info : s_cm_client_lv_mem_info) {
    if (info.fixsize != 0) n += cm_memStatRead(&info).burst;
  }
  return n;
}

// Only the version and the name matter to the cases. The same name goes into ds_name and ds_alias,
// and the view holds one LS.
std::string packed_view(const std::string &ds, uint64 version) {
  nrv_test::FakeLsView view;
  view.version = version;
  view.ds_name = ds;
  view.ds_alias = ds;
  view.mgt_state = 1;
  view.ls.push_back({});
  view.ls.back().ls_id = 77;
  return nrv_test::FakeCmServer::PackLsView(view);
}

// A default-group client (LS 5) and an md-domain-group client (LS 6) of a cluster of the case's own,
// both working, the notification library and the inner-message managers up.
class ViewApi : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    // The records and the forced results are globals that outlive a case, so they are reset before
    // the hooks that use them go in.
    g_sent.clear();
    g_pruv.clear();
    g_heard.clear();
    g_send_result = 0;
    g_master_result = 0;
    cmc_set_adapter_send(Capture);
    cmc_set_adapter_send_flags(CaptureFlags);
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    // The host it knows is the default group's, whose master address is set below.
    ASSERT_EQ(PRUV_OK, start_pruv_with_client_itf(5));
    // The base keeps the names and server ids of a case apart from those of other cases. With a
    // base of 100 the cluster is va100, the topic vds100 and the default group's master LS 101.
    base_ = next_server_base();
    topic_ = "vds" + std::to_string(base_);
    auto cms = cluster("va" + std::to_string(base_), hosts(base_, 3));
    ASSERT_NE(nullptr, cms);
    main_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds_main", CM_CLIENT_TYPE_VIRTUAL));
    md_ = open(cms, "md_group_v", 6, reg(6, "ds_md", CM_CLIENT_TYPE_MDOMAIN));
    ASSERT_NE(nullptr, main_);
    ASSERT_NE(nullptr, md_);
    BigLock lock;
    ASSERT_EQ(0, main_->get_local_service()->update_master_address(base_ + 1));
    // Written straight into the heartbeat record, so the connection checks of the API pass without
    // any exchange with a server.
    for (auto &c : {main_, md_}) c->get_local_service()->get_hb_inst()->state = CM_CLIENT_HB_STATE_WORK;
    // Taken last, so that blocks held by the library and the two open clients belong to the base
    // and are not mistaken for lost request records.
    lv_base_ = lv_out();
  }
  // The library stops first, then the open requests are answered while their clients and the
  // message managers still exist. The clients are closed last, when no request refers to them.
  void TearDown() override {
    (void)pruv_fini();
    answer_all();
    {
      BigLock lock;
      // Clears topic_ only. A case that subscribes under another name has to clear that name
      // itself.
      for (auto &c : opened_) c->clear_sublsview_res(topic_.c_str());
      deleteNoSubView();
    }
    cm_msg_mgr_global_fini();
    cmc_set_adapter_send_flags(nullptr);
    cmc_set_adapter_send(nullptr);
    // The forced results belong to the library and not to the fixture, so without this the next
    // case would inherit them.
    pruv_test_force(INT32_MIN, INT32_MIN);
    main_.reset();
    md_.reset();
    ClientTree::TearDown();
  }
  // Answers every request still open with a time-out, as the adapter would.
  void answer_all() {
    std::vector<Sent> open;
    {
      std::lock_guard<std::mutex> g(g_mu);
      // Taking the whole list in one swap answers each request once and lets the callbacks run
      // without g_mu. A request sent by a callback lands in the emptied list and waits for the
      // next call.
      open.swap(g_sent);
    }
    for (Sent &s : open) {
      if (s.req.pCb != nullptr) {
        // An answer handler is entered with the big lock held: cmc_call_unlocked releases it
        // around the caller's callback and takes it again afterwards.
        BigLock lock;
        s.req.pCb(CM_ERROR_CODE_TIMEOUT, s.req.pCtx, nullptr, 0);
      }
    }
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_sent;
  }
  void set_state(const std::shared_ptr<cm_client> &c, u32 state) {
    BigLock lock;
    c->get_local_service()->get_hb_inst()->state = state;
  }
  // The big lock is gone when the pointer returns, so use it only to ask whether the entry exists
  // and do not read through it. Md-group views are looked up by a call of their own.
  subscribe_ls_view_t *entry(const std::shared_ptr<cm_client> &c, const std::string &name, bool mdgroup = false) {
    BigLock lock;
    return mdgroup ? c->get_exist_submdgroup_view(name.c_str()) : c->get_exist_sublsview(name.c_str());
  }
  // Publishes under the group path of main_, the same host its subscription requests carry. The
  // value enters the library directly, without the fake master.
  int32 publish(const std::string &payload) {
    const std::string host = main_->get_local_service()->get_local_service_group_path().c_str();
    return pruv_publish_local(host.c_str(), topic_.c_str(), PRUV_EVENT_TYPE_DATA, 0, payload.data(), payload.size());
  }
  // Results of unsubscriptions wait in this queue until the case calls run_oldest_connect_msg, so
  // the case decides when a callback runs.
  u32 waiting_results() { return cmc_test::queued(CM_MSG_CONNECT); }

  u32 base_ = 0;
  std::string topic_;
  std::shared_ptr<cm_client> main_, md_;
  s64 lv_base_ = 0;
  cm_test::CmLog log_;
};

TEST_F(ViewApi, NotificationRoadDeliversEachVersionOnceUntilUnsubscribed) {
  ASSERT_EQ(0, CM_subscribeAsyn(main_->get_client_id(), topic_.c_str(), OnView, nullptr, OnResult, nullptr));
  ASSERT_TRUE(tvax_test::await([] { return heard_count("result") == 1; }));
  EXPECT_EQ(0, heard()[0].result);
  EXPECT_FALSE(heard()[0].locked);
  EXPECT_TRUE(sent().empty()) << "a default group's LS view goes to the notification library only";
  const std::string host = main_->get_local_service()->get_local_service_group_path().c_str();
  ASSERT_EQ(1u, pruv_sent().size()) << "the library subscribes at the master";
  EXPECT_EQ(base_ + 1, pruv_sent()[0].dst_ls_id);
  EXPECT_EQ(PRUV_WIRE_SUBSCRIBE, pruv_sent()[0].kind);
  EXPECT_EQ(host, pruv_sent()[0].host);
  EXPECT_EQ(topic_, pruv_sent()[0].topic);
  EXPECT_TRUE(tvax_test::await([&] { return lv_out() == lv_base_; })) << "the record went with the result";
  // The client's entry outlives the request record: the record ends with the result, the entry
  // stays to receive values until the unsubscription.
  ASSERT_NE(nullptr, entry(main_, topic_));

  // Versions 10, 10 and 12 must give two calls, as the repeated 10 is dropped. A count of 2 could
  // also come from 10 and 10, which is why the versions themselves are compared at the end.
  ASSERT_EQ(PRUV_OK, publish(packed_view(topic_, 10)));
  ASSERT_EQ(PRUV_OK, publish(packed_view(topic_, 10)));
  ASSERT_EQ(PRUV_OK, publish(packed_view(topic_, 12)));
  ASSERT_TRUE(tvax_test::await([] { return heard_count("view") == 2; }));

  ASSERT_EQ(0, CM_unsubscribeAsyn(main_->get_client_id(), topic_.c_str(), OnResult, nullptr));
  // The entry is removed inside the call, while the result is still queued. No value can reach the
  // caller in between.
  EXPECT_EQ(nullptr, entry(main_, topic_));
  ASSERT_EQ(1u, waiting_results());
  run_oldest_connect_msg();
  EXPECT_EQ(2u, heard_count("result"));
  EXPECT_EQ(0, heard().back().result);

  // A newer value after the unsubscription reaches nobody: a marker subscription on another name
  // shows when the library's thread has passed it.
  ASSERT_EQ(PRUV_OK, publish(packed_view(topic_, 14)));
  ASSERT_EQ(0, CM_subscribeAsyn(main_->get_client_id(), (topic_ + "m").c_str(), OnView, nullptr, OnResult, nullptr));
  // The third result is the marker's, after one from the first subscription and one from the
  // unsubscription.
  ASSERT_TRUE(tvax_test::await([] { return heard_count("result") == 3; }));
  EXPECT_EQ(2u, heard_count("view"));
  std::vector<uint64> versions;
  for (const Heard &h : heard()) {
    if (h.what == "view") versions.push_back(h.version);
  }
  EXPECT_EQ((std::vector<uint64>{10, 12}), versions);
  BigLock lock;
  main_->clear_sublsview_res((topic_ + "m").c_str());
}

// The subscription table: manners by view type, and what a refusal, the library's answer or a lost
// connection gives; the request record is back in every case once the result is in.
TEST_F(ViewApi, SubscriptionOutcomesByMannerTypeAndFailure) {
  enum Manner { kAsync, kBlocking, kBackground };
  struct Case {
    const char *name;
    Manner manner;
    cm_topic_type_e type;
    bool md_client;
    // The first is what the library's subscribe call returns at once, the second what it reports
    // later. A refusal of 4 makes the API return 1 with no result callback, while a later 7 gives
    // a return of 0 and then 1605635 in the callback.
    int32 pruv_refusal, pruv_result;  // INT32_MIN: the library works normally
    s32 adapter;                      // the adapter's answer to a send of the local-service road
    u32 hb_state;
    s32 want;                         // the call's result
    std::vector<int32> want_results;  // what the result callback hears
    // The entry is made after the connection check and before the request goes out. So it is
    // missing for a client that is not connected, stays after a refused send or a failure of the
    // library, and is removed when a request of the local-service road times out.
    bool want_entry;
  };
  // The rows also fix which states count as connected: WORK and CONNECT do, IDLE, WAIT and
  // DISCONNECT do not. Blocking and background rows expect no results, since those calls take no
  // result callback.
  const Case cases[] = {
      {"LS view accepted", kAsync, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, INT32_MIN, 0, CM_CLIENT_HB_STATE_WORK, 0,
       {0}, true},
      {"already subscribed (501) is success", kAsync, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, 501, 0,
       CM_CLIENT_HB_STATE_CONNECT, 0, {0}, true},
      {"library fails later", kAsync, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, 7, 0, CM_CLIENT_HB_STATE_WORK, 0,
       {CM_ERROR_CODE_TIMEOUT}, true},
      {"library refuses the call", kAsync, CM_TOPIC_TYPE_LSVIEW, false, 4, INT32_MIN, 0, CM_CLIENT_HB_STATE_WORK, 1,
       {}, true},
      {"LS not connected", kAsync, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, INT32_MIN, 0, CM_CLIENT_HB_STATE_IDLE, 1,
       {}, false},
      {"md group's LS view goes to the subscriber, which has no worker yet", kAsync, CM_TOPIC_TYPE_LSVIEW, true,
       INT32_MIN, INT32_MIN, 0, CM_CLIENT_HB_STATE_WORK, 1, {}, true},
      {"partition view refused by the adapter", kAsync, CM_TOPIC_TYPE_PTVIEW, false, INT32_MIN, INT32_MIN, -1,
       CM_CLIENT_HB_STATE_WORK, 1, {}, true},
      {"partition view sent", kAsync, CM_TOPIC_TYPE_PTVIEW, false, INT32_MIN, INT32_MIN, 0, CM_CLIENT_HB_STATE_WORK,
       0, {CM_ERROR_CODE_TIMEOUT}, false},
      {"md-group view refused", kAsync, CM_TOPIC_TYPE_MDGROUP_VIEW, true, INT32_MIN, INT32_MIN, 0,
       CM_CLIENT_HB_STATE_WORK, 1, {}, true},
      {"blocking LS view", kBlocking, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, INT32_MIN, 0, CM_CLIENT_HB_STATE_WORK,
       0, {}, true},
      {"blocking, library fails later", kBlocking, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, 9, 0,
       CM_CLIENT_HB_STATE_WORK, CM_ERROR_CODE_TIMEOUT, {}, true},
      {"blocking, not connected: at once", kBlocking, CM_TOPIC_TYPE_PTVIEW, false, INT32_MIN, INT32_MIN, 0,
       CM_CLIENT_HB_STATE_WAIT, 1, {}, false},
      {"background LS view", kBackground, CM_TOPIC_TYPE_LSVIEW, false, INT32_MIN, INT32_MIN, 0,
       CM_CLIENT_HB_STATE_WORK, 0, {}, true},
      {"background, not connected", kBackground, CM_TOPIC_TYPE_MDGROUP_VIEW, true, INT32_MIN, INT32_MIN, 0,
       CM_CLIENT_HB_STATE_DISCONNECT, 1, {}, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.clear();
    answer_all();
    // Each row gets a name of its own, such as vds100_3, so an entry or a cached value of an
    // earlier row cannot decide its outcome. The name must stay within 31 characters, or the
    // lookup by the full name would miss the cut one.
    const std::string name = topic_ + "_" + std::to_string(n++);
    const std::shared_ptr<cm_client> &client = c.md_client ? md_ : main_;
    const u32 id = client->get_client_id();
    set_state(client, c.hb_state);
    pruv_test_force(c.pruv_refusal, c.pruv_result);
    g_send_result = c.adapter;
    // A value that no row expects, so a call that was never made cannot pass for a result.
    s32 got = -99;
    if (c.manner == kAsync) {
      switch (c.type) {
        case CM_TOPIC_TYPE_LSVIEW:
          got = CM_subscribeAsyn(id, name.c_str(), OnView, nullptr, OnResult, nullptr);
          break;
        case CM_TOPIC_TYPE_PTVIEW:
          got = CM_subscribePtviewAsyn(id, name.c_str(), reinterpret_cast<CM_TOPIC_CALLBACK>(OnView), nullptr,
                                       OnResult, nullptr);
          break;
        default:
          got = CM_subscribeMdGroupViewAsyn(id, name.c_str(), OnView, nullptr, OnResult, nullptr);
      }
    } else if (c.manner == kBlocking) {
      got = c.type == CM_TOPIC_TYPE_LSVIEW
                ? CM_subscribe(id, name.c_str(), OnView, nullptr)
                : CM_subscribePtview(id, name.c_str(), reinterpret_cast<CM_TOPIC_CALLBACK>(OnView), nullptr);
    } else {
      got = c.type == CM_TOPIC_TYPE_MDGROUP_VIEW ? CM_subscribeMdgroupViewBackgroup(id, name.c_str(), OnView, nullptr)
                                                 : CM_subscribeLsviewBackgroup(id, name.c_str(), OnView, nullptr);
    }
    EXPECT_EQ(c.want, got);
    // A request of the local-service road is answered by the adapter's time-out.
    answer_all();
    // The count is a lower bound that lets the callbacks arrive. The exact list is compared below,
    // so a result too many fails there.
    ASSERT_TRUE(tvax_test::await([&] { return heard_count("result") >= c.want_results.size(); }));
    std::vector<int32> results;
    for (const Heard &h : heard()) {
      if (h.what == "result") results.push_back(h.result);
    }
    EXPECT_EQ(c.want_results, results);
    const bool mdgroup = c.type == CM_TOPIC_TYPE_MDGROUP_VIEW;
    EXPECT_EQ(c.want_entry, entry(client, name, mdgroup) != nullptr);
    // The notification library releases the record after the result callback returns.
    EXPECT_TRUE(tvax_test::await([&] { return lv_out() == lv_base_; })) << "the request record is released once";
    // The row may have left the client disconnected, and both clients are shared by later rows.
    set_state(client, CM_CLIENT_HB_STATE_WORK);
    BigLock lock;
    client->clear_sublsview_res(name.c_str());
    client->clear_mdgroup_view_res(name.c_str(), {});
  }
}

TEST_F(ViewApi, SecondSubscriptionOfANameReplacesTheFirstAndANameIsCutTo31) {
  const u32 id = main_->get_client_id();
  // Only the addresses matter: they serve as contexts that tell which of the two subscriptions
  // survived.
  int first = 1, second = 2;
  // With a topic of vds100 the name has 46 characters. The entry keeps the first 31, that is
  // vds100 and 25 times x, and the 32nd byte is the terminator.
  const std::string longer = topic_ + std::string(40, 'x');
  ASSERT_EQ(0, CM_subscribe(id, longer.c_str(), OnView, &first));
  ASSERT_EQ(0, CM_subscribe(id, longer.c_str(), OnView, &second));
  torvo::vector<subscribe_ls_view_t> all;
  {
    BigLock lock;
    main_->get_sublsview_array(all, longer.substr(0, 31).c_str());
  }
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(&second, all[0].ctx);
  // Nothing was published, so the replacing entry must start as one that has received no value.
  EXPECT_EQ(0, all[0].recvFlag);
  EXPECT_EQ(1, CM_subscribeLsviewBackgroup(12345, topic_.c_str(), OnView, nullptr)) << "no such client";
  EXPECT_EQ(-101, CM_subscribeLsviewBackgroup(id, nullptr, OnView, nullptr)) << "no name: no record";
  EXPECT_EQ(1, CM_subscribeAsyn(id, nullptr, OnView, nullptr, nullptr, nullptr)) << "no name and no callback";
  BigLock lock;
  main_->clear_sublsview_res(longer.substr(0, 31).c_str());
}

TEST_F(ViewApi, GetRequestsCarryTheirFieldsAndAnswerOnce) {
  struct Case {
    const char *name;
    bool md_client;
    // Selects the API function, and with it what differs in the request: the plain get sends no
    // source view name, the other two send the client's own DS name.
    int flavour;  // 0 plain, 1 with result, 2 md-domain with result
    u32 cmd;
    u8 sub_mid;
    // Set only for the ordinary LS view get of the default group. The md-domain get and the get
    // sent to a worker go out without it.
    bool forward;
    const char *src_view;
  };
  const Case cases[] = {
      {"plain", false, 0, MA_CMD_TYPE_GET_LS_VIEW, CM_MSG_SUB_MID_SERVER, true, ""},
      {"with result", false, 1, MA_CMD_TYPE_GET_LS_VIEW, CM_MSG_SUB_MID_SERVER, true, "ds_main"},
      {"md-domain LS view", false, 2, MA_CMD_TYPE_GET_LS_VIEW_MD, CM_MSG_SUB_MID_SERVER, false, "ds_main"},
      {"md group's worker", true, 1, MA_CMD_TYPE_GET_LS_VIEW, CM_MSG_SUB_MID_CMS_WORKER, false, "ds_md"},
  };
  // The md group's master is the worker of its partition view.
  {
    nrv_test::FakePtView pt;
    pt.version = 1;
    // The worker's id, base_ + 50, differs from the default master's, base_ + 1, so dst_ls_id
    // below shows which of the two the client chose.
    pt.domains.push_back({0, 1, "md_group_v", base_ + 50, 950, "10.0.0.50", std::nullopt});
    const std::string packed = nrv_test::FakeCmServer::PackPtView(pt);
    CMPTVIEWINFO *view = cm__ptview__info__unpack(nullptr, packed.size(), reinterpret_cast<const uint8_t *>(packed.data()));
    ASSERT_NE(nullptr, view);
    md_->get_local_service()->get_cm_server_info()->update_ptview(view);
    // Unpacked with the default allocator, which the null stands for, so it must be freed with the
    // same one.
    cm__ptview__info__free_unpacked(view, nullptr);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.clear();
    const std::shared_ptr<cm_client> &client = c.md_client ? md_ : main_;
    const u32 id = client->get_client_id();
    int32 ret = -99;
    if (c.flavour == 0) ret = CM_getLSViewAsyn(id, topic_.c_str(), OnView, nullptr);
    if (c.flavour == 1) ret = CM_getLSViewWithResultAsyn(id, topic_.c_str(), OnViewResult, nullptr);
    if (c.flavour == 2) ret = CM_getMDomainLSViewWithResultAsyn(id, topic_.c_str(), OnViewResult, nullptr);
    ASSERT_EQ(0, ret);
    std::vector<Sent> s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(c.cmd, s[0].req.ma_cmd_type);
    EXPECT_EQ(c.sub_mid, s[0].req.dst_sub_mid);
    EXPECT_EQ(392u, s[0].req.dst_mid);
    EXPECT_EQ(c.forward, s[0].forward);
    EXPECT_TRUE(s[0].retry);
    EXPECT_EQ(c.md_client ? 6u : 5u, s[0].req.src_ls_id);
    EXPECT_EQ(c.md_client ? base_ + 50 : base_ + 1, s[0].req.dst_ls_id);
    cmc_get_ls_view_t *got = nullptr;
    // The decoder allocates the record, and got stays valid until freeGetLsView.
    ASSERT_EQ(0, decodeGetLsView(s[0].body.data(), static_cast<uint32_t>(s[0].body.size()), &got));
    EXPECT_STREQ(topic_.c_str(), got->ls_view_name);
    // An empty source name decodes as the view's own name.
    EXPECT_STREQ(c.src_view[0] != '\0' ? c.src_view : topic_.c_str(), got->src_view_name);
    EXPECT_STREQ(c.md_client ? "md_group_v" : CM_DEFAULT_GROUP_NAME, got->md_name);
    freeGetLsView(got);
    // The master answers with the view: one callback, without the big lock.
    const std::string answer = packed_view(topic_, 33);
    {
      BigLock lock;
      s[0].req.pCb(0, s[0].req.pCtx, answer.data(), static_cast<u32>(answer.size()));
    }
    {
      std::lock_guard<std::mutex> g(g_mu);
      // The request was answered by hand just above. Left in the list, it would be answered a
      // second time by answer_all in TearDown, with a context that is already used up, and the
      // next row would count two requests.
      g_sent.clear();
    }
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ("view", heard()[0].what);
    EXPECT_EQ(33u, heard()[0].version);
    EXPECT_FALSE(heard()[0].locked);
  }
}

TEST_F(ViewApi, GetRefusalsAndASilentMaster) {
  const u32 id = main_->get_client_id();
  EXPECT_EQ(1, CM_getLSView(id, topic_.c_str(), nullptr));
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getLSViewAsyn(id, nullptr, OnView, nullptr));
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getLSViewWithResultAsyn(id, topic_.c_str(), nullptr, nullptr));
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getMDomainLSViewWithResultAsyn(id, nullptr, OnViewResult, nullptr));
  // None of these states counts as connected, and the empty sent() below shows that the refusal
  // comes before anything reaches the adapter.
  for (u32 state : {CM_CLIENT_HB_STATE_INIT, CM_CLIENT_HB_STATE_IDLE, CM_CLIENT_HB_STATE_DISCONNECT,
                    CM_CLIENT_HB_STATE_WAIT, CM_CLIENT_HB_STATE_DEPART}) {
    set_state(main_, state);
    EXPECT_EQ(1, CM_getLSViewAsyn(id, topic_.c_str(), OnView, nullptr)) << state;
    EXPECT_EQ(1, CM_getLSViewWithResultAsyn(id, topic_.c_str(), OnViewResult, nullptr)) << state;
  }
  set_state(main_, CM_CLIENT_HB_STATE_WORK);
  EXPECT_TRUE(sent().empty());
  // A failed send brings no callback, so the call itself has to release the record. That happens
  // on this thread, which is why the block count is compared without waiting.
  g_send_result = -102;
  EXPECT_EQ(1, CM_getLSViewWithResultAsyn(id, topic_.c_str(), OnViewResult, nullptr)) << "adapter not started";
  g_send_result = 0;
  EXPECT_EQ(lv_base_, lv_out());

  // The master stays silent: the adapter's time-out answers 1605635 without a view, once.
  ASSERT_EQ(0, CM_getLSViewWithResultAsyn(id, topic_.c_str(), OnViewResult, nullptr));
  ASSERT_EQ(0, CM_getLSViewAsyn(id, topic_.c_str(), OnView, nullptr));
  // Answers in the order of sending, so the get with a result is heard first and the plain one
  // second.
  answer_all();
  ASSERT_EQ(2u, heard().size());
  EXPECT_EQ("none", heard()[0].what);
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, heard()[0].result);
  EXPECT_EQ("view", heard()[1].what) << "the plain callback gets a null view";
  EXPECT_EQ(0u, heard()[1].version);
}

TEST_F(ViewApi, UnsubscribeInAnyStateAndItsResult) {
  const u32 id = main_->get_client_id();
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_unsubscribeAsyn(id, nullptr, OnResult, nullptr));
  EXPECT_EQ(1, CM_unsubscribeAsyn(99999, topic_.c_str(), OnResult, nullptr));
  EXPECT_EQ(1, CM_unsubscribe(99999, topic_.c_str())) << "fails at once";
  set_state(main_, CM_CLIENT_HB_STATE_DISCONNECT);
  // The unsubscription is carried out and returns 0 although the client is disconnected and never
  // subscribed to the name.
  ASSERT_EQ(0, CM_unsubscribeAsyn(id, topic_.c_str(), nullptr, nullptr));
  EXPECT_EQ(0u, waiting_results()) << "a null callback is not called";
  ASSERT_EQ(0, CM_unsubscribeAsyn(md_->get_client_id(), topic_.c_str(), OnResult, nullptr));
  ASSERT_EQ(1u, waiting_results());
  run_oldest_connect_msg();
  ASSERT_EQ(1u, heard().size());
  EXPECT_EQ(0, heard()[0].result);
  EXPECT_FALSE(heard()[0].locked);

  // Blocking: the result comes from the inner thread.
  std::atomic<int32> blocked{-99};
  // CM_unsubscribe blocks until its result is delivered, and here the case delivers it, so the
  // call needs a thread of its own.
  std::thread t([&] { blocked = CM_unsubscribe(id, topic_.c_str()); });
  ASSERT_TRUE(tvax_test::await([&] { return waiting_results() == 1; }));
  // Runs the queued result callback, which stores 0 under the waiter's number and wakes it.
  run_oldest_connect_msg();
  t.join();
  EXPECT_EQ(0, blocked.load());
}

TEST_F(ViewApi, MdGroupGetPostsOneRecord) {
  const u32 id = main_->get_client_id();
  int ctx = 0;
  // Captures nothing, so it converts to a plain function pointer and can be compared with the cb
  // field of the record.
  auto cb = [](void *, int32, CM_MDGROUP_VIEW_S *) {};
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getMdGroupViewAsyn(id, "p", nullptr, &ctx));
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getMdGroupViewAsyn(id, nullptr, cb, &ctx));
  set_state(main_, CM_CLIENT_HB_STATE_WAIT);
  EXPECT_EQ(1, CM_getMdGroupViewAsyn(id, "p", cb, &ctx));
  set_state(main_, CM_CLIENT_HB_STATE_WORK);
  // The prefix is only checked for null: the record has no field for it, just the client id, the
  // context and the callback.
  ASSERT_EQ(0, CM_getMdGroupViewAsyn(id, "any", cb, &ctx));
  std::vector<FakeMsgLayer::Posted> posted = msg_.wait_posted(1);
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(static_cast<u32>(CM_MSG_TYPE_GET_MDGROUP_VIEW), posted[0].type);
  ASSERT_EQ(sizeof(cmc_get_mdgroup_view_ctx_t), posted[0].payload.size());
  cmc_get_mdgroup_view_ctx_t rec;
  memcpy(&rec, posted[0].payload.data(), sizeof(rec));
  EXPECT_EQ(id, rec.client_id);
  EXPECT_EQ(&ctx, rec.usr_ctx);
  EXPECT_EQ(static_cast<CM_MDGROUP_VIEW_CALLBACK>(cb), rec.cb);
  // The code of a failed post is returned as it is, unlike the LS view gets, which turn an adapter
  // failure such as -102 into 1.
  msg_.fail_post = -101;
  EXPECT_EQ(-101, CM_getMdGroupViewAsyn(id, "any", cb, &ctx));
  msg_.fail_post = 0;
}

TEST_F(ViewApi, Readers) {
  // Events and commands carry the same content, a session id and a client id, so one record serves
  // both readers.
  cmc_event_data_s data = {0x1122334455667788ull, 42};
  CM_EVENT_S ev = {0, sizeof(data), reinterpret_cast<char *>(&data)};
  u64 session = 0;
  u32 client = 0;
  EXPECT_EQ(0, CM_getEventInfo(&ev, CM_EVENT_INFO_SESSIONID, &session));
  EXPECT_EQ(data.sessionId, session);
  EXPECT_EQ(0, CM_getEventInfo(&ev, CM_EVENT_INFO_CLIENTID, &client));
  EXPECT_EQ(42u, client);
  EXPECT_EQ(1, CM_getEventInfo(&ev, CM_EVENT_INFO_BUTT, &client));
  EXPECT_EQ(1, CM_getEventInfo(nullptr, CM_EVENT_INFO_CLIENTID, &client));
  CM_LS_COMMAND_S cmd = {0, sizeof(data), reinterpret_cast<char *>(&data)};
  CM_LS_COMMAND_INFO_S info{};
  EXPECT_EQ(0, CM_getCommandInfo(&cmd, &info));
  EXPECT_EQ(data.sessionId, info.sessionId);
  EXPECT_EQ(42u, info.clientId);
  cmd.content = nullptr;
  EXPECT_EQ(1, CM_getCommandInfo(&cmd, &info));

  // Starts at a value other than 0, so that the 0 expected below proves the call wrote it.
  u64 version = 7;
  char ds[] = "ds_main";
  EXPECT_EQ(1, CM_getRiseVersion(CM_INVALID_CLIENT_ID, ds, &version));
  EXPECT_EQ(1, CM_getRiseVersion(99999, ds, &version));
  EXPECT_EQ(0, CM_getRiseVersion(main_->get_client_id(), ds, &version));
  EXPECT_EQ(0u, version) << "a virtual client keeps no master version";
  CM_CLIENT_INFO_S ci{};
  EXPECT_EQ(CM_ERROR_CODE_PARAM_ERROR, CM_getClientInfo(main_->get_client_id(), nullptr));
  EXPECT_EQ(1, CM_getClientInfo(99999, &ci));
  {
    BigLock lock;
    main_->get_local_service()->set_session_id(91);
  }
  EXPECT_EQ(0, CM_getClientInfo(main_->get_client_id(), &ci));
  EXPECT_EQ(91u, ci.sessionId);
}

// A blocking unsubscription whose result never comes answers 1605635 once the send time-out and 2 s
// have passed on the CM clock; the late result is then dropped.
class UnsubscribeWait : public ClientTree {
 protected:
  void SetUp() override {
    ClientTree::SetUp();
    g_heard.clear();
    ASSERT_EQ(0, cm_msg_mgr_global_init());
    ASSERT_EQ(0, cm_regClientInnerMsg());
    auto cms = cluster("uw" + std::to_string(next_server_base()), hosts(next_server_base(), 3));
    client_ = open(cms, CM_DEFAULT_GROUP_NAME, 5, reg(5, "ds_w", CM_CLIENT_TYPE_VIRTUAL));
    ASSERT_NE(nullptr, client_);
    saved_timeout_ = get_send_msg_timeout();
    // In microseconds, as the wait adds it to a time in microseconds: the deadline is 1000 +
    // 2000000 = 2001000 us after the call. The setting is shared by the process, so TearDown puts
    // the old value back.
    set_send_msg_timeout(1000);
  }
  void TearDown() override {
    set_send_msg_timeout(saved_timeout_);
    cm_msg_mgr_global_fini();
    client_.reset();
    ClientTree::TearDown();
  }
  // Stands still until a case advances it, so the deadline is reached without waiting two real
  // seconds.
  tvax_test::FakeClock clock_;
  std::shared_ptr<cm_client> client_;
  u32 saved_timeout_ = 0;
};

TEST_F(UnsubscribeWait, ASilentResultEndsTheWaitWithATimeOut) {
  std::atomic<int32> got{-99};
  std::thread t([&] { got = CM_unsubscribe(client_->get_client_id(), "ds_w"); });
  // CM_unsubscribe computes its deadline before it posts the request, so once the result is queued
  // the clock can be moved without shifting the deadline.
  ASSERT_TRUE(tvax_test::await([] { return cmc_test::queued(CM_MSG_CONNECT) == 1; }));
  clock_.advance_us(1000 + 2000000 - 1);
  EXPECT_EQ(-99, got.load()) << "still waiting just before the deadline";
  // Now the clock stands exactly at the deadline, and the comparison is >=, so the wait ends.
  // Nothing notifies the waiter; it sees the new time at its next 10 ms step.
  clock_.advance_us(1);
  // The thread ends after the waiter has erased its number, so the result run below is certain to
  // come late. Its context is that number and not a pointer to the finished stack.
  t.join();
  EXPECT_EQ(CM_ERROR_CODE_TIMEOUT, got.load());
  run_oldest_connect_msg();  // the late result finds no waiter
}

}  // namespace view_api_test
