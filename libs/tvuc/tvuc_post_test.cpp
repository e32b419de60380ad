// Posts, priorities, reactors, unregistration, instances and message take-over, over loop-back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tvuc.h"
#include "tvuc_frame.h"
#include "tvuc_internal.h"
#include "tvuc_own_address_fixture.h"
#include "temp_root.h"

namespace tvuc_post_test {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;  // guard against a hang, never a timing

const tvuc_ctrl_msg_info kClasses[] = {{256, 10, 200}, {65536, 2, 20}, {3145728, 1, 2}};

// What an endpoint received, in order.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;
  std::vector<uint32_t> types;
  std::vector<std::string> threads;
  std::vector<uint64_t> senders;
  bool Await(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kLimit, [&] { return texts.size() >= n; });
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return texts.size();
  }
};

// One endpoint on a manager of its own; its request function records each message, then runs hook.
struct Node {
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  Inbox inbox;
  std::function<void(TvucMsg *, uint32_t *)> hook;

  static int32_t Receive(TvucMsg *msg, uint32_t *free_mode);
  static std::mutex nodes_mu;
  static std::vector<Node *> nodes;

  // sub: the EID's sub-pid; listen: a server address 127.0.0.1:0.
  bool Start(uint32_t sub, bool listen) {
    tagTvucCommMgrParam param{2048, 2048, 392, sub, TVUC_MOD_NORM};
    mgr = tvuc_all_init(&param);
    if (mgr == nullptr || tvuc_eid_make(TVUC_NORMAL_TYPE, 392, sub, 7, &eid) != 0) return false;
    tagTvucRecvFuncs funcs{&Node::Receive, nullptr};
    if (tvuc_eid_reg(mgr, eid, &funcs, &obj) != 0) return false;
    {
      std::lock_guard<std::mutex> lock(nodes_mu);
      nodes.push_back(this);
    }
    tvuc_ctrl_msg_reg reg{kClasses, 3, kClasses, 3, 0};
    if (tvuc_msgmem_reg_integrate(obj, &reg, 0) != 0) return false;
    if (listen) {
      tagTvucEidAddr a{};
      snprintf(a.Url, sizeof(a.Url), "127.0.0.1:0");
      if (tvuc_set_src_eid_addr(obj, &a, 1, TVUC_ADDR_SERVER) != 0) return false;
    }
    return true;
  }
  void Stop() {
    if (mgr != nullptr) tvuc_all_fini(mgr);
    mgr = nullptr;
    std::lock_guard<std::mutex> lock(nodes_mu);
    std::erase(nodes, this);
  }
  ~Node() { Stop(); }
  uint16_t port() const { return tvuc_listen_port_get(obj); }
  void Route(uint64_t to, const std::string &url) {
    tagTvucEidAddr a{};
    snprintf(a.Url, sizeof(a.Url), "%s", url.c_str());
    ASSERT_EQ(0, tvuc_set_dst_eid_addr(mgr, to, &a, 1));
  }
  // A post of text to the EID to; the library's return.
  int Post(uint64_t to, const std::string &text, uint32_t prio = TVUC_PRIO_6, TvucPostCallback cb = nullptr,
           void *ctx = nullptr) {
    tagTvucMsgAllocParam p{obj, nullptr, static_cast<uint32_t>(text.size()), TVUC_CTRL, TVUC_TYPE_POST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    if (msg == nullptr) return -1;
    memcpy(tvuc_data_addr_get(msg), text.data(), text.size());
    tvuc_msg_set_prio(msg, prio);
    tvuc_msgparam_set(msg, eid, to, 0);
    int rc = tvuc_msg_send(msg, cb, ctx);
    if (rc != 0) tvuc_msg_free(msg);
    return rc;
  }
};
std::mutex Node::nodes_mu;
std::vector<Node *> Node::nodes;

int32_t Node::Receive(TvucMsg *msg, uint32_t *free_mode) {
  Node *n = nullptr;
  {
    std::lock_guard<std::mutex> lock(nodes_mu);
    for (Node *c : nodes) {
      if (c->eid == tvuc_dst_eid_get(msg)) n = c;
    }
  }
  if (n == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(n->inbox.mu);
    n->inbox.texts.emplace_back(static_cast<char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
    n->inbox.types.push_back(tvuc_msgtype_get(msg));
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    n->inbox.threads.emplace_back(name);
    n->inbox.senders.push_back(tvuc_src_eid_get(msg));
  }
  n->inbox.cv.notify_all();
  if (n->hook) n->hook(msg, free_mode);
  return 0;
}

// A post's result callback: what it got.
struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = -1;
  tvuc_msg_param_s param{};
  static int32_t Cb(int32_t result, tvuc_msg_param_s *param, void *ctx) {
    auto *s = static_cast<Sent *>(ctx);
    // All under the lock: the waiter may destroy s as soon as it sees the call.
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->calls;
    s->result = result;
    s->param = *param;
    tvuc_msg_free(param->msg);
    s->cv.notify_all();
    return 0;
  }
  bool Await() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kLimit, [&] { return calls > 0; });
  }
};

