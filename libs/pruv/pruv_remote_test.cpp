// Subscriptions requested at a CM master through a stand-in CM interface (its sends recorded, its
// answers given by the test), and records reaching the library as message 216.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pruv.h"
#include "pruv_wire.h"

namespace pruv_remote_test {

// Drives the remote road from both ends without a CM server: a fake interface records each request
// the library sends, and the test later plays the master by calling the recorded done function.
// Requests are sent on the test's own thread, while events and completions arrive on the library's
// thread, so the tests wait on a condition variable before judging them. The fixture registers the
// interface before it starts the library and stops the library afterwards.
constexpr uint32_t kMaster = 9;
constexpr uint32_t kOwnLs = 4;

// One request as the interface saw it, decoded; ctx and done are kept so that the test can answer
// whenever it likes, or more than once.
struct Sent {
  pruv_wire_head_s head;
  uint32_t cmd, src, dst;
  void *ctx;
  pruv_req_done_func done;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Sent> g_sent;
std::vector<std::string> g_events;  // "topic:payload"
std::vector<int32_t> g_done;
// Makes SendReq fail before it records anything, as an interface that does not take the request.
bool g_refuse_send = false;
void (*g_receiver)(char *, uint32_t, void *) = nullptr;

int32_t RegHandle(void (*fn)(char *, uint32_t, void *)) {
  g_receiver = fn;
  return 0;
}
// Takes the request without answering it. A nonzero return makes the library forget the request
// and hand PRUV_ERROR to its caller.
int32_t SendReq(void *req, bool is_sync, pruv_rsp_cb, bool) {
  EXPECT_FALSE(is_sync);
  const auto *r = static_cast<const pruv_cm_req_s *>(req);
  if (g_refuse_send) return -1;
  Sent s{};
  const uint8_t *payload = nullptr;
  EXPECT_EQ(0, pruv_wire_decode(r->buf, r->buf_len, &s.head, &payload));
  s.cmd = r->cmd_type;
  s.src = r->src_ls_id;
  s.dst = r->dst_ls_id;
  s.ctx = r->ctx;
  s.done = r->done;
  std::lock_guard<std::mutex> lock(g_mu);
  g_sent.push_back(s);
  return 0;
}
// Hosts under "known/" have a master.
int32_t Master(char *host, uint32_t *master) {
  // A nonzero return means the master is unknown, and the library then keeps the subscription in
  // this process alone.
  if (strncmp(host, "known/", 6) != 0) return 1;
  *master = kMaster;
  return 0;
}

void Hear(pruv_event_s *ev, char *topic) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Built from pointer and size, since the payload carries no terminator.
  g_events.push_back(std::string(topic) + ":" + std::string(static_cast<char *>(ev->event), ev->event_size));
  g_cv.notify_all();
}
void Done(int32_t result, void *) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_done.push_back(result);
  g_cv.notify_all();
}
bool await_done(size_t n) {
  std::unique_lock<std::mutex> lock(g_mu);
  // n counts all completions since SetUp, not new ones, so a count already reached returns at
  // once; false means 20 seconds passed.
  return g_cv.wait_for(lock, std::chrono::seconds(20), [n] { return g_done.size() >= n; });
}
bool await_events(size_t n) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(20), [n] { return g_events.size() >= n; });
}

// The master's answer record.
std::string answer(int32_t result) {
  // Host and topic stay empty: an answer is matched to its request by the ctx handed to done, not
  // by what the record names.
  pruv_wire_head_s h = pruv_wire_head(PRUV_WIRE_ANSWER, "", "");
  h.result = result;
  return pruv_wire_encode(h, nullptr, 0);
}
std::string event(const char *host, const char *topic, const std::string &payload, uint32_t type = 0) {
  pruv_wire_head_s h = pruv_wire_head(PRUV_WIRE_EVENT, host, topic);
  h.event_type = type;
  h.event_no = 1;
  return pruv_wire_encode(h, payload.data(), static_cast<uint32_t>(payload.size()));
}

