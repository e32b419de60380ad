// What a listener keeps of the connections made to it: the peer's user, the bound and one user's share,
// the frame length, the idle time-out and the buffers of a connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peerowner/outbound_check.h"
#include "peerowner/peer_owner_fixture.h"
#include "tvuc.h"
#include "tvuc_frame.h"
#include "tvuc_internal.h"

namespace {

constexpr int kWaitMs = 20000;  // upper bound for an awaited event on a loaded machine
constexpr uint32_t kOwn = 1000;
constexpr uint32_t kLargest = 1024;  // the endpoint's largest receive class

// Users of the test's client sockets, by their local port.
std::mutex g_users_mu;
std::map<uint16_t, uint32_t> g_users;

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  return ntohs(sa.sin_port);
}

bool UserByPort(int fd, uint32_t *uid) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return false;
  std::lock_guard<std::mutex> lock(g_users_mu);
  auto found = g_users.find(ntohs(sa.sin_port));
  if (found == g_users.end()) return false;
  *uid = found->second;
  return true;
}

// Requests the endpoint keeps without answering.
std::mutex g_kept_mu;
std::condition_variable g_kept_cv;
std::vector<TvucMsg *> g_kept;

int32_t Keep(TvucMsg *msg, uint32_t *free_mode) {
  *free_mode = TVUC_SELF_FREE;
  std::lock_guard<std::mutex> lock(g_kept_mu);
  g_kept.push_back(msg);
  g_kept_cv.notify_all();
  return 0;
}

std::vector<uint8_t> Head(uint32_t data_len, uint64_t dst) {
  tvuc_frame_head h{};
  h.magic = TVUC_FRAME_MAGIC;
  h.version = TVUC_FRAME_VERSION;
  h.kind = TVUC_MSG_REQUEST;
  h.request_id = 1;
  h.data_len = data_len;
  h.src_eid = 77;
  h.dst_eid = dst;
  const auto *b = reinterpret_cast<const uint8_t *>(&h);
  return std::vector<uint8_t>(b, b + sizeof(h));
}

// The send result of a request or the result of a post, awaited, and what the response function of a
// request's endpoint got, when it has one (RecordResponse).
struct SendResult {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int32_t result = 0;
  int sends = 0;  // calls of the send-result or post-result callback
  std::vector<int32_t> responses;
};

void RecordSend(SendResult *r, int32_t result) {
  std::lock_guard<std::mutex> lock(r->mu);
  r->done = true;
  r->result = result;
  ++r->sends;
  r->cv.notify_all();
}

void OnSendResult(int32_t result, TvucMsg *msg, void *ctx) {
  tvuc_msg_free(msg);
  RecordSend(static_cast<SendResult *>(ctx), result);
}

int32_t OnPostResult(int32_t result, tvuc_msg_param_s *param, void *ctx) {
  tvuc_msg_free(param->msg);
  RecordSend(static_cast<SendResult *>(ctx), result);
  return 0;
}

int32_t RecordResponse(int32_t result, TvucMsg *, void *ctx, uint32_t *) {
  auto *r = static_cast<SendResult *>(ctx);
  std::lock_guard<std::mutex> lock(r->mu);
  r->responses.push_back(result);
  r->cv.notify_all();
  return 0;
}

tagTvucCtrlMsgReg EndpointClasses() {
  tagTvucCtrlMsgReg reg{};
  reg.sendNum = 1;
  reg.recvNum = 2;
  reg.send[0] = {256, 10, 100};
  reg.recv[0] = {256, 10, 100};
  reg.recv[1] = {kLargest, 10, 100};
  return reg;
}

class TvucBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    tagTvucCommMgrParam param{2048, 2048, 1, 0x90000, 0};
    mgr_ = tvuc_all_init(&param);
    ASSERT_NE(nullptr, mgr_);
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 7, 0, 20, &eid_));
    tagTvucRecvFuncs funcs{Keep, nullptr};
    ASSERT_EQ(TVUC_OK, tvuc_eid_reg(mgr_, eid_, &funcs, &obj_));
    const tagTvucCtrlMsgReg reg = EndpointClasses();
    ASSERT_EQ(TVUC_OK, tvuc_msgmem_reg_integrate(obj_, &reg, nullptr));
    tagTvucEidAddr listen{};
    snprintf(listen.Url, sizeof(listen.Url), "127.0.0.1:0");
    ASSERT_EQ(TVUC_OK, tvuc_set_src_eid_addr(obj_, &listen, 1, TVUC_ROLE_SERVER));
    port_ = tvuc_listen_port_get(obj_);
    ASSERT_NE(0, port_);
    tvuc_test_peer_owner(mgr_, UserByPort, kOwn);
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    if (mgr_ != nullptr) tvuc_all_fini(mgr_);
    std::lock_guard<std::mutex> lock(g_kept_mu);
    for (TvucMsg *m : g_kept) tvuc_msg_free(m);
    g_kept.clear();
    std::lock_guard<std::mutex> users(g_users_mu);
    g_users.clear();
  }
  // A connection to the listener from a socket of the given user.
  int Connect(uint32_t uid) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
    {
      std::lock_guard<std::mutex> lock(g_users_mu);
      g_users[LocalPort(fd)] = uid;
    }
    sa.sin_port = htons(port_);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
    fds_.push_back(fd);
    return fd;
  }
  // Another endpoint of the manager, with the same size classes; null (the test failed) when it cannot be.
  TvucEidObj *Endpoint(uint64_t eid, const tagTvucRecvFuncs &funcs) {
    TvucEidObj *obj = nullptr;
    const tagTvucCtrlMsgReg reg = EndpointClasses();
    if (tvuc_eid_reg(mgr_, eid, &funcs, &obj) != TVUC_OK || tvuc_msgmem_reg_integrate(obj, &reg, nullptr) != TVUC_OK) {
      ADD_FAILURE() << "endpoint " << eid << " not registered";
      return nullptr;
    }
    return obj;
  }
  // A result record that outlives the manager: a send may end until the manager stops.
  SendResult &NewResult() { return results_.emplace_back(); }
  // Stops the manager: no callback runs after this, so the results hold everything each send got.
  void Finish() {
    tvuc_all_fini(mgr_);
    mgr_ = nullptr;
  }
  // n connections of the given user.
  void ConnectMany(uint32_t uid, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Connect(uid);
  }
  void SetBounds(uint32_t max_conns, uint32_t share, uint32_t idle_ms = TVUC_DEFAULT_IDLE_MS, uint32_t reserve = 0) {
    tvuc_conn_bounds b{max_conns, share, idle_ms, reserve};
    ASSERT_EQ(TVUC_OK, tvuc_conn_bounds_set(mgr_, &b));
  }
  // Whether the listener's side closed the connection (awaited up to the bound).
  static bool ClosedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
  // Whether the connection is open now (nothing to read, no end).
  static bool OpenNow(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  static void SendAll(int fd, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  static bool AwaitKept(size_t n) {
    std::unique_lock<std::mutex> lock(g_kept_mu);
    return g_kept_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [n] { return g_kept.size() >= n; });
  }

  TvucMgr *mgr_ = nullptr;
  TvucEidObj *obj_ = nullptr;
  uint64_t eid_ = 0;
  uint16_t port_ = 0;
  std::vector<int> fds_;
  std::deque<SendResult> results_;  // outlive the manager, which TearDown stops
};

TEST(TvucFrameScan, AHeadIsJudgedBeforeItsDataArrives) {
  auto frame = [](uint32_t len) {
    std::vector<uint8_t> f = Head(len, 1);
    f.resize(f.size() + len, 0x11);
    return f;
  };
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const size_t whole = 2 * TVUC_FRAME_HEAD_LEN + 10 + 100;
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    size_t taken;
    tvuc_frame_status status;
  } cases[] = {
      {"two whole frames", join({frame(10), frame(100)}), whole, TVUC_FRAME_MORE},
      {"then a head over the limit, no data", join({frame(10), frame(100), Head(101, 1)}), whole, TVUC_FRAME_LONG},
      {"then a head at the limit, no data", join({frame(10), frame(100), Head(100, 1)}), whole, TVUC_FRAME_MORE},
      {"then half a head", join({frame(10), frame(100), std::vector<uint8_t>(20, 0)}), whole, TVUC_FRAME_MORE},
      {"then garbage", join({frame(10), frame(100), std::vector<uint8_t>(48, 0xAB)}), whole, TVUC_FRAME_BAD},
  };
  for (const Case &c : cases) {
    tvuc_frame_status status = TVUC_FRAME_OK;
    EXPECT_EQ(c.taken, tvuc_frame_scan(c.bytes.data(), c.bytes.size(), 100, &status)) << c.name;
    EXPECT_EQ(c.status, status) << c.name;
  }
}

TEST(TvucPeerUser, OwnerOfALoopBackOrUnixPeerIsTheCaller) {
  struct Family {
    const char *name;
    int family;
  } families[] = {{"IPv4", AF_INET}, {"IPv6", AF_INET6}};
  for (const Family &f : families) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (f.family == AF_INET) {
      auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*sa);
    } else {
      auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      len = sizeof(*sa);
    }
    int listener = socket(f.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&ss), len)) << f.name;
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&ss), &len));
    int client = socket(f.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&ss), len));
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    uint32_t uid = UINT32_MAX;
    EXPECT_TRUE(tvuc_peer_owner(served, &uid)) << f.name;
    EXPECT_EQ(geteuid(), uid) << f.name;
    uid = UINT32_MAX;
    EXPECT_TRUE(tvuc_peer_owner_in_table(served, &uid)) << f.name << ": the socket table's text";
    EXPECT_EQ(geteuid(), uid) << f.name;
    for (int fd : {listener, client, served}) close(fd);
  }

  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  uint32_t uid = UINT32_MAX;
  ASSERT_TRUE(tvuc_peer_owner(pair[0], &uid));
  EXPECT_EQ(geteuid(), uid);
  for (int fd : pair) close(fd);
}

// The users a test's peer rule admits.
std::mutex g_admitted_mu;
std::vector<uint32_t> g_admitted;

bool Admitted(uint32_t uid) {
  std::lock_guard<std::mutex> lock(g_admitted_mu);
  return std::find(g_admitted.begin(), g_admitted.end(), uid) != g_admitted.end();
}

