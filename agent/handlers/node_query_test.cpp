#include "handlers/node_query.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "core/agent_intake.h"
#include "handlers/cluster_sn_params.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"

namespace {

// A request over an exact heap copy of the body (none when null), and the answer it got.
struct QueryCall {
  explicit QueryCall(const std::string *body) {
    if (body != nullptr) {
      req.length = static_cast<uint32_t>(body->size());
      req.value = static_cast<uint8_t *>(malloc(body->empty() ? 1 : body->size()));
      memcpy(req.value, body->data(), body->size());
    }
  }
  ~QueryCall() {
    free(req.value);
    free(rsp.value);
  }
  std::string Body() const { return std::string(reinterpret_cast<const char *>(rsp.value), rsp.length); }
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
};

class NodeQuery : public rtc_test::Fixture {
 protected:
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    ASSERT_EQ(0, oru_dir_init());
    TEST_reset_cluster_sn();
    TEST_reset_raid_firmware();
  }
  void TearDown() override {
    TEST_reset_cluster_sn();
    TEST_reset_raid_firmware();
    rtc_test::Fixture::TearDown();
  }
  void Replies(const std::vector<std::string> &lines) {
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    for (const std::string &l : lines) root_.AddReply(l);
    ClearCalls();
  }
};

TEST_F(NodeQuery, ClusterSerialAnswer) {
  struct Case {
    std::string reply;
    int32_t status;
    std::string text;
  } cases[] = {
      {"result=0;value=SN-1;", 0, "SN-1"},
      {"result=0;value=null;", 0, "null"},  // told as it stands
      {"result=0;value=" + std::string(70, 'S') + ";", 0, std::string(59, 'S')},
      {"result=3;value=x;", DA_ERR_RUN_SHELL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    Replies({"norvane_agent_handle.sh query_cluster_sn " + c.reply});
    QueryCall call(nullptr);
    EXPECT_EQ(norvane_agent_get_esn(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(call.rsp.length, 0u);
      continue;
    }
    ASSERT_EQ(call.rsp.length, 64u);
    EXPECT_EQ(call.Body().substr(0, 4), std::string(4, '\0'));
    EXPECT_STREQ(call.Body().c_str() + 4, c.text.c_str());
  }
}

TEST_F(NodeQuery, SerialCheckOfTheManager) {
  Replies({"norvane_agent_handle.sh query_cluster_sn result=0;value=SN1;"});
  auto esn = [](const std::string &s, size_t len = 32) {
    std::string b(len, '\0');
    memcpy(b.data(), s.data(), std::min(s.size(), len));
    return b;
  };
  struct Case {
    const char *what;
    std::string body;
    bool has_body;
    int32_t status;
  } cases[] = {
      {"own serial", esn("SN1"), true, 0},
      {"foreign serial", esn("SN2"), true, DA_ERR_CLUSTER_ESN_IS_DIFFERENT},
      {"longer body", esn("SN1", 40), true, 0},
      {"full 32 bytes without terminator", std::string(32, 'S'), true, DA_ERR_CLUSTER_ESN_IS_DIFFERENT},
      {"31 bytes", esn("SN1", 31), true, DA_ERR_PARA},
      {"no body", "", false, DA_ERR_PARA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QueryCall call(c.has_body ? &c.body : nullptr);
    EXPECT_EQ(agent_check_esn(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(call.rsp.length, 0u);
  }
}

TEST_F(NodeQuery, ServerTypeAndCpu) {
  snprintf(g_agent_server_flag.str_server_type, sizeof g_agent_server_flag.str_server_type, "general");
  {
    QueryCall call(nullptr);
    EXPECT_EQ(handle_query_server_type(&call.req, &call.rsp), 0);
    ASSERT_EQ(call.rsp.length, 128u);
    EXPECT_STREQ(reinterpret_cast<char *>(call.rsp.value), "general");
  }
  struct Case {
    std::string reply;
    int32_t status;
    const char *type;
    uint32_t cores;
  } cases[] = {
      {"result=0;value=Kunlun 920@64;", 0, "Kunlun 920", 64},
      {"result=0;value=" + std::string(31, 'c') + "@8;", 0, nullptr, 8},
      {"result=0;value=" + std::string(32, 'c') + "@8;", DA_FAIL, nullptr, 0},
      {"result=0;value=Kunlun;", DA_FAIL, nullptr, 0},
      {"result=0;value=Kunlun@;", DA_FAIL, nullptr, 0},
      {"result=0;value=Kunlun@x;", DA_FAIL, nullptr, 0},
      {"result=1;value=Kunlun@64;", DA_FAIL, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    Replies({"norvane_agent_handle.sh query_node_cpu_info " + c.reply});
    QueryCall call(nullptr);
    EXPECT_EQ(norvane_agent_get_node_cpu_info(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    if (c.status != 0) continue;
    ASSERT_EQ(call.rsp.length, sizeof(s_node_cpu_info));
    s_node_cpu_info info;
    memcpy(&info, call.rsp.value, sizeof info);
    EXPECT_EQ(info.cpu_cores, c.cores);
    if (c.type != nullptr) {
      EXPECT_STREQ(info.cpu_type, c.type);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.reserved), 32), std::string(32, '\0'));
  }
}

// Port lines: fields by position, 20 addresses per family and 20 ports at most, an over-long text
// field left empty while the rest of its line is read.
TEST_F(NodeQuery, PortLines) {
  auto ips = [](int n, const char *prefix) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(prefix) + std::to_string(i);
    return s;
  };
  auto line = [](const std::string &name, const std::string &v4, const std::string &v6 = "") {
    return name + "|0000:01:00.0|1.5|2.5|x|fw1|aa:bb|" + v4 + "|" + v6 + "|ge";
  };
  struct Case {
    const char *what;
    std::string value;
    uint32_t ports;
    uint32_t v4;
    const char *name;
  } cases[] = {
      {"20 addresses", line("eth0", ips(20, "10.0.0.")), 1, 20, "eth0"},
      {"21 addresses", line("eth0", ips(21, "10.0.0.")), 1, 20, "eth0"},
      {"36-character name", line(std::string(36, 'n'), "10.0.0.1"), 1, 1, ""},
      {"empty address field", line("eth0", ""), 1, 0, "eth0"},
      {"an empty line ends the list", line("eth0", "1.1.1.1") + "\n\n" + line("eth1", ""), 1, 1, "eth0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto ports = std::make_unique<node_info_port>();
    query_agent_node_info_port(c.value.c_str(), ports.get());
    ASSERT_EQ(ports->port_size, c.ports);
    EXPECT_EQ(ports->port_ip_v4[0].ip_num, c.v4);
    EXPECT_STREQ(ports->port[0].net_name, c.name);
    EXPECT_STREQ(ports->port[0].mac_addr, "aa:bb");
    EXPECT_FLOAT_EQ(ports->port[0].recevie_rate, 2.5f);
    EXPECT_STREQ(ports->port_type[0], "ge");
  }
  std::string many;
  for (int i = 0; i < 21; ++i) many += line("eth" + std::to_string(i), "1.1.1.1", "::1") + "\n";
  auto ports = std::make_unique<node_info_port>();
  query_agent_node_info_port(many.c_str(), ports.get());
  EXPECT_EQ(ports->port_size, 20u);
  EXPECT_STREQ(ports->port[19].net_name, "eth19");
  EXPECT_STREQ(ports->port_ip_v6[19].ip_addr[0], "::1");
}

// The whole answer: each item through the stand-in sudo, item failures skipped, the firmware cached
// after its first success and the one failure that fails the command.
TEST_F(NodeQuery, NodeInformationAnswer) {
  const std::string port = "eth0|bus|1|2|x|fw|mac|10.0.0.1,10.0.0.2|fe80::1|ge";
  Replies({
      "node_info.sh sn result=0;value=SN-9;",
      "node_info.sh cpu result=0;value=12.5;",
      "node_info.sh mem result=1;value=64;",
      "node_info.sh used_mem result=0;value=;",
      "node_info.sh port result=0;value=" + port + ";",
      "node_info.sh version result=0;value=8.1|Linux 6|host-a;",
      "node_info.sh fs result=0;value=/ 40%;",
      "node_info.sh raid_firmware result=1;value=;",
  });
  {
    QueryCall call(nullptr);
    EXPECT_EQ(norvane_agent_query_agent_node_info_v42(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, 1);
    EXPECT_EQ(call.rsp.length, 0u);
  }
  Replies({
      "node_info.sh sn result=0;value=SN-9;",
      "node_info.sh cpu result=0;value=12.5;",
      "node_info.sh mem result=1;value=64;",
      "node_info.sh used_mem result=0;value=;",
      "node_info.sh port result=0;value=" + port + ";",
      "node_info.sh version result=0;value=8.1|Linux 6|host-a;",
      "node_info.sh fs result=0;value=/ 40%;",
      "node_info.sh raid_firmware result=0;value=FW 4.2;",
  });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QueryCall call(nullptr);
    EXPECT_EQ(norvane_agent_query_agent_node_info_v42(&call.req, &call.rsp), 0);
    ASSERT_EQ(call.rsp.status, 0);
    ASSERT_EQ(call.rsp.length, 2324u + 4 + 152 + 4 + 2 * 16 + 4 + 64 + 64);
    nrv_agent_node_port_info info;
    memcpy(&info, call.rsp.value, sizeof info);
    EXPECT_STREQ(info.serial_number, "SN-9");
    EXPECT_FLOAT_EQ(info.cpu_rate, 12.5f);
    EXPECT_FLOAT_EQ(info.mem, 0.0f);
    EXPECT_STREQ(info.agent_version, "8.1");
    EXPECT_STREQ(info.os_version, "Linux 6");
    EXPECT_STREQ(info.hostname, "host-a");
    EXPECT_STREQ(info.agent_fs_info, "/ 40%");
    EXPECT_STREQ(info.raid_firmware, "FW 4.2");
    const std::string body = call.Body();
    EXPECT_STREQ(body.c_str() + 2324 + 4 + 152 + 4 + 16, "10.0.0.2");
    EXPECT_STREQ(body.c_str() + 2324 + 4 + 152 + 4 + 32 + 4, "fe80::1");
  }
  const std::string calls = CallsOf("node_info.sh");
  EXPECT_NE(calls.find("node_info.sh [sn]\n"), std::string::npos);
  size_t firmware = 0;
  for (size_t at = calls.find("[raid_firmware]"); at != std::string::npos; at = calls.find("[raid_firmware]", at + 1))
    ++firmware;
  EXPECT_EQ(firmware, 1u);  // cached after the first success
}

TEST_F(NodeQuery, PoolCacheFigures) {
  auto body = [](int32_t pool, const std::string &mdc, char qos) {
    pool_cache_info_req_ipv6 r{};
    r.pool_id = pool;
    memcpy(r.mdc_ip, mdc.data(), std::min<size_t>(mdc.size(), 64));
    r.qos_flag = qos;
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
  };
  struct Case {
    const char *what;
    std::string req;
    const char *reply;
    int32_t status;
    const char *args;  // the stand-in's record of the call
    float used;
    const char *mode;
  } cases[] = {
      {"figures", body(3, "10.0.0.9", '1'), "result=0;value=10|4.5|45|0.9|fast;", 0, "[3] [10.0.0.9] [1]", 4.5f,
       "fast"},
      {"two numbers", body(3, "10.0.0.9", '1'), "result=0;value=10|4.5;", 0, "[3] [10.0.0.9] [1]", 4.5f, ""},
      {"one word per field", body(-1, "1.1.1.1; touch x", '\''), "result=0;value=1|2|3|4|m;", 0,
       "[-1] [1.1.1.1; touch x] [']", 2.0f, "m"},
      {"script fails", body(3, "10.0.0.9", '1'), "result=1;value=;", DA_FAIL, "[3] [10.0.0.9] [1]", 0, ""},
      {"no terminator", body(3, std::string(64, '1'), '1'), nullptr, DA_ERR_PARA, nullptr, 0, ""},
      {"short body", body(3, "1", '1').substr(0, 132), nullptr, DA_ERR_PARA, nullptr, 0, ""},
      {"long body", body(3, "1", '1') + "x", nullptr, DA_ERR_PARA, nullptr, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Replies(c.reply != nullptr ? std::vector<std::string>{std::string("query_cache.sh * ") + c.reply}
                               : std::vector<std::string>{});
    QueryCall call(&c.req);
    EXPECT_EQ(norvane_agent_query_pool_cache_info_v42(&call.req, &call.rsp), 0);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("query_cache.sh"), c.args ? std::string("query_cache.sh ") + c.args + "\n" : "");
    if (c.status != 0) continue;
    ASSERT_EQ(call.rsp.length, sizeof(pool_cache_info));
    pool_cache_info info;
    memcpy(&info, call.rsp.value, sizeof info);
    EXPECT_FLOAT_EQ(info.cache_used_capacity, c.used);
    EXPECT_STREQ(info.qos_mode, c.mode);
  }
  QueryCall none(nullptr);
  EXPECT_EQ(norvane_agent_query_pool_cache_info_v42(&none.req, &none.rsp), 0);
  EXPECT_EQ(none.rsp.status, DA_ERR_PARA);
}

}  // namespace
