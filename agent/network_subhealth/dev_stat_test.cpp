// NIC conditions, texts and levels (pure reads of a record), and the device stat map with its merge and
// its intake of device-monitor notifications.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/nic_state.h"
#include "network_subhealth/nic_field_test_bits.h"

namespace {

using nic_field_test::N;
using nic_field_test::P;

// The records are packed: fields are compared as values, never bound by reference.
uint32_t V(uint32_t v) { return v; }

sub_health_device_stat Nic(const char *name) {
  sub_health_device_stat s{};
  s.dev_type = DEV_TYPE_NIC;
  memcpy(s.dev_stat.nic_stat.nic_name, name, strnlen(name, 16));
  return s;
}

TEST(NicState, BitPatterns) {
  struct Case {
    uint32_t v;
    bool down, present;
  };
  const Case cases[] = {{0xC0000001u, true, true},  {0x80000001u, true, false}, {0x80000002u, false, false},
                        {0x40000001u, false, false}, {0x80000005u, false, false}, {0xC0000005u, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.v);
    EXPECT_EQ(nic_field_down(c.v), c.down);
    EXPECT_EQ(nic_field_present(c.v), c.present);
  }
  char t[32];
  construct_nic_exception_percent_represent(0xC0000005u, t, sizeof(t));
  EXPECT_STREQ(t, "[5%]");
  construct_nic_exception_percent_represent(0x80000005u, t, sizeof(t));
  EXPECT_STREQ(t, "NA");
  construct_nic_down_event_represent(0x80000001u, t, sizeof(t));
  EXPECT_STREQ(t, "[YES]");
  construct_nic_pcie_event_represent(0x80000101u, t, sizeof(t));
  EXPECT_STREQ(t, "[YES]");
  construct_pfc_storm_represent(0x40000000u, t, sizeof(t));
  EXPECT_STREQ(t, "NA");
  char small[4];
  construct_nic_down_event_represent(0x80000001u, small, sizeof(small));
  EXPECT_STREQ(small, "[YE");  // cut to the buffer
}

TEST(NicState, SpeedTexts) {
  auto speed = [](uint32_t origin_bits, uint32_t origin_duplex, uint32_t cur_bits, uint32_t cur_duplex) {
    return (uint64_t{1} << 63) | (uint64_t{origin_duplex} << 31) | (uint64_t{origin_bits} << 16) |
           (uint64_t{cur_duplex} << 15) | cur_bits;
  };
  struct Case {
    uint64_t v;
    const char *text;
  };
  const Case cases[] = {
      {speed(1u << 4, 1, 1u << 3, 1), "[10GE Full -> GE Full]"},
      {speed(1u << 4, 1, 1u << 4, 1), "NA"},
      {speed(1u << 4, 1, 1u << 4, 0), "[10GE Full -> 10GE Half]"},
      {speed(1u << 7, 1, 1u << 6, 1), "[100GE Full -> 25GE Full]"},  // bit 7: the NIC monitor's 100,000 Mb/s
      {speed(1u << 8, 1, 0, 1), "[100GE Full -> unknown Full]"},    // no current speed bit
      {speed(1u << 4, 1, 1u << 3, 1) & ~(uint64_t{1} << 63), "NA"},  // no news
      {speed((1u << 4) | (1u << 2), 1, 1u << 4, 1), "NA"},           // the highest bit counts
  };
  for (const Case &c : cases) {
    char t[32];
    construct_nic_speed_down_represent("eth0", c.v, t, sizeof(t));
    EXPECT_STREQ(t, c.text) << std::hex << c.v;
  }
}

TEST(NicState, ConditionsAndLevels) {
  struct Case {
    const char *what;
    void (*set)(devmon_rsp_nic_msg &);
    int subhealth, event, alarm_type, level;
  };
  const Case cases[] = {
      {"healthy", [](devmon_rsp_nic_msg &) {}, 0, 0, 1, 2},
      {"drop present", [](devmon_rsp_nic_msg &n) { n.nic_drop = N | P | 5; }, 1, 1, 0, 2},
      {"drop news only", [](devmon_rsp_nic_msg &n) { n.nic_drop = N | 5; }, 0, 0, 1, 2},
      {"down", [](devmon_rsp_nic_msg &n) { n.nic_down = N | 1; }, 0, 1, 0, 2},
      {"link", [](devmon_rsp_nic_msg &n) { n.nic_link = N | P; }, 1, 1, 0, 2},
      {"pcie 16 -> 8", [](devmon_rsp_nic_msg &n) { n.pcie_speed_down = N | (8u << 16) | (16u << 8) | 1; }, 1, 1, 0, 3},
      {"pcie 16 -> 4", [](devmon_rsp_nic_msg &n) { n.pcie_speed_down = N | (4u << 16) | (16u << 8) | 1; }, 1, 1, 0, 2},
      {"pcie 8 -> 4", [](devmon_rsp_nic_msg &n) { n.pcie_speed_down = N | (4u << 16) | (8u << 8) | 1; }, 1, 1, 0, 3},
      {"pcie 4 -> 2", [](devmon_rsp_nic_msg &n) { n.pcie_speed_down = N | (2u << 16) | (4u << 8) | 1; }, 1, 1, 0, 2},
      {"pcie 16 -> 8 and flash",
       [](devmon_rsp_nic_msg &n) {
         n.pcie_speed_down = N | (8u << 16) | (16u << 8) | 1;
         n.nic_flash = N | 1;
       },
       1, 1, 0, 2},
      {"retransmission only", [](devmon_rsp_nic_msg &n) { n.nic_retransmission_high = N | P; }, 0, 0, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sub_health_device_stat s = Nic("eth0");
    c.set(s.dev_stat.nic_stat);
    EXPECT_EQ(dev_is_subhealth(&s), c.subhealth);
    EXPECT_EQ(dev_have_subhealth_event(&s), c.event);
    EXPECT_EQ(get_nic_alarm_type(&s), c.alarm_type);
    EXPECT_EQ(nic_alarm_strategy(&s), c.level);
  }
  sub_health_device_stat pcie{};
  pcie.dev_type = DEV_TYPE_PCIE;
  pcie.dev_stat.pcie_stat.speed_down = 1;
  EXPECT_EQ(dev_is_subhealth(&pcie), 0);
  EXPECT_EQ(get_nic_alarm_type(&pcie), 1);
  // Storms: only the fast down pattern suppresses them.
  sub_health_device_stat s = Nic("eth0");
  s.dev_stat.nic_stat.nic_pause_storm = N | P;
  s.dev_stat.nic_stat.nic_down = N | 1;
  EXPECT_EQ(is_pfc_strom(&s), 1);
  s.dev_stat.nic_stat.nic_down_fast = N | 1;
  EXPECT_EQ(is_pfc_strom(&s), 0);
}

class DevStatMap : public testing::Test {
 protected:
  void SetUp() override { clear_g_sys_dev_map_info(); }
  void TearDown() override { clear_g_sys_dev_map_info(); }
};

TEST_F(DevStatMap, MergeTakesOnlyFieldsWithNews) {
  sub_health_device_stat first = Nic("eth0");
  first.dev_stat.nic_stat.nic_down = N | 1;
  first.event_happen_time = 100;
  first.need_action = 1;
  first.need_alarm = 1;
  first.alarm_level = 0;
  ASSERT_EQ(dev_stat_map_put(&first), 0);

  sub_health_device_stat out{};
  ASSERT_EQ(dev_stat_map_get_inner("eth0", &out, 0), 0);  // clears need_action
  // News only in nic_flash: nic_down keeps its earlier value though the new record holds 0 there.
  sub_health_device_stat flash = Nic("eth0");
  flash.dev_stat.nic_stat.nic_flash = N;  // news, value 0: changes the field, no sub-health event
  flash.event_happen_time = 200;
  flash.need_action = 1;
  flash.need_alarm = 1;
  flash.alarm_level = 3;
  ASSERT_EQ(dev_stat_map_put(&flash), 0);
  ASSERT_EQ(dev_stat_map_get_inner("eth0", &out, 1), 0);
  EXPECT_EQ(V(out.dev_stat.nic_stat.nic_down), N | 1);
  EXPECT_EQ(V(out.dev_stat.nic_stat.nic_flash), N);
  EXPECT_EQ(out.event_happen_time, 200);
  EXPECT_EQ(out.need_action, 0);  // the new record shows no sub-health event
  EXPECT_EQ(out.alarm_level, 0);  // never changed by a merge

  // News equal to the stored value is no change; the time moves only because the record itself shows
  // a sub-health event (down), which also sets need_action again.
  sub_health_device_stat same = Nic("eth0");
  same.dev_stat.nic_stat.nic_down = N | 1;
  same.event_happen_time = 300;
  same.need_action = 1;
  ASSERT_EQ(dev_stat_map_put(&same), 0);
  ASSERT_EQ(dev_stat_map_get_inner("eth0", &out, 1), 0);
  EXPECT_EQ(out.event_happen_time, 300);
  EXPECT_EQ(out.need_action, 1);
  sub_health_device_stat quiet = Nic("eth0");
  quiet.dev_stat.nic_stat.nic_flash = N;
  quiet.event_happen_time = 400;
  ASSERT_EQ(dev_stat_map_put(&quiet), 0);
  ASSERT_EQ(dev_stat_map_get_inner("eth0", &out, 1), 0);
  EXPECT_EQ(out.event_happen_time, 300);
  EXPECT_EQ(devname_is_exist_down("eth0", 4), 0);
  EXPECT_EQ(devname_is_exist_down("eth9", 4), 1);
  EXPECT_EQ(dev_stat_map_size(), 1u);
}

TEST_F(DevStatMap, PcieSpeedDownFollowsBitZero) {
  sub_health_device_stat p{};
  p.dev_type = DEV_TYPE_PCIE;
  strcpy(p.dev_stat.pcie_stat.pcie_id, "0000:3b:00.0-abcdefghijklmnopqrstuvwxyz");  // keyed by 31 characters
  p.dev_stat.pcie_stat.speed_down = 0x10;
  ASSERT_EQ(dev_stat_map_put(&p), 0);
  p.dev_stat.pcie_stat.speed_down = 0x20;  // bit 0 clear on both sides: unchanged
  ASSERT_EQ(dev_stat_map_put(&p), 0);
  sub_health_device_stat out{};
  ASSERT_EQ(dev_stat_map_get_inner("0000:3b:00.0-abcdefghijklmnopqr", &out, 1), 0);
  EXPECT_EQ(V(out.dev_stat.pcie_stat.speed_down), 0x10u);
  p.dev_stat.pcie_stat.speed_down = 0x21;
  ASSERT_EQ(dev_stat_map_put(&p), 0);
  ASSERT_EQ(dev_stat_map_get_inner("0000:3b:00.0-abcdefghijklmnopqr", &out, 1), 0);
  EXPECT_EQ(V(out.dev_stat.pcie_stat.speed_down), 0x21u);
  // A NIC record of the same key stays apart by type: nothing merges.
  EXPECT_EQ(dev_stat_map_size(), 1u);
}

TEST_F(DevStatMap, KeysOfSixteenCharactersAndSharedBuckets) {
  sub_health_device_stat full = Nic("abcdefghijklmnop");  // all 16 characters, no NUL in the name
  ASSERT_EQ(dev_stat_map_put(&full), 0);
  sub_health_device_stat out{};
  EXPECT_EQ(dev_stat_map_get_inner("abcdefghijklmnop", &out, 1), 0);
  EXPECT_EQ(dev_stat_map_get_inner("abcdefghijklmno", &out, 1), 1);
  // Find two names that share a bucket: they stay apart through the key comparison.
  std::string a = "n0", b;
  dev_map_key ka{};
  strcpy(ka.dev_name, a.c_str());
  for (int i = 1; i < 100000 && b.empty(); ++i) {
    dev_map_key kb{};
    std::string name = "n" + std::to_string(i);
    strcpy(kb.dev_name, name.c_str());
    if (dev_map_bucket(dev_map_hash_f(&kb)) == dev_map_bucket(dev_map_hash_f(&ka))) b = name;
  }
  ASSERT_FALSE(b.empty());
  sub_health_device_stat ra = Nic(a.c_str()), rb = Nic(b.c_str());
  ra.dev_stat.nic_stat.nic_down = N | 1;
  ASSERT_EQ(dev_stat_map_put(&ra), 0);
  ASSERT_EQ(dev_stat_map_put(&rb), 0);
  ASSERT_EQ(dev_stat_map_get_inner(b.c_str(), &out, 1), 0);
  EXPECT_EQ(V(out.dev_stat.nic_stat.nic_down), 0u);
  EXPECT_EQ(dev_stat_map_size(), 3u);
  // The bucket of the most negative hash is taken in unsigned arithmetic.
  EXPECT_EQ(dev_map_bucket(INT32_MIN), 0u);
  EXPECT_EQ(dev_map_bucket(-1), 1u);
  EXPECT_EQ(dev_map_hash_f(nullptr), 0);
  EXPECT_FALSE(dev_map_equal_f(&ka, nullptr));

  clear_g_sys_dev_map_info();
  EXPECT_EQ(dev_stat_map_get_inner(a.c_str(), &out, 1), 1);
  EXPECT_EQ(dev_stat_map_size(), 0u);
}

TEST_F(DevStatMap, ReleaseLeavesAnEmptyMapThatStillTakesRecords) {
  sub_health_device_stat eth0 = Nic("eth0"), eth1 = Nic("eth1");
  ASSERT_EQ(dev_stat_map_put(&eth0), 0);
  ASSERT_EQ(dev_stat_map_put(&eth1), 0);
  DevStatMapUnInit();
  sub_health_device_stat out{};
  EXPECT_EQ(dev_stat_map_size(), 0u);
  EXPECT_EQ(dev_stat_map_get_inner("eth0", &out, 1), 1);
  ASSERT_EQ(dev_stat_map_put(&eth1), 0);
  EXPECT_EQ(dev_stat_map_get_inner("eth1", &out, 1), 0);
  EXPECT_EQ(dev_stat_map_size(), 1u);
}

TEST_F(DevStatMap, NotificationIntake) {
  auto message = [](uint32_t type, uint32_t num, size_t items) {
    std::vector<uint8_t> m(8 + items * sizeof(devmon_event_notify), 0);
    memcpy(&m[0], &type, 4);
    memcpy(&m[4], &num, 4);
    for (size_t i = 0; i < items; ++i) {
      devmon_rsp_nic_msg nic{};
      std::string name = "eth" + std::to_string(i);
      memcpy(nic.nic_name, name.c_str(), name.size());
      nic.nic_down = N | 1;
      memcpy(&m[8 + i * sizeof(devmon_event_notify)], &nic, sizeof(nic));
    }
    return m;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> msg;
    size_t stored;
  };
  const Case cases[] = {
      {"one NIC", message(DEVMON_CLASS_NIC, 1, 1), 1},
      {"two NICs", message(DEVMON_CLASS_NIC, 2, 2), 2},
      {"count above the items", message(DEVMON_CLASS_NIC, 2, 1), 0},
      {"count wrapping 32 bits", message(DEVMON_CLASS_NIC, 0x80000001u, 1), 0},
      {"other type", message(DEVMON_CLASS_LINK, 1, 1), 0},
      {"no items", message(DEVMON_CLASS_NIC, 0, 0), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_g_sys_dev_map_info();
    std::vector<uint8_t> copy = c.msg;
    handle_devmon_subhealth_event(copy.data(), copy.size());
    EXPECT_EQ(dev_stat_map_size(), c.stored);
  }
  handle_devmon_subhealth_event(nullptr, 8);
  std::vector<uint8_t> m = message(DEVMON_CLASS_NIC, 1, 1);
  handle_devmon_subhealth_event(m.data(), m.size());
  sub_health_device_stat out{};
  ASSERT_EQ(dev_stat_map_get_inner("eth0", &out, 0), 0);
  EXPECT_EQ(out.need_action, 1);
  EXPECT_EQ(out.need_alarm, 1u);
  EXPECT_GT(out.event_happen_time, 0);
}

}  // namespace
