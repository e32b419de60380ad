// In-process tests over real sockets: the listeners, the event loop and the queue threads of a laid
// sandbox root, driven by the management client, raw sockets and the openssl tool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_fd_budget.h"
#include "core/agent_listen.h"
#include "core/agent_queue.h"
#include "core/agent_threads.h"
#include "core/agent_tls.h"
#include "core/core_settings.h"
#include "core/outbound_test_support.h"
#include "core/tls_internal.h"
#include "program/program_wiring.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_timer.h"

namespace {

using nrv_outbound_test::LaidRoot;
using nrv_outbound_test::mgmt_client;
using nrv_outbound_test::pick_port_pair;
using nrv_outbound_test::run;
using nrv_outbound_test::run_mgmt_client;
using nrv_outbound_test::RunningCore;
using nrv_outbound_test::set_local_agent_settings;

// The agent core of one test: sandbox root, TLS context, listeners, loop and queue threads. The core
// keeps process-wide state, so one agent per test process (ctest runs each test in its own).
// The management client's exit status for a connection that gave no answer (a refused handshake).
constexpr int kClientNoAnswer = 2;

class AgentCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    // The program's wiring (a global environment, as main) sized the ports from the limit the process
    // started with, which a user's session often holds at 1024: sized again from the raised one.
    nrv_core::TEST_set_fd_budget(nullptr);
    (void)nrv_core::fd_budget_start(nrv_program_fd_wants());
  }

  void SetUp() override {
    port_ = pick_port_pair();
    ASSERT_GT(port_, 1);
    if (take_picked_) TakePicked();
    if (HasFatalFailure()) return;
    root_.Lay(port_, "corenet");
    if (HasFatalFailure()) return;
    client_ = root_.root() + "/client/";

    set_local_agent_settings(port_);

    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    ASSERT_EQ(InitUvoOpenSsl(), 0);
    core_.Start(&port_);
  }

  void TearDown() override { core_.Stop(); }

  std::string client(const std::string &args, bool tls, int *status = nullptr) {
    return mgmt_client(port_, client_, args, tls, status);
  }

  // Sends raw bytes to the plain port and closes.
  void raw_plain(const std::vector<uint8_t> &bytes) {
    // Awaits the plain listener: on a loaded machine a refused or failed connect right after start is
    // retried for a while rather than taken as the agent's answer.
    int fd = -1;
    for (int tries = 0; tries < 100 && (fd = connect_plain()) < 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(fd, 0) << "connect to the plain port: " << strerror(errno);
    if (!bytes.empty()) {
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    close(fd);
  }

  int connect_plain() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void expect_good_tls_answer() { EXPECT_EQ(client("--type 0xF4C", true), "status=0 length=4\nbody=01000000\n"); }

  // A listener of the test's own on 127.0.0.1:port, kept in takers_; false when the port is held (errno
  // says why).
  bool Take(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    takers_.push_back(fd);
    return true;
  }

  // A seam of the case below: with take_picked_ set before SetUp, listeners of the test's own take the
  // pair at once after its pick, as another run's agent on the machine takes it before the core binds.
  // That pair is itself free only when picked: where another process took a port of it first, the seam
  // lets go of what it holds and takes the next pick (port_ with it), as the core does. With
  // first_pick_held_ set, a port of the first pick is held before the seam comes to it.
  void TakePicked() {
    if (first_pick_held_) {
      ASSERT_TRUE(Take(port_ - 1)) << port_ - 1 << ": " << strerror(errno);
      held_first_ = port_;
    }
    const size_t before = takers_.size();
    for (int tries = 0;; ++tries) {
      if (Take(port_)) {
        if (Take(port_ - 1)) break;
        close(takers_.back());
        takers_.pop_back();
      }
      ASSERT_LT(tries, 20) << "no pair of ports the seam could take";
      port_ = pick_port_pair();
      ASSERT_GT(port_, 1);
    }
    ASSERT_EQ(takers_.size(), before + 2);
    taken_ = port_;
  }
  ~AgentCore() override {
    for (int fd : takers_) close(fd);
  }

  bool take_picked_ = false;
  bool first_pick_held_ = false;
  int taken_ = 0;
  int held_first_ = 0;
  std::vector<int> takers_;
  LaidRoot root_;
  std::string client_;
  int port_ = 0;
  RunningCore core_;
};

TEST_F(AgentCore, TlsRequestsAreAnsweredByStatus) {
  struct Case {
    const char *args;
    const char *answer;
  };
  const Case cases[] = {
      {"--type 0xF4C", "status=0 length=4\nbody=01000000\n"},
      {"--type 0x7777", "status=33759869 (DA_ERR_NOT_SUPPORT_FUNCTION) length=0\n"},  // unknown code
      {"--type 0xF112", "status=1 (DA_FAIL) length=0\n"},  // its body must be at least 384 bytes
      {"--type 0xF4C --version 53", "status=543020 (DA_ERR_NO_SUPPORT_VERSION) length=0\n"},
      {"--type 0xF4C --version 52", "status=0 length=4\nbody=01000000\n"},
      {"--type 0x511", "status=500001 (DA_ERR_TYPE) length=0\n"},     // tool code without a row
      {"--type 0x52A", "status=50331651 (DA_ERR_PARA) length=0\n"},  // tool row, its body must be 12 bytes
      {"--type 0xF45 --body-text open --pad 16", "status=0 length=0\n"},  // already on
      {"--type 0xF45 --body-text Open --pad 16", "status=50331651 (DA_ERR_PARA) length=0\n"},
      {"--type 0xF45 --body-text open --pad 17", "status=50331651 (DA_ERR_PARA) length=0\n"},
      {"--type 0xF4C --flow 77:5", "status=0 length=4\nbody=01000000\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(client(c.args, true), c.answer);
  }
}

TEST_F(AgentCore, PlainPortTakesOnlyToolCommandsWhileTlsIsOn) {
  int st = 0;
  EXPECT_EQ(client("--type 0x511", false, &st), "status=500001 (DA_ERR_TYPE) length=0\n");
  EXPECT_EQ(client("--type 0xF4C", false, &st), "no answer\n");
  EXPECT_EQ(st, kClientNoAnswer);
  EXPECT_EQ(client("--type 0x10502", false, &st), "no answer\n");
  EXPECT_EQ(client("--type 0x511 --flow 1:2", false, &st), "no answer\n");
  // And it listens on the loop-back address only.
  ASSERT_EQ(g_agent_socket.socket_num, 1);
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(g_agent_socket.socket_fd[0], reinterpret_cast<sockaddr *>(&a), &len), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(AgentCore, BadInputNeverWedgesTheAgent) {
  auto hdr = [](uint32_t type, uint32_t word) {
    uint32_t be[2] = {htonl(type), htonl(word)};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t *>(be), reinterpret_cast<uint8_t *>(be) + 8);
  };
  raw_plain({1, 2, 3});                     // short header
  raw_plain(hdr(0x511, 1000));              // length past the data, peer closes mid-body
  raw_plain({});                            // connect and close
  auto big = hdr(0x511, 0xFFFFFF);          // largest length, closed after a few bytes
  big.resize(big.size() + 100, 0);
  raw_plain(big);
  expect_good_tls_answer();
  // A TLS handshake that fails: a certificate of a CA the agent does not trust, then no certificate. The
  // client ends with its "no answer" status, not merely non-zero: one that could not run ends so too.
  const std::string tls_port = std::to_string(port_ - 1);
  NrvProgramRun rogue = run_mgmt_client({"--tls", "--port", tls_port, "--ca", client_ + "ca.crt", "--cert",
                                         client_ + "rogue.crt", "--key", client_ + "rogue.key", "--type", "0xF4C"});
  EXPECT_EQ(rogue.out.find("status="), std::string::npos);
  EXPECT_TRUE(rogue.Exited(kClientNoAnswer)) << rogue.status << " " << rogue.why;
  NrvProgramRun nocert = run_mgmt_client({"--tls", "--port", tls_port, "--ca", client_ + "ca.crt", "--type", "0xF4C"});
  EXPECT_EQ(nocert.out.find("status="), std::string::npos);
  EXPECT_TRUE(nocert.Exited(kClientNoAnswer)) << nocert.status << " " << nocert.why;
  // Plain bytes on the TLS port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_ - 1));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  auto junk = hdr(0xF4C, 0);
  send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  close(fd);
  expect_good_tls_answer();
}

// The agent's side of the plain connection whose client end is bound to client_port, found among this
// process's descriptors; -1 while the listener has not accepted it.
int agent_side_of(int port, uint16_t client_port) {
  for (int fd = 0; fd < EV_MAX_FD; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t l1 = sizeof(local), l2 = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &l1) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &l2) == 0 &&
        peer.sin_port == client_port) {
      return fd;
    }
  }
  return -1;
}

