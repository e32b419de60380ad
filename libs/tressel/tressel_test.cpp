// The local RPC library against a fake local service over real loop-back TCP: every outcome of a call
// reaches its source handler exactly once, and the channel file and addresses are read strictly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ls_fake/fake_local_service.h"
#include "peerowner/outbound_check.h"
#include "peerowner/peer_owner_fixture.h"
#include "pick_port.h"
#include "tressel.h"
#include "tressel_frame.h"

namespace {

using namespace std::chrono_literals;
using ls_fake::FakeLocalService;
using ls_fake::Mode;
using ls_fake::Rule;

constexpr uint32_t kOp = 0x6000003;
constexpr uint32_t kUnregistered = 0x6000099;

// What one call's handler saw.
struct Seen {
  uint64_t dst = 0;
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  int result = -12345;
  int data_ret = -12345;
  std::string data;

  bool Wait(std::chrono::milliseconds t) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, t, [&] { return runs > 0; });
  }
};

void Handler(void *call, void *user) {
  auto *seen = static_cast<Seen *>(user);
  int r = getRpcResult(call);
  void *data = nullptr;
  uint32_t len = 0;
  int dr = getNodeRpcData(seen->dst, &data, &len, call);
  std::string copy = data == nullptr ? std::string() : std::string(static_cast<char *>(data), len);
  endRpcCall(r, call);
  std::lock_guard<std::mutex> g(seen->mu);
  ++seen->runs;
  seen->result = r;
  seen->data_ret = dr;
  seen->data = copy;
  seen->cv.notify_all();
}

// Waits until no call of the library is under way, so a case's contexts outlive their calls.
bool WaitIdle() { return tressel_wait_idle(10000) == 0; }

class TresselTest : public ::testing::Test {
 protected:
  // A channel file of the case's own, with connect_ms as the connect time-out, in a folder of the
  // process's own (removed at its exit).
  static std::string Conf(uint32_t connect_ms) {
    static const std::string dir = NrvMakeTempDir("tressel_");
    const std::string conf = dir + "/lumo_conf_" + std::to_string(connect_ms) + ".xml";
    std::ofstream(conf) << "<lumo>\n<connect_timeout_ms>" << connect_ms
                        << "</connect_timeout_ms>\n<max_calls>64</max_calls>\n</lumo>\n";
    return conf;
  }
  static void SetUpTestSuite() {
    ASSERT_EQ(WENDO_Init(), 0);
    ASSERT_EQ(rpcInitWork(Conf(500).c_str()), 0);
    // A source row stays registered for the life of the process (the library has no way to take one
    // back): a repeated run of the suite registers it once.
    static bool registered = false;
    if (registered) return;
    RPC_PROC_ENTRY_S rows[1] = {{kOp, nullptr, Handler, "test op", nullptr, nullptr}};
    ASSERT_EQ(regSrcRpcEntrySet("test set", rows, 1, 198, -1), 0);
    registered = true;
  }
  void TearDown() override { EXPECT_TRUE(WaitIdle()); }
};

TEST_F(TresselTest, EveryOutcomeReachesTheHandlerOnce) {
  struct Case {
    const char *name;
    Rule rule;
    uint32_t timeout_ms;
    int result;
    std::string data;
  } cases[] = {
      {"answer", {Mode::kAnswer, 0, "reply bytes", 0}, 5000, 0, "reply bytes"},
      {"empty", {Mode::kAnswer, 0, "", 0}, 5000, 0, ""},
      {"error status", {Mode::kAnswer, 77, "ignored", 0}, 5000, 77, ""},
      {"late", {Mode::kAnswer, 0, "too late", 3000}, 200, TRESSEL_ERR_TIMEOUT, ""},
      {"never", {Mode::kNever, 0, "", 0}, 200, TRESSEL_ERR_TIMEOUT, ""},
      {"closed", {Mode::kClose, 0, "", 0}, 5000, TRESSEL_ERR_CLOSED, ""},
      {"garbage", {Mode::kGarbage, 0, "", 0}, 5000, TRESSEL_ERR_PROTO, ""},
  };
  FakeLocalService svc(0x30000);
  ASSERT_TRUE(svc.ok());
  const std::string addr = "127.0.0.1:" + std::to_string(svc.port());
  size_t calls = 0;
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    svc.SetRule(kOp, c.rule);
    auto seen = std::make_unique<Seen>();
    seen->dst = 0x1234;
    ASSERT_EQ(lumoSetDstEidAddr(seen->dst, addr.c_str(), 0), 0);
    const std::string body = std::string("msg-") + c.name;
    ASSERT_EQ(startRpcCallWithEid(kOp, &seen->dst, 1, body.data(), static_cast<uint32_t>(body.size()), c.timeout_ms,
                                  seen.get(), 0, __func__, __LINE__),
              0);
    ASSERT_TRUE(seen->Wait(10s));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen->runs, 1);
    EXPECT_EQ(seen->result, c.result);
    EXPECT_EQ(seen->data_ret, c.result);
    EXPECT_EQ(seen->data, c.data);
    ASSERT_TRUE(svc.WaitCalls(++calls, 5s));
    EXPECT_EQ(svc.Calls().back().body, body);
    EXPECT_EQ(svc.Calls().back().dst_eid, 0x1234u);
  }
}