void SetAdmitted(std::vector<uint32_t> uids) {
  std::lock_guard<std::mutex> lock(g_admitted_mu);
  g_admitted = std::move(uids);
}

TEST(TvucPeerUser, RootTheOwnUserAndAdmittedOnesMayStay) {
  SetAdmitted({2001});
  struct Case {
    uint32_t peer, own;
    bool with_rule;
    bool allowed;
  } cases[] = {{0, 1000, false, true},     {1000, 1000, false, true}, {1001, 1000, false, false},
               {1000, 0, false, false},    {0, 0, false, true},       {2001, 1000, false, false},
               {2001, 1000, true, true},   {2002, 1000, true, false}, {2001, 0, true, true}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.allowed, tvuc_peer_allowed(c.peer, c.own, c.with_rule ? Admitted : nullptr))
        << c.peer << " on " << c.own << (c.with_rule ? " with the rule" : "");
  }
  SetAdmitted({});
}

TEST_F(TvucBounds, ASocketOfAnotherUserIsClosedAtOnceByItsRealOwner) {
  // A socket of another user can be made only with root's rights (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  tvuc_test_peer_owner(mgr_, nullptr, geteuid());  // the kernel's own answer
  auto connect_as = [&](uid_t uid) {
    const int fd = peer_test::ConnectAs(uid, port_);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  };
  int nobody = connect_as(65534);
  EXPECT_TRUE(ClosedByServer(nobody));
  int own = connect_as(geteuid());
  EXPECT_EQ(1u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(own));
  // Once the rule admits the user, its peers stay.
  SetAdmitted({65534});
  tvuc_peer_rule_set(mgr_, Admitted);
  int admitted = connect_as(65534);
  EXPECT_EQ(2u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(admitted));
  SetAdmitted({});
}

// The library's lines, debug ones marked.
std::mutex g_lines_mu;
std::vector<std::string> g_lines;
void KeepLine(const char *, int, bool debug, const char *text) {
  std::lock_guard<std::mutex> lock(g_lines_mu);
  g_lines.push_back(std::string(debug ? "debug: " : "error: ") + text);
}

// Outbound: a connection accepted by another user gets nothing, neither the frame nor a byte of it, even
// where root listens (a user took the free port, accepted and let root take the port back); one accepted
// by root, or by a user the rule admits, gets the request. A refusal is an error line once, then debug.
TEST_F(TvucBounds, AnOutboundRequestGoesOnlyToAConnectionTheNodesUsersAccepted) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  struct Case {
    const char *name;
    uint32_t listener;
    uint32_t accepter;
    bool admitted;
    bool gets;
  };
  const Case cases[] = {
      {"root's listener, root accepts", 0, 0, false, true},
      {"root's listener, user nobody accepts", 0, 65534, false, false},
      {"user nobody's listener and accept", 65534, 65534, false, false},
      {"a user the rule admits accepts", 0, 65534, true, true},
  };
  tvuc_set_log_sink(KeepLine);
  uint64_t dst = 0;
  ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, 21, &dst));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The port may be one an earlier case of this program was refused on and closed: its first refusal
    // here would otherwise go at debug.
    outbound_check_test_forget_refusals();
    SetAdmitted(c.admitted ? std::vector<uint32_t>{c.accepter} : std::vector<uint32_t>{});
    tvuc_peer_rule_set(mgr_, Admitted);
    uint16_t port = 0;
    const int l = peer_test::ListenAs(c.listener, &port);
    ASSERT_GE(l, 0);
    fds_.push_back(l);
    tagTvucEidAddr to{};
    snprintf(to.Url, sizeof(to.Url), "127.0.0.1:%u", port);
    ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr_, dst, &to, 1));
    // A request gets its link anew until one goes on: the refused ones twice.
    for (int round = 0; round < (c.gets ? 1 : 2); ++round) {
      {
        std::lock_guard<std::mutex> lock(g_lines_mu);
        g_lines.clear();
      }
      peer_test::AcceptingThread acceptor(c.accepter, l);
      tagTvucMsgAllocParam p{obj_, nullptr, 16, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
      TvucMsg *msg = tvuc_msg_alloc(&p);
      ASSERT_NE(nullptr, msg);
      memcpy(tvuc_data_addr_get(msg), "master key 0123", 16);
      tvuc_msgparam_set(msg, eid_, dst, 0x134);
      SendResult r;
      ASSERT_EQ(TVUC_OK, tvuc_request_send(msg, 60000, OnSendResult, &r));
      {
        std::unique_lock<std::mutex> lock(r.mu);
        ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return r.done; }));
      }
      const int served = acceptor.Take();
      ASSERT_GE(served, 0);
      fds_.push_back(served);
      EXPECT_EQ(c.gets ? TVUC_OK : TVUC_ERR_CONNECT, r.result);
      // The refused connection was closed before a byte went out.
      pollfd ps{served, POLLIN, 0};
      ASSERT_EQ(1, poll(&ps, 1, kWaitMs));
      char head[sizeof(tvuc_frame_head)];
      const ssize_t n = recv(served, head, sizeof(head), MSG_WAITALL);
      EXPECT_EQ(c.gets ? static_cast<ssize_t>(sizeof(head)) : 0, n);
      std::lock_guard<std::mutex> lock(g_lines_mu);
      if (c.gets) {
        EXPECT_TRUE(g_lines.empty());
      } else {
        ASSERT_EQ(1u, g_lines.size());
        EXPECT_EQ(round == 0 ? "error: " : "debug: ", g_lines[0].substr(0, 7)) << g_lines[0];
        EXPECT_NE(std::string::npos, g_lines[0].find("port " + std::to_string(port))) << g_lines[0];
      }
    }
  }
  tvuc_set_log_sink(nullptr);
  SetAdmitted({});
}

