// The outbound link and the manager relays against a stand-in management service on loop-back.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "core/agent_tls.h"
#include "core/outbound_test_support.h"
#include "manager/stand_in_manager.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_outbound_test::LaidRoot;
using nrv_test::ManagerAnswer;
using nrv_test::ManagerOptions;
using nrv_test::ManagerRequest;
using nrv_test::StandInManager;

class ManageLink : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_.Bare();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 2;
    g_agent_sys_val.sys_openssl_ctx_verify = 1;
    ASSERT_TRUE(mgr_.Start(ManagerOptions())) << mgr_.Error();
    // 127.0.0.2 is on loop-back but is not the loop-back text the agent refuses.
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();
  }

  // Lays the node's TLS material, builds the agent's context and restarts the stand-in with TLS: the
  // given certificate (default: the one the agent trusts as the management service's).
  void UseTls(const std::string &cert = "manager/manager.crt", const std::string &key = "manager/manager.key") {
    mgr_.Stop();
    root_.Lay(20000);
    ctx_close();
    ASSERT_EQ(InitUvoOpenSsl(), 0);
    g_agent_sys_val.norvane_openssl_switch = 1;
    ManagerOptions opt;
    opt.cert_file = root_.root() + "/" + cert;
    opt.key_file = root_.root() + "/" + key;
    opt.client_ca_file = root_.root() + "/client/ca.crt";
    tls_mgr_ = std::make_unique<StandInManager>();
    ASSERT_TRUE(tls_mgr_->Start(opt)) << tls_mgr_->Error();
    g_agent_sys_val.manager_port = tls_mgr_->port();
  }

  // Sends `body` as `type`; the link's result, the answer in rsp (caller frees rsp.value).
  int Send(uint32_t type, const std::string &body, uint8_t version, norvane_agent_rsp_hdr *rsp) {
    body_.assign(body.begin(), body.end());
    body_.push_back(0);
    norvane_agent_req_hdr req = {static_cast<int32_t>(type), static_cast<uint32_t>(body.size()), version,
                                 body_.data()};
    return send_req_to_manage(&req, rsp);
  }

  LaidRoot root_;
  StandInManager mgr_;
  std::unique_ptr<StandInManager> tls_mgr_;
  std::vector<uint8_t> body_;
};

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

TEST_F(ManageLink, DeadAddressFailsQuickly) {
  int port = mgr_.port();
  mgr_.Stop();
  g_agent_sys_val.manager_port = port;
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  EXPECT_EQ(Send(0x77, kIp16, 0, &rsp), 1);
}

TEST_F(ManageLink, RelaysReachTheManagerWithTheirCodes) {
  struct Case {
    int32_t inbound;
    uint8_t version;
    size_t length;
    uint32_t manager_type;
  };
  constexpr Case cases[] = {
      {1290, 0, 16, 0x3002}, {1291, 0, 16, 0x3003}, {1290, 42, 64, 0x3002},
      {1316, 0, 40, 0x3005}, {1318, 0, 100, 0x3007},
  };
  mgr_.SetResponder([](const ManagerRequest &r) {
    return ManagerAnswer::Status(0, "answer-of-" + std::to_string(r.type));
  });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.inbound);
    std::string body(c.length, 'b');
    body_.assign(body.begin(), body.end());
    norvane_agent_req_hdr req = {c.inbound, static_cast<uint32_t>(c.length), c.version, body_.data()};
    norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
    EXPECT_EQ(norvane_agent_manager_handle(&req, &rsp), 0);
    EXPECT_EQ(rsp.status, 0);
    ASSERT_NE(rsp.value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value)), "answer-of-" + std::to_string(c.manager_type));
    free(rsp.value);
    auto reqs = mgr_.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().type, c.manager_type);
    EXPECT_EQ(reqs.back().Text(), body);
  }
}

TEST_F(ManageLink, RelayRefusalsAndStatuses) {
  mgr_.SetAnswer(0x3005, ManagerAnswer::Status(5));
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  std::vector<uint8_t> body(64, 'c');
  // Lock with a body that is not one IP field: refused before any connection.
  norvane_agent_req_hdr lock = {1290, 20, 0, body.data()};
  EXPECT_EQ(oru_manager_op_add_norvane_lock(&lock, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  norvane_agent_req_hdr release = {1291, 16, 42, body.data()};
  EXPECT_EQ(norvane_agent_manager_handle(&release, &rsp), 0);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);
  EXPECT_EQ(mgr_.ConnectionCount(), 0u);
  // Unknown inbound code.
  rsp = {0, 0, nullptr};
  norvane_agent_req_hdr other = {1292, 16, 0, body.data()};
  EXPECT_EQ(norvane_agent_manager_handle(&other, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_TYPE);
  // An answer with status 5 and no body: the link succeeds, the relay handler reports 1.
  rsp = {0, 0, nullptr};
  norvane_agent_req_hdr query = {1316, 16, 0, body.data()};
  EXPECT_EQ(oru_manager_op_query_vemra_info(&query, &rsp), 1);
  EXPECT_EQ(rsp.status, 5);
  EXPECT_EQ(rsp.value, nullptr);
  EXPECT_EQ(norvane_agent_manager_handle(nullptr, &rsp), 1);
}

TEST_F(ManageLink, PassThroughOfArbitrationStatus) {
  mgr_.SetAnswer(0xB201, ManagerAnswer::Status(0, "ok"));
  std::vector<uint8_t> body(24, 'd');
  norvane_agent_req_hdr req = {0x529, 24, 0, body.data()};
  norvane_agent_rsp_hdr rsp = {0, 0, nullptr};
  EXPECT_EQ(pass_through_to_manager_handle(&req, &rsp), 0);
  free(rsp.value);
  auto reqs = mgr_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].type, 0xB201u);
  EXPECT_EQ(reqs[0].body, body);

  mgr_.SetAnswer(0xB201, ManagerAnswer::Status(9));
  req.type = 0x529;
  rsp = {0, 0, nullptr};
  EXPECT_EQ(pass_through_to_manager_handle(&req, &rsp), 9);

  req.type = 0x52A;
  rsp = {0, 0, nullptr};
  EXPECT_EQ(pass_through_to_manager_handle(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, DA_ERR_PARA);

  // A failed link: the status becomes the link's result.
  mgr_.Stop();
  req.type = 0x529;
  rsp = {0, 0, nullptr};
  EXPECT_EQ(pass_through_to_manager_handle(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, 1);
  int mt = 0;
  EXPECT_EQ(get_manager_type(0x529, &mt), 0);
  EXPECT_EQ(mt, 0xB201);
}

}  // namespace
