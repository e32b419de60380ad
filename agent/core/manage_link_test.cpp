// The outbound link and the manager relays against a stand-in management service on loop-back.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "core/agent_tls.h"
#include "core/manage_link_test_fixture.h"
#include "core/outbound_test_support.h"
#include "manager/stand_in_manager.h"
#include "peerowner/peer_owner_fixture.h"
#include "pick_port.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_test_support.h"

namespace {

using nrv_outbound_test::ManageLink;
using nrv_test::ManagerAnswer;
using nrv_test::ManagerRequest;

const std::string kIp16(16, 'a');

TEST_F(ManageLink, PlainRequestAndAnswer) {
  ManagerAnswer a = ManagerAnswer::Status(7, "pong-body");
  a.version = 0x5A;  // the top byte is ignored
  mgr_.SetAnswer(0x1234, a);
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  std::string body = kIp16 + "payload";
  ASSERT_EQ(Send(0x1234, body, 0, &rsp), 0);
  EXPECT_EQ(rsp.status, 7);
  ASSERT_EQ(rsp.length, 9u);
  ASSERT_NE(rsp.value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), "pong-body");
  EXPECT_EQ(rsp.value[rsp.length], 0);
  free(rsp.value);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 0x1234u);
  EXPECT_FALSE(reqs[0].tls);
  EXPECT_EQ(reqs[0].Text(), body);
}

TEST_F(ManageLink, TlsGoesToThePortAbove) {
  UseTls();
  tls_mgr_->SetAnswer(0x4002, ManagerAnswer::Status(0, "key"));
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  ASSERT_EQ(Send(0x4002, kIp16, 0, &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), rsp.length), "key");
  free(rsp.value);
  auto reqs = tls_mgr_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tls);
}

TEST_F(ManageLink, TlsPeerNotTrustedIsRefused) {
  // A manager certificate the agent does not know: the handshake fails and nothing is sent.
  UseTls("client/rogue.crt", "client/rogue.key");
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  EXPECT_EQ(Send(0x4002, kIp16, 0, &rsp), 1);
  EXPECT_EQ(rsp.value, nullptr);
  EXPECT_TRUE(tls_mgr_->Requests().empty());
}

TEST_F(ManageLink, ShortBodiesAreRefusedBeforeConnecting) {
  struct Case {
    uint8_t version;
    size_t length;
    bool sent;
  };
  constexpr Case cases[] = {
      {0, 15, false}, {0, 16, true},  {41, 15, false}, {42, 63, false}, {42, 64, true},
      {50, 15, false}, {50, 16, true}, {52, 63, false}, {52, 64, true},
  };
  size_t sent = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " length " << c.length);
    norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
    int ret = Send(0x77, std::string(c.length, 'x'), c.version, &rsp);
    if (c.sent) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(rsp.status, 0);
      ++sent;
    } else {
      EXPECT_EQ(ret, 1);
      EXPECT_EQ(rsp.status, DA_ERR_PARA);
    }
    EXPECT_EQ(mgr_.ConnectionCount(), sent);
    free(rsp.value);
  }
}

TEST_F(ManageLink, ArgumentsAndManagerAddressChecks) {
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  norvane_agent_req_hdr req = {0x77, 16, 0, nullptr};
  EXPECT_EQ(send_req_to_manage(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  EXPECT_EQ(send_req_to_manage(nullptr, &rsp), 1);

  struct Case {
    const char *ip;
    int status;  // what the link leaves in rsp.status
  };
  constexpr Case cases[] = {
      {"127.0.0.1", 0},             // the node's own loop-back: never connected to
      {"", 0},                      // empty counts as loop-back
      {"127.0.0.2;reboot", DA_ERR_PARA},
      {"127.0.0.2|x", DA_ERR_PARA},
      {"not-an-address", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ip);
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "%s", c.ip);
    rsp = {0, 0, nullptr};
    EXPECT_EQ(Send(0x77, kIp16, 0, &rsp), 1);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.value, nullptr);
  }
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);
  char *null_ip = nullptr;
  EXPECT_EQ(oru_connect_to_manage(mgr_.port(), null_ip), DA_ERR_PARA);
}

TEST_F(ManageLink, BrokenAnswersFailTheLink) {
  struct Case {
    const char *name;
    ManagerAnswer::Mode mode;
  };
  const Case cases[] = {
      {"closed without answer", ManagerAnswer::Mode::kClose},
      {"body cut short", ManagerAnswer::Mode::kShortBody},
      {"no answer within the time-out", ManagerAnswer::Mode::kStall},
  };
  g_agent_sys_val.sent_recv_manage_timeout = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ManagerAnswer a = ManagerAnswer::Status(0, "0123456789");
    a.mode = c.mode;
    mgr_.SetAnswer(0x99, a);
    norvane_agent_rsp_hdr rsp = {42, 0, nullptr};
    EXPECT_EQ(Send(0x99, kIp16, 0, &rsp), 1);
    EXPECT_EQ(rsp.status, 42);  // left as the caller set it
    EXPECT_EQ(rsp.value, nullptr);
  }
}

