#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "net/agent_net_conn.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

constexpr const char *kVbsConf = "/opt/norvane/vbs/conf/vbs_SN0001_config.cfg";

class NamedVbs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.0.0.1");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
    oru_test::WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nlld_switch=0\n");
    ASSERT_TRUE(a_.ok());
    ASSERT_TRUE(b_.ok());
    TEST_net_reset_agent_node_ids();
    free_vbs_op_info();
    auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
    snprintf(rec->manager_ip, sizeof(rec->manager_ip), "10.0.0.1");
    snprintf(rec->vbs_ip, sizeof(rec->vbs_ip), "127.0.0.1");
    rec->vbs_num = 2;
    rec->vbs_sock_info[0] = {{4, static_cast<uint16_t>(a_.port())}, -1, 0};
    rec->vbs_sock_info[1] = {{5, static_cast<uint16_t>(b_.port())}, -1, 0};
    g_vbs_op_info.head = rec;
    g_vbs_op_info.vbs_manager_num = 1;
  }
  void TearDown() override {
    free_vbs_op_info();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  std::string LldSwitch() const {
    char v[16] = {0};
    if (read_profile_string("NRV_MID_VBS", "lld_switch", v, sizeof(v), "-", box_.Path(kVbsConf).c_str()) != 0) {
      return "-";
    }
    return v;
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage a_, b_;
};

std::string LldBody(const char *manager_ip, int32_t value, size_t ip_len = 16) {
  std::string b(ip_len, '\0');
  memcpy(b.data(), manager_ip, strlen(manager_ip));
  b.append(reinterpret_cast<const char *>(&value), 4);
  return b + std::string(64, 'r');
}

// The switch reaches every running VBS before it is stored; a VBS not running or refusing stops it.
TEST_F(NamedVbs, LldSwitchTable) {
  const struct {
    const char *name;
    std::string body;
    uint8_t b_status;  // the second VBS's table status
    int32_t b_ret;     // its return code
    int result;
    int32_t status;
    size_t a_got, b_got;
    const char *stored;
  } cases[] = {
      {"both apply", LldBody("10.0.0.1", 1), 0, 0, 0, 0, 1, 1, "1"},
      {"second not running", LldBody("10.0.0.1", 1), 1, 0, 1, 501072, 1, 0, "0"},
      {"second refuses", LldBody("10.0.0.1", 1), 0, 5, 1, 501072, 1, 1, "0"},
      {"switch 2", LldBody("10.0.0.1", 2), 0, 0, 1, 0x3000003, 0, 0, "0"},
      {"manager without VBS", LldBody("10.0.0.9", 1), 0, 0, 0, 0, 0, 0, "1"},
      {"one byte short", LldBody("10.0.0.1", 1).substr(0, 83), 0, 0, 1, 0x3000003, 0, 0, "0"},
      {"manager IP without its end", std::string(16, '1') + LldBody("", 1).substr(16), 0, 0, 1, 0x3000003, 0, 0,
       "0"},
      {"version 51 layout", LldBody("10.0.0.1", 1, 64), 0, 0, 0, 0, 1, 1, "1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_VBS]\nlld_switch=0\n");
    g_vbs_op_info.head->vbs_sock_info[1].vbs_status = c.b_status;
    StorageReply rb;
    rb.ret_code = c.b_ret;
    b_.SetReply(rb);
    a_.SetReply(StorageReply());
    size_t a0 = a_.Requests().size(), b0 = b_.Requests().size();
    std::string body = c.body;
    uint8_t version = body.size() >= 132 ? 51 : 0;
    norvane_agent_req_hdr req{0xF66, static_cast<uint32_t>(body.size()), version,
                              reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    EXPECT_EQ(set_lld_switch(&req, &rsp), c.result);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(a_.Requests().size() - a0, c.a_got);
    EXPECT_EQ(b_.Requests().size() - b0, c.b_got);
    EXPECT_EQ(LldSwitch(), c.stored);
    if (c.a_got == 1) {
      auto got = a_.Requests().back();
      EXPECT_EQ(+got.head.cmd_type, 0x29000220u);
      EXPECT_EQ(got.body, body.substr(version == 51 ? 64 : 16, 68));
    }
  }
}

// A head-only message reaches the VBS as exactly 98 bytes, under the code given, unmapped; the
// VBS's status query answers with its return code.
TEST_F(NamedVbs, HeadOnlyMessageAndStatusQuery) {
  StorageReply r;
  r.ret_code = 3;
  a_.SetReply(r);
  send_to_vbs_msg msg{};
  msg.cmd = 0x29001234;
  vbs_info_t vbs{};
  vbs.vbs_nid = 4;
  vbs.vbs_port = static_cast<uint16_t>(a_.port());
  snprintf(vbs.manager_ip, sizeof(vbs.manager_ip), "10.0.0.1");
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  ASSERT_EQ(send_message_to_named_vbs_module(&msg, &rsp, &vbs), 0);
  ASSERT_EQ(msg.recv_len, 4u);
  free(msg.p_recv);
  auto got = a_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(+got[0].head.cmd_type, 0x29001234u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(query_vbs_status_new(4, static_cast<uint16_t>(a_.port())), 3);
  NrvRefusedPort gone;  // not a_ stopped: its port let go could be another program's fake meanwhile
  ASSERT_GT(gone.port(), 0);
  EXPECT_EQ(query_vbs_status_new(4, static_cast<uint16_t>(gone.port())), 1);
}

}  // namespace
