#include "network_configure/network_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "network_configure/net_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using net_cfg_test::Field;
using net_cfg_test::g_record;

// One segment record: K and its field, the range flag, begin (and end), the 128-byte trailer.
std::string Seg(const std::string &begin, const std::string &end = "", bool trailer = true, int k = 2) {
  std::string s(1, static_cast<char>(k));
  s += std::string(k, 'k');
  s += end.empty() ? '\0' : '\1';
  s += Field(begin, 64);
  if (!end.empty()) s += Field(end, 64);
  if (trailer) s += std::string(128, 't');
  return s;
}
// The extension block: type, big-endian count, items.
std::string Ext(uint8_t type, uint16_t count, const std::string &items) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(count >> 8) + static_cast<char>(count & 0xff) +
         items;
}
std::string One(const std::string &ip) { return std::string(1, '\0') + Field(ip, 64); }
std::string Two(const std::string &b, const std::string &e) { return std::string(1, '\1') + Field(b, 64) + Field(e, 64); }

std::string PlanHead(const std::string &plane, const std::string &protocol, uint8_t ip_num, uint8_t segs) {
  return Field(plane, 128) + Field(protocol, 32) + static_cast<char>(ip_num) + '\0' + static_cast<char>(segs);
}

TEST(NetworkPlanList, Records) {
  struct Case {
    const char *name;
    uint8_t segs;
    std::string body;
    int status;
    const char *list;
  };
  const Case cases[] = {
      {"single address twice", 1, Seg("10.0.0.5"), 0, "10.0.0.5-10.0.0.5"},
      {"range and single, K 0", 2, Seg("10.0.0.1", "10.0.0.9", true, 0) + Seg("fd00::1"), 0,
       "10.0.0.1-10.0.0.9,fd00::1-fd00::1"},
      {"end equal to begin still a pair", 1, Seg("10.0.0.1", "10.0.0.1"), 0, "10.0.0.1-10.0.0.1"},
      {"64-character address without terminator", 1, Seg(std::string(64, '1')), 0, nullptr},
      {"trailer missing: addresses already appended", 1, Seg("10.0.0.5", "", false), DA_ERR_PARA, "10.0.0.5-10.0.0.5"},
      {"trailer one byte short", 1, Seg("10.0.0.5").substr(0, Seg("10.0.0.5").size() - 1), DA_ERR_PARA,
       "10.0.0.5-10.0.0.5"},
      {"no length byte", 2, Seg("10.0.0.5"), DA_ERR_PARA, "10.0.0.5-10.0.0.5,"},
      {"K past the body", 1, std::string(1, '\xff') + "abc", DA_ERR_PARA, ""},
      {"no range flag", 1, std::string(1, '\2') + "kk", DA_ERR_PARA, ""},
      {"begin cut short", 1, std::string("\0\0", 2) + "10.0.0.5", DA_ERR_PARA, ""},
      {"end cut short", 1, std::string("\0\1", 2) + Field("10.0.0.5", 64) + "10.0", DA_ERR_PARA, ""},
      {"extension: type 0, two items", 1, Seg("10.0.0.5") + Ext(0, 2, One("10.1.0.1") + Two("10.2.0.1", "10.2.0.9")), 0,
       "10.0.0.5-10.0.0.5,10.1.0.1-10.1.0.1,10.2.0.1-10.2.0.9"},
      {"extension: type 1 ignored", 1, Seg("10.0.0.5") + Ext(1, 1, One("10.1.0.1")), 0, "10.0.0.5-10.0.0.5"},
      {"extension: 67 bytes ignored", 1, Seg("10.0.0.5") + Ext(0, 1, One("10.1.0.1")).substr(0, 67), 0,
       "10.0.0.5-10.0.0.5"},
      {"extension: count 0", 1, Seg("10.0.0.5") + Ext(0, 0, One("10.1.0.1")), 0, "10.0.0.5-10.0.0.5,"},
      {"extension: second item past the body", 1, Seg("10.0.0.5") + Ext(0, 2, One("10.1.0.1")), DA_ERR_INNER_ERROR,
       "10.0.0.5-10.0.0.5,10.1.0.1-10.1.0.1,"},
      {"extension: range item cut short", 1, Seg("10.0.0.5") + Ext(0, 1, Two("10.2.0.1", "10.2.0.9").substr(0, 100)),
       DA_ERR_INNER_ERROR, "10.0.0.5-10.0.0.5,"},
      {"extension: count in network byte order", 1, Seg("10.0.0.5") + Ext(0, 0x0100, One("10.1.0.1")),
       DA_ERR_INNER_ERROR, "10.0.0.5-10.0.0.5,10.1.0.1-10.1.0.1,"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    EXPECT_EQ(parseNetworkConfigIpList(reinterpret_cast<const uint8_t *>(c.body.data()),
                                       static_cast<uint32_t>(c.body.size()), c.segs, &list),
              c.status);
    std::string a(64, '1');
    EXPECT_EQ(list, c.list != nullptr ? c.list : a + "-" + a);
  }
}

TEST(NetworkPlanList, CapacityOfTheList) {
  std::string body = Seg("10.0.0.1", "10.0.0.9") + Seg("10.0.1.1", "10.0.1.9");
  const auto *v = reinterpret_cast<const uint8_t *>(body.data());
  std::string list;
  // "10.0.0.1-10.0.0.9," is 18 characters, the second pair 17, the terminator 1.
  EXPECT_EQ(parseNetworkConfigIpList(v, body.size(), 2, &list, 36), 0);
  list.clear();
  EXPECT_EQ(parseNetworkConfigIpList(v, body.size(), 2, &list, 35), DA_ERR_INNER_ERROR);
  // An extension item needs 129 bytes of room before it.
  body = Seg("10.0.0.5") + Ext(0, 1, One("10.1.0.1"));
  v = reinterpret_cast<const uint8_t *>(body.data());
  list.clear();
  EXPECT_EQ(parseNetworkConfigIpList(v, body.size(), 1, &list, 18 + 129), 0);
  list.clear();
  EXPECT_EQ(parseNetworkConfigIpList(v, body.size(), 1, &list, 18 + 128), DA_ERR_INNER_ERROR);
}

class NetworkPlan : public net_cfg_test::NetCfg {
 protected:
  static std::string Cfg() { return root_->Conf("network.cfg"); }
  static std::string Plane(const char *plane) {
    char v[256] = {};
    int r = read_profile_string("NRV_MID_NETWORK", plane, v, sizeof(v), "", Cfg().c_str());
    return r == 0 ? v : "<absent>";
  }
  static std::string SysPara() { return CallsOf("norvane_agent_handle.sh"); }
};

TEST_F(NetworkPlan, RecordPlanes) {
  std::string usb = "norvane_agent_handle.sh [refresh_usb] [" + Cfg() + "]\n";
  struct Case {
    const char *name;
    std::string body;
    std::string calls;
    int roce_reloads;
    int resets;
  };
  const Case cases[] = {
      {"front end over TCP", PlanHead("storage_frontend", "TCP", 1, 2) + Seg("10.0.0.1", "10.0.0.9") + Seg("10.0.1.5"),
       "norvane_agent_handle.sh [set_sys_para] [cluster_port_number] [1]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [Ethernet] [network_type]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [cluster_network_mark] [10.0.0.1-10.0.0.9,10.0.1.5-10.0.1.5]\n" +
           usb,
       0, 1},
      {"back end over RoCE, two addresses", PlanHead("storage_backend", "RoCE", 2, 1) + Seg("10.0.2.1", "10.0.2.9"),
       "norvane_agent_handle.sh [set_sys_para] [storage_port_number] [2]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [RoCE] [network_type_be]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [storage_network_mark] [10.0.2.1-10.0.2.9]\n" + usb,
       1, 1},
      {"control plane: no transport", PlanHead("storage_ctrl_network", "IB", 1, 1) + Seg("10.0.3.1"),
       "norvane_agent_handle.sh [set_sys_para] [control_port_number] [1]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [control_network_mark] [10.0.3.1-10.0.3.1]\n" + usb,
       0, 0},
      {"another plane: the ini key only", PlanHead("storage_rep", "TCP", 1, 1) + Seg("10.0.4.1"), "", 0, 0},
      {"blank and star in a segment: one argument", PlanHead("storage_ctrl_network", "TCP", 1, 1) + Seg("10.0.3.1 *"),
       "norvane_agent_handle.sh [set_sys_para] [control_port_number] [1]\n" + usb +
           "norvane_agent_handle.sh [set_sys_para] [control_network_mark] [10.0.3.1 *-10.0.3.1 *]\n" + usb,
       0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Run(processNetworkConfigPlanCfgMsg, c.body), 0);
    EXPECT_EQ(SysPara(), c.calls);
    EXPECT_EQ(g_record.roce_reloads, c.roce_reloads);
    EXPECT_EQ(g_record.resets, c.resets);
    EXPECT_EQ(g_record.dev_info, 1);
    TearDown();
  }
  EXPECT_EQ(Plane("storage_frontend"), "10.0.0.1-10.0.0.9,10.0.1.5-10.0.1.5");
  EXPECT_EQ(Plane("storage_backend"), "10.0.2.1-10.0.2.9");
  EXPECT_EQ(Plane("storage_rep"), "10.0.4.1-10.0.4.1");
  EXPECT_EQ(g_agent_sys_val.storage_ip_num, 2);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 1);
}

