// The view subscriber against a stand-in request send (its answers packed by protobuf-c) and the real
// notification library: queued callers, failures, the periodic re-subscription and a watch queued
// while its answer arrives.
#include "cm_client_subscriber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm_client_adapter_send.h"
#include "cm_client_test_util.h"
#include "fake_cms/fake_cm_server.h"
#include "msg/cm_msg_head.h"
#include "msg/cmc_subscribe_rsp.h"
#include "pruv.h"
#include "cm_client_mem.h"
#include "common/cm_mem.h"
#include "cm_client.h"
#include "cm_client_view_event.h"
#include "cm_server_info.h"
#include "common/cm_ls_view.h"

using namespace cmc_test;

namespace subscriber_test {

using torvo::cm::common::CM_SUBSCRIBE_EXPIRED;
using torvo::cm::common::CM_SUBSCRIBE_INIT;
using torvo::cm::common::CM_SUBSCRIBE_SUCCESS;

// One captured request. The ctx is what the answer must be delivered with; it is set to null once
// the answer has been given.
struct Sent {
  std::string topic;
  u32 type;
  u32 dst_ls_id;
  u8 sub_mid;
  void *ctx;
};
// Taken by Send and by the watch test, where one thread sends while another answers.
std::mutex g_mu;
std::vector<Sent> g_sent;
bool g_refuse = false;

// Takes the place of the adapter's send: it unpacks the request, records it and returns success
// without answering. A test gives the answer later through answer_at, so it decides when and in
// which order answers arrive. With g_refuse set it fails before recording anything.
s32 Send(msg_adapter_send_req_s *req, const void *) {
  EXPECT_EQ(static_cast<u32>(MA_CMD_TYPE_SUBSCRIBE_MD), req->ma_cmd_type);
  if (g_refuse) return -1;
  CMCSUBSCRIBEREQ *pb =
      cmc__subscribe__req__unpack(nullptr, req->buf_len, reinterpret_cast<const uint8_t *>(req->pMsg_buf));
  EXPECT_NE(nullptr, pb);
  std::lock_guard<std::mutex> lock(g_mu);
  // The topic name is copied into a std::string here, before the unpacked message that owns it is
  // freed.
  g_sent.push_back({pb->basic_info->topic_name, static_cast<u32>(pb->basic_info->type), req->dst_ls_id, req->dst_sub_mid, req->pCtx});
  cmc__subscribe__req__free_unpacked(pb, nullptr);
  return 0;
}

// Does nothing; it just fills the handler slots, since a local subscription is refused for a topic
// type whose handler is absent.
void Event(pruv_event_s *, char *) {}

// What the callers heard: (their tag, the result), in call order.
std::vector<std::pair<int, int32>> g_heard;
// The context must point to an int that is still alive when the answer arrives.
void Heard(int32 result, void *ctx) { g_heard.emplace_back(*static_cast<int *>(ctx), result); }

// The master's answer as the fake server packs it.
std::string answer(int32 ret) { return nrv_test::FakeCmServer::SubscribeAnswer(ret, 0, {}); }

// Asks the real decoder for the code it gives to these bytes, so the expected value need not be
// written out. The length comes from strlen, so the bytes must not contain a zero.
int32 decode_code(const char *bytes) {
  cmc_subscribe_rsp *rsp = nullptr;
  const int32 ret = decode_cmc_subscribe_rsp(bytes, static_cast<u32>(strlen(bytes)), &rsp);
  free_subscribe_rsp(rsp);
  return ret;
}

// Drives an LS-view subscriber with captured requests. A test subscribes, looks at g_sent, answers
// by index and then checks g_heard and the topic's state.
class Subscriber : public OneService {
 protected:
  void SetUp() override {
    OneService::SetUp();
    g_sent.clear();
    g_heard.clear();
    g_refuse = false;
    cmc_set_adapter_send(Send);
    // Two handlers are enough for the LS-view and name-service topics used here; the watch test
    // fills one more slot.
    const CMC_SUBSCRIBER_CALLS_S calls{Event, Event, nullptr, nullptr, nullptr, nullptr};
    cmc_set_subscriber_calls(&calls);
    ASSERT_EQ(PRUV_OK, pruv_init());
    suber_ = std::dynamic_pointer_cast<cmc_subscriber_base>(cmc_subscriber_factory::create(CM_TOPIC_TYPE_LSVIEW, ls_));
    ASSERT_NE(nullptr, suber_);
    BigLock lock;
    // Session 11 and master version 3 are the values a confirmed topic must carry; raising either
    // one later makes the topics out of date.
    ls_->set_session_id(11);
    ls_->update_master_version(3);
  }
  void TearDown() override {
    // Requests still open are answered as timed out while the subscriber and the send hook still
    // exist, so no context is left behind without its answer.
    answer_all(CM_ERROR_CODE_TIMEOUT);
    suber_.reset();
    (void)pruv_fini();
    cmc_set_subscriber_calls(nullptr);
    cmc_set_adapter_send(nullptr);
    OneService::TearDown();
  }
  // A null tag subscribes without a result callback.
  int32 sub(const char *topic, u32 client, int *tag, cm_topic_type_e type = CM_TOPIC_TYPE_LSVIEW) {
    BigLock lock;
    return suber_->subscribe(topic, client, type, tag != nullptr ? Heard : nullptr, tag);
  }
  int32 background(const char *topic, u32 client, cm_topic_type_e type) {
    BigLock lock;
    return suber_->subscribe_background(topic, client, type);
  }
  // Delivers the answer to request i under the big lock. Each ctx may be used once: it is cleared
  // afterwards, so a second answer to the same request fails the assertion and answer_all passes
  // over it.
  void answer_at(size_t i, int32 ret, const std::string &body = std::string()) {
    ASSERT_LT(i, g_sent.size());
    ASSERT_NE(nullptr, g_sent[i].ctx);
    BigLock lock;
    cmc_subscriber_base::on_receive_rsp(ret, g_sent[i].ctx, body.data(), static_cast<u32>(body.size()));
    g_sent[i].ctx = nullptr;
  }
  void answer_all(int32 ret) {
    for (size_t i = 0; i < g_sent.size(); ++i) {
      // A success needs a packed body to decode, while a failure code of the adapter goes with an
      // empty one.
      if (g_sent[i].ctx != nullptr) answer_at(i, ret, ret == 0 ? answer(0) : std::string());
    }
  }
  // Hands over the service's current master version and session, so a test makes topics out of
  // date by changing those on ls_.
  void check() {
    BigLock lock;
    suber_->check_expired_topic(ls_->get_master_version(), ls_->get_session_id());
  }
  torvo::cm::common::cm_subscribe_topic_info_ptr topic(const char *name) {
    return suber_->topic_manager().get_sub_topic_info(name);
  }
  // With from set to an earlier size of g_sent, the result holds just the requests sent since
  // then.
  std::vector<std::string> sent_topics(size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < g_sent.size(); ++i) out.push_back(g_sent[i].topic);
    return out;
  }

