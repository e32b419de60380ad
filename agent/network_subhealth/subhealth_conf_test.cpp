// The switches and tunables read at start-up, and the run-time setters.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "config/config_test_support.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_runtime_cfg.h"
#include "network_subhealth/network_subhealth.h"
#include "dfx_stat/sys_resource.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/mgmt_cycle.h"
#include "utility/norvane_agent_err.h"

namespace {

// Each case lays a root with the stand-in scripts (a few seconds on a loaded machine: the lay runs
// shell processes).
class SubhealthConf : public testing::Test {
 protected:
  // One root serves all cases of a suite, so a configuration file written by one case is still
  // there for the next; each case writes the text it depends on. SubhealthSetters inherits this
  // pair and lays a root of its own.
  static void SetUpTestSuite() { root_ = new conf_test::Root(conf_test::Lay::kConf); }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes the framework skip the case body, so no case runs on a root that
    // was not laid.
    ASSERT_TRUE(root_->laid());
    // The script calls are searched by text, so lines left by an earlier case could satisfy or
    // break a later check.
    conf_test::WriteFile(root_->root() + "/calls", "");
    conf_test::WriteFile(root_->root() + "/replies", "");
  }
  static void Network(const std::string &text) { conf_test::WriteFile(root_->Conf("network.cfg"), text); }
  static conf_test::Root *root_;
};
conf_test::Root *SubhealthConf::root_ = nullptr;

TEST_F(SubhealthConf, SwitchTexts) {
  struct Case {
    const char *file;
    int def;
    int want;
  };
  // The value 5 is tried with both defaults because with 1 alone a cut to the maximum would look
  // the same as the default. The low 32 bits of -4294967296 are all 0, so a plain cast would give
  // 0; the wanted 1 shows that the default was kept.
  const Case cases[] = {
      {"enable_udp_check_monitor=0\n", 1, 0},
      {"enable_udp_check_monitor=1\n", 0, 1},
      {"enable_udp_check_monitor=\"0\"\n", 1, 0},  // quotes at both ends stripped
      {"enable_udp_check_monitor=5\n", 1, 1},      // above 1: the default
      {"enable_udp_check_monitor=5\n", 0, 0},
      {"other=0\n", 1, 1},                          // missing: the default
      {"enable_udp_check_monitor=-1\n", 1, -1},     // 1 or below is used as read
      // No whole number: its leading digits, 0 (off) without any; above 1 the default.
      {"enable_udp_check_monitor=on\n", 1, 0},
      {"enable_udp_check_monitor=1x\n", 0, 1},
      {"enable_udp_check_monitor=\"1\"x\n", 0, 1},
      {"enable_udp_check_monitor=5x\n", 0, 0},
      {"enable_udp_check_monitor=\n", 1, 0},
      {"enable_udp_check_monitor=-4294967296\n", 1, 1},  // beyond an int: the default, not what is left of it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Network(c.file);
    // No case wants 99, so a call that answers 0 without storing a value is caught.
    int v = 99;
    ASSERT_EQ(net_sub_health_get_conf_var("enable_udp_check_monitor", c.def, &v), 0);
    EXPECT_EQ(v, c.want);
  }
}

