// The relays to the management service, against a stand-in manager on loop-back.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/manage_link_test_fixture.h"
#include "handlers/agent_manage_relay.h"
#include "pick_port.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_outbound_test::ManageLink;
using nrv_test::ManagerAnswer;
using nrv_test::ManagerRequest;

const std::string kIp16(16, 'a');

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

  // A failed link: the status becomes the link's result. The service's address is held, never listened
  // on: the stand-in's port let go could be another program's server meanwhile.
  NrvRefusedPort gone(g_agent_sys_val.manager_ip);
  ASSERT_GT(gone.port(), 0);
  g_agent_sys_val.manager_port = gone.port();
  req.type = 0x529;
  rsp = {0, 0, nullptr};
  EXPECT_EQ(pass_through_to_manager_handle(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, 1);
  int mt = 0;
  EXPECT_EQ(get_manager_type(0x529, &mt), 0);
  EXPECT_EQ(mt, 0xB201);
}

}  // namespace
