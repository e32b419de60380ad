#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "iscsi/agent_iscsi.h"
#include "net/agent_net_conn.h"
#include "pick_port.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::FakeStorage;
using nrv_test::StorageReply;

constexpr const char *kVbsConf = "/opt/norvane/vbs/conf/vbs_SN0001_config.cfg";
constexpr const char *kConfText =
    "[NRV_GLOBAL]\ng_cluster_id=1\n[NRV_MID_ISCSI]\niscsi_switch=close\niscsi_compatibility_switch=open\n"
    "lun_acl_feature=disable\n";

std::string Ip16(const char *ip) {
  std::string f(16, '\0');
  memcpy(f.data(), ip, strlen(ip));
  return f;
}

// Two VBSs of manager 10.0.0.1, both running.
class Iscsi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof(g_agent_sys_val.g_cluster_sn), "SN0001");
    g_agent_sys_val.cluster_ip_num = 1;
    g_agent_sys_val.storage_ip_num = 1;
    oru_test::WriteFile(box_.Path("/opt/kelvane/agent/conf/norvane_agent_time_out.cfg"), "agent_recv_time_out=1\n");
    ASSERT_EQ(init_time_out_conf(), 0);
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
    box_.WriteScript("/opt/kelvane/agent/script/network_command.sh",
                     "{ printf 'network_command.sh'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                         box_.root() + "/calls'\ncode=$(cat '" + box_.root() +
                         "/uplink_status' 2>/dev/null || echo 0)\nprintf 'result=%s;value=\\n' \"$code\"");
  }
  void TearDown() override {
    free_vbs_op_info();
    memset(&g_agent_sys_val, 0, sizeof(g_agent_sys_val));
  }
  std::string Value(const char *key) const {
    char v[48] = {0};
    if (read_profile_string("NRV_MID_ISCSI", key, v, sizeof(v), "-", box_.Path(kVbsConf).c_str()) != 0) return "-";
    return v;
  }
  static StorageReply Answer(int32_t code, size_t body = 64) {
    StorageReply r;
    r.ret_code = code;
    r.body = std::string(body, '\0');
    return r;
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  FakeStorage a_, b_;
};

