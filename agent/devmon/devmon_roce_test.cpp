// RoCE probing: the entry fields, the node's source addresses, real probes through libs/qorlin between
// local addresses of the test's own network namespace, and the read-out into the link records.
#include "devmon/devmon_roce.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_test_net.h"
#include "net_module/net_type.h"

namespace {

constexpr nrv_u32 kNone = 0xFFFFFFFFu;

TEST(DevmonRoce, EntryFieldsByBondMode) {
  {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    g_src_info = roce_ping_src{};
    g_src_info.be_infos.num = 1;
    snprintf(g_src_info.be_infos.infos[0].ip, 64, "10.0.0.1");
    g_src_info.be_infos.infos[0].port_num = 2;
  }
  struct Case {
    int mode, type, ports, ports_v2;
  } cases[] = {{1, 0, 1, 1}, {2, 1, 2, 2}, {4, 1, 2, 2}, {8, 2, 1, 1}, {6, 0, 1, 1}, {7, 0, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(get_qorlin_pingmesh_type(c.mode), c.type);
    EXPECT_EQ(get_bond_active_port_num(c.mode, 2), c.ports);
    EXPECT_EQ(get_bond_active_port_num_v2(c.mode, "10.0.0.1", 0), c.ports_v2);
  }
  EXPECT_EQ(get_bond_active_port_num_v2(4, "10.0.0.9", 0), 0);  // not a source address
  EXPECT_EQ(get_bond_active_port_num_v2(4, "10.0.0.1", 1), 0);  // other plane
  std::lock_guard<std::mutex> lk(g_src_info_lock);
  g_src_info = roce_ping_src{};
}

class DevmonRoceSrc : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    g_node_network_info = {};
    g_node_network_info.is_roce_net = 1;
    g_node_network_info.is_roce_net_fe = 1;
    g_agent_sys_val.storage_ip_num = 1;
    g_agent_sys_val.cluster_ip_num = 1;
  }
  void TearDown() override {
    g_node_network_info = {};
    g_agent_sys_val.storage_ip_num = 0;
    g_agent_sys_val.cluster_ip_num = 0;
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    g_src_info = roce_ping_src{};
  }
  void Files(const std::string &cluster, const std::string &storage) {
    root_.Write("/opt/kelvane/agent/conf/node_cluster_ip", "node_cluster_ip=" + cluster + "\n");
    root_.Write("/opt/kelvane/agent/conf/node_storage_ip", "node_storage_ip=" + storage + "\n");
  }
  static roce_ping_src Src() {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    return g_src_info;
  }
  conf_test::Root root_{conf_test::Lay::kConf};
};