long timeout_ms(int fd, int opt) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  if (getsockopt(fd, SOL_SOCKET, opt, &tv, &len) != 0) return -1;
  return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// One plain request along the whole road (listener, loop, queue thread): the connection waiting on the
// loop carries the 60-second time-outs, the answer comes, and both audit lines name the peer.
TEST_F(AgentCore, PlainRequestRoadKeepsTimeOutsAndAuditsThePeer) {
  ASSERT_EQ(oru_audit_log_init(), 0);
  int fd = -1;
  for (int tries = 0; tries < 600 && (fd = connect_plain()) < 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(fd, 0) << strerror(errno);
  sockaddr_in me{};
  socklen_t len = sizeof(me);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len), 0);
  // Half a header: the connection stays on the loop, where its socket can be looked at.
  const uint32_t hdr[2] = {htonl(0x511), htonl(0)};
  ASSERT_EQ(send(fd, hdr, 4, MSG_NOSIGNAL), 4);
  int agent_fd = -1;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (agent_fd = agent_side_of(port_, me.sin_port)) < 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(agent_fd, 0);
  EXPECT_EQ(timeout_ms(agent_fd, SO_RCVTIMEO), nrv_core::conn_timeout_ms());
  EXPECT_EQ(timeout_ms(agent_fd, SO_SNDTIMEO), nrv_core::conn_timeout_ms());
  ASSERT_EQ(send(fd, reinterpret_cast<const char *>(hdr) + 4, 4, MSG_NOSIGNAL), 4);
  int32_t answer[2] = {0, -1};
  size_t got = 0;
  for (ssize_t n; got < sizeof(answer) && (n = recv(fd, reinterpret_cast<char *>(answer) + got,
                                                     sizeof(answer) - got, 0)) > 0;) {
    got += static_cast<size_t>(n);
  }
  close(fd);
  ASSERT_EQ(got, sizeof(answer));
  EXPECT_EQ(answer[0], DA_ERR_TYPE);
  EXPECT_EQ(answer[1], 0);
  // The response line is written before the answer is sent, so both lines are in by now.
  oru_write_audit_log_to_file();
  std::string audit = run("cat " + root_.root() + "/var/log/oam/uvo/audit/oru_audit.log");
  EXPECT_NE(audit.find("[ Request ] [Type: 0x511]"), std::string::npos) << audit;
  EXPECT_NE(audit.find("[IP: 127.0.0.1]"), std::string::npos) << audit;
  EXPECT_NE(audit.find("[Request IP: 127.0.0.1]  [Status: 500001]"), std::string::npos) << audit;
}

