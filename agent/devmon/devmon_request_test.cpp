#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_ping.h"
#include "net_module/net_subhealth.h"
#include "net_module/net_type.h"
#include "utility/oru_list.h"

namespace {

long g_clock_s = 1'000'000;
long FakeClock() { return g_clock_s; }

struct Entry {
  std::string local;
  std::vector<std::string> remotes;
  nrv_u8 plane = 0;
  nrv_u8 plane_idx = 0;
};

std::string List(const char *version, const std::vector<Entry> &entries, int count = -1) {
  std::string b(sizeof(ip_check_req_v51), '\0');
  memcpy(&b[0], version, strlen(version));
  uint32_t n = count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count);
  memcpy(&b[16], &n, 4);
  for (const Entry &e : entries) {
    std::string h(sizeof(check_entry_v51_t), '\0');
    memcpy(&h[0], e.local.data(), e.local.size());
    uint32_t ip_num = static_cast<uint32_t>(e.remotes.size());
    memcpy(&h[64], &ip_num, 4);
    h[68] = static_cast<char>(e.plane);
    h[69] = static_cast<char>(e.plane_idx);
    b += h;
    for (const std::string &r : e.remotes) {
      std::string slot(64, '\0');
      memcpy(&slot[0], r.data(), r.size());
      b += slot;
    }
  }
  return b;
}

int Apply(const std::string &b) {
  return HandleAgentCheckIplist(reinterpret_cast<const ip_check_req_v51 *>(b.data()), static_cast<nrv_u32>(b.size()));
}

class DevmonRequest : public testing::Test {
 protected:
  void SetUp() override {
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
    g_agent_sys_val.storage_ip_family = 0;
    g_agent_sys_val.storage_ip_num = 2;  // bond mode 8
    g_node_network_info = {};
    g_sub_health_switch = 1;
    g_nic_down_switch = 0;
    g_conn_detect_switch = 0;
    devmon_set_request_clock(FakeClock);
    g_clock_s += 1000;  // far from any earlier case's one-click list
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lk(g_link_mgr_lock);
      nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
      for (int i = 0; i < m->capacity; ++i) {
        while (m->table[i] != nullptr) {
          nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
          nrv_map_ipv4_del_link(m, &k);
        }
      }
    }
    nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
    devmon_set_request_clock(nullptr);
    g_agent_sys_val.storage_ip_num = 0;
  }
  static nrv_link_t *Get(const char *l, const char *r, nrv_u8 plane = 0, nrv_u8 idx = 0) {
    nrv_link_id_t k{};
    EXPECT_EQ(create_link_key(l, r, plane, idx, &k), 0);
    return nrv_map_ipv4_link_get(g_sub_health_ctrl.map_iv4l, &k);
  }
  static int Links() { return g_sub_health_ctrl.map_iv4l->size; }
};