// Gives each test a started library whose only working interface, as far as the fixture sets one
// up, is the fake.
class PruvRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_events.clear();
    g_done.clear();
    g_refuse_send = false;
    // Cleared so that the check below proves this registration, not an earlier one, handed the
    // receiver over.
    g_receiver = nullptr;
    cm_intf itf{};
    itf.regHandle = RegHandle;
    itf.sendReq = SendReq;
    itf.getCmsMasterLsId = Master;
    itf.type = CM_PRUV_MODULE_TYPE_CM_CLIENT;
    itf.ls_id = kOwnLs;
    ASSERT_EQ(PRUV_OK, pruv_reg_cm_itf(&itf));
    ASSERT_NE(nullptr, g_receiver) << "the library hands its receiver over";
    ASSERT_EQ(PRUV_OK, pruv_init());
  }
  void TearDown() override {
    (void)pruv_fini();
    // Has no functions set, and the library passes over an interface that cannot send or look up a
    // master.
    cm_intf none{};
    none.type = CM_PRUV_MODULE_TYPE_CM_CLIENT;
    (void)pruv_reg_cm_itf(&none);
  }
  // The filter key, event number and no_pub differ from their zero defaults, so the test can see
  // that they reach the sent record.
  int32_t subscribe(const char *host, const char *topic) {
    pruv_subscribe_option_s opt{};
    strcpy(opt.topic, topic);
    strcpy(opt.filter_key, "f");
    opt.event_no = 5;
    opt.no_pub = true;
    return pruv_subscribe_ex(host, &opt, Hear, Done, nullptr);
  }
  // The entry stays in g_sent, so a second call answers the same request again with the same ctx.
  void answer_last(int32_t ret, const std::string &bytes) {
    Sent s;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      ASSERT_FALSE(g_sent.empty());
      s = g_sent.back();
    }
    s.done(ret, s.ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void receive(const std::string &bytes) {
    // The receiver takes a writable buffer, so it gets a copy.
    std::string copy = bytes;
    g_receiver(copy.data(), static_cast<uint32_t>(copy.size()), nullptr);
  }
};

TEST_F(PruvRemote, SubscribeAtTheMasterHearEventsThenUnsubscribe) {
  ASSERT_EQ(PRUV_OK, subscribe("known/ns", "/w/a"));
  ASSERT_EQ(1u, g_sent.size());
  const Sent s = g_sent[0];
  EXPECT_EQ(PRUV_WIRE_SUBSCRIBE, s.head.kind);
  EXPECT_EQ(216u, s.cmd);
  EXPECT_EQ(kOwnLs, s.src);
  EXPECT_EQ(kMaster, s.dst);
  EXPECT_STREQ("known/ns", s.head.host);
  EXPECT_STREQ("/w/a", s.head.topic);
  EXPECT_STREQ("f", s.head.filter_key);
  EXPECT_EQ(5u, s.head.event_no);
  EXPECT_EQ(1u, s.head.no_pub);
  EXPECT_TRUE(g_done.empty()) << "the completion waits for the master";

  answer_last(0, answer(PRUV_OK));
  ASSERT_TRUE(await_done(1));
  EXPECT_EQ(PRUV_OK, g_done[0]);
  answer_last(0, answer(PRUV_OK));  // a second answer to the same request is no second completion
  receive(event("known/ns", "/w/a", "v1"));
  // Nobody subscribes this topic, so publishing it locally fails and the event is dropped.
  receive(event("known/ns", "/w/other", "nobody"));
  receive(event("known/ns", "/w/a", "v2"));
  ASSERT_TRUE(await_events(2));
  EXPECT_EQ((std::vector<std::string>{"/w/a:v1", "/w/a:v2"}), g_events);
  // Completions and events share one queue, so a completion from the second answer would have run
  // before v1. With v2 heard, a count of one proves there was none.
  EXPECT_EQ(1u, g_done.size());

  ASSERT_EQ(PRUV_OK, subscribe("known/ns", "/w/a"));
  ASSERT_TRUE(await_done(2));
  EXPECT_EQ(PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC, g_done[1]) << "a repeat sends nothing";
  EXPECT_EQ(1u, g_sent.size());

  ASSERT_EQ(PRUV_OK, pruv_unsubscribe_ex("known/ns", "/w/a", Done, nullptr));
  ASSERT_EQ(2u, g_sent.size());
  EXPECT_EQ(PRUV_WIRE_UNSUBSCRIBE, g_sent[1].head.kind);
  // An unsubscribe removes the local entry only when an answer of PRUV_OK comes, so events are
  // still heard in between.
  EXPECT_EQ(1, pruv_is_subscribed_local("known/ns", "/w/a")) << "until the master confirms";
  answer_last(0, answer(PRUV_OK));
  ASSERT_TRUE(await_done(3));
  EXPECT_EQ(PRUV_OK, g_done[2]);
  EXPECT_EQ(0, pruv_is_subscribed_local("known/ns", "/w/a"));
}

