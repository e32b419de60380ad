#include "devmon/devmon_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "utility/oru_sub_health_log.h"

namespace {

// The twelve keys given in milliseconds and held in microseconds.
bool IsLatencyKey(const std::string &key) {
  return key.find("lat") != std::string::npos && key.find("ibping") == std::string::npos &&
         key.find("count_qp") == std::string::npos && key.find("out_") == std::string::npos;
}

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
    EXPECT_EQ(*row.value, IsLatencyKey(row.key) ? row.def * 1000 : row.def);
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
      // A value that is no whole number is read by its leading digits, 0 without any (in range where 0
      // is), as the file always was; a number beyond 32 bits is out of scale.
      {"ibping_send_interval=0\n", &g_ibping_send_interval, 0},
      {"ibping_send_interval=abc\n", &g_ibping_send_interval, 0},
      {"ibping_send_interval= 30\n", &g_ibping_send_interval, 0},
      {"ibping_send_interval=30ms\n", &g_ibping_send_interval, 30},
      {"ibping_send_interval=4294967306\n", &g_ibping_send_interval, 50},
      {"ibping_send_interval=4294967306ms\n", &g_ibping_send_interval, 50},
      {"devmon_port=6000x\n", &g_devmon_loop_port, 6000},
      {"devmon_port=-6000x\n", &g_devmon_loop_port, 5555},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Load(c.text);
    EXPECT_EQ(*c.var, c.want);
  }
}

// The echo port on a node and in a sandbox (the fixture's root): a node takes its 10901 for a missing or
// refused value; a sandbox takes only a port of its own, never 10901 nor another of the node's own UDP
// ports of the device monitor, and says why it has none.
TEST_F(DevmonConf, EchoPortOfANodeAndOfASandbox) {
  const std::string path = root_->Conf("devmon.conf");
  struct Case {
    const char *text;
    nrv_u32 node;
    nrv_u32 sandbox;
    std::string why;  // the sandbox's refusal
  };
  const std::string own = " in " + path + " is one of the node's own UDP ports of the device monitor (10900..10960)";
  const Case cases[] = {
      {"devmon_echo_port=17301\n", 17301, 17301, ""},
      {"devmon_echo_port=17301x\n", 17301, 17301, ""},  // by its leading digits, as every setting
      {"devmon_port=6000\n", 10901, 0, "devmon_echo_port in " + path + " is missing"},
      {"devmon_echo_port=0\n", 10901, 0, "devmon_echo_port=\"0\" in " + path + " is outside 1..65535"},
      {"devmon_echo_port=-1\n", 10901, 0, "devmon_echo_port=\"-1\" in " + path + " is outside 1..65535"},
      {"devmon_echo_port=abc\n", 10901, 0, "devmon_echo_port=\"abc\" in " + path + " is not a whole number"},
      {"devmon_echo_port=70000\n", 10901, 0, "devmon_echo_port=\"70000\" in " + path + " is outside 1..65535"},
      {"devmon_echo_port=10901\n", 10901, 0, "devmon_echo_port=\"10901\"" + own},
      {"devmon_echo_port=10950\n", 10950, 0, "devmon_echo_port=\"10950\"" + own},
      // The range's ends are in it; the ports beside them are a sandbox's to take.
      {"devmon_echo_port=10899\n", 10899, 10899, ""},
      {"devmon_echo_port=10900\n", 10900, 0, "devmon_echo_port=\"10900\"" + own},
      {"devmon_echo_port=10960\n", 10960, 0, "devmon_echo_port=\"10960\"" + own},
      {"devmon_echo_port=10961\n", 10961, 10961, ""},
  };
  const std::string root = root_->root();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    unsetenv("NORVANE_ROOT");
    Load(c.text);
    EXPECT_EQ(g_devmon_echo_port, c.node);
    EXPECT_EQ(g_devmon_echo_port_refusal, "");
    setenv("NORVANE_ROOT", root.c_str(), 1);
    Load(c.text);
    EXPECT_EQ(g_devmon_echo_port, c.sandbox);
    EXPECT_EQ(g_devmon_echo_port_refusal, c.why);
  }
}