  std::shared_ptr<cmc_subscriber_base> suber_;
};

// The second caller finds a request in flight and joins its queue, so one answer must call back
// both, first come first served. Later parts use the same topic for a repeated subscription, a
// type conflict and the departure of its clients.
TEST_F(Subscriber, CallersQueuedOnOneRequestGetItsResultInOrder) {
  int a = 1, b = 2;
  ASSERT_EQ(0, sub("ds_a", 7, &a));
  ASSERT_EQ(0, sub("ds_a", 8, &b));
  ASSERT_EQ(1u, g_sent.size()) << "one request in flight";
  EXPECT_EQ(base_ + 1, g_sent[0].dst_ls_id) << "to the master";
  EXPECT_EQ(0, g_sent[0].sub_mid);
  EXPECT_EQ(-1, suber_->unsubscribe("ds_a", 8, CM_TOPIC_TYPE_LSVIEW)) << "a client waiting for the answer";
  answer_at(0, 0, answer(0));
  EXPECT_EQ((std::vector<std::pair<int, int32>>{{1, 0}, {2, 0}}), g_heard);
  auto info = topic("ds_a");
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(CM_SUBSCRIBE_SUCCESS, info->sub_state);
  // Confirming stores the fixture's master version and session, which later checks compare with
  // the current ones.
  EXPECT_EQ(3u, info->master_version);
  EXPECT_EQ(11u, info->sub_session);
  EXPECT_EQ((torvo::vector<u32>{7, 8}), info->client_array);
  EXPECT_EQ(1, pruv_is_subscribed_local(ls_->get_local_service_group_path().c_str(), "ds_a"));

  int c = 3;
  ASSERT_EQ(0, sub("ds_a", 9, &c));
  EXPECT_EQ(2u, g_sent.size()) << "a confirmed topic subscribed again sends again";
  answer_at(1, 0, answer(0));
  EXPECT_EQ(3u, info->client_array.size());

  EXPECT_EQ(-1, sub("ds_a", 7, &a, CM_TOPIC_TYPE_NS)) << "the name is held with another type";
  EXPECT_EQ(CM_TOPIC_TYPE_LSVIEW, topic("ds_a")->topic_type);
  // Clients 7 and 8 leave while 9 stays, so the topic must survive both; it goes with 9.
  for (u32 id : {7u, 8u}) EXPECT_EQ(0, suber_->unsubscribe("ds_a", id, CM_TOPIC_TYPE_LSVIEW));
  EXPECT_NE(nullptr, topic("ds_a"));
  EXPECT_EQ(0, suber_->unsubscribe("ds_a", 9, CM_TOPIC_TYPE_LSVIEW));
  EXPECT_EQ(nullptr, topic("ds_a")) << "its last client went";
}

