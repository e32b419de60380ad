#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "net/agent_net_conn.h"
#include "net/net_test_support.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

// All agent node ids are free again: the first one is handed out next.
bool NodeIdsAllFree() {
  uint32_t id = 0;
  if (net_alloc_agent_node_id(&id) != 0) return false;
  net_release_agent_node_id(id);
  return id == NRV_AGENT_NID_FIRST;
}

class VbsNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(vbs_.ok());
    root_.VbsSerialConf("1", "");
    TEST_net_reset_agent_node_ids();
    free_vbs_op_info();
  }
  void TearDown() override {
    EXPECT_TRUE(NodeIdsAllFree());
    free_vbs_op_info();
  }
  vbs_info_t Target() const {
    vbs_info_t t{};
    t.vbs_nid = 4;
    t.vbs_port = static_cast<uint16_t>(vbs_.port());
    snprintf(t.storage_ip, sizeof(t.storage_ip), "127.0.0.1");
    return t;
  }
  net_test::NetRoot root_;
  FakeStorage vbs_;
};

// The VBS's return code becomes the status; a reply without its 4 bytes is no reply.
TEST_F(VbsNotice, OneVbsReplyLengths) {
  const struct {
    const char *name;
    bool raw;
    std::string body;
    int32_t ret_code;
    int32_t type;
    int result;
    int32_t status;
  } cases[] = {
      {"return code", false, "", 7, 0x395, 0, 7},
      {"return code and more", false, "xy", 0, 0x395, 0, 0},
      {"reply of 101 bytes", true, "abc", 0, 0x395, 1, DA_ERR_NET_RECV},
      {"reply of 102 bytes", true, std::string("\x05\0\0\0", 4), 0, 0x395, 0, 5},
      {"code without a VBS code", false, "", 0, 0x7FF0, 1, DA_ERR_TYPE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StorageReply r;
    r.raw = c.raw;
    r.body = c.body;
    r.ret_code = c.ret_code;
    vbs_.SetReply(r);
    std::string body(128, 'n');
    norvane_agent_req_hdr req{c.type, static_cast<uint32_t>(body.size()), 0, reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    vbs_info_t target = Target();
    EXPECT_EQ(send_agent_message_to_vbs(&req, &target, "10.0.0.1", &rsp), c.result);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_TRUE(NodeIdsAllFree());
  }
  auto reqs = vbs_.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(+reqs[0].head.cmd_type, 0x29000327u);
  EXPECT_EQ(reqs[0].body, std::string(128, 'n'));
}

TEST_F(VbsNotice, ManagerWithoutVbsIsNotified) {
  std::string body(128, 'n');
  norvane_agent_req_hdr req{0x395, 128, 0, reinterpret_cast<uint8_t *>(body.data())};
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  EXPECT_EQ(notify_vbs_cfg_change(&req, "10.0.0.9", &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  EXPECT_TRUE(vbs_.Requests().empty());
}

// A VBS that cannot be reached is skipped; the next one still hears of the change.
TEST_F(VbsNotice, UnreachableVbsIsSkipped) {
  FakeStorage second;
  ASSERT_TRUE(second.ok());
  NrvRefusedPort gone;  // held to the case's end: a port let go could be another program's fake meanwhile
  ASSERT_GT(gone.port(), 0);
  auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
  snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
  snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
  rec->vbs_num = 2;
  rec->vbs_sock_info[0] = {{4, static_cast<uint16_t>(gone.port())}, -1, 0};
  rec->vbs_sock_info[1] = {{5, static_cast<uint16_t>(second.port())}, -1, 0};
  g_vbs_op_info.head = rec;
  g_vbs_op_info.vbs_manager_num = 1;
  std::string body(128, 'n');
  norvane_agent_req_hdr req{0x395, 128, 0, reinterpret_cast<uint8_t *>(body.data())};
  norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
  EXPECT_EQ(notify_vbs_cfg_change(&req, "10.0.0.1", &rsp), 0);
  EXPECT_EQ(rsp.status, 0);
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(+second.Requests()[0].head.dst_nid & 0xFFFFu, 5u);
}

}  // namespace
