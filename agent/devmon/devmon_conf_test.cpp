#include "devmon/devmon_conf.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_support.h"

namespace {

class DevmonConf : public testing::Test {
 protected:
  void SetUp() override { root_ = std::make_unique<conf_test::Root>(conf_test::Lay::kNone); }
  void Load(const std::string &text) {
    conf_test::WriteFile(root_->Conf("devmon.conf"), text);
    devmon_get_conf();
    devmon_conf_post();
  }
  std::unique_ptr<conf_test::Root> root_;
};

TEST_F(DevmonConf, EmptyFileGivesEveryDefaultWithLatencyInMicroseconds) {
  Load("");
  for (const devmon_conf_entry_t &row : g_devmon_conf_tbl) {
    SCOPED_TRACE(row.key);
    bool latency = std::string(row.key).find("lat") != std::string::npos &&
                   std::string(row.key).find("ibping") == std::string::npos &&
                   std::string(row.key).find("count_qp") == std::string::npos &&
                   std::string(row.key).find("out_") == std::string::npos;
    EXPECT_EQ(*row.value, latency ? row.def * 1000 : row.def);
  }
  EXPECT_EQ(g_ping_drop_pkt_num, 4u);
  EXPECT_EQ(g_devmon_loop_port, 5555u);
  EXPECT_TRUE(g_devmon_peer_users.empty());
}

TEST_F(DevmonConf, ValuesAgainstTheirRanges) {
  struct Case {
    const char *text;
    const nrv_u32 *var;
    nrv_u32 want;
  };
  const Case cases[] = {
      {"nic_down_threshold=600\n", &g_nic_down_threshold, 600},
      {"nic_down_threshold=601\n", &g_nic_down_threshold, 30},
      {"nic_down_threshold=0\n", &g_nic_down_threshold, 30},
      {"nic_down_threshold=-5\n", &g_nic_down_threshold, 30},  // above every maximum as u32
      {"nic_down_threshold=abc\n", &g_nic_down_threshold, 30},  // reads as 0, below the minimum
      {"stack_pkt_err_recover_percent=0\n", &g_stack_pkt_err_recover_percent, 0},
      {"ibping_max_lat_switch=1\n", &g_ibping_max_lat_switch, 1},
      {"ibping_max_lat_switch=2\n", &g_ibping_max_lat_switch, 0},
      {"ping_avg_lat_thredhold=4\n", &g_ping_avg_lat_thredhold, 10000},
      {"ping_avg_lat_thredhold=1000\n", &g_ping_avg_lat_thredhold, 1000000},
      {"ibping_pkg_lat_avg_thredhold=200000\n", &g_ibping_pkg_lat_avg_thredhold, 200000},  // not converted
      {"g_m2_disk_slow_std=55\n", &g_m2_disk_slow_std, 55},
      {"m2_disk_slow_std=55\n", &g_m2_disk_slow_std, 30},
      {"stack_pkt_drop_win=2\nstack_pkt_drop_thredhold=5\n", &g_stack_pkt_drop_thredhold, 2},
      {"stack_pkt_err_win=3\nstack_pkt_err_thredhold=7\n", &g_stack_pkt_err_thredhold, 3},
      {"stack_pkt_err_win=9\nstack_pkt_err_thredhold=7\n", &g_stack_pkt_err_thredhold, 7},
      {"ping_pkt_interval_thredhold=6\nping_drop_percent_thredhold=1\n", &g_ping_drop_pkt_num, 1},
      {"ping_pkt_interval_thredhold=1\nping_drop_percent_thredhold=100\n", &g_ping_drop_pkt_num, 60},
      {"devmon_port=6000\n", &g_devmon_loop_port, 6000},
      {"devmon_port=70000\n", &g_devmon_loop_port, 5555},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Load(c.text);
    EXPECT_EQ(*c.var, c.want);
  }
}

TEST_F(DevmonConf, PeerUsersAreCommaSeparatedNames) {
  Load("devmon_peer_users=alpha,,beta\n");
  ASSERT_EQ(g_devmon_peer_users.size(), 2u);
  EXPECT_EQ(g_devmon_peer_users[0], "alpha");
  EXPECT_EQ(g_devmon_peer_users[1], "beta");
}

TEST_F(DevmonConf, SwitchesOnlyValueOneIsOn) {
  devmon_switches_reset();
  EXPECT_EQ(is_conn_detect_switch_open(), 1);
  g_conn_detect_switch = 0;
  EXPECT_EQ(is_conn_detect_switch_open(), 0);
  devmon_switches_reset();
  g_sub_health_switch = 0;
  EXPECT_EQ(is_conn_detect_switch_open(), 0);
  devmon_switches_reset();
}

}  // namespace