// A failure can come from the adapter, from the decoder, from the code inside the master's answer
// or from the local subscription after a good answer. Each must reach the caller as its result and
// remove the topic.
TEST_F(Subscriber, FailedOutcomes) {
  struct Case {
    const char *name;
    // The adapter's own result, separate from the code packed in body. With 0 here and -5 in the
    // body the caller hears -5; with 77 here and no body it hears 77.
    int32 adapter_ret;
    std::string body;
    bool no_handler;
    int32 want;
  };
  const Case cases[] = {
      {"the master refused", 0, answer(-5), false, -5},
      {"the adapter's failure", 77, "", false, 77},
      {"an undecodable answer: the decoder's code", 0, std::string("\xff\xff\xff", 3), false, decode_code("\xff\xff\xff")},
      {"the local subscription refused (a name-service topic without its handler)", 0, answer(0), true, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.clear();
    g_sent.clear();
    // Without handlers the master's answer is still good, and it is the local step after it that
    // fails with -1.
    if (c.no_handler) cmc_set_subscriber_calls(nullptr);
    int a = 1;
    // The same name is used with two types over the cases. That works because each failed topic is
    // removed; a topic left behind would refuse the other type.
    ASSERT_EQ(0, sub("ds_f", 7, &a, c.no_handler ? CM_TOPIC_TYPE_NS : CM_TOPIC_TYPE_LSVIEW));
    answer_at(0, c.adapter_ret, c.body);
    EXPECT_EQ((std::vector<std::pair<int, int32>>{{1, c.want}}), g_heard);
    EXPECT_EQ(nullptr, topic("ds_f")) << "a caller's failed topic goes";
    // Puts the handlers back so that the following case, or the tear-down, starts from the
    // fixture's state.
    const CMC_SUBSCRIBER_CALLS_S calls{Event, Event, nullptr, nullptr, nullptr, nullptr};
    cmc_set_subscriber_calls(&calls);
  }
}

// Client 4 registers in the background, which sends nothing. When client 7's own request is then
// refused, the whole topic goes, client 4 included, and client 7 learns of it from the return
// value alone.
TEST_F(Subscriber, ASendFailureRemovesTheTopicWithItsClients) {
  ASSERT_EQ(0, background("ds_s", 4, CM_TOPIC_TYPE_LSVIEW));
  EXPECT_EQ(CM_SUBSCRIBE_INIT, topic("ds_s")->sub_state) << "background: left to the next check";
  EXPECT_TRUE(g_sent.empty());
  g_refuse = true;
  int a = 1;
  EXPECT_EQ(-1, sub("ds_s", 7, &a));
  EXPECT_EQ(nullptr, topic("ds_s"));
  EXPECT_TRUE(g_heard.empty()) << "refused: no callback";
}

// What a time-out does to the topic depends on who started the request. The check's request keeps
// the topic for another try, even with a caller queued on it; a caller's own request takes the
// topic away.
TEST_F(Subscriber, TimeOutsOfBackgroundAndOwnRequests) {
  ASSERT_EQ(0, background("ds_t", 4, CM_TOPIC_TYPE_LSVIEW));
  check();
  ASSERT_EQ(1u, g_sent.size()) << "the background request of the check";
  int a = 1;
  ASSERT_EQ(0, sub("ds_t", 7, &a));
  EXPECT_EQ(1u, g_sent.size()) << "queued on the check's request";
  answer_at(0, CM_ERROR_CODE_TIMEOUT);
  EXPECT_EQ((std::vector<std::pair<int, int32>>{{1, CM_ERROR_CODE_TIMEOUT}}), g_heard);
  auto info = topic("ds_t");
  ASSERT_NE(nullptr, info) << "a background request's topic stays";
  // The queued caller hears the time-out and is still recorded beside client 4, so it profits from
  // the next successful try.
  EXPECT_EQ((torvo::vector<u32>{4, 7}), info->client_array);
  EXPECT_EQ(CM_SUBSCRIBE_INIT, info->sub_state);

  check();
  ASSERT_EQ(2u, g_sent.size()) << "tried again at the next check";
  answer_at(1, 0, answer(0));
  g_heard.clear();
  ASSERT_EQ(0, sub("ds_u", 7, &a));
  // Index 2, because 0 and 1 were the check's two tries for ds_t.
  answer_at(2, CM_ERROR_CODE_TIMEOUT);
  EXPECT_EQ(nullptr, topic("ds_u")) << "a caller's own request timed out: its topic goes";
}

// Confirmed topics are sent again only after the master version or the session changes. Three
// requests follow version 4, and three more follow session 12, which makes six in g_sent.
TEST_F(Subscriber, TheCheckFollowsTheMasterAndTheSession) {
  int tag = 0;
  // Subscribed out of order on purpose, so that the sorted result below cannot come from the order
  // of subscription.
  for (const char *t : {"b", "a", "c"}) ASSERT_EQ(0, sub(t, 7, &tag));
  answer_all(0);
  g_sent.clear();
  g_heard.clear();
  check();
  EXPECT_TRUE(g_sent.empty()) << "nothing changed: confirmed topics are left alone";

  {
    BigLock lock;
    ls_->update_master_version(4);
  }
  check();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), sent_topics()) << "every topic, in name order";
  check();
  EXPECT_EQ(3u, g_sent.size()) << "in flight: not sent twice";
  // Confirms the topics with version 4; otherwise the requests would still be in flight when the
  // session changes.
  answer_all(0);
  EXPECT_TRUE(g_heard.empty()) << "background requests answer no caller";
  EXPECT_EQ(4u, topic("a")->master_version);
  {
    BigLock lock;
    ls_->set_session_id(12);
  }
  check();
  EXPECT_EQ(6u, g_sent.size()) << "a new session: all again";
  answer_all(0);
  EXPECT_EQ(12u, topic("c")->sub_session);
  EXPECT_EQ((torvo::vector<u32>{7}), topic("c")->client_array) << "the background id is never recorded";
}

