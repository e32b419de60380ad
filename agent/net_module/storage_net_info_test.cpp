// The storage plane table: parsing the handler script's answer, loading through the stand-in, lookups.
#include "net_module/storage_net_info.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "config/config_test_support.h"

namespace {

class StorageNetInfo : public testing::Test {
 protected:
  void SetUp() override { storage_ip_ondev_info_init(); }
  void TearDown() override { storage_ip_ondev_info_init(); }
  int Parse(uint8_t type, std::string text) { return parse_storage_net_info(type, text.data()); }
};

TEST_F(StorageNetInfo, ParseTable) {
  struct Case {
    const char *name;
    const char *text;
    int want;
    uint16_t num;
    uint8_t dev_type;  // of the first entry
    uint8_t phy_num;
    const char *phy;
    const char *bond;
  } cases[] = {
      {"port", "192.168.1.10=eth2=2=eth2", 0, 1, 2, 1, "eth2", ""},
      {"bond", "192.168.1.10=bond0.10=3=bond0", 0, 1, 3, 0, "", "bond0"},
      {"other device drops its name", "192.168.1.10=vlan9=7=eth9", 0, 1, 4, 0, "", ""},
      {"five items keep four", "1.1.1.1=a=2=a@1.1.1.2=b=2=b@1.1.1.3=c=2=c@1.1.1.4=d=2=d@1.1.1.5=e=2=e", 0, 4, 2, 1,
       "a", ""},
      {"three fields empty the plane", "192.168.1.10=eth2=2=eth2@192.168.1.11=eth3=2", 1, 0, 0, 0, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Parse(BACK_END, "9.9.9.9=old=2=old"), 0);  // whatever was there goes
    EXPECT_EQ(Parse(BACK_END, c.text), c.want);
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    const storage_net_info &p = g_storage_net_info[BACK_END];
    EXPECT_EQ(p.ip_num, c.num);
    const net_ip_info_t &e = p.ipInfo[0];
    EXPECT_EQ(e.dev_type, c.dev_type);
    EXPECT_EQ(e.phy_num, c.phy_num);
    EXPECT_STREQ(e.phyName, c.phy);
    EXPECT_STREQ(e.bondName, c.bond);
  }
  EXPECT_EQ(Parse(NOT_STORAGE, "192.168.1.10=eth2=2=eth2"), 1);
}

TEST_F(StorageNetInfo, LookupsAndFaultStateReset) {
  ASSERT_EQ(Parse(FONT_END, "10.0.0.1=bond1.5=3=bond1@10.0.0.2=eth4=2=eth4@10.0.0.3=ib0=4=x"), 0);
  net_ip_info_t *e = query_storage_info_by_type_and_ip(FONT_END, "10.0.0.2");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->on_devname, "eth4");
  EXPECT_EQ(query_storage_info_by_type_and_ip(BACK_END, "10.0.0.2"), nullptr);
  // A bond entry is found by its bond's name, not by the device its IP sits on.
  EXPECT_EQ(query_storage_info_by_type_and_name(FONT_END, "bond1"), &g_storage_net_info[FONT_END].ipInfo[0]);
  EXPECT_EQ(query_storage_info_by_type_and_name(FONT_END, "bond1.5"), nullptr);
  EXPECT_EQ(query_storage_info_by_type_and_name(FONT_END, "ib0"), &g_storage_net_info[FONT_END].ipInfo[2]);
  EXPECT_EQ(query_storage_info_by_type_and_name(MAX_STORAGE_TYPE_NUM, "ib0"), nullptr);
  // A reload starts every fault state again from zero.
  e->ip_drop_alarm_type = 1;
  ASSERT_EQ(Parse(FONT_END, "10.0.0.2=eth4=2=eth4"), 0);
  EXPECT_EQ(query_storage_info_by_type_and_ip(FONT_END, "10.0.0.2")->ip_drop_alarm_type, 0);
}

TEST_F(StorageNetInfo, ReloadThroughTheHandlerScript) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  root.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type?0 result=0;value=192.168.1.10=eth2=2=eth2@;");
  root.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type?1 result=1;value=no plane;");
  ASSERT_EQ(Parse(FONT_END, "10.0.0.2=eth4=2=eth4"), 0);
  EXPECT_EQ(reload_storage_net_info(), 0);  // one plane loaded is enough
  EXPECT_NE(query_storage_info_by_type_and_ip(BACK_END, "192.168.1.10"), nullptr);
  // The failed plane keeps what it held.
  EXPECT_NE(query_storage_info_by_type_and_ip(FONT_END, "10.0.0.2"), nullptr);
  root.AddReply("sub_health_handler.sh query_storage_ip_and_ondev_by_type?0 result=1;value=no plane;");
  EXPECT_EQ(reload_storage_net_info(), 1);
  std::string calls = root.Calls();
  EXPECT_NE(calls.find("sub_health_handler.sh [query_storage_ip_and_ondev_by_type] [0]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("sub_health_handler.sh [query_storage_ip_and_ondev_by_type] [1]"), std::string::npos) << calls;
}

}  // namespace