TEST_F(NetworkPlan, RecordRefusalsAndFailures) {
  struct Case {
    const char *name;
    std::string body;
    const char *reply;
    int status;
    const char *first_call;  // prefix of the handler script's calls; "" for none
  };
  const Case cases[] = {
      {"no segment", PlanHead("storage_frontend", "TCP", 1, 0), nullptr, DA_FAIL, ""},
      {"ip_num 5", PlanHead("storage_frontend", "RoCE", 5, 1) + Seg("10.0.0.1"), nullptr, DA_ERR_SET_SYS_PARA, ""},
      {"ip_num 2 over TCP", PlanHead("storage_frontend", "TCP", 2, 1) + Seg("10.0.0.1"), nullptr, DA_ERR_SET_SYS_PARA,
       ""},
      {"; in a segment", PlanHead("storage_frontend", "TCP", 1, 1) + Seg("10.0.0.1;reboot"), nullptr, DA_ERR_PARA, ""},
      {"line feed in an extension item", PlanHead("storage_frontend", "TCP", 1, 1) + Seg("10.0.0.1") +
       Ext(0, 1, One("10.1.0.1\nx")), nullptr, DA_ERR_PARA, ""},
      {"record cut short", PlanHead("storage_frontend", "TCP", 1, 2) + Seg("10.0.0.1"), nullptr, DA_ERR_PARA, ""},
      {"unknown transport", PlanHead("storage_frontend", "FC", 1, 1) + Seg("10.0.0.1"), nullptr, DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [cluster_port_number] [1]\n"},
      {"mark answers 2", PlanHead("storage_backend", "TCP", 1, 1) + Seg("10.0.0.1"),
       "norvane_agent_handle.sh set_sys_para*storage_network_mark* result=2;value=", DA_ERR_NETWORK_SEGMENT,
       "norvane_agent_handle.sh [set_sys_para] [storage_port_number] [1]\n"},
      {"mark answers 7", PlanHead("storage_backend", "TCP", 1, 1) + Seg("10.0.0.1"),
       "norvane_agent_handle.sh set_sys_para*storage_network_mark* result=7;value=", DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [storage_port_number] [1]\n"},
      {"port number fails", PlanHead("storage_backend", "TCP", 1, 1) + Seg("10.0.0.1"),
       "norvane_agent_handle.sh set_sys_para*storage_port_number* result=7;value=", DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [storage_port_number] [1]\n"},
      {"backup copy fails", PlanHead("storage_backend", "TCP", 1, 1) + Seg("10.0.0.1"),
       "norvane_agent_handle.sh refresh_usb* result=1;value=", DA_ERR_SET_SYS_PARA,
       "norvane_agent_handle.sh [set_sys_para] [storage_port_number] [1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.reply != nullptr) Reply(c.reply);
    EXPECT_EQ(Run(processNetworkConfigPlanCfgMsg, c.body), c.status);
    EXPECT_EQ(SysPara().rfind(c.first_call, 0), 0u) << SysPara();
    if (*c.first_call == '\0') {
      EXPECT_EQ(Calls(), "");
    }
    EXPECT_EQ(g_record.dev_info, 1);
    TearDown();
  }
  // The mark answering 2 comes after the ini key and the transport.
  EXPECT_EQ(Plane("storage_backend"), "10.0.0.1-10.0.0.1");

  SetUp();
  EXPECT_EQ(Run(processNetworkConfigPlanCfgMsg, ""), DA_ERR_PARA);
  EXPECT_EQ(Run(processNetworkConfigPlanCfgMsg, PlanHead("storage_frontend", "TCP", 1, 1).substr(0, 162)), DA_ERR_PARA);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(g_record.dev_info, 0);
}

TEST_F(NetworkPlan, ClearAPlane) {
  EXPECT_EQ(Run(processNetworkDeletePlanCfgMsg, Field("storage_frontend", 128)), 0);
  EXPECT_EQ(Plane("storage_frontend"), "\"\"");
  std::string usb = "norvane_agent_handle.sh [refresh_usb] [" + Cfg() + "]\n";
  EXPECT_EQ(SysPara(), "norvane_agent_handle.sh [set_sys_para] [sys_network_type] [Ethernet] [network_type]\n" + usb +
                           "norvane_agent_handle.sh [set_sys_para] [cluster_network_mark] []\n" + usb);
  EXPECT_EQ(g_record.resets, 0);
  EXPECT_EQ(g_record.dev_info, 0);

  SetUp();
  Reply("norvane_agent_handle.sh set_sys_para*mark* result=9;value=");
  EXPECT_EQ(Run(processNetworkDeletePlanCfgMsg, Field("storage_backend", 128)), DA_FAIL);

  SetUp();
  EXPECT_EQ(Run(processNetworkDeletePlanCfgMsg, Field("storage_backend", 127)), DA_ERR_PARA);
  EXPECT_EQ(Run(processNetworkDeletePlanCfgMsg, ""), DA_ERR_PARA);
  EXPECT_EQ(Calls(), "");
}

TEST_F(NetworkPlan, CheckAPlan) {
  g_agent_sys_val.cluster_ip_num = 1;
  g_agent_sys_val.storage_ip_num = 1;
  Reply("network_command.sh set_and_get_ip_num result=0;value=cluster_port_number=2@storage_port_number=3;");
  EXPECT_EQ(Run(processNetworkCheckValidity, std::string("plan a*") + '\0'), 0);
  EXPECT_EQ(Calls(), "query_network_info.sh [update_node_ip_info] [plan a*]\n"
                     "network_command.sh [set_and_get_ip_num]\n"
                     "query_network_info.sh [check_network_local_validity] [plan a*]\n");
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 2);
  EXPECT_EQ(g_agent_sys_val.storage_ip_num, 3);

  // The check's mapped result stands although both earlier steps failed.
  SetUp();
  Reply("query_network_info.sh update_node_ip_info* result=7;value=");
  Reply("network_command.sh set_and_get_ip_num result=7;value=");
  Reply("query_network_info.sh check_network_local_validity* result=113;value=");
  EXPECT_EQ(Run(processNetworkCheckValidity, "plan1"), DA_ERR_NETWORK_IP_CONFLICT);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 2);

  SetUp();
  Reply("network_command.sh set_and_get_ip_num result=0;value=cluster_port_number=4;");
  EXPECT_EQ(Run(processNetworkCheckValidity, "plan1"), 0);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 2);

  // The plan name is cut to 63 characters; a hostile one runs nothing.
  SetUp();
  EXPECT_EQ(Run(processNetworkCheckValidity, std::string(80, 'p')), 0);
  EXPECT_EQ(CallsOf("query_network_info.sh").rfind(
                "query_network_info.sh [update_node_ip_info] [" + std::string(63, 'p') + "]\n", 0),
            0u);
  for (const char *bad : {"p;reboot", "p&x", "p\nx", "p$x"}) {
    SCOPED_TRACE(bad);
    SetUp();
    EXPECT_EQ(Run(processNetworkCheckValidity, bad), DA_ERR_PARA);
    EXPECT_EQ(Calls(), "");
  }
  EXPECT_EQ(Run(processNetworkCheckValidity, ""), DA_ERR_PARA);
}

}  // namespace