// One thread subscribes 200 times to the same topic while this one answers as fast as it can. A
// watch may therefore join a request just as its answer is being handled, and it must be neither
// lost nor answered twice.
TEST_F(Subscriber, AWatchQueuedWhileItsAnswerArrivesIsAnsweredOnce) {
  // A name-service watch subscribes without the big lock while the answers are handled under it.
  const CMC_SUBSCRIBER_CALLS_S calls{Event, Event, Event, nullptr, nullptr, nullptr};
  cmc_set_subscriber_calls(&calls);
  constexpr int kWatches = 200;
  // Static so that the lambda below can reach it without a capture and still convert to a plain
  // callback pointer; hence the reset before use.
  static std::atomic<int> answered[kWatches];
  for (auto &n : answered) n = 0;
  // The context is the watch's number itself, carried in the pointer value, and not an address to
  // read from.
  auto on_result = [](int32, void *ctx) { answered[reinterpret_cast<intptr_t>(ctx)]++; };
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    for (intptr_t i = 0; i < kWatches; ++i) {
      // A refused attempt is repeated with the same number. If a refusal also called back, that
      // watch would count two answers.
      while (suber_->subscribe("/ns/path", 1, CM_TOPIC_TYPE_NS, on_result, reinterpret_cast<void *>(i)) != 0) {
      }
    }
    done = true;
  });
  size_t next = 0;
  // The flag is read before the size: once done is set the watcher queues nothing more, so a next
  // equal to the size then means that every request was answered.
  while (!done || next < [&] { std::lock_guard<std::mutex> l(g_mu); return g_sent.size(); }()) {
    Sent s{};
    {
      std::lock_guard<std::mutex> lock(g_mu);
      // Copied under the mutex because a push_back on the other thread may move the vector's
      // elements.
      if (next < g_sent.size()) s = g_sent[next];
    }
    if (s.ctx == nullptr) {
      std::this_thread::yield();
      continue;
    }
    {
      BigLock lock;
      // The mutex is not held here, as the other thread's Send needs it while this answer is
      // handled. The temporary strings live until the call ends.
      cmc_subscriber_base::on_receive_rsp(0, s.ctx, answer(0).data(), static_cast<u32>(answer(0).size()));
    }
    std::lock_guard<std::mutex> lock(g_mu);
    // Cleared so that the tear-down does not answer the request again.
    g_sent[next++].ctx = nullptr;
  }
  watcher.join();
  // A count of 0 is a lost watch and 2 a watch answered twice.
  for (int i = 0; i < kWatches; ++i) EXPECT_EQ(1, answered[i].load()) << i;
}

}  // namespace subscriber_test

