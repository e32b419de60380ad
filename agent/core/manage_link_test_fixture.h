// The outbound link's fixture: a bare sandbox root, short time-outs and a stand-in management service
// on loop-back that the agent's settings point at.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "core/agent_tls.h"
#include "core/outbound_test_support.h"
#include "manager/stand_in_manager.h"

namespace nrv_outbound_test {

using ManagerOptions = nrv_test::ManagerOptions;
using StandInManager = nrv_test::StandInManager;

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

}  // namespace nrv_outbound_test
