#include "deploy/manager_ip_change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_cluster_info.h"
#include "config/oru_sys_val.h"
#include "core/agent_listen.h"
#include "deploy/deploy_test_support.h"
#include "handlers/handler_call_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Call;
using handler_test::Text;

class ManagerIpChange : public node_deploy_test::DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    std::filesystem::create_directories(root_->Path("/etc"));
    oru_test::WriteFile(root_->Path("/etc/node_manager_ip"), "node_manager_ip=192.168.0.5\n");
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "192.168.0.5");
    snprintf(g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip), "10.0.0.1");
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    g_agent_manager_ip_changed = 0;
    g_openssl_manager_ip_changed = 0;
    supervision_test::SupervisionTest::ClearCalls();
  }
  void TearDown() override {
    memset(g_agent_sys_val.node_manager_ip, 0, sizeof(g_agent_sys_val.node_manager_ip));
    memset(g_agent_sys_val.manager_ip, 0, sizeof(g_agent_sys_val.manager_ip));
    DeployTest::TearDown();
  }
  // The calls of the change's scripts, in order (backup copies left out).
  static std::vector<std::string> ChangeCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.find("refresh_usb") == std::string::npos) out.push_back(l);
    }
    return out;
  }
  static std::string Body(std::vector<std::string> ips, size_t width) {
    std::string b;
    for (const std::string &ip : ips) b += Text(ip, width);
    return b;
  }
};

const std::string kNet = "network_command.sh [net_op] [change_manage_ip] ";