TEST_F(DevmonRoceSrc, SourceAddresses) {
  struct Case {
    const char *what;
    std::string cluster, storage;
    int ret, fe, be;
    int be_mode;
  } cases[] = {
      {"two planes", "10.1.0.1", "10.0.0.1", 0, 1, 1, 7},
      {"storage equals cluster", "10.1.0.1", "10.1.0.1", 0, 1, 0, 0},
      {"storage on loop-back", "10.1.0.1", "127.0.0.1", 0, 1, 0, 0},
      {"cluster on loop-back", "127.0.0.1", "10.0.0.1", 1, 0, 0, 0},
      {"five storage addresses", "10.1.0.1", "10.0.0.1@10.0.0.2@10.0.0.3@10.0.0.4@10.0.0.5", 0, 1, 4, 8},
      {"an address of 64 characters", "10.1.0.1", std::string(64, 'a'), 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_agent_sys_val.storage_ip_num = c.be == 4 ? 2 : 1;  // several storage addresses: mode 8
    Files(c.cluster, c.storage);
    EXPECT_EQ(roce_ping_get_src_info(), c.ret);
    roce_ping_src s = Src();
    EXPECT_EQ(s.fe_infos.num, c.fe);
    EXPECT_EQ(s.be_infos.num, c.be);
    if (c.be > 0) {
      EXPECT_EQ(s.be_infos.infos[c.be - 1].bond_mode, c.be_mode);
      EXPECT_EQ(s.be_infos.infos[c.be - 1].port_num, 1);
    }
  }
  // An unreadable file.
  std::filesystem::remove(root_.Path("/opt/kelvane/agent/conf/node_cluster_ip"));
  EXPECT_EQ(roce_ping_get_src_info(), 1);
}

// Links of the RoCE front end from 127.0.0.2 to five peers on loop-back, each peer answering through a
// responder the test starts as that peer's library would.
class DevmonRoceNet : public testing::Test {
 protected:
  static void SetUpTestSuite() { netns_ = devmon_test::OwnNetworkNamespace(); }
  void SetUp() override {
    // Needs a network namespace of its own: the responders bind the library's fixed port.
    if (!netns_) GTEST_SKIP() << "the kernel refused a network namespace";  // unprivileged
    g_node_network_info = {};
    g_node_network_info.is_roce_net_fe = 1;
    g_agent_sys_val.cluster_ip_num = 1;
    g_conn_detect_switch = 1;  // the drop list follows the connection-detect links
    {
      std::lock_guard<std::mutex> lk(g_src_info_lock);
      g_src_info = roce_ping_src{};
      g_src_info.fe_infos.num = 1;
      snprintf(g_src_info.fe_infos.infos[0].ip, 64, "127.0.0.2");
      g_src_info.fe_infos.infos[0].bond_mode = 4;
      g_src_info.fe_infos.infos[0].port_num = 2;
    }
    ASSERT_EQ(roce_ping_init(), 0);
    qorlin_pingmesh_ping_entry peers[5] = {};
    for (int i = 0; i < 5; ++i) {
      peers[i].af = 2;
      std::string addr = "127.0.0." + std::to_string(3 + i);
      memcpy(peers[i].src_ip_addr.ipv4_addr, addr.c_str(), addr.size() + 1);
      snprintf(peers[i].dest_ip_addr.ipv4_addr, 16, "127.0.0.1");
      peers[i].port_num = 1;
    }
    qorlin_pingmesh_ping_list servers{5, peers};
    ASSERT_EQ(qorlin_pingmesh_update_ping_entry(&servers), 0);
    map_ = nrv_create_ipv4_link_map(64);
    g_sub_health_ctrl.map_iv4l = map_;
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(64);
    for (int i = 0; i < 5; ++i) {
      std::string remote = "127.0.0." + std::to_string(3 + i);
      ASSERT_EQ(add_one_ipv4_link("127.0.0.2", remote.c_str(), 1, 0, link_msg_flag_t{4, 1}, 4), 0);
    }
    ASSERT_EQ(add_one_ipv4_link("10.0.0.1", "10.0.0.2", 0, 0, link_msg_flag_t{4, 1}, 1), 0);  // not RoCE
  }
  void TearDown() override {
    if (!netns_) return;
    qorlin_test_script_plan(nullptr);
    (void)qorlin_pingmesh_deinit_ctrl();
    {
      std::lock_guard<std::mutex> lk(g_link_mgr_lock);
      for (int i = 0; i < map_->capacity; ++i) {
        while (map_->table[i] != nullptr) {
          nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(map_->table[i])->key;
          nrv_map_ipv4_del_link(map_, &k);
        }
      }
    }
    {
      std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
      nrv_map_conn_detect_link_t *c = g_sub_health_ctrl.map_conn_detect;
      for (int i = 0; i < c->capacity; ++i) {
        while (c->table[i] != nullptr) {
          nrv_link_id_t k = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(c->table[i])->key;
          nrv_map_conn_detect_del_link(c, &k);
        }
      }
    }
    nrv_free_ipv4_link_map(map_);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
    g_node_network_info = {};
    g_agent_sys_val.cluster_ip_num = 0;
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    g_src_info = roce_ping_src{};
  }
  nrv_link_t *Link(int peer) {
    nrv_link_id_t k{};
    std::string remote = "127.0.0." + std::to_string(3 + peer);
    EXPECT_EQ(create_link_key("127.0.0.2", remote.c_str(), 1, 0, &k), 0);
    return nrv_map_ipv4_link_get(map_, &k);
  }
  // Awaits n answers recorded by the library in all (bounded).
  static bool Answers(uint32_t n) {
    for (int i = 0; i < 500 && qorlin_test_answers() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qorlin_test_answers() >= n;
  }
  int ReadOut() {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    return roce_ping_get_result(map_);
  }
  static nrv_conn_detect_link_t *ConnLink(const char *remote, nrv_u8 plane) {
    nrv_link_id_t k{};
    EXPECT_EQ(create_link_key("127.0.0.2", remote, plane, 0, &k), 0);
    std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
    return nrv_map_conn_detect_link_get(g_sub_health_ctrl.map_conn_detect, &k);
  }
  static void ConfSwitch(int on) { g_conn_detect_switch.store(on); }
  static bool netns_;
  nrv_map_ipv4_link_t *map_ = nullptr;
};
bool DevmonRoceNet::netns_ = false;

TEST_F(DevmonRoceNet, ProbesLandInTheLinkRecords) {
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);
  EXPECT_EQ(qorlin_test_entry_count(), 5u);  // the non-RoCE link stays out
  uint32_t before = qorlin_test_answers();
  roce_ping_send_pkt(0, 0, 0);
  roce_ping_send_pkt(1, 2, 1);
  ASSERT_TRUE(Answers(before + 5 * 2 * 2));  // five links, two ports, two positions
  ASSERT_EQ(ReadOut(), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    nrv_link_t *l = Link(i);
    ASSERT_NE(l, nullptr);
    for (int port = 0; port < 2; ++port) {
      EXPECT_NE(l->trip_time_for_roce[port][0][0], 0u);
      EXPECT_NE(l->trip_time_for_roce[port][0][0], kNone);
      EXPECT_NE(l->trip_time_for_roce[port][1][2], kNone);
      EXPECT_EQ(l->pkt_flag_for_roce[port][1][2], 1u);
    }
    EXPECT_EQ(l->trip_time_for_roce[2][0][0], kNone);  // a third port was never probed
    EXPECT_EQ(l->trip_time_for_roce[0][0][1], kNone);  // nor another position
  }

  // An injected latency delays every answer to probes from the source; it survives an update.
  ASSERT_EQ(RocePingLatInject("127.0.0.2", 30000), 0);
  EXPECT_EQ(g_src_info.fe_infos.infos[0].delay_time, 30000);
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);
  before = qorlin_test_answers();
  roce_ping_send_pkt(2, 5, 0);
  ASSERT_TRUE(Answers(before + 10));
  ASSERT_EQ(ReadOut(), 0);
  EXPECT_GE(Link(0)->trip_time_for_roce[0][2][5], 30000u);
  EXPECT_EQ(Link(0)->trip_time_for_roce[0][0][0], kNone);  // read out before: not sent since
}