// The sub-health log of one load and dump of the table, as written to its file.
std::string LoadAndDumpLog(const conf_test::Root &root) {
  std::filesystem::create_directories(root.Path("/var/log/oam/uvo/run"));
  if (oru_sub_health_log_init() != 0) return "sub-health log init failed";
  devmon_get_conf();
  devmon_dump_conf();
  oru_write_sub_health_log_to_file();
  oru_sub_health_log_exit();
  return root.Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A node's file (as the sandbox lays it) names every key at its default: nothing is missing. A file
// without them says so in one line for the file, not one per key; the dump takes a few lines.
TEST(DevmonConfLog, MissingKeysAreOneLineAndTheDumpIsAFewLines) {
  struct Case {
    const char *name;
    bool laid;
    size_t missing_lines;
  };
  const Case cases[] = {{"laid as a node has it", true, 0}, {"empty file", false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    conf_test::Root root(conf_test::Lay::kConf, {"60-devmon.sh"});
    ASSERT_TRUE(root.laid());
    if (!c.laid) conf_test::WriteFile(root.Conf("devmon.conf"), "");
    std::string log = LoadAndDumpLog(root);
    EXPECT_EQ(c.missing_lines, Count(log, "Can't get ")) << log;
    if (c.missing_lines != 0) EXPECT_NE(std::string::npos, log.find("Can't get 72 of 72 keys from ")) << log;
    std::multiset<std::string> pairs;
    std::istringstream words(log);
    for (std::string word; words >> word;) {
      size_t colon = word.rfind(':');
      pairs.insert(colon == std::string::npos ? word : word.substr(colon + 1));
    }
    for (const devmon_conf_entry_t &row : g_devmon_conf_tbl) {
      SCOPED_TRACE(row.key);
      EXPECT_EQ(1u, pairs.count(std::string(row.key) + "=" + std::to_string(*row.value))) << log;
      EXPECT_EQ(*row.value, IsLatencyKey(row.key) ? row.def * 1000 : row.def);
    }
    EXPECT_LT(Count(log, "devmon_dump_conf:"), 8u) << log;
  }
}

// A refused value is named as the file holds it, in one line with the default it gives way to; a value
// read by its leading digits, in one line with the number used.
TEST(DevmonConfLog, RefusedValuesAreShownAsWritten) {
  conf_test::Root root(conf_test::Lay::kConf, {"60-devmon.sh"});
  ASSERT_TRUE(root.laid());
  const std::string path = root.Conf("devmon.conf");
  conf_test::WriteFile(path, "ibping_send_interval=30ms # a pause\nnic_down_threshold=601\nnic_down_recover_threshold=x\n" +
                                 conf_test::ReadFile(path));
  const std::string log = LoadAndDumpLog(root);
  for (const std::string &want :
       {std::string("[WARN]"), "ibping_send_interval=\"30ms # a pause\" in " + path + " is not a whole number, 30 used",
        "nic_down_threshold out of scale, set to default(30). (nic_down_threshold=\"601\" in " + path +
            " is outside 1..600)",
        "nic_down_recover_threshold out of scale, set to default(210). (nic_down_recover_threshold=\"x\" in " +
            path + " is not a whole number)"}) {
    EXPECT_EQ(1u, Count(log, want)) << want << "\nin:\n" << log;
  }
}

// A line too long to be a setting (a long comment) is left out alone, said once: every other line is
// read, and a key found only inside the long line counts as missing.
TEST(DevmonConfLog, ALongLineIsLeftOutAlone) {
  conf_test::Root root(conf_test::Lay::kConf, {"60-devmon.sh"});
  ASSERT_TRUE(root.laid());
  const std::string path = root.Conf("devmon.conf");
  const std::string comment = "# " + std::string(1998, 'c');
  const std::string hidden = "nic_down_threshold=40 " + std::string(1100, ' ');
  std::string laid = conf_test::ReadFile(path);
  const size_t nic = laid.find("nic_down_threshold=");
  ASSERT_NE(nic, std::string::npos);
  laid.erase(nic, laid.find('\n', nic) + 1 - nic);
  conf_test::WriteFile(path, comment + "\n" + laid + hidden + "\n" + comment +
                                 "\ndevmon_port=6001\ndevmon_peer_users=alpha,beta\n");
  const std::string log = LoadAndDumpLog(root);
  EXPECT_EQ(g_devmon_loop_port, 6001u);
  EXPECT_EQ(g_devmon_peer_users, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(g_nic_down_threshold, 30u);
  EXPECT_EQ(1u, Count(log, "Can't get 1 of 72 keys from " + path + " file (the first: nic_down_threshold)")) << log;
  EXPECT_EQ(1u, Count(log, "3 line(s) of " + path + " longer than 1023 characters left out (the first: line 1)"))
      << log;
  EXPECT_EQ(0u, Count(log, "[ERROR]")) << log;
}

// One key read as atoi reads it under the settings' one number rule; a number beyond an int, like a
// missing key or file, is -1 and 0; a null argument is named.
TEST(DevmonConfLog, GetConfVar2ReadsOneKeyAsAtoiDoes) {
  conf_test::Root root(conf_test::Lay::kNone);
  std::filesystem::create_directories(root.Path("/var/log/oam/uvo/run"));
  ASSERT_EQ(oru_sub_health_log_init(), 0);
  const std::string path = root.Conf("probe.conf");
  conf_test::WriteFile(path, "plain=12\nunit=12s\nword=abc\nnegative=-7\nbeyond=99999999999999\n"
                             "beyond_unit=99999999999999s\nempty=\n");
  const std::string missing = root.Conf("missing.conf");
  struct Case {
    const std::string *file;
    const char *name;
    int ret;
    int value;
  };
  const Case kCases[] = {
      {&path, "plain", 0, 12},       {&path, "unit", 0, 12},         {&path, "word", 0, 0},
      {&path, "negative", 0, -7},    {&path, "beyond", -1, 0},       {&path, "beyond_unit", -1, 0},
      {&path, "empty", 0, 0},        {&path, "absent", -1, 0},       {&missing, "plain", -1, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    int v = 77;
    EXPECT_EQ(get_conf_var2(c.file->c_str(), c.name, &v), c.ret);
    EXPECT_EQ(v, c.value);
  }
  int v = 77;
  EXPECT_EQ(get_conf_var2(nullptr, "plain", &v), -1);
  EXPECT_EQ(get_conf_var2(path.c_str(), nullptr, &v), -1);
  EXPECT_EQ(get_conf_var2(path.c_str(), "plain", nullptr), -1);
  EXPECT_EQ(v, 77);
  oru_write_sub_health_log_to_file();
  oru_sub_health_log_exit();
  const std::string log = root.Read("/var/log/oam/uvo/run/norvane_agent_subhealth.log");
  for (const char *what : {"path", "name", "r_value"}) {
    EXPECT_EQ(1u, Count(log, std::string("null param ") + what + "\n")) << log;
  }
  EXPECT_EQ(1u, Count(log, "unit=\"12s\" in " + path + " is not a whole number, 12 used")) << log;
  EXPECT_EQ(1u, Count(log, "beyond=\"99999999999999\" in " + path + " is outside -2147483648..2147483647, read as "
                           "missing")) << log;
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