// The request's time-out is one limit for the wait for a late accept and the exchange after it: a
// service that accepts 2 s into a limit of 4 s and then keeps its answer back fails the request as it
// would have before the owner check waited for the accept (the read and its three retries: by about
// 10 s, not 18 s). The accept comes well inside the limit, so that a test thread descheduled for a
// while still accepts in time.
TEST_F(ManageLink, TheAcceptsWaitAndTheAnswersReadShareTheTimeOut) {
  g_agent_sys_val.sent_recv_manage_timeout = 4;
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(g_agent_sys_val.manager_ip);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), len), 0);
  ASSERT_EQ(listen(l, 8), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr *>(&a), &len), 0);
  g_agent_sys_val.manager_port = ntohs(a.sin_port);
  int served = -1;
  {
    peer_test::AcceptingThread busy(geteuid(), l, std::chrono::milliseconds(2000));
    norvane_agent_rsp_hdr rsp = {42, 0, nullptr};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(0x99, kIp16, 0, &rsp), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(14000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(rsp.value, nullptr);
    served = busy.Take();
  }
  EXPECT_GE(served, 0) << "the request did not wait for the late accept";
  if (served >= 0) close(served);
  close(l);
}

// A management address of this node's whose listener's full queue drops the SYN: another user's refuses
// the request at once, nothing reaching it (a blocking connect waited out connect_timeout); behind root's
// the connect waits, ended by its own bound.
TEST_F(ManageLink, AConnectInProgressIsJudgedByTheListenerItGoesTo) {
  // Skipped without root: a listener of another user: only root can switch to one (CI runs as root).
  if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  nrv_test::RunLog log(root_.root());
  ASSERT_TRUE(log.ok());
  struct Case {
    const char *name;
    uint32_t listener;
    int connect_timeout;  // seconds
    const char *said;      // the run log names this
    const char *not_said;  // and not this
  };
  const Case cases[] = {
      {"another user's full queue: refused at once", 65534, 60, "being made to a listener of user 65534",
       "Can't connect"},
      {"root's full queue: the connect's own bound", 0, 1, "Can't connect to ip=127.0.0.2",
       "closed, nothing sent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    oru_peer_TEST_reset();
    peer_test::FullListenerAs full(c.listener, g_agent_sys_val.manager_ip);
    ASSERT_TRUE(full.ok());
    g_agent_sys_val.manager_port = full.port();
    g_agent_sys_val.connect_timeout = c.connect_timeout;
    g_agent_sys_val.sent_recv_manage_timeout = 60;
    const size_t before = log.Text().size();
    norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
    EXPECT_EQ(Send(0x99, kIp16, 0, &rsp), 1);
    EXPECT_EQ(rsp.value, nullptr);
    const std::string text = log.Text().substr(before);
    EXPECT_NE(std::string::npos, text.find(c.said)) << text;
    EXPECT_EQ(std::string::npos, text.find(c.not_said)) << text;
    EXPECT_EQ(0, full.Strangers()) << "the request reached the listener's queue";
  }
  oru_peer_TEST_reset();
}

TEST_F(ManageLink, DeadAddressFailsQuickly) {
  // Held, never listened on: the stand-in's port let go could be another program's server meanwhile.
  NrvRefusedPort dead(g_agent_sys_val.manager_ip);
  ASSERT_GT(dead.port(), 0);
  g_agent_sys_val.manager_port = dead.port();
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  EXPECT_EQ(Send(0x77, kIp16, 0, &rsp), 1);
}

// While the service stays away, a request tried again and again names its port at info on the first
// try and on the first after a failure, then at debug: retries during a start add no line each.
TEST_F(ManageLink, RetriesToAnAbsentServiceNameThePortTwice) {
  UseTls();
  nrv_test::RunLog log(root_.root());
  ASSERT_TRUE(log.ok());
  oru_peer_TEST_reset();
  // The service gone: the TLS port (manager_port + 1) held, never listened on, for the case (the
  // stand-in's port let go could be another program's server meanwhile, which would get the retries).
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 1);
  g_agent_sys_val.manager_port = gone.port() - 1;
  // The root's run log may hold the lines of the cases before this one.
  const size_t before = log.Text().size();
  for (int i = 0; i < 4; ++i) {
    norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
    EXPECT_EQ(Send(0x3006, kIp16, 0, &rsp), 1);
  }
  size_t info = 0;
  size_t debug = 0;
  const std::string text = log.Text();
  std::istringstream in(text.substr(std::min(before, text.size())));
  for (std::string line; std::getline(in, line);) {
    if (line.find("send req to manage port=") == std::string::npos) continue;
    if (line.find(" [INFO] ") != std::string::npos) ++info;
    if (line.find("[DEBUG] ") != std::string::npos) ++debug;
  }
  EXPECT_EQ(info, 2u) << log.Text();
  EXPECT_EQ(debug, 2u) << log.Text();
  oru_peer_TEST_reset();
}

}  // namespace