TEST(TvucEid, PartsComeBack) {
  struct Case {
    uint32_t type, pid, sub, sid;
  } cases[] = {{0, 392, 5, 0x90000}, {2, 395, 1, 7}, {0, 0xFFFF, 0xFFFF, 0xFFFFFF}, {2, 0, 0, 0}};
  for (const Case &c : cases) {
    uint64_t eid = 0;
    ASSERT_EQ(0, tvuc_eid_make(c.type, c.pid, c.sub, c.sid, &eid));
    EXPECT_EQ(c.type, tvuc_get_type_from_eid(eid));
    EXPECT_EQ(c.pid, tvuc_get_pid_from_eid(eid));
    EXPECT_EQ(c.sub, tvuc_get_subpid_from_eid(eid));
    EXPECT_EQ(c.sid, tvuc_get_serviceid_from_eid(eid));
  }
}

TEST(TvucPost, ReachesTheListenerAndComesBackOverTheSameConnection) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  // b has no address for a: its post goes back over the connection a's post came on.
  EXPECT_EQ(TVUC_ERR_NO_ADDR, b.Post(a.eid, "too early"));
  Sent sent;
  ASSERT_EQ(0, a.Post(b.eid, "ping", TVUC_PRIO_6, &Sent::Cb, &sent));
  ASSERT_TRUE(sent.Await());
  EXPECT_EQ(0, sent.result);
  EXPECT_EQ(a.eid, sent.param.sendEid);
  EXPECT_EQ(b.eid, sent.param.recvEid);
  EXPECT_EQ(7u, sent.param.srcSid);
  ASSERT_TRUE(b.inbox.Await(1));
  EXPECT_EQ("ping", b.inbox.texts[0]);
  EXPECT_EQ(uint32_t{TVUC_MSG_POST}, b.inbox.types[0]);
  EXPECT_EQ(0, b.Post(a.eid, "pong"));
  ASSERT_TRUE(a.inbox.Await(1));
  EXPECT_EQ("pong", a.inbox.texts[0]);
  EXPECT_EQ(1, sent.calls);
}

// a (no listener) and b (listening) started, and a post of a's delivered: b knows the link a's posts come
// on.
void Linked(Node &a, Node &b) {
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  ASSERT_EQ(0, a.Post(b.eid, "hello"));
  ASSERT_TRUE(b.inbox.Await(1)) << "b knows the link a's posts come on";
}

