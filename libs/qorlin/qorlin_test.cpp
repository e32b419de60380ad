// The automatic QoS set-up's call record and the library's refusals of unusable arguments. Probing
// itself runs for real in the device monitor's RoCE tests (they need a network namespace).
#include "qorlin.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "temp_root.h"

namespace {

class QorlinAutoQos : public ::testing::Test {
 protected:
  std::string Calls() const {
    std::ifstream in(root_.path() + "/calls");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  NrvTempRoot root_{"nrv_qorlin"};
};

TEST_F(QorlinAutoQos, RecordsItsCallUnderTheRoot) {
  autoqos_usr_param p{};
  p.auto_qos_num = 2;
  strcpy(p.total_dev_name[0], "enp3s0f0");
  memcpy(p.total_dev_name[1], "abcdefghijklmnop", 16);  // a full field without its terminator
  p.mode[1] = LAT_QOS_MODE;
  ASSERT_EQ(autoqos_heuristic_main(&p), 0);
  EXPECT_EQ(Calls(), "autoqos_heuristic_main [enp3s0f0=0] [abcdefghijklmnop=1]\n");

  // Nothing to set up, too many ports or no argument: refused, nothing recorded.
  autoqos_usr_param none{};
  autoqos_usr_param many{};
  many.auto_qos_num = AUTOQOS_PORT_MAX + 1;
  const autoqos_usr_param *bads[] = {&none, &many, nullptr};
  for (const autoqos_usr_param *bad : bads) {
    EXPECT_EQ(autoqos_heuristic_main(bad), -1);
  }
  EXPECT_EQ(Calls(), "autoqos_heuristic_main [enp3s0f0=0] [abcdefghijklmnop=1]\n");

  // On a real node (no sandbox root) this build has no set-up to run: failure, never success.
  unsetenv("NORVANE_ROOT");
  EXPECT_EQ(autoqos_heuristic_main(&p), -1);
}

TEST(Qorlin, DropListRefusals) {
  ASSERT_EQ(qorlin_pingmesh_init_ctrl(), 0);
  qorlin_pingmesh_ping_entry e{};
  e.af = 2;
  strcpy(e.src_ip_addr.ipv4_addr, "127.0.0.1");
  strcpy(e.dest_ip_addr.ipv4_addr, "127.0.0.1");
  qorlin_pingmesh_ping_list broken{1, nullptr};
  EXPECT_EQ(qorlin_pingmesh_sign_drop_ping_entry(nullptr), -1);
  EXPECT_EQ(qorlin_pingmesh_sign_drop_ping_entry(&broken), -1);
  qorlin_pingmesh_ping_list one{1, &e};
  ASSERT_EQ(qorlin_pingmesh_sign_drop_ping_entry(&one), 0);
  EXPECT_EQ(qorlin_test_drop_entry_count(), 1u);
  EXPECT_EQ(qorlin_test_entry_count(), 0u);  // the probed set is a separate one
  EXPECT_EQ(qorlin_pingmesh_drop_jitter_monitor(&e, 0), 0);
  qorlin_pingmesh_ping_entry other = e;
  strcpy(other.dest_ip_addr.ipv4_addr, "127.0.0.9");
  EXPECT_EQ(qorlin_pingmesh_drop_jitter_monitor(&other, 0), -1);  // not in the drop list
  EXPECT_EQ(qorlin_pingmesh_drop_jitter_monitor(nullptr, 0), -1);
  ASSERT_EQ(qorlin_pingmesh_deinit_ctrl(), 0);
  EXPECT_EQ(qorlin_test_drop_entry_count(), 0u);
  EXPECT_EQ(qorlin_pingmesh_sign_drop_ping_entry(&one), -1);  // not initialised
  EXPECT_EQ(qorlin_pingmesh_drop_jitter_monitor(&e, 0), -1);
}

// The sockets of a server list (responders) and of a probed set bind their source addresses by the bind
// rule: a node binds the address it is given, which this machine lacks here, and refuses the list; a
// sandbox binds loop-back whatever the address.
TEST(Qorlin, SourceAddressesGoThroughTheBindRule) {
  struct Case {
    bool sandbox;
    int ret;
  } cases[] = {{false, -1}, {true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sandbox ? "sandbox" : "node");
    std::unique_ptr<NrvTempRoot> root;
    if (c.sandbox) root = std::make_unique<NrvTempRoot>("nrv_qorlin");
    ASSERT_EQ(qorlin_pingmesh_init_ctrl(), 0);
    qorlin_pingmesh_ping_entry servers[2]{};
    for (qorlin_pingmesh_ping_entry &e : servers) {
      e.af = AF_INET;
      strcpy(e.dest_ip_addr.ipv4_addr, "127.0.0.1");
    }
    strcpy(servers[0].src_ip_addr.ipv4_addr, "198.51.100.20");  // an address of another host
    strcpy(servers[1].src_ip_addr.ipv4_addr, "198.51.100.21");
    qorlin_pingmesh_ping_list server_list{2, servers};
    EXPECT_EQ(qorlin_pingmesh_update_ping_entry(&server_list), c.ret);
    qorlin_pingmesh_ping_entry probed{};
    probed.af = AF_INET;
    strcpy(probed.src_ip_addr.ipv4_addr, "198.51.100.20");
    strcpy(probed.dest_ip_addr.ipv4_addr, "198.51.100.30");
    qorlin_pingmesh_ping_list probed_list{1, &probed};
    EXPECT_EQ(qorlin_pingmesh_update_ping_entry(&probed_list), c.ret);
    EXPECT_EQ(qorlin_test_entry_count(), c.ret == 0 ? 1u : 0u);
    ASSERT_EQ(qorlin_pingmesh_deinit_ctrl(), 0);
  }
}

}  // namespace
