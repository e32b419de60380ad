// Test support for the drop and latency probing: fresh link and detection maps on a chosen transport,
// links made and filled by hand, a virtual clock whose sleeps only advance it, and the pool hook.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_ping_event.h"
#include "net_module/net_type.h"
#include "utility/oru_list.h"

namespace devmon_drop_test {

// Virtual time in seconds. SetUp does not rewind it, so time runs on from one test to the next and
// a test should compare differences, not absolute values.
inline std::atomic<long> g_now{1000000};
// Every requested sleep in call order; a plain vector without a lock, cleared in SetUp.
inline std::vector<nrv_u32> g_sleeps;
inline int g_pool_ready = 1;
inline std::string g_overloaded;  // the local address whose port counts as overloaded

inline time_t Now() { return static_cast<time_t>(g_now.load()); }
// Returns at once: the request is recorded and the clock moves by the same amount, so Sleep(5)
// makes the next Now() five seconds later.
inline void Sleep(nrv_u32 s) {
  g_sleeps.push_back(s);
  g_now += static_cast<long>(s);
}
inline int PoolReady() { return g_pool_ready; }
// The net type is ignored and the address must match exactly.
inline bool Overload(nrv_u8, const char *ip) { return !g_overloaded.empty() && g_overloaded == ip; }

enum class Net { kTcp, kIb, kRoce };

class DropFixture : public testing::Test {
 protected:
  // The whole struct is cleared first, so a second call switches the transport instead of setting
  // two flags.
  void UseNet(Net n) {
    g_node_network_info = {};
    if (n == Net::kTcp) g_node_network_info.is_tcp_net = 1;
    if (n == Net::kIb) g_node_network_info.is_ib_net = 1;
    if (n == Net::kRoce) g_node_network_info.is_roce_net = 1;
  }
  void SetUp() override {
    g_sub_health_ctrl.map_iv4l = nrv_create_ipv4_link_map(DEVMON_LINK_MAP_CAPACITY);
    g_sub_health_ctrl.map_conn_detect = nrv_create_conn_detect_link_map(DEVMON_LINK_MAP_CAPACITY);
    list_init_head(&g_sub_health_ctrl.conn_detect_del_link_q);
    list_init_head(&g_sub_health_ctrl.conn_detect_send_link_q);
    UseNet(Net::kTcp);
    devmon_switches_reset();
    devmon_get_conf();  // the defaults: no configuration file in the test root
    g_pool_ready = 1;
    g_overloaded.clear();
    g_sleeps.clear();
    devmon_set_drop_hooks({PoolReady, Overload});
    devmon_drop_set_clock({Now, Sleep});
    devmon_drop_reset_counters();
    devmon_drop_send_q_clear();
    reset_ping_param();
  }
  // FreeAll walks the tables of both maps, so it has to run before they are freed and their
  // pointers set to null.
  void TearDown() override {
    devmon_drop_send_q_clear();
    FreeAll();
    nrv_free_ipv4_link_map(g_sub_health_ctrl.map_iv4l);
    nrv_free_conn_detect_link_map(g_sub_health_ctrl.map_conn_detect);
    g_sub_health_ctrl.map_iv4l = nullptr;
    g_sub_health_ctrl.map_conn_detect = nullptr;
    devmon_set_drop_hooks({nullptr, nullptr});
    devmon_drop_set_clock({nullptr, nullptr});
    devmon_drop_reset_counters();
    g_node_network_info = {};
    reset_ping_param();
  }
  // Tests also call this between table cases, so that the same address pair can be added again as
  // a new link.
  static void FreeAll() {
    nrv_map_ipv4_link_t *m = g_sub_health_ctrl.map_iv4l;
    for (int i = 0; i < m->capacity; ++i) {
      while (m->table[i] != nullptr) {
        // The key is copied out because the entry holding it is the one being deleted. The loop
        // takes the head of the bucket each time and ends once the delete has emptied it.
        nrv_link_id_t k = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(m->table[i])->key;
        nrv_map_ipv4_del_link(m, &k);
      }
    }
    // A judgement can add entries here for totally dropped links; left behind, they would be found
    // by Detect in the next case using the same addresses.
    nrv_map_conn_detect_link_t *c = g_sub_health_ctrl.map_conn_detect;
    for (int i = 0; i < c->capacity; ++i) {
      while (c->table[i] != nullptr) {
        nrv_link_id_t k = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(c->table[i])->key;
        nrv_map_conn_detect_del_link(c, &k);
      }
    }
  }
  // A link of the check list in the map, every sample unused.
  static nrv_link_t *AddLink(const char *local, const char *remote, int bond_mode, nrv_u8 plane = 0,
                             nrv_u8 plane_idx = 0) {
    nrv_link_t *link = nrv_create_link();
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns a pointer.
    EXPECT_NE(link, nullptr);
    EXPECT_EQ(nrv_init_ipv4_link(link, local, remote, plane, plane_idx, bond_mode), 0);
    link->req_source = LINK_FROM_CHECK_LIST;
    nrv_link_id_t key;
    nrv_link_key_of(link, &key);
    EXPECT_EQ(nrv_map_ipv4_link_put(g_sub_health_ctrl.map_iv4l, &key, link), 0);
    return link;
  }
  // Looks up by the same key AddLink builds; null means the link was not handed to detection.
  static nrv_conn_detect_link_t *Detect(const nrv_link_t *link) {
    nrv_link_id_t key;
    nrv_link_key_of(link, &key);
    return nrv_map_conn_detect_link_get(g_sub_health_ctrl.map_conn_detect, &key);
  }
  // The fault item recorded for a remote address, or null.
  static const ping_fault_item *Item(const char *remote) {
    // Matches on the remote address alone and returns the first hit, so tests need distinct
    // remotes. The pointer leads into the global table, which the next judging pass resets.
    for (nrv_u32 i = 0; i < g_ping_param.be_entry_num; ++i) {
      const ping_fault_entry_t &e = g_ping_param.be_ping_entrys[i];
      for (nrv_u32 j = 0; j < e.item_num; ++j) {
        if (strcmp(e.ping_items[j].ip, remote) == 0) return &e.ping_items[j];
      }
    }
    return nullptr;
  }
};

}  // namespace devmon_drop_test
