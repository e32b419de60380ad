// The relays and the high-risk check through the agent core's real listeners, loop and queue threads,
// with a stand-in management service on loop-back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_epoll.h"
#include "core/agent_high_risk.h"
#include "core/agent_intake.h"
#include "core/agent_listen.h"
#include "core/agent_queue.h"
#include "core/agent_threads.h"
#include "core/agent_tls.h"
#include "core/core_settings.h"
#include "core/outbound_test_support.h"
#include "manager/stand_in_manager.h"
#include "utility/oru_timer.h"

namespace {

using nrv_outbound_test::LaidRoot;
using nrv_outbound_test::mgmt_client;
using nrv_outbound_test::pick_port_pair;
using nrv_outbound_test::run;
using nrv_outbound_test::RunningCore;
using nrv_outbound_test::set_local_agent_settings;
using nrv_outbound_test::write_file;
using nrv_test::ManagerAnswer;
using nrv_test::ManagerOptions;
using nrv_test::StandInManager;

class OutboundNet : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    port_ = pick_port_pair();
    ASSERT_GT(port_, 1);
    root_.Lay(port_);
    client_ = root_.root() + "/client/";
    set_local_agent_settings(port_);
    g_agent_sys_val.connect_timeout = 2;
    g_agent_sys_val.sent_recv_manage_timeout = 5;

    write_file(root_.agent(RISK_OP_TYPE_FILE), "0xF4C\n");
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    ctx_close();
    ASSERT_EQ(InitUvoOpenSsl(), 0);  // also loads the high-risk list
    g_agent_core_hooks.risk_operation = risk_operation;

    ManagerOptions opt;
    opt.cert_file = root_.root() + "/manager/manager.crt";
    opt.key_file = root_.root() + "/manager/manager.key";
    opt.client_ca_file = client_ + "ca.crt";
    ASSERT_TRUE(mgr_.Start(opt)) << mgr_.Error();
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "127.0.0.2");
    g_agent_sys_val.manager_port = mgr_.port();

    core_.Start(&port_);
  }

  void TearDown() override {
    core_.Stop();
    mgr_.Stop();
  }

  std::string client(const std::string &args, bool tls, int *status = nullptr) {
    return mgmt_client(port_, client_, args, tls, status);
  }
  // The client's standard output for a request the agent drops: none, and its "no answer" status.
  void expect_dropped(const std::string &args) {
    int st = -1;
    EXPECT_EQ(client(args, true, &st).find("status="), std::string::npos) << args;
    EXPECT_EQ(st, 2) << args;
  }

  LaidRoot root_;
  std::string client_;
  int port_ = 0;
  StandInManager mgr_;
  RunningCore core_;
};

TEST_F(OutboundNet, ToolCommandsAreRelayedToTheManager) {
  mgr_.SetAnswer(0xB201, ManagerAnswer::Status(0, "AB"));
  mgr_.SetAnswer(0x3002, ManagerAnswer::Status(3));
  mgr_.SetAnswer(0x3005, ManagerAnswer::Status(0, "info"));
  struct Case {
    const char *args;
    const char *answer;
    uint32_t manager_type;
  };
  const Case cases[] = {
      {"--type 0x529 --body-text arb --pad 16", "status=0 length=2\nbody=4142\ntext=AB\n", 0xB201},
      {"--type 0x50A --body-text 10.0.0.1 --pad 16", "status=3 (an unlisted status) length=0\n", 0x3002},
      {"--type 0x524 --body-text q --pad 16", "status=0 length=4\nbody=696e666f\ntext=info\n", 0x3005},
  };
  size_t n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(client(c.args, false), c.answer);
    auto reqs = mgr_.Requests();
    ASSERT_EQ(reqs.size(), ++n);
    EXPECT_EQ(reqs.back().type, c.manager_type);
    EXPECT_TRUE(reqs.back().tls);
    EXPECT_EQ(reqs.back().body.size(), 16u);
  }
  // A lock relay with a body that is not one IP field never reaches the manager.
  EXPECT_EQ(client("--type 0x50A --body-text 10.0.0.1 --pad 20", false), "status=50331651 (DA_ERR_PARA) length=0\n");
  EXPECT_EQ(mgr_.Requests().size(), n);
}

TEST_F(OutboundNet, ListedCommandsNeedTheirSignature) {
  // No key on the node: the first listed request is dropped without an answer and the key is
  // fetched; an unlisted one is served as before.
  std::string key = root_.root() + "/sign.key";
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out " + key + " 2>/dev/null");
  std::string pem = run("openssl pkey -in " + key + " -pubout 2>/dev/null");
  size_t b = pem.find('\n');
  size_t e = pem.find("-----END");
  ASSERT_NE(e, std::string::npos);
  mgr_.SetAnswer(0x4002, ManagerAnswer::Status(0, pem.substr(b + 1, e - b - 2)));
  std::string marker = root_.root() + "/marker.bin";
  write_file(marker, std::string("NRV\0", 4));
  std::string sig = run("openssl pkeyutl -sign -inkey " + key + " -in " + marker +
                        " -pkeyopt rsa_padding_mode:pkcs1 2>/dev/null | od -An -tx1 | tr -d ' \\n'");
  ASSERT_EQ(sig.size(), 128u);
  const std::string trailer = "6f6e0000" + sig;  // "on"

  expect_dropped("--type 0xF4C --body-hex " + trailer);
  ASSERT_TRUE(mgr_.WaitForRequests(1, std::chrono::seconds(5)));
  EXPECT_EQ(mgr_.Requests()[0].type, 0x4002u);
  EXPECT_EQ(client("--type 0xF4C --body-hex " + trailer, true), "status=0 length=4\nbody=01000000\n");
  // Dropped without an answer: no trailer, and a trailer whose signature does not hold.
  expect_dropped("--type 0xF4C");
  // The last byte changed in one bit: whatever it was, the signature no longer holds.
  std::string broken = sig;
  broken.back() = broken.back() == '0' ? '1' : '0';
  expect_dropped("--type 0xF4C --body-hex 6f666600" + broken);
  EXPECT_EQ(client("--type 0x511", false), "status=500001 (DA_ERR_TYPE) length=0\n");  // unlisted: served as before
}

}  // namespace
