// The NIC port and storm alarm records filled from a device record.
#include "network_subhealth/nic_alarm_body.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#include "config/oru_sys_val.h"

namespace {

// Every case starts from a zeroed record for eth3 at level 3 and the manager address 10.1.1.5. The
// settings are process-wide, hence the save and restore.
class NicAlarmBody : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_agent_sys_val;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", "10.1.1.5");
    memset(&s_, 0, sizeof(s_));
    snprintf(s_.dev_stat.nic_stat.nic_name, sizeof(s_.dev_stat.nic_stat.nic_name), "%s", "eth3");
    s_.alarm_level = 3;
  }
  void TearDown() override { g_agent_sys_val = saved_; }
  agent_sys_val saved_;
  sub_health_device_stat s_;
  std::unique_ptr<FML_ALARM_STRU> alarm_ = std::make_unique<FML_ALARM_STRU>();
};

TEST_F(NicAlarmBody, PortAlarm) {
  // Filled with junk so that the empty additional text checked at the end proves the builder
  // clears the record.
  memset(alarm_.get(), 0x5A, sizeof(*alarm_));
  time_t before = time(nullptr);
  construct_nic_alarm_body(&s_, alarm_.get(), 1, DA_NIC_PORT_PKG_LOSS);
  // EXPECT_EQ takes its arguments by reference; local copies work even where a record field isn't
  // aligned.
  int64_t id = alarm_->i_internal_id;
  int32_t type = alarm_->i_alarm_type, level = alarm_->i_alarm_level, cause = alarm_->i_alarm_cause;
  int32_t at = alarm_->i_dt_time;
  EXPECT_EQ(id, NIC_PORT_ALARM_ID);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(cause, 0);
  EXPECT_GE(at, before);
  EXPECT_STREQ(alarm_->sv_moc, "ServerPort");
  EXPECT_STREQ(alarm_->sv_resourceID, "KL_AGENT");
  EXPECT_STREQ(alarm_->sv_location_info, "10.1.1.5;eth3;4");
  EXPECT_STREQ(alarm_->sv_additional_info, "");
}

// The rows set the other storm's field too, to show that kind picks both the id and the field
// read. In the last row the pause field has news without the present bit, so the answer is "NA"
// although PFC is set.
TEST_F(NicAlarmBody, StormAlarms) {
  struct Case {
    int kind;
    uint32_t pfc, pause;
    int64_t id;
    const char *text;
  } cases[] = {
      {0, 0xC0000001u, 0, NIC_PFC_STORM_ALARM_ID, "[YES]"},
      {0, 0, 0xC0000001u, NIC_PFC_STORM_ALARM_ID, "NA"},
      {1, 0, 0xC0000001u, NIC_PAUSE_STORM_ALARM_ID, "[YES]"},
      {1, 0xC0000001u, 0x80000000u, NIC_PAUSE_STORM_ALARM_ID, "NA"},
  };
  for (const auto &c : cases) {
    // Names the row in a failure: kind 1 with a PFC value gives 11, kind 0 without one gives 0.
    SCOPED_TRACE(c.kind * 10 + (c.pfc != 0));
    s_.dev_stat.nic_stat.nic_pfc_storm = c.pfc;
    s_.dev_stat.nic_stat.nic_pause_storm = c.pause;
    construct_nic_pfc_form_alarm_body(&s_, alarm_.get(), 0, c.kind);
    int64_t id = alarm_->i_internal_id;
    EXPECT_EQ(id, c.id);
    EXPECT_STREQ(alarm_->sv_location_info, "10.1.1.5;eth3");
    EXPECT_STREQ(alarm_->sv_additional_info, c.text);
  }
}

TEST_F(NicAlarmBody, LocationOverSixtyThreeCharactersStaysEmpty) {
  // An IPv6 manager address with a scope and a 16-character NIC name do not fit: an empty location
  // rather than one that names a cut port.
  std::string ip = "fd00:1111:2222:3333:4444:5555:6666:7777%storage-bond-0";
  // The address has 54 characters and the name below 15, so the location needs 54 + 1 + 15 + 1 + 1
  // = 72, over the limit of 63.
  snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", ip.c_str());
  memcpy(s_.dev_stat.nic_stat.nic_name, "enp129s0f1np1.9", 16);
  construct_nic_alarm_body(&s_, alarm_.get(), 0, DA_NIC_PORT_PHYSICAL_FAULT);
  EXPECT_STREQ(alarm_->sv_location_info, "");
  // The rest of the alarm is still filled; just the location is dropped.
  int64_t id = alarm_->i_internal_id;
  EXPECT_EQ(id, NIC_PORT_ALARM_ID);
}

}  // namespace
