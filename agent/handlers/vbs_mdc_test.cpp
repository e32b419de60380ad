#include "handlers/vbs_mdc.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/deploy_test_support.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;
using nrv_test::FakeStorage;
using nrv_test::StorageReply;

// A query answer of `length` bytes, head included: retcode, 8 reserved bytes, vbs_num, then filler.
std::string QueryAnswer(uint32_t length, int32_t retcode, uint16_t vbs_num) {
  std::string a(length, '\0');
  if (length >= 102) memcpy(&a[98], &retcode, 4);
  if (length >= 112) memcpy(&a[110], &vbs_num, 2);
  return a;
}

TEST(VbsMdc, QueryAnswerChecksInTheirOrder) {
  net_test::NetRoot root;  // IPv4, one address per plane: 23-byte records
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(norvane_agent_get_vbs_struct_len(), 23);
  struct Case {
    const char *name;
    std::string answer;
    int ret;
  } const cases[] = {
      {"101 bytes", QueryAnswer(101, 0, 0), DA_ERR_NET_RECV},
      {"102 bytes, retcode 0", QueryAnswer(102, 0, 0), DA_ERR_NET_RECV},
      {"102 bytes, the MDC's code", QueryAnswer(102, 33605891, 0), 33605891},
      {"111 bytes", QueryAnswer(111, 0, 0), DA_ERR_NET_RECV},
      {"112 bytes, no record", QueryAnswer(112, 0, 0), 0},
      {"two records, one announced", QueryAnswer(112 + 46, 0, 1), 0},
      {"two records, three announced", QueryAnswer(112 + 46, 0, 3), DA_ERR_PARA},
      {"a part record", QueryAnswer(112 + 30, 0, 1), DA_ERR_NET_RECV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(norvane_agent_check_query_vbs_resp(c.answer.data(), static_cast<uint32_t>(c.answer.size())), c.ret);
  }
  EXPECT_EQ(norvane_agent_check_query_vbs_resp(nullptr, 0), DA_ERR_NET_RECV);
  g_agent_sys_val.cluster_ip_family = 1;
  EXPECT_EQ(norvane_agent_get_vbs_struct_len(), 143) << "IPv6 cluster plane";
  g_agent_sys_val.cluster_ip_family = 0;
  g_agent_sys_val.storage_ip_num = 2;
  EXPECT_EQ(norvane_agent_get_vbs_struct_len(), 143) << "several addresses per plane";
}

class VbsMdcExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(mdc_.ok());
    root_.MdcConf(3, 1, mdc_.port());
  }
  // The answer {retcode 0, 8 reserved bytes, vbs_num, records} of the query.
  void AnswerQuery(uint16_t n, const std::string &records) {
    StorageReply r;
    r.body = std::string(8, '\0') + std::string(reinterpret_cast<const char *>(&n), 2) + records;
    mdc_.SetReply(r);
  }
  void AnswerResult(int32_t ret) {
    StorageReply r;
    r.ret_code = ret;
    mdc_.SetReply(r);
  }
  nrv_test::StorageMessage LastRequest(size_t n) {
    EXPECT_TRUE(mdc_.WaitForRequests(n, std::chrono::seconds(10)));
    return mdc_.Requests().back();
  }
  static std::string V4Record(uint32_t nid, const char *mgr, const char *sto, uint16_t port, uint8_t type) {
    agt_vbs_info_t r{};
    r.vbs_nid = nid;
    r.vbs_ips[0] = inet_addr(mgr);
    r.vbs_ips[1] = inet_addr(sto);
    r.vbs_port = port;
    r.vbs_type = type;
    return std::string(reinterpret_cast<const char *>(&r), sizeof(r));
  }
  static Wire Vbs135(uint32_t id, const char *mgr, const char *sto) {
    return Wire().Be32(id).Text(mgr, 64).Text(sto, 64).Be16(10001).U8(1);
  }

  net_test::NetRoot root_;
  FakeStorage mdc_;
};

TEST_F(VbsMdcExchange, QueryAnswersTheMdcsRecordsInTheAgentsForm) {
  AnswerQuery(2, V4Record(7, "10.0.0.7", "10.1.0.7", 10001, 1) + V4Record(8, "10.0.0.8", "10.1.0.8", 10002, 0) +
                     V4Record(9, "10.0.0.9", "10.1.0.9", 10003, 0));  // a surplus record is ignored
  norvane_agent_rsp_hdr rsp{};
  ASSERT_EQ(norvane_agent_query_vbs_from_mdc(nullptr, &rsp), 0);
  ASSERT_EQ(rsp.length, 2u + 2 * 135u);
  uint16_t n = 0;
  memcpy(&n, rsp.value, 2);
  EXPECT_EQ(n, 2);
  vbs_info_t second;
  memcpy(&second, rsp.value + 2 + 135, sizeof(second));
  EXPECT_EQ(+second.vbs_nid, 8u);
  EXPECT_STREQ(second.manager_ip, "10.0.0.8");
  EXPECT_STREQ(second.storage_ip, "10.1.0.8");
  EXPECT_EQ(+second.vbs_port, 10002);
  free(rsp.value);
  nrv_test::StorageMessage m = LastRequest(1);
  EXPECT_EQ(+m.head.cmd_type, static_cast<uint32_t>(NRV_CMD_AGENT_QRY_VBS));
  EXPECT_EQ(+m.head.seg_num, 0);
  EXPECT_TRUE(m.body.empty()) << "the head alone";

  AnswerQuery(0, "");
  rsp = {};
  ASSERT_EQ(norvane_agent_query_vbs_from_mdc(nullptr, &rsp), 0);
  EXPECT_EQ(rsp.length, 2u) << "the count alone";
  free(rsp.value);

  AnswerResult(33605891);
  rsp = {};
  EXPECT_EQ(norvane_agent_query_vbs_from_mdc(nullptr, &rsp), 33605891);
  EXPECT_EQ(rsp.status, 33605891);
  EXPECT_EQ(rsp.value, nullptr);
}