namespace ls_subscribe_test {

using subscriber_test::answer;
using subscriber_test::g_refuse;
using subscriber_test::g_sent;

// Adds up one counter over the client's memory table. Tests compare the sum before and after an
// action, so other blocks that stay allocated do not matter.
int64_t lv_live() {
  int64_t n = 0;
  for (const CM_UMM_MEM_INFO_S &e : s_cm_client_lv_mem_info) n += tvax_atomic64_read(&e.stat.burst);
  return n;
}

// Filled by OnResult; the defaults are what remains when no callback runs.
struct Result {
  int calls = 0;
  int32 result = 0;
  bool big_lock_held = false;
};
// Takes the context first and the result second, the reverse of Heard. The lock state is sampled
// inside the call, since it says nothing once the callback has returned.
void OnResult(void *ctx, int32_t result) {
  auto *r = static_cast<Result *>(ctx);
  ++r->calls;
  r->result = result;
  r->big_lock_held = cm_test::holds_big_lock();
}

class LsSubscribe : public subscriber_test::Subscriber {
 protected:
  // Allocates the caller's record and gives it away: the service releases it on every outcome, so
  // a test must not free it. It is zeroed because the allocation is filled in only partly.
  cmc_subscribe_res_t *res(Result *r, bool with_cb = true) {
    auto *p = static_cast<cmc_subscribe_res_t *>(cm_mem_malloc_lv(sizeof(cmc_subscribe_res_t)));
    memset(p, 0, sizeof(*p));
    p->result_cb_fun = with_cb ? OnResult : nullptr;
    p->result_ctx = r;
    return p;
  }
};

// The record has to be released whether the send is refused, the master fails or accepts the
// request, or no callback is set. In these cases the memory count must return to its earlier
// value.
TEST_F(LsSubscribe, TheCallersRecordIsReleasedOnceAndItsCallbackRunsWithoutTheBigLock) {
  struct Case {
    const char *name;
    bool refuse;      // the send is refused: nothing called
    bool with_cb;
    int32 answer_ret;  // else the master's result
    int want_calls;
    int32 want_result;
  };
  const Case cases[] = {
      {"a refused send", true, true, 0, 0, 0},
      {"a failure result", false, true, -5, 1, -5},
      {"a success", false, true, 0, 1, 0},
      {"no result callback", false, false, -5, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_sent.clear();
    g_refuse = c.refuse;
    // Read before res allocates the record, so an equal count later means that the record is gone.
    const int64_t before = lv_live();
    Result r;
    int32 ret = 0;
    {
      BigLock lock;
      ret = ls_->subscribe_lsview_async("ds_r", 7, res(&r, c.with_cb));
    }
    EXPECT_EQ(c.refuse ? -1 : 0, ret);
    // The adapter reports success each time; the failure under test is the code inside the packed
    // answer.
    if (!c.refuse) answer_at(0, 0, answer(c.answer_ret));
    EXPECT_EQ(c.want_calls, r.calls);
    EXPECT_EQ(c.want_result, r.result);
    EXPECT_FALSE(r.big_lock_held);
    EXPECT_EQ(before, lv_live()) << "the record went back once";
  }
  // The md-group subscriber's refusal likewise.
  g_refuse = true;
  const int64_t before = lv_live();
  Result r;
  {
    BigLock lock;
    EXPECT_EQ(-1, ls_->subscribe_mdgroup_view_async("grp", 7, res(&r)));
  }
  EXPECT_EQ(before, lv_live());
  EXPECT_EQ(0, r.calls);
  g_refuse = false;
}

// Unsubscribing: refused while the client's subscription is awaited (its cached record stays); then the
// client's cached record goes, and with an LS view every cached view nobody subscribes to, also for a
// client id the LS does not have; an md group takes its children's records along.
TEST_F(LsSubscribe, UnsubscribingDropsTheClientsRecordsAndTheUnusedViews) {
  // The real client's id, because the service must find the client's cached records by it; the
  // later 999 belongs to no client of this service.
  const u32 id = client_->get_client_id();
  std::shared_ptr<cm_server_info> cms = ls_->get_cm_server_info();
  Result r;
  {
    BigLock lock;
    cmc_subscribe_res_t view{};
    strcpy(view.view_name, "ds_u");
    view.cb_fun = [](void *, CM_LS_VIEW_S *) {};
    client_->cache_sublsview_res(&view);
    strcpy(view.view_name, "grp");
    client_->cache_sub_mdgroup_view_res(&view);
    ASSERT_EQ(0, ls_->subscribe_lsview_async("ds_u", id, res(&r)));
    // Checked before the answer is given below. The refusal must come before any record is
    // dropped, so the cached subscription is still there.
    EXPECT_EQ(-1, ls_->unsubscribe_lsview("ds_u", id)) << "its answer is awaited";
    EXPECT_NE(nullptr, client_->get_exist_sublsview("ds_u"));
    // One view with a subscription and one without, to tell what the sweep removes from what it
    // must keep.
    for (const char *unused : {"ds_u", "ds_nobody"}) {
      CM_LS_VIEW_CACHE_S *cache = cms->create_cache_lsview(unused);
      ASSERT_NE(nullptr, cache);
      CM_LS_VIEW_S v{};
      v.version = 1;
      strcpy(v.dsName, unused);
      ASSERT_EQ(0, cm_cacheLsViewInClient(cache, &v));
    }
  }
  answer_at(0, 0, answer(0));
  ASSERT_EQ(1, r.calls);
  {
    BigLock lock;
    // Neither the topic nor the client exists, yet the call returns 0 and still sweeps the cached
    // views: ds_nobody goes and ds_u stays, as client_ has it subscribed.
    EXPECT_EQ(0, ls_->unsubscribe_lsview("ds_other", 999)) << "a client id the LS does not have";
    EXPECT_EQ(nullptr, cms->get_cache_lsview("ds_nobody")) << "the unused view went all the same";
    EXPECT_NE(nullptr, cms->get_cache_lsview("ds_u")) << "still subscribed";
    EXPECT_EQ(0, ls_->unsubscribe_lsview("ds_u", id));
    EXPECT_EQ(nullptr, client_->get_exist_sublsview("ds_u"));
    EXPECT_EQ(nullptr, topic("ds_u"));
    EXPECT_EQ(nullptr, cms->get_cache_lsview("ds_u"));

    // Registered in the background, so no answer is awaited and the unsubscription below is not
    // refused.
    ASSERT_EQ(0, ls_->subscribe_view_backgroup("grp", id, CM_TOPIC_TYPE_MDGROUP_VIEW));
    EXPECT_EQ(0, ls_->unsubscribe_mdgroup_view("grp", id));
    EXPECT_EQ(nullptr, client_->get_exist_submdgroup_view("grp"));
    torvo::vector<torvo::string> left;
    ls_->get_mdgroup_lsview_names("grp", left);
    EXPECT_TRUE(left.empty());
  }
}

// An md group's subscription stands for one entry per LS view of the group, with the group's callback
// and context: the event path hands each domain's view to the group's subscriber.
TEST_F(LsSubscribe, AnMdGroupsEntriesAreTheLsViewsOfItsDomains) {
  // The client caches one subscription, for grp. Its domains are known from the master's answer
  // alone, and queries by domain name must yield entries made from the group's callback and
  // context.
  const u32 id = client_->get_client_id();
  int ctx = 0;
  const CM_VIEW_CALLBACK cb = [](void *, CM_LS_VIEW_S *) {};
  Result r;
  {
    BigLock lock;
    cmc_subscribe_res_t view{};
    strcpy(view.view_name, "grp");
    view.cb_fun = cb;
    view.ctx = &ctx;
    client_->cache_sub_mdgroup_view_res(&view);
    ASSERT_EQ(0, ls_->subscribe_mdgroup_view_async("grp", id, res(&r)));
  }
  answer_at(0, 0, nrv_test::FakeCmServer::SubscribeAnswer(0, 0, {"grp--a", "grp--b"}));
  ASSERT_EQ(1, r.calls);
  ASSERT_EQ(0, r.result);
  // Taken only now, because answer_at takes the big lock itself; it is then held for the rest of
  // the test, as the queries and the unsubscription need it.
  BigLock lock;
  torvo::vector<subscribe_ls_view_t> subs;
  client_->get_sublsview_array(subs, "grp--b");
  ASSERT_EQ(1u, subs.size());
  EXPECT_STREQ("grp--b", subs[0].ls_view_name);
  EXPECT_EQ(cb, subs[0].ls_cb_fun);
  EXPECT_EQ(&ctx, subs[0].ctx);
  EXPECT_EQ(id, subs[0].client_id);
  // Emptied before each query so that the next result stands alone.
  subs.clear();
  client_->get_sublsview_array(subs, "grp--c");
  EXPECT_TRUE(subs.empty()) << "not a domain of the group";
  subs.clear();
  client_->get_all_sublsview_array(subs);
  std::vector<std::string> names;
  for (const subscribe_ls_view_t &s : subs) names.push_back(s.ls_view_name);
  // The full list has the group's own entry and one for each domain; the partition-view child is
  // left out, being no LS view.
  EXPECT_EQ((std::vector<std::string>{"grp", "grp--a", "grp--b"}), names);
  EXPECT_EQ(0, ls_->unsubscribe_mdgroup_view("grp", id));
}

}  // namespace ls_subscribe_test

namespace mdgroup_test {

using subscriber_test::g_heard;
using subscriber_test::g_sent;
using torvo::cm::common::CM_SUBSCRIBE_SUCCESS;

// Values copied out of a view during the callback, as the view itself may be gone when the test
// looks at them.
struct Told {
  uint64 version;
  int32 mgt_state;
  uint32 ls_num;
  bool lock_free;
};
std::vector<Told> g_told;
// (Whether this thread holds the big lock: the fixture's cm_fsm thread may hold it at any moment.)
void OnView(void *, CM_LS_VIEW_S *view) {
  g_told.push_back({view->version, view->mgtState, view->lsNum, !cm_test::holds_big_lock()});
}

// An md-group subscriber of the fixture's local service, the partition view of its cluster set by the
// test, and the client subscribed to group "grp" with a view callback.
class MdGroup : public subscriber_test::Subscriber {
 protected:
  // The base fixture sets up the hooks and the local service first, as the group subscriber is
  // created on that service. The client's group record must be cached too: a vanished domain is
  // told through its callback.
  void SetUp() override {
    Subscriber::SetUp();
    g_told.clear();
    group_ = std::dynamic_pointer_cast<cmc_subscriber_mdgroup>(cmc_subscriber_factory::create(CM_TOPIC_TYPE_MDGROUP_VIEW, ls_));
    ASSERT_NE(nullptr, group_);
    id_ = client_->get_client_id();
    host_ = ls_->get_local_service_group_path().c_str();
    cmc_subscribe_res_t view{};
    strcpy(view.view_name, "grp");
    view.cb_fun = OnView;
    BigLock lock;
    client_->cache_sub_mdgroup_view_res(&view);
  }
  void TearDown() override {
    // Open group requests are answered while group_ still exists; the base tear-down then finds
    // their contexts cleared.
    answer_all(CM_ERROR_CODE_TIMEOUT);
    group_.reset();
    {
      // The cached views live in the client memory the tree's tear-down releases.
      BigLock lock;
      for (const std::string &md : cached_) ls_->get_cm_server_info()->deleteCacheLsview(md.c_str());
    }
    Subscriber::TearDown();
  }
  // The group subscribed and answered with these md domains and partition-view version.
  void subscribed(const std::vector<std::string> &mds, uint64 ptview_version) {
    // Static, so the pointer given as context stays valid for as long as the request is open.
    static int tag = 1;
    // The index the new request will get, which lets the helper be used after other requests.
    const size_t at = g_sent.size();
    {
      BigLock lock;
      ASSERT_EQ(0, group_->subscribe("grp", id_, CM_TOPIC_TYPE_MDGROUP_VIEW, subscriber_test::Heard, &tag));
    }
    ASSERT_EQ(at + 1, g_sent.size());
    answer_at(at, 0, nrv_test::FakeCmServer::SubscribeAnswer(0, ptview_version, mds));
  }
  // Installs a partition view with the given domains. The message is built from locals and points
  // into mds, so its pointers hold for the length of this call.
  void ptview(uint64 version, const std::vector<std::string> &mds) {
    // Sized up front, so the addresses gathered in ptrs are not moved by a growing vector.
    std::vector<CMMDOMAININFO> doms(mds.size());
    std::vector<CMMDOMAININFO *> ptrs;
    CMADDRESSINFO worker = CM__ADDRESS__INFO__INIT;
    worker.ls_id = 900;
    worker.ip = const_cast<char *>("127.0.0.1");
    for (size_t i = 0; i < mds.size(); ++i) {
      doms[i] = CM__MDOMAIN__INFO__INIT;
      doms[i].version = version;
      doms[i].md_name = const_cast<char *>(mds[i].c_str());
      doms[i].cm_worker = &worker;
      ptrs.push_back(&doms[i]);
    }
    CMPTVIEWINFO view = CM__PTVIEW__INFO__INIT;
    view.version = version;
    view.n_md_array = ptrs.size();
    view.md_array = ptrs.data();
    ls_->get_cm_server_info()->update_ptview(&view);
  }
  // Hides the base fixture's check, and topic below does the same, so that both work on group_
  // instead of suber_.
  void check() {
    BigLock lock;
    group_->check_expired_topic(ls_->get_master_version(), ls_->get_session_id());
  }
  torvo::cm::common::cm_subscribe_topic_info_ptr topic(const char *name) {
    return group_->topic_manager().get_sub_topic_info(name);
  }
  // Sorted for comparison, and empty when the group is gone.
  std::vector<std::string> children() {
    std::vector<std::string> out;
    if (auto g = topic("grp")) {
      for (const auto &c : g->children) out.push_back(c.c_str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void cache_view(const char *md, uint64 version) {
    BigLock lock;
    CM_LS_VIEW_CACHE_S *cache = ls_->get_cm_server_info()->create_cache_lsview(md);
    ASSERT_NE(nullptr, cache);
    // Noted before the view is stored, so the tear-down drops the cache entry even if storing
    // fails.
    cached_.push_back(md);
    CM_LS_VIEW_S view{};
    view.version = version;
    strcpy(view.dsName, md);
    view.mgtState = 1;
    ASSERT_EQ(0, cm_cacheLsViewInClient(cache, &view));
  }

  std::shared_ptr<cmc_subscriber_mdgroup> group_;
  std::vector<std::string> cached_;
  u32 id_ = 0;
  std::string host_;
};

// The master's answer alone creates the children and subscribes them locally, with the caller
// recorded on them. They are not confirmed at the master until a check sends them.
TEST_F(MdGroup, AnAnswerMakesTheChildrenWhichTheNextCheckConfirmsAtTheMaster) {
  // Version 0 is not newer than any partition view, so the check below does compare the children.
  // Both domains are then missing from the view, and having no cached view is what keeps them.
  subscribed({"grp--a", "grp--b"}, 0);
  EXPECT_EQ(0, g_heard.back().second);
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), children());
  EXPECT_EQ(CM_SUBSCRIBE_SUCCESS, topic("grp")->sub_state);
  for (const char *t : {"grp", "cmsptview", "grp--a", "grp--b"}) {
    SCOPED_TRACE(t);
    ASSERT_NE(nullptr, topic(t));
    EXPECT_EQ((torvo::vector<u32>{id_}), topic(t)->client_array) << "the caller is on the group and every child";
    // The group name itself is left out, as the local subscriptions are made for the children.
    if (strcmp(t, "grp") != 0) {
      EXPECT_EQ(1, pruv_is_subscribed_local(host_.c_str(), t));
    }
  }
  // The children are not confirmed yet: the next check sends each, in the background. (No md domain
  // of the group in the partition view and no cached view of either: both stay.)
  const size_t before = g_sent.size();
  check();
  std::vector<std::string> sent = sent_topics(before);
  std::sort(sent.begin(), sent.end());
  // The group is absent because its own answer already confirmed it.
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), sent);
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), children());
  EXPECT_TRUE(g_told.empty());

  // The debug dump: one table per topic in name order; the group's has its children.
  struct Lines : torvo::cm::common::cm_dbg_printer {
    std::string all;
    void print(const std::string &line) override { all += line + "\n"; }
  } lines;
  {
    BigLock lock;
    group_->dump_debug_info(lines);
  }
  const std::string &d = lines.all;
  EXPECT_NE(std::string::npos, d.find("cmsptview,grp--a,grp--b,")) << d;
  // The value cell of each "topic name" row, in print order.
  std::vector<std::string> names;
  // Steps from one label to the next. The 10 is the length of "topic name", so the substring holds
  // the rest of that row, from which the colon and then the value are read.
  for (size_t at = d.find("topic name"); at != std::string::npos; at = d.find("topic name", at + 1)) {
    std::istringstream row(d.substr(at + 10, d.find('\n', at) - at - 10));
    std::string colon, name;
    row >> colon >> name;
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp", "grp--a", "grp--b"}), names) << d;
  const size_t pt = d.find("ptview version");
  // Four tables are printed, so a second match would mean that a child's table carries the row
  // too.
  EXPECT_NE(std::string::npos, pt);
  EXPECT_EQ(std::string::npos, d.find("ptview version", pt + 1)) << "only the group's table has it";
}