// What the completion hears and what stays subscribed, for each outcome of the request.
TEST_F(PruvRemote, SubscribeOutcomes) {
  // transport and bytes are what the fake hands to done; want is the completion's result, and
  // subscribed is what the local table says afterwards.
  struct Case {
    const char *what;
    int32_t transport;
    std::string bytes;
    int32_t want;
    int32_t subscribed;
  };
  // A nonzero transport result is enough to fail the request, whatever the bytes. With 0, the
  // bytes must decode as an answer record, and its result is passed on; otherwise the completion
  // hears PRUV_ERROR.
  const Case cases[] = {
      {"confirmed", 0, answer(PRUV_OK), PRUV_OK, 1},
      {"refused by the master", 0, answer(PRUV_ERROR_MALLOC_FAILED), PRUV_ERROR_MALLOC_FAILED, 0},
      {"timed out on the way", 23, "", PRUV_ERROR, 0},
      {"an answer that is no record", 0, "garbage", PRUV_ERROR, 0},
      {"an event where the answer belongs", 0, event("known/x", "t", "p"), PRUV_ERROR, 0},
  };
  size_t n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A topic for each case, because the confirmed one stays subscribed. The first case uses t0
    // and waits for completion 1, the second t1 and completion 2.
    const std::string topic = "t" + std::to_string(n);
    ASSERT_EQ(PRUV_OK, subscribe("known/x", topic.c_str()));
    answer_last(c.transport, c.bytes);
    ASSERT_TRUE(await_done(++n));
    EXPECT_EQ(c.want, g_done.back());
    // The failed subscription is removed before its completion is queued, so this check cannot
    // come too early.
    EXPECT_EQ(c.subscribed, pruv_is_subscribed_local("known/x", topic.c_str()));
  }
}

TEST_F(PruvRemote, RefusedSendsUnknownHostsAndAStopWithARequestOut) {
  g_refuse_send = true;
  // The refusal is the return value alone and no completion follows, which is why the next
  // subscription's result is g_done[0].
  EXPECT_EQ(PRUV_ERROR, subscribe("known/x", "r"));
  EXPECT_EQ(0, pruv_is_subscribed_local("known/x", "r")) << "refused: nothing stays";
  g_refuse_send = false;

  ASSERT_EQ(PRUV_OK, subscribe("elsewhere", "l"));
  ASSERT_TRUE(await_done(1));
  EXPECT_EQ(PRUV_OK, g_done[0]) << "no master known: this process alone";
  EXPECT_TRUE(g_sent.empty());
  // An event from the interface reaches a local-only subscription too, since delivery looks only
  // at the local table.
  receive(event("elsewhere", "l", "local"));
  ASSERT_TRUE(await_events(1));

  ASSERT_EQ(PRUV_OK, subscribe("known/x", "late"));
  ASSERT_EQ(PRUV_OK, pruv_fini());
  ASSERT_EQ(PRUV_OK, pruv_init());
  // The stop cleared the pending requests, so the number in ctx finds nothing. Numbering goes on
  // across a restart, so it cannot match a newer request either.
  answer_last(0, answer(PRUV_OK));  // the answer of a request from before the stop
  ASSERT_EQ(PRUV_OK, subscribe("elsewhere", "after"));
  ASSERT_TRUE(await_done(2));
  EXPECT_EQ((std::vector<int32_t>{PRUV_OK, PRUV_OK}), g_done) << "the stop dropped the old completion";
  EXPECT_EQ(0, pruv_is_subscribed_local("known/x", "late"));
}

// Records that reach the receiver broken are dropped whole; a good one after them still arrives.
TEST_F(PruvRemote, BrokenRecordsAreDropped) {
  ASSERT_EQ(PRUV_OK, pruv_subscribe_local("h", "t", 0, "", Hear));
  const std::string good = event("h", "t", "ok");
  std::string bad_magic = good, unterminated = good, long_len = good;
  // One flipped bit in the first byte.
  bad_magic[0] ^= 1;
  // Fills 128 bytes from the start of the topic, leaving no terminator among them.
  memset(&unterminated[offsetof(pruv_wire_head_s, topic)], 'x', 128);
  // One byte more than the header and payload account for.
  long_len.push_back('!');
  // The first is one byte short of a header. The last two are well formed, but carry an event type
  // out of range and the wrong kind of record.
  const std::string cases[] = {good.substr(0, sizeof(pruv_wire_head_s) - 1), bad_magic, unterminated, long_len,
                               event("h", "t", "bad type", 7), answer(0)};
  for (const std::string &c : cases) receive(c);
  // Sent last through the same queue: a broken record that got through would be heard first and
  // spoil the exact list below.
  receive(good);
  ASSERT_TRUE(await_events(1));
  EXPECT_EQ((std::vector<std::string>{"t:ok"}), g_events);
}

}  // namespace pruv_remote_test