TEST_F(TvucBounds, AnotherUsersPeerIsClosedAtOnce) {
  int stranger = Connect(4242);
  EXPECT_TRUE(ClosedByServer(stranger));
  int own = Connect(kOwn);
  int root = Connect(0);
  EXPECT_EQ(2u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(own));
  EXPECT_TRUE(OpenNow(root));
}

TEST_F(TvucBounds, AnotherUserHoldsItsShareAndTheBoundHolds) {
  constexpr uint32_t kOther = 2001;
  SetAdmitted({kOther});
  tvuc_peer_rule_set(mgr_, Admitted);
  SetBounds(5, 40);  // two per user other than root and the process's own
  Connect(kOther);
  Connect(kOther);
  int third = Connect(kOther);
  EXPECT_TRUE(ClosedByServer(third)) << "over the user's share";
  // Root's and the process's own peers are held to the bound alone.
  Connect(kOwn);
  Connect(kOwn);
  int root = Connect(0);
  EXPECT_EQ(5u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(root));

  int sixth = Connect(kOwn);
  EXPECT_TRUE(ClosedByServer(sixth)) << "over the bound";
  EXPECT_EQ(5u, tvuc_test_accepted(mgr_));
  // A closed connection gives its place back.
  close(root);
  fds_.erase(std::find(fds_.begin(), fds_.end(), root));
  EXPECT_EQ(4u, tvuc_test_accepted(mgr_));
  int again = Connect(0);
  EXPECT_EQ(5u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(again));
  SetAdmitted({});
}

// Every component of a full node may run as root, as the process's own user or as a user of the rule:
// all of them stay at once under the default bounds, while another user of the rule holds its share.
TEST_F(TvucBounds, AFullNodesComponentsFitUnderAnyAdmittedUser) {
  constexpr uint32_t kOther = 2001, kFlood = 2002;
  SetAdmitted({kOther, kFlood});
  tvuc_peer_rule_set(mgr_, Admitted);
  constexpr uint32_t kShare = (TVUC_DEFAULT_MAX_CONNS - TVUC_DEFAULT_RESERVE) * TVUC_DEFAULT_PEER_SHARE / 100;
  ConnectMany(kFlood, kShare);
  ASSERT_EQ(kShare, tvuc_test_accepted(mgr_));
  for (uint32_t user : {kOwn, 0u, kOther}) {
    SCOPED_TRACE(user);
    std::vector<int> components;
    for (uint32_t i = 0; i < TVUC_NODE_COMPONENT_CONNS; ++i) components.push_back(Connect(user));
    EXPECT_EQ(kShare + TVUC_NODE_COMPONENT_CONNS, tvuc_test_accepted(mgr_));
    for (int fd : components) {
      EXPECT_TRUE(OpenNow(fd));
      close(fd);
      fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
    }
    EXPECT_EQ(kShare, tvuc_test_accepted(mgr_));
  }
  SetAdmitted({});
}

// Two users of the rule at their share fill the pool, not the bound: root's next connection is taken,
// and so are a full node's components of root's beside it.
TEST_F(TvucBounds, TwoRuleUsersAtTheirShareLeaveRootItsReserve) {
  constexpr uint32_t kOps = 2001, kDpc = 2002;
  SetAdmitted({kOps, kDpc});
  tvuc_peer_rule_set(mgr_, Admitted);
  constexpr uint32_t kShare = (TVUC_DEFAULT_MAX_CONNS - TVUC_DEFAULT_RESERVE) * TVUC_DEFAULT_PEER_SHARE / 100;
  for (uint32_t user : {kOps, kDpc}) {
    ConnectMany(user, kShare);
    EXPECT_TRUE(ClosedByServer(Connect(user))) << "over the user's share";
  }
  EXPECT_EQ(2 * kShare, tvuc_test_accepted(mgr_));
  int root = Connect(0);
  EXPECT_EQ(2 * kShare + 1, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(root)) << "root refused";
  ConnectMany(0, TVUC_NODE_COMPONENT_CONNS - 1);
  EXPECT_EQ(2 * kShare + TVUC_NODE_COMPONENT_CONNS, tvuc_test_accepted(mgr_));
  SetAdmitted({});
}