// The switches: stored, sent to every VBS, written back when none took them. (Some seconds: two
// unreachable VBSs are each tried three times, one second apart.)
TEST_F(Iscsi, SwitchTable) {
  const struct {
    const char *name;
    int32_t type;
    uint16_t value;
    StorageReply ra, rb;
    bool gone_a, gone_b;  // nothing listens at its port
    int result;
    int32_t status;
    const char *key;
    const char *stored;
    const char *sent;
  } cases[] = {
      {"service 0 opens", 0xAA, 0, Answer(0), Answer(0), false, false, 0, 0, "iscsi_switch", "open", "open"},
      {"service 1 closes", 0xAA, 1, Answer(0), Answer(0), false, false, 0, 0, "iscsi_switch", "close", "close"},
      {"compatibility 0 closes", 0xB301, 0, Answer(0), Answer(0), false, false, 0, 0, "iscsi_compatibility_switch",
       "close", "close"},
      {"one refuses: new value kept", 0xAA, 0, Answer(0), Answer(9), false, false, 1, 9, "iscsi_switch", "open",
       "open"},
      {"none reached: old value back", 0xAA, 0, Answer(0), Answer(0), true, true, 1, -1, "iscsi_switch", "close",
       nullptr},
      {"short answer", 0xAA, 0, Answer(0, 10), Answer(0, 10), false, false, 1, 500000, "iscsi_switch", "close",
       "open"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path(kVbsConf), kConfText);
    FakeStorage a, b;  // fresh fakes per case
    ASSERT_TRUE(a.ok() && b.ok());
    // A gone VBS's port is held, never listened on: a fake's port let go could be another program's
    // fake meanwhile, which would take the switch.
    NrvRefusedPort gone;
    ASSERT_GT(gone.port(), 0);
    vbs_sock_info_t *vbs = g_vbs_op_info.head->vbs_sock_info;
    vbs[0].vbs_id_port_info.vbs_port = static_cast<uint16_t>(c.gone_a ? gone.port() : a.port());
    vbs[1].vbs_id_port_info.vbs_port = static_cast<uint16_t>(c.gone_b ? gone.port() : b.port());
    a.SetReply(c.ra);
    b.SetReply(c.rb);
    uint16_t be = htons(c.value);
    std::string body = Ip16("10.0.0.1") + std::string(reinterpret_cast<const char *>(&be), 2);
    norvane_agent_req_hdr req{c.type, static_cast<uint32_t>(body.size()), 0, reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{-7, 0, nullptr};
    EXPECT_EQ(set_iscsi_switch(&req, &rsp), c.result);
    if (c.status != -1) {
      EXPECT_EQ(rsp.status, c.status);
    }
    EXPECT_EQ(Value(c.key), c.stored);
    if (c.sent != nullptr) {
      auto got = a.Requests();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(+got[0].head.cmd_type, c.type == 0xAA ? 0x29000325u : 0x290003A0u);
      ASSERT_EQ(got[0].body.size(), 72u);
      EXPECT_STREQ(got[0].body.c_str(), c.sent);
    }
  }
  g_vbs_op_info.head->vbs_sock_info[0].vbs_id_port_info.vbs_port = static_cast<uint16_t>(a_.port());
  g_vbs_op_info.head->vbs_sock_info[1].vbs_id_port_info.vbs_port = static_cast<uint16_t>(b_.port());
}

TEST_F(Iscsi, SwitchRefusals) {
  oru_test::WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n");
  std::string body = Ip16("10.0.0.1") + std::string(2, '\0');
  const struct {
    const char *name;
    std::string body;
    int32_t status;
  } cases[] = {
      {"one byte short", body.substr(0, 17), 0x3000003},
      {"manager without VBS", Ip16("10.0.0.9") + std::string(2, '\0'), 50560010},
      {"key not readable", body, 501010},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = c.body;
    norvane_agent_req_hdr req{0xAA, static_cast<uint32_t>(b.size()), 0, reinterpret_cast<uint8_t *>(b.data())};
    norvane_agent_rsp_hdr rsp{-7, 0, nullptr};
    EXPECT_EQ(set_iscsi_switch(&req, &rsp), 1);
    EXPECT_EQ(rsp.status, c.status);
  }
  EXPECT_TRUE(a_.Requests().empty());
}

TEST_F(Iscsi, LunAclTable) {
  const struct {
    const char *name;
    int32_t type;
    StorageReply ra, rb;
    bool gone_b;  // nothing listens at its port
    int32_t status;
    const char *stored;
  } cases[] = {
      {"open on both", 0x67F, Answer(0, 0), Answer(0, 0), false, 0, "enable"},
      {"close on one of two", 0x681, Answer(0, 0), Answer(3, 0), false, 542017, "disable"},
      {"open on none", 0x67F, Answer(2, 0), Answer(0, 0), true, 542016, "disable"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    oru_test::WriteFile(box_.Path(kVbsConf), kConfText);
    FakeStorage b;
    ASSERT_TRUE(b.ok());
    NrvRefusedPort gone;  // held, never listened on, as in SwitchTable
    ASSERT_GT(gone.port(), 0);
    const int port_b = c.gone_b ? gone.port() : b.port();
    g_vbs_op_info.head->vbs_sock_info[1].vbs_id_port_info.vbs_port = static_cast<uint16_t>(port_b);
    a_.SetReply(c.ra);
    b.SetReply(c.rb);
    size_t before = a_.Requests().size();
    std::string body(64, '\0');
    memcpy(body.data(), "10.0.0.1", 8);
    norvane_agent_req_hdr req{c.type, 64, 0, reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{-7, 0, nullptr};
    EXPECT_EQ(set_lun_acl_feature_switch(&req, &rsp), 0);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(Value("lun_acl_feature"), c.stored);
    auto got = a_.Requests();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().body, "") << "a head-only message";
    EXPECT_EQ(+got.back().head.cmd_type, c.type == 0x67F ? 0x29700079u : 0x29700081u);
  }
  // A reply without the whole return code is that VBS's failure.
  StorageReply raw;
  raw.raw = true;
  raw.body = "ab";
  a_.SetReply(raw);
  vbs_info_t one{};
  one.vbs_nid = 4;
  one.vbs_port = static_cast<uint16_t>(a_.port());
  EXPECT_EQ(notify_vbs_set_lun_acl_feature(&one, 0x29700079), DA_ERR_NET_RECV);
  oru_test::WriteFile(box_.Path(kVbsConf), "[NRV_GLOBAL]\ng_cluster_id=1\n");
  std::string body(64, '\0');
  memcpy(body.data(), "10.0.0.1", 8);
  norvane_agent_req_hdr req{0x67F, 64, 0, reinterpret_cast<uint8_t *>(body.data())};
  norvane_agent_rsp_hdr rsp{-7, 0, nullptr};
  EXPECT_EQ(set_lun_acl_feature_switch(&req, &rsp), 1);
  EXPECT_EQ(rsp.status, 501010);
}

std::string Uplink(const char *op, uint32_t vlan, const char *ip) {
  std::string b(16, '\0');
  memcpy(b.data(), op, strnlen(op, 16));
  uint32_t be = htonl(vlan);
  b.append(reinterpret_cast<const char *>(&be), 4);
  return b + Ip16(ip);
}

// Refusals come before any script; the script's status maps to its answer; every word is one argument.
TEST_F(Iscsi, UplinkRuleTable) {
  const struct {
    const char *name;
    std::string body;
    const char *script_status;
    int result;
    int32_t status;
    std::string calls;
  } cases[] = {
      {"forbid", Uplink("forbid", 100, "10.2.0.5"), "0", 0, 0,
       "network_command.sh [config_uplink_port_rule] [forbid] [100] [10.2.0.5]\n"},
      {"cancel, keyword with more", Uplink("cancelforbid x", 4095, "10.2.0.5"), "0", 0, 0,
       "network_command.sh [config_uplink_port_rule] [cancelforbid x] [4095] [10.2.0.5]\n"},
      {"vlan 4096", Uplink("forbid", 4096, "10.2.0.5"), "0", 1, 0x3000003, ""},
      {"bad op_type", Uplink("allow", 1, "10.2.0.5"), "0", 1, 0x3000003, ""},
      {"; in the address", Uplink("forbid", 1, "10.2.0.5;id"), "0", 1, 0x3000003, ""},
      {"short", Uplink("forbid", 1, "10.2.0.5").substr(0, 35), "0", 1, 0x3000003, ""},
      {"script 46", Uplink("forbid", 1, "10.2.0.5"), "46", 1, 501046, "*"},
      {"script 45", Uplink("forbid", 1, "10.2.0.5"), "45", 1, 501045, "*"},
      {"script 47", Uplink("forbid", 1, "10.2.0.5"), "47", 1, 501047, "*"},
      {"script 3", Uplink("forbid", 1, "10.2.0.5"), "3", 1, 501044, "*"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(box_.Path("/calls").c_str());
    oru_test::WriteFile(box_.Path("/uplink_status"), c.script_status);
    std::string b = c.body;
    norvane_agent_req_hdr req{0x4D, static_cast<uint32_t>(b.size()), 0, reinterpret_cast<uint8_t *>(b.data())};
    norvane_agent_rsp_hdr rsp{-7, 0, nullptr};
    EXPECT_EQ(config_uplink_port_rule(&req, &rsp), c.result);
    EXPECT_EQ(rsp.status, c.status);
    if (c.calls != "*") {
      EXPECT_EQ(box_.Calls(), c.calls);
    }
  }
}

}  // namespace