TEST_F(DevmonRoceNet, FailuresKeepWhatWasThere) {
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);
  // A failed hand-over leaves the library with its entries.
  ASSERT_TRUE(Link(4) != nullptr);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_link_id_t k{};
    ASSERT_EQ(create_link_key("127.0.0.2", "127.0.0.7", 1, 0, &k), 0);
    nrv_map_ipv4_del_link(map_, &k);
  }
  qorlin_test_fail("update_ping_entry");
  EXPECT_EQ(roce_ping_update_ping_map(map_), -1);
  EXPECT_EQ(qorlin_test_entry_count(), 5u);
  EXPECT_EQ(roce_ping_update_ping_map(nullptr), -1);
  // A list at its maximum fails.
  std::unique_ptr<qorlin_pingmesh_ping_entry[]> entries(new qorlin_pingmesh_ping_entry[4]);
  qorlin_pingmesh_ping_list list{0, entries.get()};
  EXPECT_EQ(get_qorlin_ping_list(map_, &list, 4), -1);
  EXPECT_EQ(get_qorlin_ping_list(map_, &list, 5), 0);

  // A scripted plan: the item matching no link ends the read-out, the item before it stays applied.
  auto plan = std::unique_ptr<qorlin_pingmesh_monitor_plan, void (*)(void *)>(MallocPlanDataMem(), free);
  ASSERT_NE(plan, nullptr);
  plan->plan_num = 1;
  plan->monitor_data[0].item_num = 3;
  const char *dests[] = {"127.0.0.3", "192.0.2.9", "127.0.0.4"};
  for (int i = 0; i < 3; ++i) {
    qorlin_pingmesh_monitor_item &it = plan->monitor_data[0].monitor_item[i];
    it.af = 2;
    snprintf(it.src_ip_addr.ipv4_addr, 16, "127.0.0.2");
    snprintf(it.dest_ip_addr.ipv4_addr, 16, "%s", dests[i]);
    it.trip_time[0][3][19] = 777;
  }
  qorlin_test_script_plan(plan.get());
  EXPECT_EQ(ReadOut(), -1);
  EXPECT_EQ(Link(0)->trip_time_for_roce[0][3][19], 777u);
  EXPECT_NE(Link(1)->trip_time_for_roce[0][3][19], 777u);
  qorlin_test_fail("get_monitor_data");
  EXPECT_EQ(ReadOut(), -1);
}