// A post the listener sends back over a link that the connecting side drops (tvuc_qlink_close) arrives:
// one that already waits unread on the dropping side, and one the listener writes after the drop and
// before it has read it. Each side's reads are held to make the order.
TEST(TvucPost, APostOnALinkBeingDroppedArrives) {
  struct Case {
    const char *what;
    bool listener_reads_held;  // else the dropping side's
  } cases[] = {
      {"written before the drop, unread when it comes", false},
      {"written after the drop, before the listener saw it", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Node a, b;
    ASSERT_NO_FATAL_FAILURE(Linked(a, b));
    TvucMgr *held = k.listener_reads_held ? b.mgr : a.mgr;
    tvuc_test_hold_reads(held, true);
    if (!k.listener_reads_held) {
      ASSERT_EQ(0, b.Post(a.eid, "view"));
      ASSERT_EQ(TVUC_OK, tvuc_flush_sends(60000)) << "written: it waits in a's socket";
    }
    ASSERT_EQ(TVUC_OK, tvuc_qlink_close(7, TVUC_DESTROY_LINK, 3, "test"));
    ASSERT_EQ(TVUC_OK, tvuc_flush_sends(60000)) << "the drop has been made";
    if (k.listener_reads_held) ASSERT_EQ(0, b.Post(a.eid, "view"));
    tvuc_test_hold_reads(held, false);
    ASSERT_TRUE(a.inbox.Await(1));
    EXPECT_EQ("view", a.inbox.texts[0]);
  }
}

// A post back over the connection its destination's messages came on is lost with that connection
// (TVUC_ERR_PEER_LOST), unlike a post to addresses, which could not connect.
TEST(TvucPost, AReplyWhoseConnectionClosedIsLostWithIt) {
  Node a, b;
  ASSERT_NO_FATAL_FAILURE(Linked(a, b));
  // Handed over while b's sends are held, the reply waits with its connection named; a leaves meanwhile.
  tvuc_test_hold_sends(b.mgr, true);
  Sent sent;
  ASSERT_EQ(0, b.Post(a.eid, "reply", TVUC_PRIO_6, &Sent::Cb, &sent));
  a.Stop();
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (tvuc_test_accepted(b.mgr) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "b never saw a's connection close";
  }
  tvuc_test_hold_sends(b.mgr, false);
  ASSERT_TRUE(sent.Await());
  b.Stop();
  EXPECT_EQ(TVUC_ERR_PEER_LOST, sent.result);
  EXPECT_EQ(1, sent.calls);
}

TEST(TvucPost, AQueuedSevenLeavesBeforeQueuedFives) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  tvuc_test_hold_sends(a.mgr, true);
  for (const char *t : {"5a", "5b", "5c"}) ASSERT_EQ(0, a.Post(b.eid, t, TVUC_PRIO_6));
  ASSERT_EQ(0, a.Post(b.eid, "7", TVUC_PRIO_8));
  ASSERT_EQ(0, a.Post(b.eid, "5d", TVUC_PRIO_6));
  tvuc_test_hold_sends(a.mgr, false);
  ASSERT_TRUE(b.inbox.Await(5));
  EXPECT_EQ((std::vector<std::string>{"7", "5a", "5b", "5c", "5d"}), b.inbox.texts);
}

// A flush waits for what was handed over before it: while the I/O thread holds the sends it cannot
// end (its time-out answers), once they may leave it returns with the message written.
TEST(TvucPost, AFlushReturnsOnceEveryEarlierPostIsWritten) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  EXPECT_EQ(TVUC_OK, tvuc_flush_sends(60000)) << "nothing to write";
  tvuc_test_hold_sends(a.mgr, true);
  ASSERT_EQ(0, a.Post(b.eid, "last words", TVUC_PRIO_6));
  EXPECT_EQ(TVUC_ERR_TIMEOUT, tvuc_flush_sends(20));
  tvuc_test_hold_sends(a.mgr, false);
  ASSERT_EQ(TVUC_OK, tvuc_flush_sends(60000));
  ASSERT_TRUE(b.inbox.Await(1));
  EXPECT_EQ("last words", b.inbox.texts[0]);
}