// With a reserve, the other users together hold at most the pool, whatever their number.
TEST_F(TvucBounds, OtherUsersTogetherHoldAtMostThePool) {
  constexpr uint32_t kA = 2001, kB = 2002, kC = 2003;
  SetAdmitted({kA, kB, kC});
  tvuc_peer_rule_set(mgr_, Admitted);
  SetBounds(8, 50, TVUC_DEFAULT_IDLE_MS, 2);  // a pool of six, three a user, two kept
  ConnectMany(kA, 3);
  ConnectMany(kB, 3);
  EXPECT_TRUE(ClosedByServer(Connect(kC))) << "past the pool";
  Connect(kOwn);
  int root = Connect(0);
  EXPECT_EQ(8u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(root));
  SetAdmitted({});
}

// A peer that wrote a frame and closed before it was accepted: its socket has lost its owner (the kernel
// shows such a socket as root's), so it is refused and its frame never delivered.
TEST_F(TvucBounds, APeerThatLeftBeforeItWasAcceptedIsRefused) {
  tvuc_test_peer_owner(mgr_, nullptr, geteuid());  // the kernel's own answer
  auto frame = [this](const char *text) {
    std::vector<uint8_t> f = Head(static_cast<uint32_t>(strlen(text)), eid_);
    f.insert(f.end(), text, text + strlen(text));
    return f;
  };
  tvuc_test_hold_accepts(mgr_, true);
  int gone = Connect(geteuid());
  SendAll(gone, frame("gone"));
  close(gone);
  fds_.erase(std::find(fds_.begin(), fds_.end(), gone));
  tvuc_test_hold_accepts(mgr_, false);  // accepted in a round that has ended now
  EXPECT_EQ(0u, tvuc_test_accepted(mgr_));  // and a frame it had been given was read by now
  // A live peer's frame comes after it, from the same sender: delivered alone.
  int live = Connect(geteuid());
  SendAll(live, frame("live"));
  ASSERT_TRUE(AwaitKept(1));
  std::lock_guard<std::mutex> lock(g_kept_mu);
  ASSERT_EQ(1u, g_kept.size());
  EXPECT_EQ("live", std::string(static_cast<const char *>(tvuc_data_addr_get(g_kept[0])), 4));
}

TEST_F(TvucBounds, AFrameLongerThanTheLargestReceiveClassIsRefusedByItsHead) {
  int over = Connect(kOwn);
  SendAll(over, Head(kLargest + 1, eid_));  // its data never follows
  EXPECT_TRUE(ClosedByServer(over));

  int fits = Connect(kOwn);
  std::vector<uint8_t> frame = Head(kLargest, eid_);
  SendAll(fits, frame);
  EXPECT_EQ(1u, tvuc_test_accepted(mgr_));
  EXPECT_TRUE(OpenNow(fits));
  // Delivered, the frame leaves no buffer behind on its connection.
  SendAll(fits, std::vector<uint8_t>(kLargest, 0x5A));
  ASSERT_TRUE(AwaitKept(1));
  EXPECT_EQ(0u, tvuc_test_buffered(mgr_));
  EXPECT_TRUE(OpenNow(fits));
}

TEST_F(TvucBounds, AnIdleConnectionIsClosedButNotOneAwaitingItsAnswer) {
  int waiting = Connect(kOwn);
  std::vector<uint8_t> frame = Head(4, eid_);
  frame.insert(frame.end(), {'h', 'e', 'l', 'd'});
  SendAll(waiting, frame);
  ASSERT_TRUE(AwaitKept(1));
  SetBounds(TVUC_DEFAULT_MAX_CONNS, TVUC_DEFAULT_PEER_SHARE, 1);
  ASSERT_EQ(1u, tvuc_test_accepted(mgr_));  // the bounds are in force
  // Silent for longer than `waiting` has been silent: closed, and `waiting` would have been with it.
  int idle = Connect(kOwn);
  EXPECT_TRUE(ClosedByServer(idle));
  EXPECT_TRUE(OpenNow(waiting));
}

// A user the rule stops admitting loses the connections it holds once the rule is checked again; root's,
// the process's own and the still admitted users' stay.
TEST_F(TvucBounds, ARecheckClosesThePeersOfUsersNoLongerAdmitted) {
  constexpr uint32_t kDropped = 2001;
  constexpr uint32_t kKept = 2002;
  SetAdmitted({kDropped, kKept});
  tvuc_peer_rule_set(mgr_, Admitted);
  const int dropped[] = {Connect(kDropped), Connect(kDropped)};
  const int kept = Connect(kKept);
  const int own = Connect(kOwn);
  const int root = Connect(0);
  ASSERT_EQ(5u, tvuc_test_accepted(mgr_));
  SetAdmitted({kKept});
  tvuc_peer_rule_recheck(mgr_);
  for (int fd : dropped) EXPECT_TRUE(ClosedByServer(fd));
  EXPECT_EQ(3u, tvuc_test_accepted(mgr_));
  for (int fd : {kept, own, root}) EXPECT_TRUE(OpenNow(fd));
  SetAdmitted({});
}

}  // namespace

namespace {

// Reads fd until its end or until nothing comes for kWaitMs; false when it did not end.
bool ReadToEnd(int fd, std::string *got) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    char b[512];
    const ssize_t n = recv(fd, b, sizeof(b), 0);
    if (n <= 0) return n == 0;
    got->append(b, static_cast<size_t>(n));
  }
}

}  // namespace