TEST_F(AgentCore, ThousandIdleConnectionsDoNotBlockOthers) {
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_plain();
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  expect_good_tls_answer();
  EXPECT_EQ(client("--type 0x511", false), "status=500001 (DA_ERR_TYPE) length=0\n");
  for (int fd : idle) close(fd);
  expect_good_tls_answer();
}

TEST_F(AgentCore, VerificationSwitchReplacesTheContext) {
  EXPECT_EQ(client("--type 0xF45 --body-text close --pad 16", true), "status=0 length=0\n");
  EXPECT_EQ(client("--type 0xF4C", true), "status=0 length=4\nbody=00000000\n");
  EXPECT_EQ(nrv_core::ctx_list_size(), 1u);
  // With verification off a client without a certificate is served.
  NrvProgramRun nocert =
      run_mgmt_client({"--tls", "--port", std::to_string(port_ - 1), "--ca", client_ + "ca.crt", "--type", "0xF4C"});
  EXPECT_EQ(nocert.out, "status=0 length=4\nbody=00000000\n");
  EXPECT_EQ(client("--type 0xF45 --body-text open --pad 16", true), "status=0 length=0\n");
  EXPECT_EQ(client("--type 0xF4C", true), "status=0 length=4\nbody=01000000\n");
  nrv_core::TEST_set_ctx_retire_seconds(-1);
  clear_openssl_ctx_list();
  EXPECT_EQ(nrv_core::ctx_list_size(), 0u);
}

// A pair that another process takes after its pick, before the core's listeners bind it: the core would
// serve it once that process let go, and the case's clients would reach the other process (a TLS
// handshake with another root's certificate, a plain port that answers nothing). The pair is picked again
// before anything is served. The seam that takes it meets the same race (another run on the machine took
// its pick first): the first pick's TLS port is held before the seam comes to it, and the seam takes
// another pair.
class AgentCorePairTaken : public AgentCore {
 protected:
  void SetUp() override {
    take_picked_ = true;
    first_pick_held_ = true;
    AgentCore::SetUp();
  }
};

TEST_F(AgentCorePairTaken, IsPickedAgainBeforeTheCoreServes) {
  ASSERT_NE(held_first_, 0);
  ASSERT_NE(taken_, 0);
  ASSERT_NE(taken_, held_first_) << "the seam took a pair a port of which was held";
  ASSERT_NE(port_, taken_) << "the core serves the pair another process holds";
  ASSERT_NE(port_, held_first_);
  ASSERT_NE(port_, held_first_ - 1);
  ASSERT_NE(port_ - 1, held_first_);
  ASSERT_NE(port_, taken_ - 1);
  ASSERT_NE(port_ - 1, taken_);
  EXPECT_EQ(g_agent_sys_val.listen_port, port_);
  expect_good_tls_answer();
  EXPECT_EQ(client("--type 0x511", false), "status=500001 (DA_ERR_TYPE) length=0\n");
}

TEST_F(AgentCore, OpensslToolAsPeer) {
  // A peer written by nobody here: the openssl tool sends a 0xF4C request (big-endian header).
  std::string req = root_.root() + "/req.bin";
  FILE *f = fopen(req.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const unsigned char bytes[] = {0, 0, 0x0F, 0x4C, 0, 0, 0, 0};
  fwrite(bytes, 1, sizeof(bytes), f);
  fclose(f);
  std::string cmd = "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port_ - 1) + " -CAfile " +
                    client_ + "ca.crt -cert " + client_ + "client.crt -key " + client_ + "client.key < " + req +
                    " 2>/dev/null | od -An -tx1 | tr -d ' \\n'";
  EXPECT_EQ(run(cmd), "000000000400000001000000");
}

}  // namespace
