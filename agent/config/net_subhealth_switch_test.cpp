#include <gtest/gtest.h>

#include "config/net_subhealth_switch.h"
#include "config/oru_runtime_cfg.h"

namespace {

// The bracket the network configuration commands put around a change: save, disable, restore; none of
// it raises a notify flag, so the device monitor is never told.
TEST(NetSubhealthSwitch, DisableAndRestoreTheSavedValue) {
  int saved = getNetSubhealthSwitchValue();
  EXPECT_EQ(saved, 1);  // the record's value until the start-up step reads the file

  setNetSubhealthSwitchDisable();
  EXPECT_EQ(getNetSubhealthSwitchValue(), 0);
  char text[48] = {};
  ASSERT_EQ(get_net_subhealth_switch("enable_sub_health_monitor", text), 0);
  EXPECT_STREQ(text, "0");  // the parameter query sees the suspended switch
  EXPECT_EQ(get_net_subhealth_switch(nullptr, text), 1);
  EXPECT_EQ(get_net_subhealth_switch("enable_sub_health_monitor", nullptr), 1);

  EXPECT_EQ(setNetSubhealthSwitchValue(saved), 0);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
  EXPECT_EQ(setNetSubhealthSwitchValue(2), 1);
  EXPECT_EQ(setNetSubhealthSwitchValue(-1), 1);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
  EXPECT_EQ(g_subscribe_info.enable_sub_health_notify_flag.load(), 0);
}

}  // namespace