TEST_F(DevmonRequest, SubscriptionBatchesWithinTheirBodyAndSwitches) {
  // Entries whose handling needs no script, each leaving a mark: a bond's deletion clears its bond
  // check, a link entry adds a link, a PCIe entry adds a watcher.
  auto batch = [](nrv_u32 type, nrv_u32 num, size_t entries_sent) {
    std::string b(8 + entries_sent * 133, '\0');
    memcpy(&b[0], &type, 4);
    memcpy(&b[4], &num, 4);
    for (size_t i = 0; i < entries_sent; ++i) {
      devmon_event_reg e{};
      if (type == DEVMON_SUB_TYPE_NIC) {
        snprintf(e.nic.nic_name, sizeof(e.nic.nic_name), "bond9");
        e.nic.nic_type = 1;
        e.nic.del_reg = 1;
      } else if (type == DEVMON_SUB_TYPE_LINK) {
        snprintf(e.link.ipv46, sizeof(e.link.ipv46), "10.0.0.1");
        snprintf(e.link.ipv46_remote, sizeof(e.link.ipv46_remote), "10.0.1.%zu", i + 1);
      } else {
        snprintf(e.pcie.pcie_id, sizeof(e.pcie.pcie_id), "0000:3b:00.1");
      }
      memcpy(&b[8 + i * 133], &e, 133);
    }
    return b;
  };
  struct Case {
    const char *what;
    int sub, nic_down;
    std::string body;
    int reached;  // the class handled (0 NIC, 1 link, 2 PCIe), or -1
  } cases[] = {
      {"NIC, 64 entries", 1, 0, batch(DEVMON_SUB_TYPE_NIC, 64, 64), 0},
      {"link", 1, 0, batch(DEVMON_SUB_TYPE_LINK, 1, 1), 1},
      {"PCIe", 1, 0, batch(DEVMON_SUB_TYPE_PCIE, 2, 2), 2},
      {"only the NIC down switch on", 0, 1, batch(DEVMON_SUB_TYPE_NIC, 1, 1), 0},
      {"both switches off", 0, 0, batch(DEVMON_SUB_TYPE_NIC, 1, 1), -1},
      {"65 entries", 1, 0, batch(DEVMON_SUB_TYPE_NIC, 65, 65), -1},
      {"count past the body", 1, 0, batch(DEVMON_SUB_TYPE_LINK, 3, 2), -1},
      {"head cut", 1, 0, batch(DEVMON_SUB_TYPE_NIC, 0, 0).substr(0, 6), -1},
      {"unknown class", 1, 0, batch(0x20u, 1, 1), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_sub_health_switch = c.sub;
    g_nic_down_switch = c.nic_down;
    nrv_init_bond_dev();
    nrv_bond_dev_t bond{};
    snprintf(bond.bond_dev, sizeof(bond.bond_dev), "bond9");
    bond.need_check = 1;
    devmon_bond_TEST_add(bond);
    devmon_nic_TEST_reset();
    int links = Links();
    HandleAgentSubcribeMsg(40, c.body.data(), static_cast<nrv_u32>(c.body.size()));
    ASSERT_TRUE(devmon_bond_TEST_get("bond9", &bond));
    EXPECT_EQ(bond.need_check == 0, c.reached == 0);
    EXPECT_EQ(Links() - links, c.reached == 1 ? 1 : 0);
    std::lock_guard<std::mutex> lk(g_reg_pcie_lock);
    EXPECT_EQ(list_is_empty(&g_reg_pcie_set) == 0, c.reached == 2);
  }
  nrv_init_bond_dev();
  devmon_nic_TEST_reset();
}

TEST_F(DevmonRequest, ListsReplaceTheirPredecessorsLinks) {
  ASSERT_EQ(Apply(List("v1", {{"10.0.0.1", {"10.0.1.1", "10.0.1.2"}, 0, 1}, {"10.1.0.1", {"10.1.1.1"}, 1, 0}})), 0);
  EXPECT_EQ(Links(), 3);
  ASSERT_NE(Get("10.0.0.1", "10.0.1.2", 0, 1), nullptr);
  EXPECT_EQ(Get("10.0.0.1", "10.0.1.2", 0, 1)->req_source, LINK_FROM_CHECK_LIST);
  EXPECT_EQ(Get("10.0.0.1", "10.0.1.2", 0, 1)->bond_mode, 8);
  ASSERT_EQ(Apply(List("v2", {{"10.0.0.1", {"10.0.1.1"}, 0, 1}})), 0);
  EXPECT_EQ(Links(), 1);
  EXPECT_NE(Get("10.0.0.1", "10.0.1.1", 0, 1), nullptr);
  EXPECT_EQ(Get("10.0.0.1", "10.0.1.2", 0, 1), nullptr);
}

TEST_F(DevmonRequest, EntriesAndTheirEdges) {
  g_agent_sys_val.storage_ip_num = 1;  // no bond: links take mode 1
  std::string list = List("v1", {{"10.0.0.1", {"10.0.1.1", "10.0.0.1", "10.0.1.3"}},  // stops at its loop pair
                                 {"10.0.0.2", {"10.0.2.1"}, 2},                         // plane 2: skipped
                                 {"10.0.0.3", {"bad address", "10.0.3.2"}}});           // bad pair skipped
  ASSERT_EQ(Apply(list), 0);
  EXPECT_NE(Get("10.0.0.1", "10.0.1.1"), nullptr);
  EXPECT_EQ(Get("10.0.0.1", "10.0.1.3"), nullptr);
  EXPECT_EQ(Get("10.0.0.2", "10.0.2.1", 2), nullptr);
  EXPECT_NE(Get("10.0.0.3", "10.0.3.2"), nullptr);
  EXPECT_EQ(Get("10.0.0.1", "10.0.1.1")->bond_mode, 1);
  EXPECT_EQ(Links(), 2);

  struct Case {
    const char *what;
    std::string body;
  } refused[] = {
      {"17 entries", List("v2", std::vector<Entry>(17, Entry{"10.0.0.1", {"10.0.1.9"}}))},
      {"no entries", List("v2", {})},
      {"peers beyond the length", List("v2", {{"10.0.0.1", {"10.0.1.9", "10.0.1.8"}}}).substr(0, 52 + 100 + 64 + 10)},
      {"head cut", List("v2", {}).substr(0, 40)},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(c.body), -1);
    EXPECT_EQ(Links(), 2);  // nothing refreshed away
  }
  // A list that breaks off after its first entry keeps that entry's links and refreshes nothing.
  EXPECT_EQ(Apply(List("v3", {{"10.0.0.1", {"10.0.1.9"}}}, 2)), -1);
  EXPECT_NE(Get("10.0.0.1", "10.0.1.9"), nullptr);
  EXPECT_EQ(Links(), 3);
}