// Connection detection: the drop list holds the RoCE connection-detect links; single probes answered
// by a peer's responder mark their link received, an unanswered one sent, an unprobed one stays.
TEST_F(DevmonRoceNet, ConnectionDetectionMarksAnsweredAndLostProbes) {
  // A peer without a responder, and a hand-made connection-detect link of a plane that is not RoCE.
  ASSERT_EQ(add_one_ipv4_link("127.0.0.2", "127.0.0.9", 1, 0, link_msg_flag_t{4, 1}, 4), 0);
  nrv_conn_detect_link_t *tcp = nrv_create_conn_detect_link();
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(create_link_key("10.0.0.1", "10.0.0.3", 0, 0, &tcp->link), 0);
  {
    std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
    ASSERT_EQ(nrv_map_conn_detect_link_put(g_sub_health_ctrl.map_conn_detect, &tcp->link, tcp), 0);
  }
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);  // the switch is on: the drop list follows
  EXPECT_EQ(qorlin_test_drop_entry_count(), 6u);

  uint32_t before = qorlin_test_answers();
  for (const char *remote : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.9"}) {
    SCOPED_TRACE(remote);
    nrv_conn_detect_link_t *cd = ConnLink(remote, 1);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(send_qorlin_link_pkt(cd), 0);
  }
  EXPECT_EQ(send_qorlin_link_pkt(tcp), -1);  // not in the drop list
  ASSERT_TRUE(Answers(before + 4));
  ASSERT_EQ(get_qorlin_drop_list_data(), 0);
  for (const char *remote : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    SCOPED_TRACE(remote);
    EXPECT_EQ(ConnLink(remote, 1)->pkt_flag, CONN_DETECT_PKT_RECV);
  }
  EXPECT_EQ(ConnLink("127.0.0.7", 1)->pkt_flag, CONN_DETECT_PKT_INIT);  // never probed
  EXPECT_EQ(ConnLink("127.0.0.9", 1)->pkt_flag, CONN_DETECT_PKT_SEND);  // no answer
  // The read-out gave what was sent since the one before: nothing now, the flags stay.
  ASSERT_EQ(get_qorlin_drop_list_data(), 0);
  EXPECT_EQ(ConnLink("127.0.0.3", 1)->pkt_flag, CONN_DETECT_PKT_RECV);
  EXPECT_EQ(ConnLink("127.0.0.9", 1)->pkt_flag, CONN_DETECT_PKT_SEND);

  // Failures keep the library's drop list and the flags.
  qorlin_test_fail("sign_drop_ping_entry");
  EXPECT_EQ(UpdateQorlinPingDropList(), -1);
  EXPECT_EQ(qorlin_test_drop_entry_count(), 6u);
  qorlin_test_fail("drop_jitter_monitor");
  EXPECT_EQ(send_qorlin_link_pkt(ConnLink("127.0.0.3", 1)), -1);
  ASSERT_EQ(send_qorlin_link_pkt(ConnLink("127.0.0.9", 1)), 0);
  qorlin_test_fail("get_drop_monitor_data");
  EXPECT_EQ(get_qorlin_drop_list_data(), -1);
  std::unique_ptr<qorlin_pingmesh_ping_entry[]> entries(new qorlin_pingmesh_ping_entry[6]);
  qorlin_pingmesh_ping_list list{0, entries.get()};
  EXPECT_EQ(get_qorlin_ping_drop_list(&list, 6), -1);  // at its maximum
  EXPECT_EQ(get_qorlin_ping_drop_list(&list, 7), 0);
  EXPECT_EQ(list.entry_num, 6u);

  // With the connection-detect switch off a link-list update leaves the drop list alone.
  ConfSwitch(0);
  {
    std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
    nrv_link_id_t k{};
    ASSERT_EQ(create_link_key("127.0.0.2", "127.0.0.9", 1, 0, &k), 0);
    ASSERT_EQ(nrv_map_conn_detect_del_link(g_sub_health_ctrl.map_conn_detect, &k), 0);
  }
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);
  EXPECT_EQ(qorlin_test_drop_entry_count(), 6u);
  ConfSwitch(1);
  ASSERT_EQ(roce_ping_update_ping_map(map_), 0);
  EXPECT_EQ(qorlin_test_drop_entry_count(), 5u);
}

