// The ping fault table and the drop and latency event: how links are grouped and bounded, the event's
// bytes by network type, and one event queued per local address with faults.
#include "devmon/devmon_ping_event.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "net_module/net_subhealth_devmon.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"

namespace {

class DevmonPingEvent : public testing::Test {
 protected:
  void SetUp() override {
    reset_ping_param();
    g_node_network_info = {};
  }
  void TearDown() override {
    reset_ping_param();
    g_node_network_info = {};
  }
  static std::unique_ptr<ping_event_nodify_t, void (*)(void *)> Event(const ping_fault_entry_t &e, int type) {
    return {devmon_ping_event_construct(&e, type), free};
  }
};

TEST_F(DevmonPingEvent, EventFieldsByNetworkType) {
  struct Case {
    const char *what;
    int ping_type;  // 1 InfiniBand
    nrv_u32 drop, lat, drop_percent;
    nrv_u32 nic_drop, nic_lat;
  } cases[] = {
      {"TCP: 4 drops at 13 %", 0, 4, 0, 13, 0xC000000Du, 0x80000000u},
      {"InfiniBand: 6 % and 6,000 us", 1, 6, 6000, 0, 0xC0000006u, 0xC0001770u},
      {"latency only", 0, 0, 2500, 0, 0x80000000u, 0xC00009C4u},
      {"total drop", 0, 19, 0, 100, 0xC0000064u, 0x80000000u},
      {"values keep their low 30 bits", 0, 1, 0x7FFFFFFFu, 0x40000001u, 0xC0000001u, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_ping_param();
    set_ping_param("10.0.0.1", "10.0.0.2", 0, 3, c.drop, c.lat, c.drop_percent);
    const ping_fault_entry_t &e = g_ping_param.be_ping_entrys[0];
    auto ev = Event(e, c.ping_type);
    ASSERT_NE(ev, nullptr);
    EXPECT_STREQ(ev->ip, "10.0.0.1");
    EXPECT_EQ(ev->ip_num, 1u);
    EXPECT_EQ(ev->storage_net_type, 0);
    EXPECT_EQ(ev->plane_idx, 3);
    EXPECT_STREQ(ev->items[0].ip, "10.0.0.2");
    EXPECT_EQ(ev->items[0].nic_drop, c.nic_drop);
    EXPECT_EQ(ev->items[0].nic_lat, c.nic_lat);
    EXPECT_EQ(ev->items[0].latMax, 0);
    EXPECT_EQ(ev->items[0].latMin, 0);
  }
}

TEST_F(DevmonPingEvent, TableGroupsAndBounds) {
  // Nothing to record, or a network type of neither half.
  set_ping_param("10.0.0.1", "10.0.0.2", 0, 0, 0, 0, 50);
  set_ping_param("10.0.0.1", "10.0.0.2", 2, 0, 1, 0, 50);
  EXPECT_EQ(g_ping_param.be_entry_num + g_ping_param.fe_entry_num, 0u);
  EXPECT_EQ(is_need_send_drop_lat_event(), 0);

  // The same local address on two planes, and on the front end: three entries.
  set_ping_param("10.0.0.1", "10.0.0.2", 0, 0, 1, 0, 5);
  set_ping_param("10.0.0.1", "10.0.0.3", 0, 1, 1, 0, 5);
  set_ping_param("10.0.0.1", "10.0.0.4", 0, 0, 0, 9, 0);
  set_ping_param("10.0.0.1", "10.1.0.4", 1, 0, 0, 9, 0);
  EXPECT_EQ(g_ping_param.be_entry_num, 2u);
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].item_num, 2u);
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].drop_remotes, 1u);
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].lat_remotes, 1u);
  EXPECT_EQ(g_ping_param.fe_entry_num, 1u);
  EXPECT_EQ(is_need_send_drop_lat_event(), 1);

  // A ninth local address of one half is refused; the eight keep their items.
  for (int i = 2; i <= 7; ++i) set_ping_param(("10.0.0." + std::to_string(10 + i)).c_str(), "10.0.0.2", 0, 0, 1, 0, 1);
  EXPECT_EQ(g_ping_param.be_entry_num, 8u);
  set_ping_param("10.0.0.99", "10.0.0.2", 0, 0, 1, 0, 1);
  EXPECT_EQ(g_ping_param.be_entry_num, 8u);
  for (const ping_fault_entry_t &e : g_ping_param.be_ping_entrys) EXPECT_STRNE(e.ip, "10.0.0.99");
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].item_num, 2u);

  // The 2049th remote of one address is not stored, but counted; an over-long remote is refused.
  reset_ping_param();
  for (int i = 0; i < PING_FAULT_ITEM_MAX + 1; ++i) set_ping_param("10.0.0.1", std::to_string(i).c_str(), 0, 0, 1, 0, 1);
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].item_num, static_cast<nrv_u32>(PING_FAULT_ITEM_MAX));
  EXPECT_EQ(g_ping_param.be_ping_entrys[0].drop_remotes, static_cast<nrv_u32>(PING_FAULT_ITEM_MAX + 1));
  set_ping_param("10.0.0.2", std::string(64, 'r').c_str(), 0, 0, 1, 0, 1);
  EXPECT_EQ(g_ping_param.be_ping_entrys[1].item_num, 0u);
  auto full = Event(g_ping_param.be_ping_entrys[0], 0);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->ip_num, static_cast<nrv_u32>(PING_FAULT_ITEM_MAX));
  EXPECT_STREQ(full->items[PING_FAULT_ITEM_MAX - 1].ip, "2047");
}

TEST_F(DevmonPingEvent, OneEventPerAddressWithFaults) {
  int before = sub_health_saved_events(PING_EVENT_MSG_TYPE);
  EXPECT_EQ(NotifyLinkPingDropLatEvent(), 0);  // nothing recorded: nothing queued
  EXPECT_EQ(sub_health_saved_events(PING_EVENT_MSG_TYPE), before);
  set_ping_param("10.0.0.1", "10.0.0.2", 0, 0, 4, 0, 13);
  set_ping_param("10.0.0.1", "10.0.0.3", 0, 0, 0, 3000, 0);
  set_ping_param("10.1.0.1", "10.1.0.2", 1, 0, 4, 0, 13);
  EXPECT_EQ(NotifyLinkPingDropLatEvent(), 0);
  EXPECT_EQ(sub_health_saved_events(PING_EVENT_MSG_TYPE), before + 2);
}

}  // namespace