// A link made to this node is held for later frames: once the user that accepted it leaves the admitted
// set, the recheck closes it, and the next frame goes on a new connection, judged anew, never on the old.
TEST_F(TvucBounds, AnOutboundLinkOfAUserNoLongerAdmittedIsClosedAtTheRecheck) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  constexpr uint32_t kNobody = 65534;
  SetAdmitted({kNobody});
  tvuc_peer_rule_set(mgr_, Admitted);
  uint64_t dst = 0;
  ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, 22, &dst));
  uint16_t port = 0;
  const int l = peer_test::ListenAs(0, &port);
  ASSERT_GE(l, 0);
  fds_.push_back(l);
  tagTvucEidAddr to{};
  snprintf(to.Url, sizeof(to.Url), "127.0.0.1:%u", port);
  ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr_, dst, &to, 1));
  const auto send = [&](const char (&body)[16], uint32_t timeout_ms = 60000) {
    tagTvucMsgAllocParam p{obj_, nullptr, 16, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    if (msg == nullptr) return -1;
    memcpy(tvuc_data_addr_get(msg), body, 16);
    tvuc_msgparam_set(msg, eid_, dst, 0x134);
    SendResult r;
    if (tvuc_request_send(msg, timeout_ms, OnSendResult, &r) != TVUC_OK) return -1;
    std::unique_lock<std::mutex> lock(r.mu);
    if (!r.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return r.done; })) return -1;
    return static_cast<int>(r.result);
  };
  int served = -1;
  {
    peer_test::AcceptingThread acceptor(kNobody, l);
    ASSERT_EQ(TVUC_OK, send("the first frame"));
    served = acceptor.Take();
    ASSERT_GE(served, 0);
    fds_.push_back(served);
  }
  SetAdmitted({});
  tvuc_peer_rule_recheck(mgr_);
  // Nobody accepts the next connection: it stays queued on root's listener until the request's time-out.
  EXPECT_EQ(TVUC_OK, send("master key 0123", 50));
  std::string got;
  EXPECT_TRUE(ReadToEnd(served, &got)) << "the link of a user no longer admitted stayed open";
  EXPECT_NE(std::string::npos, got.find("the first frame"));
  EXPECT_EQ(std::string::npos, got.find("master key")) << "a frame reached a user no longer admitted";
  SetAdmitted({});
}

namespace {

// Whether a whole frame head arrives on fd (awaited up to kWaitMs); false when the connection ends first.
bool HeadArrives(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) != 1) return false;
  char head[sizeof(tvuc_frame_head)];
  return recv(fd, head, sizeof(head), MSG_WAITALL) == static_cast<ssize_t>(sizeof(head));
}

bool Done(SendResult &r, int32_t *result) {
  std::unique_lock<std::mutex> lock(r.mu);
  if (!r.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return r.done; })) return false;
  *result = r.result;
  return true;
}

}  // namespace

// A peer busy for a while accepts late: the request waits for the accept within its own time-out, the
// I/O thread serving the manager's other links meanwhile; one not accepted within its time-out ends by
// it, with one TVUC_ERR_TIMEOUT response, and its connection gets nothing.
TEST_F(TvucBounds, ALinkAcceptedLateGetsItsRequestAndHoldsNoOtherLink) {
  const uint32_t me = geteuid();
  struct Dst {
    uint16_t port = 0;
    int listener = -1;
    uint64_t eid = 0;
  };
  Dst late, other, never;
  uint32_t sub = 23;
  for (Dst *d : {&late, &other, &never}) {
    d->listener = peer_test::ListenAs(me, &d->port);
    ASSERT_GE(d->listener, 0);
    fds_.push_back(d->listener);
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, sub++, &d->eid));
    tagTvucEidAddr to{};
    snprintf(to.Url, sizeof(to.Url), "127.0.0.1:%u", d->port);
    ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr_, d->eid, &to, 1));
  }
  // The requests leave from an endpoint whose response function records how each ended.
  uint64_t asker_eid = 0;
  ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 7, 0, 30, &asker_eid));
  TvucEidObj *const asker = Endpoint(asker_eid, {Keep, RecordResponse});
  ASSERT_NE(nullptr, asker);
  const auto request = [&](const Dst &d, uint32_t timeout_ms, SendResult *r) {
    tagTvucMsgAllocParam p{asker, nullptr, 16, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    ASSERT_NE(nullptr, msg);
    memcpy(tvuc_data_addr_get(msg), "a request 01234", 16);
    tvuc_msgparam_set(msg, asker_eid, d.eid, 0x134);
    ASSERT_EQ(TVUC_OK, tvuc_request_send(msg, timeout_ms, OnSendResult, r));
  };
  SendResult &late_r = NewResult(), &other_r = NewResult(), &never_r = NewResult();
  request(late, 60000, &late_r);
  {
    peer_test::AcceptingThread acceptor(me, other.listener);
    request(other, 60000, &other_r);
    const int served = acceptor.Take();
    ASSERT_GE(served, 0);
    fds_.push_back(served);
    EXPECT_TRUE(HeadArrives(served)) << "another link waited for the late one";
  }
  {
    std::lock_guard<std::mutex> lock(late_r.mu);
    EXPECT_FALSE(late_r.done) << "the late link was given up before its request's time-out: " << late_r.result;
  }
  const int served = peer_test::AcceptAs(me, late.listener);
  ASSERT_GE(served, 0);
  fds_.push_back(served);
  int32_t result = -1;
  ASSERT_TRUE(Done(late_r, &result));
  EXPECT_EQ(TVUC_OK, result);
  EXPECT_TRUE(HeadArrives(served)) << "the late peer got nothing";

  // Not accepted within its time-out: the request ends with it, as one queued on a slow link does.
  request(never, 300, &never_r);
  ASSERT_TRUE(Done(never_r, &result));
  EXPECT_EQ(TVUC_OK, result);
  {
    std::unique_lock<std::mutex> lock(never_r.mu);
    const auto responded = [&] { return !never_r.responses.empty(); };
    EXPECT_TRUE(never_r.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), responded))
        << "no response for the request whose link was never accepted";
  }
  const int refused = peer_test::AcceptAs(me, never.listener);
  ASSERT_GE(refused, 0);
  fds_.push_back(refused);
  char b[64];
  EXPECT_EQ(0, recv(refused, b, sizeof(b), 0)) << "bytes reached a connection not accepted in time";

  // Once stopped the manager calls nothing more: each request had one send result and one response.
  Finish();
  const struct {
    const char *name;
    SendResult &r;
    int32_t response;
  } ends[] = {{"timed out waiting for the accept", never_r, TVUC_ERR_TIMEOUT},
              {"accepted late, unanswered", late_r, TVUC_ERR_STOPPED},
              {"accepted at once, unanswered", other_r, TVUC_ERR_STOPPED}};
  for (const auto &e : ends) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(1, e.r.sends);
    EXPECT_EQ(std::vector<int32_t>{e.response}, e.r.responses);
  }
}