// The answer has version 5 and domains a and b. At view version 4 nothing may change; at version 6
// the view has a and c, so a stays, c is added and b ends with a deleted view.
TEST_F(MdGroup, TheChildrenFollowThePartitionViewAndAVanishedDomainIsToldDeleted) {
  subscribed({"grp--a", "grp--b"}, 5);
  // Needed for b to be dropped: without a cached view it would stay a child. Version 10 here is
  // why 11 is expected below.
  cache_view("grp--b", 10);
  ptview(4, {"grp--a", "grp--c"});
  check();
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--b"}), children())
      << "an answer newer than the client's partition view waits for it";

  ptview(6, {"grp--a", "grp--c", "other--x"});
  check();
  EXPECT_EQ((std::vector<std::string>{"cmsptview", "grp--a", "grp--c"}), children());
  ASSERT_NE(nullptr, topic("grp--c"));
  EXPECT_EQ((torvo::vector<u32>{id_}), topic("grp--c")->client_array) << "a new domain gets the group's clients";
  EXPECT_EQ(1, pruv_is_subscribed_local(host_.c_str(), "grp--c"));
  EXPECT_EQ(nullptr, topic("other--x")) << "another group's domain";
  ASSERT_EQ(1u, g_told.size()) << "one final view of the vanished domain";
  // Cached version 10 plus one, with the deleted state and no LS entries.
  EXPECT_EQ(11u, g_told[0].version);
  EXPECT_EQ(CM_DS_MANAGEMENT_STATE_DELETED, g_told[0].mgt_state);
  EXPECT_EQ(0u, g_told[0].ls_num);
  EXPECT_TRUE(g_told[0].lock_free);
  EXPECT_EQ(nullptr, topic("grp--b")) << "its only client had no LS-view subscription of its own";
  {
    BigLock lock;
    CM_LS_VIEW_CACHE_S *cache = ls_->get_cm_server_info()->get_cache_lsview("grp--b");
    ASSERT_NE(nullptr, cache);
    ASSERT_NE(nullptr, cache->cacheLsView);
    EXPECT_EQ(11u, cache->cacheLsView->version) << "the cache holds the final view";
  }
  EXPECT_EQ(6u, topic("grp")->ptview_version);
  // The versions are now equal, so the group is compared again; b is no child any more and yields
  // no second callback.
  check();
  EXPECT_EQ(1u, g_told.size()) << "told once";
}