// Nothing listens on the port, held to the case's end so that no other program takes it meanwhile.
TEST_F(TresselTest, RefusedConnectionCompletesWithConnectError) {
  NrvRefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  const int port = refused.port();
  Seen seen;
  seen.dst = 0x55;
  ASSERT_EQ(lumoSetDstEidAddr(seen.dst, ("127.0.0.1:" + std::to_string(port)).c_str(), 0), 0);
  ASSERT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "x", 1, 5000, &seen, 0, __func__, __LINE__), 0);
  ASSERT_TRUE(seen.Wait(10s));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.result, TRESSEL_ERR_CONNECT);
}

// A user that took the service's free port, accepted the call's connection and let root's service take the
// port back holds the connection: it gets no byte of the request. One root accepted gets it.
TEST_F(TresselTest, ARequestGoesOnlyToAConnectionTheNodesUsersAccepted) {
  // Skipped without root: a socket of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  struct Case {
    const char *name;
    uint32_t accepter;
    bool gets;
  };
  const Case cases[] = {{"root accepts", 0, true}, {"another user accepts", 65534, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int l = peer_test::ListenAs(0, &port);
    ASSERT_GE(l, 0);
    peer_test::AcceptingThread acceptor(c.accepter, l);
    Seen seen;
    seen.dst = 0x56;
    ASSERT_EQ(lumoSetDstEidAddr(seen.dst, ("127.0.0.1:" + std::to_string(port)).c_str(), 0), 0);
    ASSERT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "secret", 6, 10000, &seen, 0, __func__, __LINE__), 0);
    const int served = acceptor.Take();
    ASSERT_GE(served, 0);
    char head[sizeof(TresselReqHead)];
    EXPECT_EQ(c.gets ? static_cast<ssize_t>(sizeof(head)) : 0, recv(served, head, sizeof(head), MSG_WAITALL));
    close(served);  // the call ends, answered or not
    ASSERT_TRUE(seen.Wait(10s));
    ASSERT_TRUE(WaitIdle());
    if (!c.gets) EXPECT_EQ(seen.result, TRESSEL_ERR_CONNECT);
    close(l);
  }
}

// A user squatting the service's port with a full accept queue drops the call's SYN: the connect is judged
// while in progress, and the call ends at once with a connect error, nothing sent (it waited out its
// time-out before). Behind root's full queue it waits for the connect, within the call's time-out.
TEST_F(TresselTest, AConnectInProgressIsJudgedByTheListenerItGoesTo) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  struct Case {
    const char *name;
    uint32_t listener;
    uint32_t timeout_ms;
    int result;
  } cases[] = {
      {"another user's full queue: refused at once", 65534, 30000, TRESSEL_ERR_CONNECT},
      {"root's full queue: waited for within the call's time-out", 0, 300, TRESSEL_ERR_TIMEOUT},
  };
  ASSERT_EQ(rpcInitWork(Conf(60000).c_str()), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    outbound_check_test_forget_refusals();
    peer_test::FullListenerAs full(c.listener);
    ASSERT_TRUE(full.ok());
    Seen seen;
    seen.dst = 0x58;
    ASSERT_EQ(lumoSetDstEidAddr(seen.dst, ("127.0.0.1:" + std::to_string(full.port())).c_str(), 0), 0);
    ASSERT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "secret", 6, c.timeout_ms, &seen, 0, __func__, __LINE__), 0);
    ASSERT_TRUE(seen.Wait(60s));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen.result, c.result);
    EXPECT_EQ(0, full.Strangers()) << "the call reached the listener's queue";
  }
  ASSERT_EQ(rpcInitWork(Conf(500).c_str()), 0);
}