TEST_F(ManagerIpChange, EqualServiceAddressesRunOnlyTheNodeSteps) {
  EXPECT_EQ(0, Call(norvane_agent_change_manager_ip, Body({"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}, 64), 42).status);
  EXPECT_EQ((std::vector<std::string>{kNet + "[10.0.0.1] [10.0.0.2] [10.0.0.3] [192.168.0.5]"}), ChangeCalls());
  EXPECT_EQ(1, g_agent_manager_ip_changed) << "listeners rebind even for an unchanged node address";
  EXPECT_EQ(1, g_openssl_manager_ip_changed);
  EXPECT_STREQ("10.0.0.1", g_agent_sys_val.manager_ip);
  EXPECT_EQ("node_manager_ip=192.168.0.5\n", oru_test::ReadFile(root_->Path("/etc/node_manager_ip")));
}

TEST_F(ManagerIpChange, NewNodeAddressRewritesEveryRecordInOrder) {
  vbs_cluster_info vbs{};
  snprintf(vbs.manager_ip, sizeof vbs.manager_ip, "10.0.0.1");
  norvane_cluster_status_info.vbs_cluster_info_head = &vbs;
  const int status =
      Call(norvane_agent_change_manager_ip, Body({"10.0.0.1", "10.0.0.9", "10.0.0.2", "--", "127.0.0.2"}, 16)).status;
  norvane_cluster_status_info.vbs_cluster_info_head = nullptr;
  EXPECT_EQ(0, status);
  EXPECT_EQ("node_manager_ip=127.0.0.2\n", oru_test::ReadFile(root_->Path("/etc/node_manager_ip")));
  EXPECT_STREQ("127.0.0.2", g_agent_sys_val.node_manager_ip);
  EXPECT_EQ((std::vector<std::string>{
                "norvane_agent_handle.sh [update_zk_conf] [update_zk_cluster_info] [127.0.0.2]",
                kNet + "[10.0.0.9] [10.0.0.2] [--] [127.0.0.2]",
                "norvane_agent_handle.sh [update_vbs_conf] [update_norvane_cluster_info] [10.0.0.1] [10.0.0.9]",
                "norvane_agent_handle.sh [update_volume_attach_inf] [10.0.0.1] [10.0.0.9]",
            }),
            ChangeCalls())
      << "no VBS or KVS process: their scripts stay unrun";
  EXPECT_STREQ("10.0.0.9", vbs.manager_ip);
  EXPECT_STREQ("10.0.0.9", g_agent_sys_val.manager_ip);
  EXPECT_EQ("norvane_manager_ip=10.0.0.9\n", oru_test::ReadFile(root_->Path("/opt/kelvane/agent/conf/norvane_manager_ip")));
  std::string all;
  for (const std::string &l : CallLines()) all += l + "\n";
  EXPECT_NE(std::string::npos, all.find("[refresh_usb] [/etc/node_manager_ip]")) << all;
}

TEST_F(ManagerIpChange, RefusedBodiesChangeNothing) {
  const std::string manager_file = root_->Path("/opt/kelvane/agent/conf/norvane_manager_ip");
  oru_test::WriteFile(manager_file, "norvane_manager_ip=10.0.0.1\n");
  struct Case {
    const char *name;
    std::string body;
    uint8_t version;
    int status;
  } cases[] = {
      {"semicolon", Body({"10.0.0.1", "10.0.0.9;reboot", "10.0.0.2", "--"}, 16), 0, DA_ERR_PARA},
      {"dollar in the node address", Body({"10.0.0.1", "10.0.0.9", "10.0.0.2", "--", "$(id)"}, 16), 0, DA_ERR_PARA},
      {"not an address", Body({"10.0.0.1", "host-a", "10.0.0.2", "--"}, 16), 0, DA_ERR_PARA},
      // The service moved to no address: the node would lose it and say it succeeded.
      {"an empty new service address", Body({"127.0.0.1", "", "", ""}, 16), 0, DA_ERR_PARA},
      {"an empty new service address, the node's own given", Body({"10.0.0.1", "", "10.0.0.2", "--", "127.0.0.2"}, 64),
       42, DA_ERR_PARA},
      {"three addresses", Body({"10.0.0.1", "10.0.0.9", "10.0.0.2"}, 16), 0, DA_ERR_CHANGE_MANAGER_IP},
      {"narrow body at version 42", Body({"10.0.0.1", "10.0.0.9", "10.0.0.2", "--"}, 16), 42, DA_ERR_CHANGE_MANAGER_IP},
      {"64 characters without terminator", std::string(64, '1') + Body({"10.0.0.9", "10.0.0.2", "--"}, 64), 42,
       DA_ERR_INNER_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Call(norvane_agent_change_manager_ip, c.body, c.version).status);
  }
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_change_manager_ip, nullptr).status);
  EXPECT_EQ("", Calls());
  EXPECT_EQ(0, g_agent_manager_ip_changed);
  EXPECT_STREQ("10.0.0.1", g_agent_sys_val.manager_ip);
  EXPECT_STREQ("192.168.0.5", g_agent_sys_val.node_manager_ip);
  EXPECT_EQ("norvane_manager_ip=10.0.0.1\n", oru_test::ReadFile(manager_file));
  EXPECT_EQ("node_manager_ip=192.168.0.5\n", oru_test::ReadFile(root_->Path("/etc/node_manager_ip")));
}

// Empty addresses that change no service address are taken: the management nodes' (none known), and
// an old and a new service address both empty.
TEST_F(ManagerIpChange, EmptyAddressesThatMoveNoServiceGoOn) {
  struct Case {
    const char *name;
    std::string body;
    const char *net_call;
  } cases[] = {
      {"no management node addresses", Body({"10.0.0.1", "10.0.0.1", "", ""}, 16), "[10.0.0.1] [] [] [192.168.0.5]"},
      {"no service address, old or new", Body({"", "", "10.0.0.2", "--"}, 16), "[] [10.0.0.2] [--] [192.168.0.5]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    supervision_test::SupervisionTest::ClearCalls();
    EXPECT_EQ(0, Call(norvane_agent_change_manager_ip, c.body).status);
    EXPECT_EQ((std::vector<std::string>{kNet + c.net_call}), ChangeCalls());
    EXPECT_STREQ("10.0.0.1", g_agent_sys_val.manager_ip);
  }
}

TEST_F(ManagerIpChange, BusinessAddressChange) {
  auto body = [](const std::string &old_ip, const std::string &mask, size_t width = 16) {
    return Text(old_ip, width) + Text("10.5.0.9", width) + Text("10.5.0.254", width) + Text(mask, 32);
  };
  EXPECT_EQ(0, Call(norvane_agent_change_trelm_business_ip, body("10.5.0.8", "24")).status);
  EXPECT_NE(std::string::npos,
            Calls().find("network_command.sh [change_trelm_business_ip] [10.5.0.8] [10.5.0.9] [10.5.0.254] [24]"))
      << Calls();
  supervision_test::SupervisionTest::ClearCalls();
  struct Case {
    const char *name;
    std::string body;
    uint8_t version;
    int status;
  } cases[] = {
      {"mask with a shell character", body("10.5.0.8", "24;reboot"), 0, DA_ERR_PARA},
      {"address with a pipe", body("10.5.0.8|x", "24"), 0, DA_ERR_PARA},
      {"one byte short", body("10.5.0.8", "24").substr(0, 79), 0, DA_ERR_CHANGE_TRELM_BUSINESS_IP},
      {"narrow at version 42", body("10.5.0.8", "24"), 42, DA_ERR_CHANGE_TRELM_BUSINESS_IP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Call(norvane_agent_change_trelm_business_ip, c.body, c.version).status);
  }
  EXPECT_EQ(0, Call(norvane_agent_change_trelm_business_ip, body("10.5.0.8", "24", 64), 42).status);
  EXPECT_EQ(1u, ChangeCalls().size());
}

}  // namespace