// A post waits for its link to a local peer to be accepted, as a request does. Accepted late by a user
// that runs the peer, it is delivered; refused while it waits (accepted by another user, its listener
// gone before it accepted, or not accepted within the post's limit), with no address left to try, it
// ends with one TVUC_ERR_CONNECT and its connection gets nothing.
TEST_F(TvucBounds, APostWaitingForItsLinkIsDeliveredOrEndsOnceWithAConnectFailure) {
  constexpr uint32_t kNobody = 65534;
  enum class Then { kAcceptAsOwn, kAcceptAsOther, kListenerGone, kNoAccept };
  const struct Case {
    const char *name;
    Then then;
    int32_t result;
  } cases[] = {
      {"accepted late by the process's user", Then::kAcceptAsOwn, TVUC_OK},
      {"accepted late by a user not allowed", Then::kAcceptAsOther, TVUC_ERR_CONNECT},
      {"its listener closed before accepting", Then::kListenerGone, TVUC_ERR_CONNECT},
      {"not accepted within the post's limit", Then::kNoAccept, TVUC_ERR_CONNECT},
  };
  const uint32_t me = geteuid();
  uint32_t sub = 40;
  std::vector<SendResult *> posted;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A socket of another user: only root can switch to one (CI runs as root).
    if (c.then == Then::kAcceptAsOther && me != 0) continue;
    // Long enough not to pass under load while the link waits for the test's accept.
    tvuc_test_post_accept_limit(mgr_, c.then == Then::kNoAccept ? 300 : 60000);
    uint16_t port = 0;
    int listener = peer_test::ListenAs(me, &port);
    ASSERT_GE(listener, 0);
    uint64_t dst = 0;
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, sub++, &dst));
    tagTvucEidAddr to{};
    snprintf(to.Url, sizeof(to.Url), "127.0.0.1:%u", port);
    ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr_, dst, &to, 1));
    tagTvucMsgAllocParam p{obj_, nullptr, 16, TVUC_DATA_CTRL, TVUC_MSG_POST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    ASSERT_NE(nullptr, msg);
    memcpy(tvuc_data_addr_get(msg), "a post 0123456 ", 16);
    tvuc_msgparam_set(msg, eid_, dst, 0x134);
    SendResult &r = NewResult();
    posted.push_back(&r);
    ASSERT_EQ(TVUC_OK, tvuc_msg_send(msg, OnPostResult, &r));
    // A round of the I/O thread begun after the send has ended: the post was run, and its link, queued
    // on the listener of an allowed user, is being judged.
    (void)tvuc_test_accepted(mgr_);
    if (c.then != Then::kNoAccept) {
      std::lock_guard<std::mutex> lock(r.mu);
      EXPECT_FALSE(r.done) << "the post ended before its link was accepted: " << r.result;
    }
    int served = -1;
    if (c.then == Then::kAcceptAsOwn || c.then == Then::kAcceptAsOther) {
      served = peer_test::AcceptAs(c.then == Then::kAcceptAsOwn ? me : kNobody, listener);
      ASSERT_GE(served, 0);
    } else if (c.then == Then::kListenerGone) {
      close(listener);
      listener = -1;
    }
    if (listener >= 0) fds_.push_back(listener);
    int32_t result = -1;
    ASSERT_TRUE(Done(r, &result));
    EXPECT_EQ(c.result, result);
    if (c.then == Then::kNoAccept) {
      served = peer_test::AcceptAs(me, listener);  // the connection given up, still queued
      ASSERT_GE(served, 0);
    }
    if (served < 0) continue;
    fds_.push_back(served);
    if (c.result == TVUC_OK) {
      EXPECT_TRUE(HeadArrives(served)) << "the post was not delivered";
    } else {
      char b[64];
      EXPECT_EQ(0, recv(served, b, sizeof(b), 0)) << "bytes reached a refused connection";
    }
  }
  Finish();
  for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(1, posted[i]->sends) << "post " << i;
}

