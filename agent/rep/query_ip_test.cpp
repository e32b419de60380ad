#include <gtest/gtest.h>

#include "component_monitor/component_test_support.h"
#include "rep/lvm_flow.h"
#include "rep/query_ip.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

class QueryIp : public comp_test::Fixture {};

std::vector<uint8_t> Req(const std::string &mask, const std::string &port) {
  Body b;
  b.Text(mask, 64).Text(port, 256);
  return b.bytes();
}

TEST_F(QueryIp, Answers) {
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += (i > 1 ? "@" : "") + ("10.0.0." + std::to_string(i));
  std::string eight = nine.substr(0, nine.rfind('@'));
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    const char *reply;  // null: the stand-in's empty answer
    int status;
    int num;  // addresses in the answer, -1 no body
    const char *call;
  } cases[] = {
      {"one address", Req("10.0.0.0/24", "eth0"), "result=0;value=10.0.0.5;", 0, 1,
       "inquery_ip.sh [get_ips] [10.0.0.0/24] [eth0]\n"},
      {"eight addresses", Req("10.0.0.0/24", ""), nullptr, 0, 8, "inquery_ip.sh [get_ips] [10.0.0.0/24] []\n"},
      {"nine addresses keep eight", Req("10.0.0.0/24", ""), nullptr, DA_ERR_GET_IP_FAIL, 8,
       "inquery_ip.sh [get_ips] [10.0.0.0/24] []\n"},
      {"empty mask asks the port", Req("", "bond 0"), "result=0;value=192.168.1.2;", 0, 1,
       "inquery_ip.sh [get_netport] [] [bond 0]\n"},
      {"hostile fields stay one argument each", Req("1.2.3.0/24 x", "p;reboot $(id)"), "result=0;value=1.2.3.4;", 0,
       1, "inquery_ip.sh [get_ips] [1.2.3.0/24 x] [p;reboot $(id)]\n"},
      {"no_ip", Req("10.0.0.0/24", ""), "result=0;value=no_ip;", DA_ERR_GET_IP_FAIL, -1,
       "inquery_ip.sh [get_ips] [10.0.0.0/24] []\n"},
      {"separators only", Req("10.0.0.0/24", ""), "result=0;value=@@@;", DA_ERR_GET_IP_FAIL, -1,
       "inquery_ip.sh [get_ips] [10.0.0.0/24] []\n"},
      {"script fails", Req("10.0.0.0/24", ""), "result=1;value=bad;", DA_ERR_GET_IP_FAIL, -1,
       "inquery_ip.sh [get_ips] [10.0.0.0/24] []\n"},
      {"319 bytes", std::vector<uint8_t>(319, 0), nullptr, DA_ERR_PARA, -1, ""},
      {"321 bytes", std::vector<uint8_t>(321, 0), nullptr, DA_ERR_PARA, -1, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    std::string reply = c.reply != nullptr ? c.reply : "";
    if (std::string(c.name).rfind("eight", 0) == 0) reply = "result=0;value=" + eight + ";";
    if (std::string(c.name).rfind("nine", 0) == 0) reply = "result=0;value=" + nine + ";";
    if (!reply.empty()) root_.AddReply("inquery_ip.sh * " + reply);
    Call call(0xF58, 0, c.body);
    EXPECT_EQ(norvane_agent_query_ip_by_mask(&call.req, &call.rsp), c.status);
    EXPECT_EQ(call.rsp.status, c.status);
    EXPECT_EQ(CallsOf("inquery_ip.sh"), c.call);
    if (c.num < 0) {
      EXPECT_EQ(call.rsp.length, 0u);
      continue;
    }
    ASSERT_EQ(call.rsp.length, sizeof(ip_resq_info_v51));
    const auto *a = reinterpret_cast<const ip_resq_info_v51 *>(call.rsp.value);
    EXPECT_EQ(a->ip_num, c.num);
    for (int i = 0; i < QUERY_IP_MAX; ++i) {
      std::string want = i < c.num ? (c.num == 1 ? std::string(reply.substr(15, reply.size() - 16))
                                                  : "10.0.0." + std::to_string(i + 1))
                                   : "";
      EXPECT_EQ(std::string(a->ip_info[i], strnlen(a->ip_info[i], QUERY_IP_LEN)), want) << i;
    }
  }
}

TEST(QueryIpValue, SixtyFourCharacterAddressFillsItsSlot) {
  ip_resq_info_v51 a{};
  std::string long_ip(70, '1');
  EXPECT_EQ(get_ip_from_value_v51(long_ip.c_str(), &a), 0);
  EXPECT_EQ(std::string(a.ip_info[0], QUERY_IP_LEN), long_ip.substr(0, 64));
  EXPECT_EQ(a.ip_info[1][0], 0);
  const nrv_u32 bytes[] = {192, 168, 0x101, 7};
  EXPECT_EQ(switch_ip_to_num(bytes), 0xC0A80107u);
}

class LvmFlow : public comp_test::Fixture {};

TEST_F(LvmFlow, Actions) {
  struct Case {
    const char *name;
    bool set;
    const char *process;
    const char *reply;
    int want;
    const char *call;
  } cases[] = {
      {"zk on", true, "zk", nullptr, 0, "norvane_agent_handle.sh [lvm_flow_control] [set_zk_flow_control]\n"},
      {"dr_ccdb off", false, "dr_ccdb", nullptr, 0,
       "norvane_agent_handle.sh [lvm_flow_control] [clear_dr_ccdb_flow_control]\n"},
      {"daz_ccdb on fails", true, "daz_ccdb", "result=1;value=busy;", 1,
       "norvane_agent_handle.sh [lvm_flow_control] [set_daz_ccdb_flow_control]\n"},
      {"prefix of a name runs nothing", true, "zk_x", nullptr, 0, ""},
      {"other name off runs nothing", false, "mdc", nullptr, 0, ""},
      {"no process", true, nullptr, nullptr, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    conf_test::WriteFile(root_.Path("/replies"), "", 0644);
    if (c.reply != nullptr) root_.AddReply(std::string("norvane_agent_handle.sh lvm_flow_control* ") + c.reply);
    EXPECT_EQ(c.set ? set_lvm_flow_control(c.process, nullptr) : clear_lvm_flow_control(c.process), c.want);
    EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), c.call);
  }
  ClearCalls();
  EXPECT_EQ(norvane_agent_scan_lvm_when_add_process("dr", "cm"), 0);
  EXPECT_EQ(norvane_agent_scan_lvm_when_add_process("dr", "ccdb_server"), 0);
  EXPECT_EQ(CallsOf("norvane_agent_handle.sh"), "norvane_agent_handle.sh [scan_lvm_before_create_metadata_disk]\n");
}

}  // namespace
