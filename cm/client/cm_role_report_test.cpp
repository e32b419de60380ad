// Drop and rise reports as the master receives them.
#include <gtest/gtest.h>

#include <string>

#include "cm_client_test_util.h"
#include "cm_role_report.h"
#include "fake_cms/fake_cm_role.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"

namespace {

using namespace cmc_test;

// Checks role reports and the fake server that takes them. The first case catches what the client
// sends and compares it with an encoding made here; the second feeds the fake's order payloads to
// the client's decoders. The third runs both directions over loop-back, where the client must post
// a block first, as that is how the fake learns where LS 9 can be reached.
class CmcRoleReport : public ClientTree {};

TEST_F(CmcRoleReport, ReportsReachTheMasterAsTheirCommand) {
  // Longer than the record's name field: 200 characters go in and 127 must come out, with the call
  // still sending.
  const std::string long_name(200, 'n');
  struct Case {
    const char *name;
    void (*send)(u32, u32, const void *, int32, u64, const char *);
    u32 cmd;
    int32 retcode;
    std::string ds;
  };
  const Case cases[] = {
      {"drop ok", cm_sendDropRspComm, CM_MSG_TYPE_CMC_REPORT_DROP, 0, "dsA"},
      {"drop failed", cm_sendDropRspComm, CM_MSG_TYPE_CMC_REPORT_DROP, -1, "dsA"},
      {"rise ok", cm_sendRiseRspComm, CM_MSG_TYPE_CMC_REPORT_RISE, 0, "dsB"},
      {"rise, long name cut", cm_sendRiseRspComm, CM_MSG_TYPE_CMC_REPORT_RISE, -1, long_name},
  };
  // Only its address matters: the same pointer must arrive as the message object.
  int obj;
  size_t n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.send(5, 7, &obj, c.retcode, 0, c.ds.c_str());
    auto sent = msg_.sent();
    // Exactly one more message per call; ASSERT also protects the back() that follows.
    ASSERT_EQ(++n, sent.size());
    const auto &s = sent.back();
    EXPECT_EQ(c.cmd, s.param.cmd_type);
    EXPECT_EQ(&obj, s.msg_obj);
    EXPECT_EQ(7u, s.param.dst_ls_id);
    EXPECT_EQ(392u, s.param.dst_mid);
    // The body is exactly the encoding of the record the master must read: LS 5, the result, serial 0,
    // the DS name within 127 characters, no domain or cluster name.
    cmc_report_drop_result_t want{};
    want.ls_id = 5;
    want.retcode = c.retcode;
    snprintf(want.ds_name, sizeof want.ds_name, "%s", c.ds.substr(0, 127).c_str());
    void *buf = nullptr;
    uint32_t len = 0;
    // The rise rows are compared with the drop encoder's output too, so both reports have the same
    // body and the receiver tells them apart by command alone.
    ASSERT_EQ(0, encodeReportDropResult(&want, &buf, &len));
    EXPECT_EQ(std::string(static_cast<char *>(buf), len), std::string(s.body.begin(), s.body.end()));
    freePbMsg(&buf);
  }
}

