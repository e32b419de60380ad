#include <gtest/gtest.h>

#include <string>

#include "config/config_test_support.h"
#include "config/oru_runtime_cfg.h"

namespace {

// The bracket the network configuration commands put around a change: save, disable, restore.
TEST(NetSubhealthSwitch, DisableAndRestoreTheSavedValue) {
  conf_test::Root root(conf_test::Lay::kNone);
  conf_test::WriteFile(root.Conf("network.cfg"), "enable_sub_health_monitor=0\n");
  // Until a value is stored the configured one stands.
  int saved = getNetSubhealthSwitchValue();
  EXPECT_EQ(saved, 0);
  conf_test::WriteFile(root.Conf("network.cfg"), "enable_sub_health_monitor=1\n");
  saved = getNetSubhealthSwitchValue();
  EXPECT_EQ(saved, 1);

  setNetSubhealthSwitchDisable();
  EXPECT_EQ(getNetSubhealthSwitchValue(), 0);
  char text[48] = {};
  ASSERT_EQ(get_net_subhealth_switch("enable_sub_health_monitor", text), 0);
  EXPECT_STREQ(text, "0");  // the parameter query sees the suspended switch

  EXPECT_EQ(setNetSubhealthSwitchValue(saved), 0);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
  EXPECT_EQ(setNetSubhealthSwitchValue(2), 1);
  EXPECT_EQ(getNetSubhealthSwitchValue(), 1);
}

}  // namespace