// Two clients hold the group, one by its own request and one in the background. The first
// departure must leave the group in place and the second must remove it with its children.
TEST_F(MdGroup, UnsubscribingTheLastClientRemovesTheGroupAndItsChildren) {
  int tag = 9;
  {
    BigLock lock;
    ASSERT_EQ(0, group_->subscribe("grp", id_, CM_TOPIC_TYPE_MDGROUP_VIEW, subscriber_test::Heard, &tag));
    EXPECT_EQ(-1, group_->unsubscribe("grp", id_, CM_TOPIC_TYPE_MDGROUP_VIEW)) << "while its answer is awaited";
  }
  answer_at(g_sent.size() - 1, 0, nrv_test::FakeCmServer::SubscribeAnswer(0, 0, {"grp--a"}));
  {
    BigLock lock;
    // Adds client 77 to the existing group without a request, so nothing is awaited for it and it
    // can leave at once later.
    ASSERT_EQ(0, group_->subscribe_background("grp", 77, CM_TOPIC_TYPE_MDGROUP_VIEW));
    EXPECT_EQ(0, group_->unsubscribe("grp", id_, CM_TOPIC_TYPE_MDGROUP_VIEW));
  }
  ASSERT_NE(nullptr, topic("grp")) << "client 77 stays";
  {
    BigLock lock;
    EXPECT_EQ(0, group_->unsubscribe("grp", 77, CM_TOPIC_TYPE_MDGROUP_VIEW));
  }
  for (const char *t : {"grp", "cmsptview", "grp--a"}) EXPECT_EQ(nullptr, topic(t)) << t;
}

}  // namespace mdgroup_test