// A flush that begins while the I/O thread is between its look at the queued sends and the end of that
// round: the round ends "drained" without the post handed over after its look. The flush takes no such
// round's end for the post written: the sends are held, so it can only run out of time. The manager is
// the only one, so the flush's time goes to it alone.
TEST(TvucPost, AFlushTakesNoEndOfARoundThatLookedBeforeThePostCame) {
  Node a;
  ASSERT_TRUE(a.Start(1, false));
  a.Route(0x1234, "127.0.0.1:1");
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t reached = 0, let = 0;
    bool open = false;
  } gate;
  // Round k of the loop waits at the gate until k rounds are let through.
  tvuc_test_round_gate(a.mgr, [&gate] {
    std::unique_lock<std::mutex> lock(gate.mu);
    const uint64_t k = ++gate.reached;
    gate.cv.notify_all();
    gate.cv.wait(lock, [&] { return gate.open || gate.let >= k; });
  });
  auto reached = [&](uint64_t k) {
    std::unique_lock<std::mutex> lock(gate.mu);
    return gate.cv.wait_for(lock, kLimit, [&] { return gate.reached >= k; });
  };
  auto let = [&](uint64_t k) {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.let = k;
    gate.cv.notify_all();
  };
  tvuc_test_hold_sends(a.mgr, true);  // its wake starts a round, which looks at no sends
  ASSERT_TRUE(reached(1));
  const uint64_t looked = [&] {
    std::lock_guard<std::mutex> lock(gate.mu);
    return gate.reached;
  }();
  ASSERT_EQ(0, a.Post(0x1234, "last words"));
  std::future<int> flushed = std::async(std::launch::async, [] { return tvuc_flush_sends(200); });
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (tvuc_test_flushes(a.mgr) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the flush never began";
    std::this_thread::yield();
  }
  let(looked);  // that round ends drained; the next one sees the post and waits at the gate
  ASSERT_TRUE(reached(looked + 1));
  EXPECT_EQ(TVUC_ERR_TIMEOUT, flushed.get()) << "the post is still held";
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  tvuc_test_round_gate(a.mgr, nullptr);
  tvuc_test_hold_sends(a.mgr, false);
  EXPECT_EQ(TVUC_OK, tvuc_flush_sends(60000)) << "once it may leave, the post is tried and done with";
}

// A connection comes from the client address its endpoint names, by the bind rule: on a node from any
// address of the machine, in a sandbox (NORVANE_ROOT set) from loop-back ones only, the node's own
// address turned to 127.0.0.1.
TEST(TvucPost, ConnectionsComeFromTheClientAddress) {
  const std::string own = TvucTestOwnAddress();
  struct Case {
    bool sandbox;
    std::string local, from;
  } cases[] = {{false, "127.0.0.2", "127.0.0.2"}, {true, "127.0.0.2", "127.0.0.2"}, {false, own, own},
               {true, own, "127.0.0.1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE((c.sandbox ? "sandbox, from " : "node, from ") + c.local);
    // A container without a network of its own has only loop-back: no own address to name.
    if (c.local.empty()) continue;
    std::unique_ptr<NrvTempRoot> root;
    if (c.sandbox) root = std::make_unique<NrvTempRoot>();
    // A plain listener stands in for the peer, to see where the connection comes from.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(at);
    ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&at), sizeof(at)));
    ASSERT_EQ(0, listen(lfd, 4));
    ASSERT_EQ(0, getsockname(lfd, reinterpret_cast<sockaddr *>(&at), &len));
    Node a;
    ASSERT_TRUE(a.Start(1, false));
    tagTvucEidAddr local{};
    snprintf(local.Url, sizeof(local.Url), "%s:0", c.local.c_str());
    ASSERT_EQ(0, tvuc_set_src_eid_addr(a.obj, &local, 1, TVUC_ADDR_CLIENT));
    a.Route(99, "127.0.0.1:" + std::to_string(ntohs(at.sin_port)));
    ASSERT_EQ(0, a.Post(99, "hello"));
    int c_fd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(c_fd, 0);
    sockaddr_in peer{};
    len = sizeof(peer);
    ASSERT_EQ(0, getpeername(c_fd, reinterpret_cast<sockaddr *>(&peer), &len));
    EXPECT_EQ(c.from, inet_ntoa(peer.sin_addr));
    EXPECT_NE(0, ntohs(peer.sin_port));
    tvuc_frame_head head{};
    ASSERT_EQ(static_cast<ssize_t>(sizeof(head)), recv(c_fd, &head, sizeof(head), MSG_WAITALL));
    EXPECT_EQ(TVUC_FRAME_OK, tvuc_frame_parse(reinterpret_cast<uint8_t *>(&head), sizeof(head), &head));
    EXPECT_EQ(TVUC_MSG_POST, head.kind);
    EXPECT_EQ(5u, head.data_len);
    close(c_fd);
    close(lfd);
  }
}