// A service busy for a while accepts late: the call reaches it when the accept comes within the call's
// time-out, and ends with the time-out when it does not.
TEST_F(TresselTest, AServiceThatAcceptsLateIsCalledWithinTheCallsTimeOut) {
  struct Case {
    const char *name;
    uint32_t timeout_ms;
    int result;
  } cases[] = {
      {"accepted 1.2 s late, within a time-out of 30 s", 30000, 0},
      {"accepted 1.2 s late, after a time-out of 300 ms", 300, TRESSEL_ERR_TIMEOUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeLocalService svc(0x31000);
    ASSERT_TRUE(svc.ok());
    svc.SetDefault({Mode::kAnswer, 0, "late reply", 0});
    svc.SetAcceptDelay(1200ms);
    Seen seen;
    seen.dst = 0x57;
    ASSERT_EQ(lumoSetDstEidAddr(seen.dst, ("127.0.0.1:" + std::to_string(svc.port())).c_str(), 0), 0);
    ASSERT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "x", 1, c.timeout_ms, &seen, 0, __func__, __LINE__), 0);
    ASSERT_TRUE(seen.Wait(60s));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen.result, c.result);
    if (c.result == 0) EXPECT_EQ(seen.data, "late reply");
  }
}

TEST_F(TresselTest, IPv6LoopBack) {
  FakeLocalService svc(7, 0, true);
  if (!svc.ok()) GTEST_SKIP() << "no IPv6 loop-back here";  // some containers run without ::1
  svc.SetDefault({Mode::kAnswer, 0, "v6", 0});
  Seen seen;
  seen.dst = 0x77;
  ASSERT_EQ(lumoSetDstEidAddr(seen.dst, ("[::1]:" + std::to_string(svc.port())).c_str(), 1), 0);
  ASSERT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "x", 1, 5000, &seen, 0, __func__, __LINE__), 0);
  ASSERT_TRUE(seen.Wait(10s));
  EXPECT_EQ(seen.result, 0);
  EXPECT_EQ(seen.data, "v6");
}

TEST_F(TresselTest, StartsThatFailLeaveNoCompletion) {
  Seen seen;
  seen.dst = 0x99;
  uint64_t unknown = 0xdead;
  ASSERT_EQ(lumoSetDstEidAddr(seen.dst, "127.0.0.1:9", 0), 0);
  EXPECT_EQ(startRpcCallWithEid(kUnregistered, &seen.dst, 1, "x", 1, 100, &seen, 0, "t", 1), TRESSEL_ERR_NO_ENTRY);
  EXPECT_EQ(startRpcCallWithEid(kOp, &unknown, 1, "x", 1, 100, &seen, 0, "t", 1), TRESSEL_ERR_NO_DST);
  EXPECT_EQ(startRpcCallWithEid(kOp, &seen.dst, 2, "x", 1, 100, &seen, 0, "t", 1), TRESSEL_ERR_PARA);
  EXPECT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, nullptr, 4, 100, &seen, 0, "t", 1), TRESSEL_ERR_PARA);
  EXPECT_EQ(startRpcCallWithEid(kOp, &seen.dst, 1, "x", 1, 0, &seen, 0, "t", 1), TRESSEL_ERR_PARA);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.runs, 0);
  RPC_PROC_ENTRY_S again[1] = {{kOp, nullptr, Handler, "again", nullptr, nullptr}};
  EXPECT_NE(regSrcRpcEntrySet("dup", again, 1, 198, -1), 0);  // already registered
  RPC_PROC_ENTRY_S twice[2] = {{0x7000001, nullptr, Handler, "a", nullptr, nullptr},
                               {0x7000001, nullptr, Handler, "b", nullptr, nullptr}};
  EXPECT_NE(regSrcRpcEntrySet("twice", twice, 2, 198, -1), 0);
  EXPECT_EQ(startRpcCallWithEid(0x7000001, &seen.dst, 1, "x", 1, 100, &seen, 0, "t", 1), TRESSEL_ERR_NO_ENTRY);
}

TEST(TresselAddress, OnlyLoopBackOfTheFamily) {
  struct Case {
    const char *text;
    int family;
    int ret;
  } cases[] = {
      {"127.0.0.1:55555", 0, 0}, {"127.3.4.5:1", 0, 0},      {"[::1]:55555", 1, 0},  {"10.0.0.1:80", 0, -1},
      {"[::1]:80", 0, -1},       {"127.0.0.1:80", 1, -1},    {"::1:80", 1, -1},      {"127.0.0.1:0", 0, -1},
      {"127.0.0.1:65536", 0, -1}, {"127.0.0.1:", 0, -1},     {"127.0.0.1", 0, -1},   {"127.0.0.1:8x", 0, -1},
      {"[fe80::1]:80", 1, -1},   {"localhost:80", 0, -1},    {"127.0.0.1:80", 2, -1},
  };
  for (const Case &c : cases) {
    sockaddr_storage ss;
    unsigned len = 0;
    EXPECT_EQ(tressel_parse_loop_addr(c.text, c.family, &ss, &len), c.ret) << c.text << " family " << c.family;
  }
}