// The fake server's rise and drop notices and report requests read as the client's decoders read them.
TEST_F(CmcRoleReport, FakeOrdersDecodeAsTheClientReadsThem) {
  // This endpoint is never started; building the payloads needs no connection.
  nrv_test::FakeCms endpoint;
  nrv_test::FakeCmRoleOrders orders(endpoint, 301, "301", "root--mdomain");
  struct Case {
    uint64_t serial, version;
    // The rows cover ordinary values, zeros with an empty name, and the limits: the largest serial
    // and a name of 127 characters.
    std::string ds;
  } cases[] = {{7, 5, "cm_main_virtual_ds"}, {0, 0, ""}, {UINT64_MAX, 3, std::string(127, 'd')}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ds.size());
    nrv_test::FakeRoleOrder o;
    o.client_ls_id = 9;
    o.ds_name = c.ds;
    o.serial = c.serial;
    o.version = c.version;
    // One order object yields all payloads, so each decoder below must find the same LS id and DS
    // name in its own message.
    const std::string rise = orders.RisePayload(o), drop = orders.DropPayload(o);
    cms_notify_role_to_master_req_t *up = nullptr;
    ASSERT_EQ(0, decodeNotifyRoleToMasterReq(rise.data(), static_cast<uint32_t>(rise.size()), &up));
    EXPECT_EQ(9u, up->new_master.ls_id);
    EXPECT_EQ(c.serial, up->serialNum);
    EXPECT_EQ(c.version, up->version);
    EXPECT_EQ(c.ds, up->ds_name);
    EXPECT_STREQ("root--mdomain", up->md_name);
    // Each decoder allocates its result, and each result goes back through the free function for
    // its own type.
    freeNotifyRoleToMasterReq(up);
    cms_notify_role_to_slave_req_t *down = nullptr;
    ASSERT_EQ(0, decodeNotifyRoleToSlaveReq(drop.data(), static_cast<uint32_t>(drop.size()), &down));
    EXPECT_EQ(9u, down->cur_master.ls_id);
    EXPECT_EQ(c.serial, down->serialNum);
    EXPECT_EQ(c.ds, down->ds_name);
    EXPECT_STREQ("301", down->cluster_name);
    freeNotifyRoleToSlaveReq(down);
    const std::string report = orders.ReportRequestPayload(o);
    cmc_report_kv_state_req_t *req = nullptr;
    ASSERT_EQ(0, decodeReportKvStateReq(report.data(), static_cast<uint32_t>(report.size()), &req));
    EXPECT_EQ(301u, req->cm_master.cm_id);
    EXPECT_EQ(c.version, req->cm_master.masterVersion);
    EXPECT_EQ(9u, req->cm_client.ls_id);
    EXPECT_EQ(c.ds, req->ds_name);
    EXPECT_STREQ("root--mdomain", req->md_name);
    EXPECT_STREQ("301", req->cluster_name);
    freeReportKvStateReq(req);
  }
  // No client LS has sent anything here: there is nowhere to post an order.
  nrv_test::FakeRoleOrder o;
  o.client_ls_id = 9;
  EXPECT_EQ(-1, orders.Rise(o));
  EXPECT_EQ(-1, orders.Drop(o));
  EXPECT_TRUE(orders.Answers().empty());
}

// Over loop-back: an answer reaches the fake and reads back; an order goes to the endpoint the client LS
// sent from, with the session, send number and sender the test set.
TEST_F(CmcRoleReport, FakeTakesAnswersAndSendsOrdersBack) {
  nrv_test::FakeCms client, server;
  ASSERT_TRUE(client.Start({0, 392, 0, 9, 0, true}));
  ASSERT_TRUE(server.Start({0, 392, 0, 301, 0, true}));
  nrv_test::FakeCmRoleOrders orders(server, 301, "301", "root--mdomain");

  cmc_report_drop_result_t report{};
  report.retcode = -1;
  report.ls_id = 9;
  snprintf(report.ds_name, sizeof report.ds_name, "ds9");
  void *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, encodeReportRiseResult(&report, &buf, &len));
  // Only these fields of the header are set by the test. srcLsid 9 is the id under which the
  // orders below look for their target.
  nrv_test::FakeCmHead h;
  h.opCode = CM_MSG_TYPE_CMC_REPORT_RISE;
  h.srcLsid = 9;
  h.length = len;
  ASSERT_EQ(0, client.PostBlock(server.eid(), h, std::string(static_cast<char *>(buf), len),
                                "127.0.0.1:" + std::to_string(server.port())));
  // The encoded bytes were copied into a std::string for the post, so the buffer can go now.
  freePbMsg(&buf);
  // Delivery runs over a real port, so the test has to wait before it reads the answers or sends
  // orders to LS 9.
  ASSERT_TRUE(server.WaitForBlocks(1));
  const auto answers = orders.Answers();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(48u, answers[0].op);
  EXPECT_EQ(-1, answers[0].retcode);
  EXPECT_EQ(9u, answers[0].ls_id);
  EXPECT_EQ("ds9", answers[0].ds_name);

  nrv_test::FakeRoleOrder o;
  o.client_ls_id = 9;
  o.session = 0x5e55;
  o.snd_no = 4;
  ASSERT_EQ(0, orders.Drop(o));
  // Changes only the sender named in the order: the drop goes out with 301, the endpoint's own id,
  // and the rise with 302.
  o.src_ls_id = 302;
  ASSERT_EQ(0, orders.Rise(o));
  ASSERT_TRUE(client.WaitForBlocks(2));
  const auto got = client.Blocks();
  // Blocks are expected in sending order, the drop (42) before the rise (44).
  EXPECT_EQ(42u, got[0].head().opCode);
  EXPECT_EQ(301u, got[0].head().srcLsid);
  EXPECT_EQ(44u, got[1].head().opCode);
  EXPECT_EQ(302u, got[1].head().srcLsid);
  for (const auto &b : got) {
    EXPECT_EQ(0x5e55u, b.head().sessionId);
    EXPECT_EQ(4u, b.head().sndNo);
    EXPECT_EQ(9u, b.head().dstLsid);
  }
}

}  // namespace