TEST(TvucReactor, RequestFunctionsRunThereInTheSendersOrder) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  tvuc_sched_info info{};
  info.thread_num = 3;
  info.threads[1].prio = 1;
  info.threads[2].prio = 1;
  ASSERT_EQ(0, tvuc_set_sched_info(b.obj, "cm_ctrl", &info));
  EXPECT_EQ(TVUC_ERR_EXIST, tvuc_set_sched_info(b.obj, "cm_ctrl", &info));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  std::vector<std::string> want;
  for (int i = 0; i < 100; ++i) {
    want.push_back(std::to_string(i));
    ASSERT_EQ(0, a.Post(b.eid, want.back()));
  }
  ASSERT_TRUE(b.inbox.Await(100));
  EXPECT_EQ(want, b.inbox.texts);
  for (const std::string &t : b.inbox.threads) EXPECT_EQ("cm_ctrl", t);
}

TEST(TvucUnreg, NothingIsDeliveredAfterItReturns) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  const std::string b_url = "127.0.0.1:" + std::to_string(b.port());
  a.Route(b.eid, b_url);
  // The first delivery holds until the unregistration has begun, then checks that it has not returned;
  // every later one counts as late when it has.
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> returned{false};
  std::atomic<int> late{0};
  std::atomic<bool> overtaken{false};
  bool first = true;
  b.hook = [&](TvucMsg *, uint32_t *) {
    if (returned) ++late;
    std::unique_lock<std::mutex> lock(mu);
    if (!first) return;
    first = false;
    cv.wait(lock, [&] { return started; });
    lock.unlock();
    std::this_thread::yield();
    if (returned) overtaken = true;
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, a.Post(b.eid, "m" + std::to_string(i)));
  ASSERT_TRUE(b.inbox.Await(1));
  std::thread unreg([&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      started = true;
    }
    cv.notify_all();
    EXPECT_EQ(0, tvuc_eid_unreg(b.obj));
    returned = true;
  });
  unreg.join();
  EXPECT_FALSE(overtaken);
  const size_t seen = b.inbox.Size();
  // Whatever was still queued is dropped, and so is a later post. A probe endpoint beside b, reached
  // over the same connection after it, shows that b's manager has read the later post.
  static std::mutex probe_mu;
  static std::condition_variable probe_cv;
  static bool probed;
  probed = false;
  tagTvucRecvFuncs pf{[](TvucMsg *, uint32_t *) -> int32_t {
                        std::lock_guard<std::mutex> lock(probe_mu);
                        probed = true;
                        probe_cv.notify_all();
                        return 0;
                      },
                      nullptr};
  TvucEidObj *probe = nullptr;
  ASSERT_EQ(0, tvuc_eid_reg(b.mgr, 77, &pf, &probe));
  tvuc_ctrl_msg_reg reg{kClasses, 3, kClasses, 3, 0};
  ASSERT_EQ(0, tvuc_msgmem_reg_integrate(probe, &reg, 0));
  EXPECT_EQ(0, b.port());  // its listener is gone; the connection a made stays
  a.Route(77, b_url);
  ASSERT_EQ(0, a.Post(b.eid, "after"));
  ASSERT_EQ(0, a.Post(77, "probe"));
  {
    std::unique_lock<std::mutex> lock(probe_mu);
    ASSERT_TRUE(probe_cv.wait_for(lock, kLimit, [] { return probed; }));
  }
  EXPECT_EQ(seen, b.inbox.Size());
  EXPECT_EQ(0, late);
  EXPECT_EQ(TVUC_ERR_PARA, tvuc_eid_unreg(b.obj));
}