TEST_F(SubhealthConf, SilenceTime) {
  struct Case {
    const char *file;
    int want;
  };
  // Both ends of the range are tried with their outer neighbours. 4294967306 is 2^32 + 10, so cut
  // to 32 bits it would be 10 and pass the range; likewise the leading 30 of 30s would pass.
  // Getting 80 shows that the whole text was judged.
  const Case cases[] = {
      {"subhealth_silence_time=0\n", 80},    {"subhealth_silence_time=3601\n", 80},
      {"subhealth_silence_time=3600\n", 3600}, {"subhealth_silence_time=1\n", 1},
      {"subhealth_silence_time=-5\n", 80},   {"nothing=1\n", 80},
      // Only a whole number is taken: not the digits a text begins with, nor what is left of a number
      // beyond 32 bits.
      {"subhealth_silence_time=30s\n", 80},  {"subhealth_silence_time=4294967306\n", 80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // 7 is neither the default nor a wanted value, so a row that stored nothing cannot pass on
    // what the round before left.
    g_subhealth_silence_time.store(7);
    conf_test::WriteFile(root_->Conf("norvane_agent_conf"), c.file);
    EXPECT_EQ(init_subhealth_global_config(), 0);
    EXPECT_EQ(g_subhealth_silence_time.load(), c.want);
  }
}

// Every switch is read with its flag raised; NIC down configured off next to sub-health on is forced on
// and written back, and only then.
TEST_F(SubhealthConf, ReadingRaisesEveryFlagAndForcesNicDown) {
  struct Case {
    const char *file;
    int sub_health;
    int nic_down;
    bool written_back;
  };
  // The first case leaves the sub-health key out: it defaults to 1, which is enough to force NIC
  // down on. In the second, sub-health is read as 0 first, so the configured NIC down 0 stands.
  const Case cases[] = {
      {"enable_nic_down_monitor=0\n", 1, 1, true},
      {"enable_sub_health_monitor=0\nenable_nic_down_monitor=0\n", 0, 0, false},
      {"enable_sub_health_monitor=1\nenable_nic_down_monitor=1\n", 1, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // Emptied in each round, or the write-back of the first case would still be found in the later
    // ones.
    conf_test::WriteFile(root_->root() + "/calls", "");
    // A 0 for speed down is added to each case to show that only NIC down is raised; the PFC storm
    // key is left out and must come back as 1.
    Network(std::string(c.file) + "enable_speed_down_monitor=0\n");
    net_sub_health_read_switches();
    EXPECT_EQ(g_subscribe_info.enable_sub_health.load(), c.sub_health);
    EXPECT_EQ(g_subscribe_info.enable_nic_down.load(), c.nic_down);
    EXPECT_EQ(g_subscribe_info.enable_speed_down.load(), 0);
    EXPECT_EQ(g_subscribe_info.enable_pfc_storm.load(), 1);
    const subhealth_switch_row *rows = subhealth_switch_table();
    for (int i = 0; i < kSubhealthSwitchCount; ++i) EXPECT_EQ((g_subscribe_info.*rows[i].notify_flag).load(), 1);
    // The call log shows each argument in its own brackets, so this also checks that key and value
    // reach the script as separate words.
    bool written = root_->Calls().find("norvane_agent_handle.sh [set_sys_para] [enable_nic_down_monitor] [1]") !=
                   std::string::npos;
    EXPECT_EQ(written, c.written_back);
  }
}

TEST_F(SubhealthConf, StorageFamilyFlag) {
  struct Case {
    const char *file;
    int before;
    int want;
  };
  // The missing key is tried from both starting values, since from 0 alone an unchanged flag could
  // not be told from one set to 0.
  const Case cases[] = {
      {"notify_storage_ip_family_flag=1\n", 0, 1},
      {"notify_storage_ip_family_flag=0\n", 1, 0},
      {"notify_storage_ip_family_flag=2\n", 1, 0},  // neither 0 nor 1: 0
      {"other=1\n", 1, 1},                          // missing: unchanged
      {"other=1\n", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Network(c.file);
    g_uvi_notify_storage_flag.store(c.before);
    notify_storage_ip_family_flag_init();
    EXPECT_EQ(g_uvi_notify_storage_flag.load(), c.want);
  }
  // The flag is global to the test program, so it is put back to 0 for the cases that follow.
  g_uvi_notify_storage_flag.store(0);
}

// Starts each case with every switch at 1 and every flag down, so a flag found up was raised by
// the call under test and a text of "1" is no change.
class SubhealthSetters : public SubhealthConf {
 protected:
  void SetUp() override {
    SubhealthConf::SetUp();
    const subhealth_switch_row *rows = subhealth_switch_table();
    for (int i = 0; i < kSubhealthSwitchCount; ++i) {
      (g_subscribe_info.*rows[i].value).store(1);
      (g_subscribe_info.*rows[i].notify_flag).store(0);
    }
  }
};

TEST_F(SubhealthSetters, PlainSetters) {
  using S = subscribe_info;
  struct Case {
    const char *what;
    int (*callback)(const char *, const char *);
    std::atomic<int> S::*value;
    std::atomic<int> S::*flag;
  };
  const Case cases[] = {
      {"udp", net_udp_check_switch_callback, &S::enable_udp_check, &S::enable_udp_check_notify_flag},
      {"local drop", net_local_drop_set_switch_callback, &S::enable_local_drop, &S::enable_local_drop_notify_flag},
      {"speed down", net_speed_down_set_switch_callback, &S::enable_speed_down, &S::enable_speed_down_notify_flag},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A key that names no switch: these three setters each serve one switch and do not choose by
    // key.
    const char *key = "k";
    EXPECT_EQ(c.callback(key, "1"), 0);  // the current value: nothing changes, nothing is sent
    EXPECT_EQ((g_subscribe_info.*c.flag).load(), 0);
    EXPECT_EQ(c.callback(key, "2"), DA_ERR_PARA);
    EXPECT_EQ(c.callback(key, "-1"), DA_ERR_PARA);  // read unsigned: far out of range
    // Setters are stricter than the start-up reading: "on" and an empty text count as 0 in the
    // file but are refused here, and so is a leading blank.
    for (const char *text : {"on", "0x", "", " 0"}) EXPECT_EQ(c.callback(key, text), DA_ERR_PARA) << text;
    // Checked after all the refusals together: any of them that had stored its value would show
    // here.
    EXPECT_EQ((g_subscribe_info.*c.value).load(), 1);
    EXPECT_EQ(c.callback(key, "0"), 0);
    EXPECT_EQ((g_subscribe_info.*c.value).load(), 0);
    EXPECT_EQ((g_subscribe_info.*c.flag).load(), 1);
  }
}

// One setter serves both storm switches and picks the switch by key, so each key is checked
// against its own value and flag.
TEST_F(SubhealthSetters, StormKeysAndRearming) {
  struct Case {
    const char *key;
    std::atomic<int> subscribe_info::*value;
    std::atomic<int> subscribe_info::*flag;
  };
  const Case cases[] = {
      {"enable_pfc_storm_monitor", &subscribe_info::enable_pfc_storm, &subscribe_info::enable_pfc_storm_notify_flag},
      {"enable_pause_storm_monitor", &subscribe_info::enable_pause_storm,
       &subscribe_info::enable_pause_storm_notify_flag},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(net_storm_set_switch_callback(c.key, "2"), DA_ERR_PARA);
    EXPECT_EQ(net_storm_set_switch_callback(c.key, "0"), 0);
    EXPECT_EQ((g_subscribe_info.*c.value).load(), 0);
    EXPECT_EQ((g_subscribe_info.*c.flag).load(), 1);
    (g_subscribe_info.*c.flag).store(0);
    // The flag was lowered just before, so it can be up afterwards only if the repeated value
    // raised it again.
    EXPECT_EQ(net_storm_set_switch_callback(c.key, "0"), 0);  // the same: nothing to send
    EXPECT_EQ((g_subscribe_info.*c.flag).load(), 0);
  }
  // At 0 a text of "1" would be a real change, so the plain 1 returned below comes from the
  // unknown key; a bad value answers DA_ERR_PARA instead.
  g_subscribe_info.enable_pfc_storm.store(0);
  EXPECT_EQ(net_storm_set_switch_callback("enable_pfc_storm", "0"), 1);  // only the full key selects
  EXPECT_EQ(net_storm_set_switch_callback("enable_other_monitor", "1"), 1);
  // Switching on re-arms the device monitor's detection first (a storm list never built: nothing to
  // restore), then takes the new value.
  EXPECT_EQ(net_storm_set_switch_callback("enable_pfc_storm_monitor", "1"), 0);
  EXPECT_EQ(g_subscribe_info.enable_pfc_storm.load(), 1);
  EXPECT_EQ(g_subscribe_info.enable_pfc_storm_notify_flag.load(), 1);
}

// SetUp leaves sub-health at 1, and with NIC down at 0 beside it the setter answers 1 to a valid
// "1" and raises no flag.
TEST_F(SubhealthSetters, NicDownIsRefusedWhileForcedOff) {
  g_subscribe_info.enable_nic_down.store(0);
  EXPECT_EQ(net_nic_down_set_switch_callback("enable_nic_down_monitor", "1"), 1);
  // The same state with a bad text gives DA_ERR_PARA, so the text is judged before the state of
  // the switches.
  EXPECT_EQ(net_nic_down_set_switch_callback("enable_nic_down_monitor", "2"), DA_ERR_PARA);
  EXPECT_EQ(g_subscribe_info.enable_nic_down_notify_flag.load(), 0);
  // With sub-health off the same request is taken, which shows that the refusal hung on that
  // switch alone.
  g_subscribe_info.enable_sub_health.store(0);
  EXPECT_EQ(net_nic_down_set_switch_callback("enable_nic_down_monitor", "1"), 0);
  EXPECT_EQ(g_subscribe_info.enable_nic_down.load(), 1);
  EXPECT_EQ(g_subscribe_info.enable_nic_down_notify_flag.load(), 1);
}

TEST_F(SubhealthSetters, SubHealthOnRemovesTheHaBondPrimaryOrKeepsTheOldValue) {
  g_subscribe_info.enable_sub_health.store(0);
  // Switching on runs this script step first, and its failing result makes the setter answer 1 and
  // leave the switch at 0.
  root_->AddReply("sub_health_handler.sh del_ha_bond_default_primary result=1;value=no;");
  EXPECT_EQ(net_sub_health_set_switch_callback("enable_sub_health_monitor", "1"), 1);
  EXPECT_EQ(g_subscribe_info.enable_sub_health.load(), 0);
  EXPECT_EQ(g_subscribe_info.enable_sub_health_notify_flag.load(), 1);  // the old value goes out again
  EXPECT_NE(root_->Calls().find("sub_health_handler.sh [del_ha_bond_default_primary]"), std::string::npos);

  root_->AddReply("sub_health_handler.sh del_ha_bond_default_primary result=0;value=ok;");
  EXPECT_EQ(net_sub_health_set_switch_callback("enable_sub_health_monitor", "1"), 0);
  EXPECT_EQ(g_subscribe_info.enable_sub_health.load(), 1);
  EXPECT_EQ(net_sub_health_set_switch_callback("enable_sub_health_monitor", "3"), DA_ERR_PARA);
  // The flag is still up from the failed attempt, so it is lowered here for the last check to
  // prove that switching off raises it.
  g_subscribe_info.enable_sub_health_notify_flag.store(0);
  EXPECT_EQ(net_sub_health_set_switch_callback("enable_sub_health_monitor", "0"), 0);
  EXPECT_EQ(g_subscribe_info.enable_sub_health.load(), 0);
  EXPECT_EQ(g_subscribe_info.enable_sub_health_notify_flag.load(), 1);
}

// The network configuration commands' bracket never tells the device monitor.
TEST_F(SubhealthSetters, SuspendAndRestoreNeverRaiseTheFlag) {
  // The flag is not lowered between the two calls, so the one check after them catches a raise by
  // either.
  EXPECT_EQ(setNetSubhealthSwitchValue(0), 0);
  EXPECT_EQ(setNetSubhealthSwitchValue(1), 0);
  EXPECT_EQ(g_subscribe_info.enable_sub_health_notify_flag.load(), 0);
}

TEST_F(SubhealthSetters, UpNicAndResourceQuery) {
  root_->AddReply("sub_health_handler.sh get_nic_down_name result=1;value=;");
  net_sub_health_up_nic();  // no down NIC names: nothing is run
  EXPECT_EQ(root_->Calls().find("net_operation_up_nic"), std::string::npos);
  // The names come back separated by blanks and go out as a single argument with a comma before,
  // between and after them: "eth0 eth1" becomes ",eth0,eth1,".
  root_->AddReply("sub_health_handler.sh get_nic_down_name result=0;value=eth0 eth1;");
  net_sub_health_up_nic();
  EXPECT_NE(root_->Calls().find("sub_health_handler.sh [net_operation_up_nic] [,eth0,eth1,]\n"), std::string::npos);

  agent_sys_resource_reset();
  ASSERT_EQ(net_sub_health_init_sys_network(), 0);
  {
    // The bond list is changed under its lock, and the block ends before the query so that the
    // query does not run with the lock held by this thread.
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    bond_info b;
    strcpy(b.name, "bond0");
    bond_nic m;
    strcpy(m.nic_name, "eth3");
    b.nic.push_back(m);
    g_sys_network.sys_bond.push_back(b);
  }
  // eth3 is a member of bond0 but has no flow set yet, so the answer is 0; setting its flow to 1
  // turns it to 1.
  EXPECT_EQ(net_sub_health_query_sys_resource_stat(), 0);
  ASSERT_EQ(agent_sys_resource_set_device_flow("eth3", 1), 0);
  EXPECT_EQ(net_sub_health_query_sys_resource_stat(), 1);
  // The flow on eth3 is still set, so the 0 now comes from the sub-health switch being off.
  g_subscribe_info.enable_sub_health.store(0);
  EXPECT_EQ(net_sub_health_query_sys_resource_stat(), 0);
  // Drops the flow and rebuilds the network state, so that bond0 and eth3 do not reach later
  // cases.
  agent_sys_resource_reset();
  (void)net_sub_health_init_sys_network();
}

TEST_F(SubhealthSetters, BondUpGoesToTheScriptAsOneArgument) {
  // The semicolon would end a command in a shell; the name is refused whole and the script is not
  // called, not even with the part before it.
  char name[16] = "bond0;reboot";
  bond_down_up_handle(name, sizeof(name));
  EXPECT_EQ(root_->Calls().find("bond_down_up_trigger_vlan_action"), std::string::npos);  // refused text
  // All 16 bytes are used, so the handler has to stop at the size it is given. The line break at
  // the end of the expected text shows that nothing was read past the last b.
  char good[16] = {'b', 'o', 'n', 'd', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'a', 'b'};  // no NUL
  bond_down_up_handle(good, sizeof(good));
  EXPECT_NE(root_->Calls().find("sub_health_handler.sh [bond_down_up_trigger_vlan_action] [bond1234567890ab]\n"),
            std::string::npos);
}

}  // namespace
