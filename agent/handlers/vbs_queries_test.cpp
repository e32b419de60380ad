#include "handlers/vbs_queries.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_pool/agent_client_pool.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

// The VBS table: one record per manager with its VBS node ids (port = id + 1000).
class VbsTable {
 public:
  VbsTable(std::initializer_list<std::pair<const char *, std::vector<uint32_t>>> managers) {
    vbs_op_info_s_m **tail = &g_vbs_op_info.head;
    for (const auto &[ip, nids] : managers) {
      auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
      snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", ip);
      snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "10.9.9.%zu", nids.size());
      for (uint32_t nid : nids) {
        rec->vbs_sock_info[rec->vbs_num].vbs_id_port_info.vbs_nid = nid;
        rec->vbs_sock_info[rec->vbs_num++].vbs_id_port_info.vbs_port = static_cast<uint16_t>(nid + 1000);
      }
      *tail = rec;
      tail = &rec->next;
      ++g_vbs_op_info.vbs_manager_num;
    }
  }
  ~VbsTable() { free_vbs_op_info(); }
};

TEST(VbsQueries, IdListAndInfoOfTheConnectedVbs) {
  norvane_agent_req_hdr req{};
  {
    VbsTable none({});
    norvane_agent_rsp_hdr ids{};
    ASSERT_EQ(norvane_agent_query_vbs_id_list(&req, &ids), 0);
    ASSERT_EQ(ids.length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ids.value), 4), std::string(4, '\0'));
    free(ids.value);
    norvane_agent_rsp_hdr info{};
    ASSERT_EQ(norvane_agent_query_vbs_info(&req, &info), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.value), info.length),
              std::string("{\"vbs_list\":[]}") + '\0')
        << "the terminating zero is sent";
    free(info.value);
  }
  VbsTable two({{"192.168.1.1", {11, 12}}, {"192.168.1.2", {21, 22, 23}}});
  norvane_agent_rsp_hdr ids{};
  ASSERT_EQ(norvane_agent_query_vbs_id_list(&req, &ids), 0);
  ASSERT_EQ(ids.length, 24u);
  uint32_t got[6];
  memcpy(got, ids.value, sizeof(got));
  EXPECT_EQ(std::vector<uint32_t>(got, got + 6), (std::vector<uint32_t>{5, 11, 12, 21, 22, 23}));
  free(ids.value);
  norvane_agent_rsp_hdr info{};
  ASSERT_EQ(norvane_agent_query_vbs_info(&req, &info), 0);
  const std::string json(reinterpret_cast<char *>(info.value), info.length);
  EXPECT_EQ(json.rfind("{\"vbs_list\":[{\"manager_ip\":\"192.168.1.1\",\"vbs_num\":2,\"vbs_ip\":\"10.9.9.2\","
                      "\"vbs_nid\":11,\"vbs_port\":1011},{",
                      0),
            0u)
      << json;
  EXPECT_NE(json.find("{\"manager_ip\":\"192.168.1.2\",\"vbs_num\":3,\"vbs_ip\":\"10.9.9.3\",\"vbs_nid\":23,"
                      "\"vbs_port\":1023}]}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.back(), '\0');
  free(info.value);
  EXPECT_EQ(norvane_agent_query_vbs_id_list(nullptr, &ids), 1);
}

std::string ViewReply(uint32_t vbs_num, const std::string &entries) {
  const uint32_t view_id = 77;
  return std::string(8, '\0') + std::string(reinterpret_cast<const char *>(&view_id), 4) +
         std::string(reinterpret_cast<const char *>(&vbs_num), 4) + entries;
}

std::string V4Entry(uint32_t nid, const char *a, const char *b) {
  vbs_view e{};
  e.vbs_nid = nid;
  e.prpty = 3;
  e.ips[0] = inet_addr(a);
  e.ips[1] = inet_addr(b);
  e.data_port = 7000;
  memset(e.reserved, 0xAB, sizeof(e.reserved));
  return std::string(reinterpret_cast<const char *>(&e), sizeof(e));
}

TEST(VbsQueries, ViewFromTheMdcByReplyLength) {
  net_test::NetRoot root;  // IPv4: 23-byte entries
  ASSERT_TRUE(root.ok());
  FakeStorage mdc;
  ASSERT_TRUE(mdc.ok());
  root.MdcConf(3, 1, mdc.port());
  auto answer = [](int32_t ret, const std::string &body) {
    StorageReply r;
    r.ret_code = ret;
    r.body = body;
    return r;
  };
  struct Case {
    const char *name;
    StorageReply reply;
    int status;
    uint32_t length;
  } const cases[] = {
      {"no VBS", answer(0, ViewReply(0, "")), 0, 4},
      {"one announced, a surplus entry", answer(0, ViewReply(1, V4Entry(7, "10.0.0.7", "10.1.0.7") +
                                                                    V4Entry(8, "10.0.0.8", "10.1.0.8"))),
       0, 4 + 143},
      {"a part entry", answer(0, ViewReply(1, std::string(30, '\0'))), DA_ERR_NET_RECV, 0},
      {"two announced, one sent", answer(0, ViewReply(2, V4Entry(7, "10.0.0.7", "10.1.0.7"))), DA_ERR_PARA, 0},
      {"more than 10,240 announced", answer(0, ViewReply(10241, "")), DA_ERR_PARA, 0},
      {"the MDC's short error form", answer(33605891, ""), 33605891, 0},
      {"the short form with result 0", answer(0, ""), DA_ERR_NET_RECV, 0},
      {"a refusal with a full head", answer(5, ViewReply(0, "")), 5, 0},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mdc.SetReply(c.reply);
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(norvane_agent_query_vbs_view(&req, &rsp), c.status == 0 ? 0 : 1);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, c.length);
    ASSERT_TRUE(mdc.WaitForRequests(++sent, std::chrono::seconds(10)));
    EXPECT_EQ(+mdc.Requests().back().head.cmd_type, static_cast<uint32_t>(NRV_CMD_AGENT_QRY_VBS_VIEW));
    if (c.length == 4 + 143) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(rsp.value), 4), std::string(4, '\0')) << "no count written";
      vbs_view_v51 rec;
      memcpy(&rec, rsp.value + 4, sizeof(rec));
      EXPECT_EQ(+rec.vbs_nid, 7u);
      EXPECT_EQ(+rec.prpty, 3);
      EXPECT_STREQ(rec.ips, "10.0.0.7");
      EXPECT_STREQ(rec.ips + 64, "10.1.0.7");
      EXPECT_EQ(+rec.data_port, 7000);
      EXPECT_EQ(rec.reserved[7], 0xAB);
    }
    free(rsp.value);
  }
}

}  // namespace