TEST(TvucUnreg, FromInsideItsOwnFunction) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  std::atomic<int> result{-1};
  b.hook = [&](TvucMsg *, uint32_t *) { result = tvuc_eid_unreg(b.obj); };
  ASSERT_EQ(0, a.Post(b.eid, "bye"));
  ASSERT_TRUE(b.inbox.Await(1));
  b.Stop();  // joins the callback thread: the unregistration has returned
  EXPECT_EQ(0, result);
}

TEST(TvucCopy, TakeOverKeepsTheDataAndTheLibraryReleasesTheShell) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<TvucMsg *> kept;
  b.hook = [&](TvucMsg *msg, uint32_t *free_mode) {
    EXPECT_EQ(nullptr, tvuc_copy_msg(msg, 1));
    TvucMsg *copy = tvuc_copy_msg(msg, TVUC_COPY_TAKE);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(nullptr, tvuc_copy_msg(msg, TVUC_COPY_TAKE));
    *free_mode = TVUC_SELF_FREE;
    std::lock_guard<std::mutex> lock(mu);
    kept.push_back(copy);
    cv.notify_all();
  };
  // Two receive messages of the largest class exist: taken-over copies still count against it.
  const std::string big(2000000, 'x');
  ASSERT_EQ(0, a.Post(b.eid, big));
  ASSERT_EQ(0, a.Post(b.eid, big));
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, kLimit, [&] { return kept.size() == 2; }));
  EXPECT_EQ(big, std::string(static_cast<char *>(tvuc_data_addr_get(kept[0])), tvuc_msglen_get(kept[0])));
  EXPECT_EQ(a.eid, tvuc_src_eid_get(kept[1]));
  EXPECT_EQ(nullptr, tvuc_msg_take(b.obj, true, 3000000));
  tvuc_msg_free(kept[0]);
  TvucMsg *again = tvuc_msg_take(b.obj, true, 3000000);
  EXPECT_NE(nullptr, again);
  tvuc_msg_free(again);
  tvuc_msg_free(kept[1]);
}

// A handler that keeps a message may let it go before it returns (here at once; in a program, another
// thread): the library must not look at it again, nor free it a second time (the sanitizer build).
TEST(TvucCopy, AKeptMessageIsLeftAloneOnceKept) {
  Node a, b;
  ASSERT_TRUE(a.Start(1, false));
  ASSERT_TRUE(b.Start(2, true));
  a.Route(b.eid, "127.0.0.1:" + std::to_string(b.port()));
  b.hook = [](TvucMsg *msg, uint32_t *free_mode) {
    *free_mode = TVUC_SELF_FREE;
    tvuc_msg_free(msg);
  };
  const std::string big(2000000, 'x');
  // One after the other, more than the receive class holds: each kept message went back to it once.
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(0, a.Post(b.eid, big));
    ASSERT_TRUE(b.inbox.Await(i));
  }
}