TEST_F(VbsMdcExchange, AddSendsTheRecordsOfTheNodesForm) {
  Req r(Wire().U8(1).Be16(2).Add(Vbs135(5, "10.0.0.5", "10.1.0.5")).Add(Vbs135(6, "10.0.0.6", "bad")), 42, 0x33);
  AnswerResult(0);
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(norvane_agent_add_vbs_to_mdc(&r.req, &rsp), 0);
  nrv_test::StorageMessage m = LastRequest(1);
  EXPECT_EQ(+m.head.cmd_type, static_cast<uint32_t>(NRV_CMD_AGENT_ADD_VBS));
  ASSERT_EQ(m.body.size(), 154u - 98u) << "108 + 2 x 23 bytes sent";
  EXPECT_EQ(+m.head.seg_num, 1);
  EXPECT_EQ(+m.head.seg_desc[0].length, 56u);
  EXPECT_EQ(m.body.substr(0, 7), std::string(7, '\0'));
  EXPECT_EQ(m.body[7], 1) << "client_type";
  EXPECT_EQ(m.body.substr(8, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(m.body.substr(10, 23), V4Record(5, "10.0.0.5", "10.1.0.5", 10001, 1));
  EXPECT_EQ(m.body.substr(33, 23), V4Record(6, "10.0.0.6", "255.255.255.255", 10001, 1)) << "unparsable address";

  // Several addresses per plane: 143-byte records with the texts.
  g_agent_sys_val.storage_ip_num = 2;
  AnswerResult(33605891);
  rsp = {};
  EXPECT_EQ(norvane_agent_add_vbs_to_mdc(&r.req, &rsp), 33605891) << "the MDC's result passed on";
  m = LastRequest(2);
  ASSERT_EQ(m.body.size(), 394u - 98u);
  agt_vbs_info_ipv6_t rec;
  memcpy(&rec, m.body.data() + 10 + 143, sizeof(rec));
  EXPECT_EQ(+rec.vbs_nid, 6u);
  EXPECT_EQ(+rec.vbs_ips[0].ip_family, 1u);
  EXPECT_STREQ(rec.vbs_ips[0].ip_addr, "10.0.0.6");
  EXPECT_STREQ(rec.vbs_ips[1].ip_addr, "bad");

  Req empty(Wire(), 0, 0x33);
  rsp = {};
  EXPECT_EQ(norvane_agent_add_vbs_to_mdc(&empty.req, &rsp), DA_ERR_ANALYZE_REQ_HDR);
  Req bad(Wire().U8(2).Be16(1).Add(Vbs135(5, "a", "b")), 42, 0x33);
  rsp = {};
  EXPECT_EQ(norvane_agent_add_vbs_to_mdc(&bad.req, &rsp), DA_ERR_ANALYZE_REQ_HDR);
  EXPECT_EQ(mdc_.Requests().size(), 2u) << "nothing sent for a refused body";
}

TEST_F(VbsMdcExchange, DeleteSendsTheIdsAndAnswersTheMdcsResult) {
  Req r(Wire().U8(0).Be16(3).Be32(70000).Be32(2).Be32(0xFFFFFFFF), 0, 0x34);
  struct Case {
    const char *name;
    StorageReply reply;
    int status;
  };
  StorageReply ok;
  StorageReply refused;
  refused.ret_code = 33605891;
  const Case cases[] = {
      {"deleted", ok, 0},
      {"refused by the MDC", refused, 33605891},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mdc_.SetReply(c.reply);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(norvane_agent_delete_vbs_from_mdc(&r.req, &rsp), c.status);
    EXPECT_EQ(rsp.status, c.status);
    nrv_test::StorageMessage m = LastRequest(++sent);
    EXPECT_EQ(+m.head.cmd_type, static_cast<uint32_t>(NRV_CMD_AGENT_DEL_VBS));
    ASSERT_EQ(m.body.size(), 120u - 98u);
    EXPECT_EQ(+m.head.seg_desc[0].length, 22u);
    uint32_t ids[3];
    memcpy(ids, m.body.data() + 10, sizeof(ids));
    EXPECT_EQ(ids[0], 70000u);
    EXPECT_EQ(ids[2], 0xFFFFFFFFu);
  }
}

}  // namespace