TEST(TresselChannelFile, Settings) {
  struct Case {
    const char *text;
    int ret;
    uint32_t connect_ms;
    uint32_t max_calls;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<lumo>\n <max_calls>9</max_calls>\n</lumo>\n", 0, 3000, 9},
      {"<lumo>\n<connect_timeout_ms>10</connect_timeout_ms>\n</lumo>", 0, 10, 256},
      {"<lumo>\n</lumo>\n", 0, 3000, 256},
      {"", -1, 0, 0},
      {"<lumo>\n<max_calls>9</max_calls>\n", -1, 0, 0},
      {"<lumo>\n<max_calls>0</max_calls>\n</lumo>", -1, 0, 0},
      {"<lumo>\n<max_calls>9</max_call>\n</lumo>", -1, 0, 0},
      {"<lumo>\n<colour>9</colour>\n</lumo>", -1, 0, 0},
      {"<max_calls>9</max_calls>\n<lumo>\n</lumo>", -1, 0, 0},
      {"<lumo>\n</lumo>\n<lumo>\n</lumo>", -1, 0, 0},
      {"<lumo>\n<max_calls>-1</max_calls>\n</lumo>", -1, 0, 0},
  };
  for (const Case &c : cases) {
    TresselChannelConf conf;
    std::string why;
    ASSERT_EQ(tressel_parse_channel_conf(c.text, &conf, &why), c.ret) << c.text;
    if (c.ret == 0) {
      EXPECT_EQ(conf.connectTimeoutMs, c.connect_ms);
      EXPECT_EQ(conf.maxCalls, c.max_calls);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_EQ(rpcInitWork(nullptr), TRESSEL_ERR_PARA);
}

TEST(TresselFrame, HeadsRefuseWrongMagicAndHugeBodies) {
  std::string req = tressel_encode_req(5, 6, 7, "ab", 2);
  TresselReqHead rh;
  ASSERT_EQ(tressel_decode_req_head(req.data(), req.size(), &rh), 0);
  EXPECT_EQ(rh.opcode, 5u);
  EXPECT_EQ(rh.len, 2u);
  EXPECT_EQ(tressel_decode_req_head(req.data(), sizeof(TresselReqHead) - 1, &rh), -1);
  std::string rsp = tressel_encode_rsp(-3, nullptr, 0);
  TresselRspHead sh;
  ASSERT_EQ(tressel_decode_rsp_head(rsp.data(), rsp.size(), &sh), 0);
  EXPECT_EQ(sh.status, -3);
  EXPECT_EQ(tressel_decode_rsp_head(req.data(), req.size(), &sh), -1);  // a request is no reply
  TresselRspHead huge{TRESSEL_RSP_MAGIC, 0, TRESSEL_MAX_BODY + 1};
  EXPECT_EQ(tressel_decode_rsp_head(&huge, sizeof(huge), &sh), -1);
}

// Answers timed to land around the time-out: whichever wins, each call completes once and nothing
// leaks or races (run under the sanitizers).
TEST_F(TresselTest, AnswersRacingTimeOutsCompleteOnce) {
  FakeLocalService svc(0x40000);
  ASSERT_TRUE(svc.ok());
  svc.SetDefault({Mode::kAnswer, 0, std::string(512, 'r'), 40});
  const std::string addr = "127.0.0.1:" + std::to_string(svc.port());
  constexpr int kCalls = 48;
  std::vector<std::unique_ptr<Seen>> seen;
  for (int i = 0; i < kCalls; ++i) {
    seen.push_back(std::make_unique<Seen>());
    seen.back()->dst = 0x8800 + static_cast<uint64_t>(i);
    ASSERT_EQ(lumoSetDstEidAddr(seen.back()->dst, addr.c_str(), 0), 0);
    ASSERT_EQ(startRpcCallWithEid(kOp, &seen.back()->dst, 1, "s", 1, 30 + (i % 4) * 5, seen.back().get(), 0, "t", 1),
              0);
  }
  for (auto &s : seen) ASSERT_TRUE(s->Wait(10s));
  ASSERT_TRUE(WaitIdle());
  for (auto &s : seen) {
    EXPECT_EQ(s->runs, 1);
    EXPECT_TRUE(s->result == 0 || s->result == TRESSEL_ERR_TIMEOUT) << s->result;
    EXPECT_EQ(s->data.size(), s->result == 0 ? 512u : 0u);
  }
}

}  // namespace