TEST(TvucInstance, OnePerPidAndServiceId) {
  tvuc_necessary_cfg cfg{1024, 2, 1, 0, 0, 1024, 1024, 0, 0};
  tvuc_instance_param param{2048, 2048, 392, 0x4242, 0, 0, 1};
  TvucMgr *first = tvuc_reg_instance(&cfg, nullptr, &param);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, tvuc_reg_instance(&cfg, nullptr, &param));
  EXPECT_EQ(nullptr, tvuc_reg_instance(&cfg, &cfg, &param));
  tagTvucRecvFuncs funcs{&Node::Receive, nullptr};
  TvucEidObj *obj = nullptr;
  EXPECT_EQ(0, tvuc_eid_reg(first, 1, &funcs, &obj));
  EXPECT_EQ(0, tvuc_eid_reg(first, 2, &funcs, &obj));
  EXPECT_EQ(TVUC_ERR_NO_MEM, tvuc_eid_reg(first, 3, &funcs, &obj));
  EXPECT_EQ(0, tvuc_all_fini(first));
  TvucMgr *second = tvuc_reg_instance(&cfg, nullptr, &param);
  EXPECT_NE(nullptr, second);
  tvuc_all_fini(second);
}

TEST(TvucResponse, APostTypeMessageAnswersARequest) {
  Node b;
  ASSERT_TRUE(b.Start(2, true));
  TvucMgr *cmgr = nullptr;
  tagTvucCommMgrParam param{2048, 2048, 392, 0, 0};
  cmgr = tvuc_all_init(&param);
  ASSERT_NE(nullptr, cmgr);
  static std::mutex mu;
  static std::condition_variable cv;
  static std::string answer;
  answer.clear();
  tagTvucRecvFuncs funcs{nullptr, [](int32_t, TvucMsg *msg, void *, uint32_t *) -> int32_t {
                           std::lock_guard<std::mutex> lock(mu);
                           answer.assign(static_cast<char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
                           cv.notify_all();
                           return 0;
                         }};
  TvucEidObj *cobj = nullptr;
  uint64_t ceid = 0;
  ASSERT_EQ(0, tvuc_eid_make(2, 7, 3, 21, &ceid));
  ASSERT_EQ(0, tvuc_eid_reg(cmgr, ceid, &funcs, &cobj));
  tvuc_ctrl_msg_reg reg{kClasses, 3, kClasses, 3, 0};
  ASSERT_EQ(0, tvuc_msgmem_reg_integrate(cobj, &reg, nullptr));
  tagTvucEidAddr dst{};
  snprintf(dst.Url, sizeof(dst.Url), "127.0.0.1:%u", b.port());
  ASSERT_EQ(0, tvuc_set_dst_eid_addr(cmgr, b.eid, &dst, 1));
  Sent sent;
  b.hook = [&](TvucMsg *req, uint32_t *) {
    tagTvucMsgAllocParam p{b.obj, nullptr, 3, TVUC_CTRL, TVUC_TYPE_POST};
    TvucMsg *rsp = tvuc_msg_alloc(&p);
    memcpy(tvuc_data_addr_get(rsp), "ack", 3);
    tvuc_msgparam_set(rsp, b.eid, tvuc_src_eid_get(req), 0);
    if (tvuc_response_send(rsp, tvuc_requestid_get(req), &Sent::Cb, &sent) != 0) tvuc_msg_free(rsp);
  };
  tagTvucMsgAllocParam p{cobj, nullptr, 3, TVUC_CTRL, TVUC_MSG_REQUEST};
  TvucMsg *req = tvuc_msg_alloc(&p);
  memcpy(tvuc_data_addr_get(req), "req", 3);
  tvuc_msgparam_set(req, ceid, b.eid, 0);
  ASSERT_EQ(0, tvuc_request_send(req, 20000, [](int32_t, TvucMsg *m, void *) { tvuc_msg_free(m); }, nullptr));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kLimit, [&] { return !answer.empty(); }));
  }
  EXPECT_EQ("ack", answer);
  ASSERT_TRUE(sent.Await());
  EXPECT_EQ(0, sent.result);
  EXPECT_EQ(uint32_t{TVUC_MSG_REQUEST}, b.inbox.types[0]);
  tvuc_all_fini(cmgr);
}

}  // namespace tvuc_post_test