// The drop read-out by trip time and size flag of an item's first position.
TEST_F(DevmonRoceNet, DropReadOutTable) {
  struct Case {
    const char *what;
    const char *remote;
    nrv_u32 trip, size_flag;
    conn_detect_pkt_flag_t want;
  } cases[] = {
      {"answered", "127.0.0.3", 250, 0, CONN_DETECT_PKT_RECV},
      {"lost", "127.0.0.4", 0, 0, CONN_DETECT_PKT_SEND},
      {"not sent", "127.0.0.5", kNone, 0, CONN_DETECT_PKT_INIT},
      {"a big packet is passed over", "127.0.0.6", 0, 1, CONN_DETECT_PKT_INIT},
      {"no such link", "192.0.2.9", 0, 0, CONN_DETECT_PKT_INIT},
  };
  auto plan = std::unique_ptr<qorlin_pingmesh_monitor_plan, void (*)(void *)>(MallocPlanDataMem(), free);
  ASSERT_NE(plan, nullptr);
  plan->plan_num = 1;
  plan->monitor_data[0].item_num = std::size(cases);
  for (size_t i = 0; i < std::size(cases); ++i) {
    qorlin_pingmesh_monitor_item &it = plan->monitor_data[0].monitor_item[i];
    it.af = 2;
    snprintf(it.src_ip_addr.ipv4_addr, 16, "127.0.0.2");
    snprintf(it.dest_ip_addr.ipv4_addr, 16, "%s", cases[i].remote);
    it.trip_time[0][0][0] = cases[i].trip;
    it.pkt_size_flag[0][0][0] = cases[i].size_flag;
  }
  parse_qorlin_drop_link_data(plan.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nrv_conn_detect_link_t *cd = ConnLink(c.remote, 1);
    if (cd != nullptr) {
      EXPECT_EQ(cd->pkt_flag, c.want);
    }
  }
  EXPECT_EQ(parse_conn_detect_link_data(g_sub_health_ctrl.map_conn_detect, "127.0.0.2", 46, "192.0.2.9", 46, 5), -1);
  EXPECT_EQ(parse_conn_detect_link_data(g_sub_health_ctrl.map_conn_detect, "127.0.0.2", 46, "127.0.0.3", 46, 5), 0);
}

TEST_F(DevmonRoceNet, LibraryStartFailsAndIsUndone) {
  (void)qorlin_pingmesh_deinit_ctrl();
  qorlin_test_fail("update_ping_entry");
  EXPECT_EQ(roce_ping_init(), -1);
  EXPECT_EQ(qorlin_pingmesh_jitter_monitor(0, 0, 0), -1);  // deinitialised
  EXPECT_EQ(roce_ping_init(), 0);
}

}  // namespace