TEST_F(DevmonRequest, OneClickGuard) {
  ASSERT_EQ(Apply(List("v1", {{"10.0.0.1", {"10.0.1.1"}}})), 0);
  int once = devmon_later_calls("UpdatePingListOnce");
  EXPECT_EQ(Apply(List("0", {{"10.0.0.1", {"10.0.1.1"}}})), -1);  // normal links exist
  EXPECT_EQ(devmon_later_calls("UpdatePingListOnce"), once);
  ASSERT_EQ(Apply(List("v2", {{"10.0.0.1", {"10.0.1.1"}, 3}})), 0);  // plane 3 only: drops every link
  EXPECT_EQ(Links(), 0);
  (void)Apply(List("0", {{"10.0.0.1", {"10.0.1.1"}}}));  // admitted: handed to the one-click run
  EXPECT_EQ(devmon_later_calls("UpdatePingListOnce"), once + 1);
  g_clock_s += 65;
  EXPECT_EQ(Apply(List("v3", {{"10.0.0.1", {"10.0.1.1"}}})), -1);
  EXPECT_EQ(Apply(List("v3", {{"10.0.0.1", {"10.0.1.1"}, 2}})), 0);  // first entry of plane 2: no rule
  g_clock_s += 1;
  EXPECT_EQ(Apply(List("v4", {{"10.0.0.1", {"10.0.1.1"}}})), 0);
  EXPECT_EQ(Links(), 1);
  // On an all-InfiniBand node neither rule applies.
  g_node_network_info.is_ib_net = 1;
  g_node_network_info.is_ib_net_fe = 1;
  (void)Apply(List("0", {{"7", {"9"}}}));
  EXPECT_EQ(devmon_later_calls("UpdatePingListOnce"), once + 2);
}

TEST(DevmonRequestFamily, PlaneFamilies) {
  struct Case {
    int storage, cluster, plane, af;
  } cases[] = {{0, 0, 0, 2}, {1, 0, 0, 10}, {1, 0, 1, 2}, {0, 1, 1, 10}, {0, 1, 4, 10}};
  for (const Case &c : cases) {
    g_agent_sys_val.storage_ip_family = c.storage;
    g_agent_sys_val.cluster_ip_family = c.cluster;
    EXPECT_EQ(get_ip_family(c.plane), c.af);
  }
  g_agent_sys_val.storage_ip_family = 0;
  g_agent_sys_val.cluster_ip_family = 0;
}

}  // namespace