// A listener whose accept queue is full leaves the connect in progress (the kernel drops its SYN): the
// I/O thread carries it as it carries the accept wait, judging the listener it goes to meanwhile. Another
// user's listener refuses the link at once; behind root's (a peer busy for a while) the request waits
// within its own time-out and ends by it, or goes to the destination's next address once that listener
// is gone. A request on another link sent a moment later is delivered at once in each case.
TEST_F(TvucBounds, AConnectInProgressIsJudgedByItsListenerAndHoldsNoOtherLink) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  const struct Case {
    const char *name;
    uint32_t listener;
    uint32_t timeout_ms;
    bool gone;                      // the listener closes while the request waits; its next address is the other's
    int32_t sent;                   // the request's send result
    std::vector<int32_t> response;  // what its response function got
  } cases[] = {
      {"user nobody's listener: refused at once, well within its time-out", 65534, 60000, false, TVUC_ERR_CONNECT, {}},
      {"root's listener: waited for until the time-out", 0, 300, false, TVUC_OK, {TVUC_ERR_TIMEOUT}},
      {"root's listener, gone while waited for: the next address", 0, 60000, true, TVUC_OK, {TVUC_ERR_STOPPED}},
  };
  uint64_t asker_eid = 0;
  ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 7, 0, 31, &asker_eid));
  TvucEidObj *const asker = Endpoint(asker_eid, {Keep, RecordResponse});
  ASSERT_NE(nullptr, asker);
  const auto request = [&](std::vector<uint16_t> ports, uint64_t dst, uint32_t timeout_ms, SendResult *r) {
    std::vector<tagTvucEidAddr> to(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) snprintf(to[i].Url, sizeof(to[i].Url), "127.0.0.1:%u", ports[i]);
    ASSERT_EQ(TVUC_OK, tvuc_set_dst_eid_addr(mgr_, dst, to.data(), static_cast<uint32_t>(to.size())));
    tagTvucMsgAllocParam p{asker, nullptr, 16, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
    TvucMsg *msg = tvuc_msg_alloc(&p);
    ASSERT_NE(nullptr, msg);
    memcpy(tvuc_data_addr_get(msg), "master key 0123", 16);
    tvuc_msgparam_set(msg, asker_eid, dst, 0x134);
    ASSERT_EQ(TVUC_OK, tvuc_request_send(msg, timeout_ms, OnSendResult, r));
  };
  uint32_t sub = 50;
  std::vector<std::pair<const Case *, SendResult *>> sent;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto full = std::make_unique<peer_test::FullListenerAs>(c.listener);
    ASSERT_TRUE(full->ok());
    uint16_t other_port = 0;
    const int other = peer_test::ListenAs(geteuid(), &other_port);
    ASSERT_GE(other, 0);
    fds_.push_back(other);
    uint64_t full_eid = 0, other_eid = 0;
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, sub++, &full_eid));
    ASSERT_EQ(TVUC_OK, tvuc_eid_make(2, 9, 0, sub++, &other_eid));
    SendResult &r = NewResult();
    sent.emplace_back(&c, &r);
    std::vector<uint16_t> ports{full->port()};
    if (c.gone) ports.push_back(other_port);
    request(ports, full_eid, c.timeout_ms, &r);
    request({other_port}, other_eid, 60000, &NewResult());
    pollfd queued{other, POLLIN, 0};
    ASSERT_EQ(1, poll(&queued, 1, kWaitMs)) << "another link waited for the connect in progress";
    const int served = peer_test::AcceptAs(geteuid(), other);
    ASSERT_GE(served, 0);
    fds_.push_back(served);
    EXPECT_TRUE(HeadArrives(served)) << "another link waited for the connect in progress";
    if (c.gone) {
      {
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_FALSE(r.done) << "the request ended before its listener went: " << r.result;
      }
      full.reset();
    }
    int32_t result = -1;
    ASSERT_TRUE(Done(r, &result)) << "the link to the full listener did not end within its time-out";
    EXPECT_EQ(c.sent, result);
    // The next address is the other request's: its link carries this request too.
    if (c.gone) {
      EXPECT_TRUE(HeadArrives(served)) << "the request did not go to the next address";
    } else {
      EXPECT_EQ(0, full->Strangers()) << "a connection reached the full listener";
    }
  }
  // Once stopped the manager calls nothing more: each request got one send result and what it was due.
  Finish();
  for (const auto &[c, r] : sent) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(1, r->sends);
    EXPECT_EQ(c->response, r->responses);
  }
}
