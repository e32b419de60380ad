#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/oru_sys_val.h"
#include "config_test_support.h"
#include "sys_val_load.h"
#include "nrv_tsan.h"

namespace {

constexpr const char *kSysAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";
constexpr const char *kSysNetworkCfg = "/opt/kelvane/agent/conf/network.cfg";
constexpr const char *kSysManagerIp = "/opt/kelvane/agent/conf/norvane_manager_ip";

// A laid sandbox whose settings files a test edits key by key before it reads them.
class SysValTest : public ::testing::Test {
 protected:
  SysValTest() : root_(true, 40000) {}

  void SetUp() override { ASSERT_TRUE(root_.laid()); }

  // Drops every line of key from the file (product path).
  void Drop(const char *file, const std::string &key) {
    std::istringstream in(root_.Read(file));
    std::string line, text;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) != 0) text += line + "\n";
    }
    root_.Write(file, text);
  }
  // Sets key=value, replacing the key's lines or appending.
  void Set(const char *file, const std::string &key, const std::string &value) {
    Drop(file, key);
    root_.Write(file, root_.Read(file) + "\n" + key + "=" + value + "\n");
  }

  conf_test::Root root_;
};

TEST_F(SysValTest, LaidSandboxFillsTheRecord) {
  ASSERT_EQ(get_agent_sys_val(), 0);
  const agent_sys_val &v = g_agent_sys_val;
  EXPECT_EQ(v.listen_port, 40000);
  EXPECT_EQ(v.manager_port, 65000);
  EXPECT_STREQ(v.manager_ip, "127.0.0.1");
  EXPECT_STREQ(v.node_manager_ip, "127.0.0.1");
  EXPECT_EQ(v.manager_ip_family, 0);
  EXPECT_EQ(v.cluster_ip_family, 0);
  EXPECT_EQ(v.storage_ip_family, 0);
  EXPECT_EQ(v.cluster_ip_num, 1);
  EXPECT_EQ(v.storage_ip_num, 1);
  EXPECT_STREQ(v.g_cluster_sn, "2102351SANDBOX0000001");
  EXPECT_EQ(v.norvane_openssl_switch, 1);
  EXPECT_EQ(v.stat_sleep_time, 1800);
  EXPECT_EQ(v.service_port, 10517);
  EXPECT_EQ(v.grpc_manager_port, 10533);
  EXPECT_EQ(v.sys_openssl_ctx_verify, 1);
  EXPECT_EQ(v.hdd_slow_disk_std, 150);
  EXPECT_EQ(v.closeDiskCacheOtherTimeout, 180);
  EXPECT_STREQ(v.node_trelm_ip, "127.0.0.1");
  EXPECT_STREQ(GetNodeMgrIpFromMem(), "127.0.0.1");
  // The family text already agreed: no rewrite, no backup copy.
  EXPECT_EQ(root_.Calls().find("refresh_usb"), std::string::npos);
}

// Roots laid each for its own port (not copied from a template, as a person lays one) get loop-back ports
// of their own for the agent's inner links, which a node has on fixed ones, and for the management
// service, which a sandbox lacks: two sandboxes on one machine do not meet there. The management port
// and the one after it (TLS, the agent's 0x3006 at the start) are none that a sandbox listens on: its
// plain and TLS ports, the components' and the device monitor's. The device monitor's UDP echo server
// has a port of each root's own too (UDP: it meets no TCP port), none of the node's own.
TEST(SandboxLay, EachRootGetsLinkPortsOfItsOwn) {
  struct Ports {
    int port, service, devmon, manager, echo;
  };
  std::vector<Ports> seen;
  for (int port : {6099, 7420, 7430, 40010, 40905}) {
    conf_test::Root root(conf_test::Lay::kNone, port);
    std::string cmd = "env -u NRV_LAY_CACHE -u MANAGER_PORT NRV_LAY_ONLY='30-conf.sh 60-devmon.sh' bash '" +
                      std::string(NRV_SOURCE_DIR) + "/sandbox/lay' '" + root.root() + "' " + std::to_string(port) +
                      " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    auto value = [&](const char *file, const std::string &key) {
      const std::string text = "\n" + root.Read(std::string("/opt/kelvane/agent/conf/") + file);
      const size_t at = text.find("\n" + key + "=");
      EXPECT_NE(at, std::string::npos) << key << " in " << text;
      return at == std::string::npos ? 0 : atoi(text.c_str() + at + key.size() + 2);
    };
    seen.push_back({port, value("norvane_agent_conf", "agent_service_port"), value("devmon.conf", "devmon_port"),
                    value("norvane_agent_conf", "norvane_manager_port"), value("devmon.conf", "devmon_echo_port")});
  }
  std::set<int> listened;  // by any of the sandboxes
  for (const Ports &p : seen) listened.insert({p.port, p.port - 1, p.service, p.devmon});
  for (size_t i = 0; i < seen.size(); ++i) {
    const Ports &p = seen[i];
    SCOPED_TRACE(p.port);
    EXPECT_NE(p.service, 10517);
    EXPECT_NE(p.devmon, 5555);
    // Nor one of the node's own UDP ports of the device monitor (its probes' 10902-10910, the ping
    // mesh's 10950), which bind beside the echo server: 40905's device monitor port is 10905.
    EXPECT_FALSE(p.echo >= 10900 && p.echo <= 10960) << p.echo;
    EXPECT_GT(p.echo, 0);
    EXPECT_NE(p.service, p.devmon);
    EXPECT_NE(p.manager, 6098);
    EXPECT_EQ(listened.count(p.manager), 0u) << p.manager;
    EXPECT_EQ(listened.count(p.manager + 1), 0u) << p.manager + 1;
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(p.service, seen[j].service);
      EXPECT_NE(p.devmon, seen[j].devmon);
      EXPECT_NE(p.echo, seen[j].echo);
      EXPECT_NE(p.manager, seen[j].manager);
    }
  }
}

// The laid settings files name each key once: the readers take a key's first line, so a second one
// would be text a person edits to no effect.
TEST(SandboxLay, SettingsFilesNameEachKeyOnce) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  for (const char *file : {"norvane_agent_conf", "network.cfg"}) {
    SCOPED_TRACE(file);
    std::istringstream text(root.Read(std::string("/opt/kelvane/agent/conf/") + file));
    std::map<std::string, int> seen;
    for (std::string line; std::getline(text, line);) {
      const size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      EXPECT_EQ(++seen[line.substr(0, eq)], 1) << line;
    }
    EXPECT_FALSE(seen.empty());
  }
}

TEST_F(SysValTest, OptionalKeysTakeTheirDefaults) {
  std::string conf = "norvane_agent_port=40000\nnorvane_agent_disk_monitor_time=60\n"
                     "norvane_agent_progress_monitor_time=10\nnorvane_agent_alarm_shreshold=3\n"
                     "norvane_manager_port=6098\nnorvane_apply_type=0\nservice_log_chk_interval=300\n"
                     "norvane_openssl_switch=0\nnorvane_agent_isomer=0\n";
  root_.Write(kSysAgentConf, conf);
  Drop(kSysNetworkCfg, "sys_openssl_ctx_verify_switch");
  Drop(kSysNetworkCfg, "storage_port_number");
  ASSERT_EQ(get_agent_sys_val(), 0);
  const agent_sys_val &v = g_agent_sys_val;
  EXPECT_EQ(v.norvane_openssl_switch, 1);
  EXPECT_EQ(v.stat_sleep_time, 1800);
  EXPECT_EQ(v.roce_rdma_priority, 3);
  EXPECT_EQ(v.zk_clearup_interval, 120u);
  EXPECT_EQ(v.zk_disk_check_interval, 20u);
  EXPECT_EQ(v.default_fault_recover_check_period, 180);
  EXPECT_EQ(v.cross_node_unhealth_recover_anti_shock_period, 72);
  EXPECT_EQ(v.sent_recv_manage_timeout, 180);
  EXPECT_EQ(v.agent_thread_check_timeout, 10);
  EXPECT_EQ(v.connect_timeout, 5);
  EXPECT_EQ(v.sys_openssl_ctx_verify, 1);
  EXPECT_EQ(v.storage_ip_num, 1);
  EXPECT_EQ(v.service_port, 10517);
  EXPECT_EQ(v.service_logpath_capacity_threshold, 80);
  EXPECT_EQ(v.block_io_recover_time, 600);
  EXPECT_EQ(v.grpc_manager_port, 10533);
  EXPECT_EQ(v.disk_in_out_check_period, 60);
  EXPECT_EQ(v.partition_read_only_threshold, 3);
  EXPECT_EQ(v.ssd_slow_disk_std, 10);
  EXPECT_EQ(v.closeDiskCacheTimeout, 180);
}

struct RequiredKey {
  const char *file;
  const char *key;
};

constexpr RequiredKey kRequired[] = {
    {kSysNetworkCfg, "cluster_ip_family"},
    {kSysNetworkCfg, "storage_ip_family"},
    {kSysNetworkCfg, "cluster_port_number"},
    {kSysAgentConf, "norvane_agent_port"},
    {kSysAgentConf, "norvane_agent_disk_monitor_time"},
    {kSysAgentConf, "norvane_agent_progress_monitor_time"},
    {kSysAgentConf, "norvane_agent_alarm_shreshold"},
    {kSysAgentConf, "norvane_manager_port"},
    {kSysManagerIp, "norvane_manager_ip"},
    {kSysAgentConf, "norvane_apply_type"},
    {kSysAgentConf, "service_log_chk_interval"},
    {kSysAgentConf, "norvane_openssl_switch"},
    {kSysAgentConf, "norvane_agent_isomer"},
};

TEST_F(SysValTest, EachMissingRequiredKeyFailsStartUp) {
  for (const RequiredKey &c : kRequired) {
    SCOPED_TRACE(c.key);
    std::string saved = root_.Read(c.file);
    Drop(c.file, c.key);
    EXPECT_EQ(get_agent_sys_val(), 1);
    root_.Write(c.file, saved);
  }
  EXPECT_EQ(get_agent_sys_val(), 0);
}

struct RangeCase {
  const char *file;
  const char *key;
  const char *value;
  int result;
};

constexpr RangeCase kRanges[] = {
    {kSysAgentConf, "norvane_agent_port", "1024", 1},
    {kSysAgentConf, "norvane_agent_port", "65536", 1},
    {kSysAgentConf, "norvane_agent_port", "1025", 0},
    {kSysAgentConf, "norvane_agent_port", "65535", 0},
    {kSysAgentConf, "norvane_agent_port", "port", 1},
    {kSysAgentConf, "oma_plugin_info_stat_period", "0", 1},
    {kSysAgentConf, "norvane_agent_disk_monitor_time", "65536", 1},
    {kSysAgentConf, "norvane_agent_progress_monitor_time", "0", 1},
    {kSysAgentConf, "norvane_agent_alarm_shreshold", "-1", 1},
    {kSysAgentConf, "norvane_manager_port", "80", 1},
    {kSysNetworkCfg, "cluster_ip_family", "IPV4", 1},
    {kSysNetworkCfg, "storage_ip_family", "v6", 1},
    {kSysNetworkCfg, "storage_ip_family", "\"ipv6\"", 0},
    {kSysManagerIp, "norvane_manager_ip", "1234567890123456789012345678901234567890123456789012345678901234", 1},
    {kSysAgentConf, "agent_service_port", "1024", 0},
    // A required setting is refused only for what its range refuses: a value that is no whole number is
    // read by its leading digits (0 without any), the check interval repairs 0 or less to 30, a number
    // beyond an int takes the default.
    {kSysAgentConf, "service_log_chk_interval", "abc", 0},
    {kSysAgentConf, "service_log_chk_interval", "", 0},
    {kSysAgentConf, "service_log_chk_interval", "30s", 0},
    {kSysAgentConf, "service_log_chk_interval", "-", 0},
    {kSysAgentConf, "service_log_chk_interval", "+30", 0},
    {kSysAgentConf, "service_log_chk_interval", " 30 ", 0},
    {kSysAgentConf, "service_log_chk_interval", "-1", 0},
    {kSysAgentConf, "service_log_chk_interval", "99999999999999", 0},
    {kSysAgentConf, "norvane_apply_type", "none", 0},
    {kSysAgentConf, "norvane_apply_type", "-5", 0},
    {kSysAgentConf, "norvane_agent_isomer", "99999999999999", 0},
    {kSysAgentConf, "norvane_agent_isomer", "99999999999999x", 0},
    {kSysNetworkCfg, "cluster_port_number", "\"-1\"", 0},
    {kSysNetworkCfg, "cluster_port_number", "two", 0},
    // Where the range is the setting's own, it refuses the number read, beyond an int included.
    {kSysAgentConf, "norvane_agent_port", "99999999999999", 1},
    {kSysAgentConf, "norvane_agent_port", "1024s", 1},
    {kSysAgentConf, "norvane_agent_port", "99999999999999s", 1},
    {kSysAgentConf, "norvane_agent_disk_monitor_time", "0", 1},
    {kSysAgentConf, "norvane_agent_disk_monitor_time", "60s", 0},
    {kSysAgentConf, "norvane_agent_disk_monitor_time", "s60", 1},
    {kSysAgentConf, "g_rdma_service_level", "high", 0},
};

TEST_F(SysValTest, RangesAndClasses) {
  for (const RangeCase &c : kRanges) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    std::string saved = root_.Read(c.file);
    Set(c.file, c.key, c.value);
    EXPECT_EQ(get_agent_sys_val(), c.result);
    root_.Write(c.file, saved);
  }
}

TEST_F(SysValTest, ValuesRepairedOrCut) {
  Set(kSysAgentConf, "agent_service_port", "1024");
  Set(kSysAgentConf, "service_logpath_capacity_threshold", "79");
  Set(kSysAgentConf, "grpc_server_port", "-5");
  Set(kSysAgentConf, "partition_read_only_threshold", "0");
  Set(kSysNetworkCfg, "g_cluster_sn", "\"" + std::string(40, 'S') + "\"");
  Set(kSysNetworkCfg, "cluster_ip_family", "\"ipv6\"");
  Set(kSysNetworkCfg, "cluster_port_number", "\"2\"");
  Set(kSysAgentConf, "g_rdma_service_level", "high");
  // An optional period that is negative or beyond an int (trailing text or not) takes its default, as
  // does an unsigned one beyond an int: never the largest number, a check put off for decades.
  Set(kSysAgentConf, "connect_timeout", "-5");
  Set(kSysAgentConf, "zk_clearup_interval", "-5");
  Set(kSysAgentConf, "disk_in_out_check_period", "99999999999999");
  Set(kSysAgentConf, "agent_thread_check_timeout", "99999999999999s");
  Set(kSysAgentConf, "zk_disk_check_interval", "4294967295");
  Set(kSysAgentConf, "zk_io_block_period", "99999999999");
  Set(kSysAgentConf, "send_recv_manage_timeout", "90s");
  // The required ones: repaired, read by leading digits, or (beyond an int) their default.
  Set(kSysAgentConf, "service_log_chk_interval", "-1");
  Set(kSysAgentConf, "norvane_apply_type", "7x");
  Set(kSysAgentConf, "norvane_agent_isomer", "99999999999999");
  ASSERT_EQ(get_agent_sys_val(), 0);
  EXPECT_EQ(g_agent_sys_val.connect_timeout, 5);
  EXPECT_EQ(g_agent_sys_val.zk_clearup_interval, 120u);
  EXPECT_EQ(g_agent_sys_val.disk_in_out_check_period, 60);
  EXPECT_EQ(g_agent_sys_val.agent_thread_check_timeout, 10);
  EXPECT_EQ(g_agent_sys_val.zk_disk_check_interval, 20u);
  EXPECT_EQ(g_agent_sys_val.zk_io_block_period, 20u);
  EXPECT_EQ(g_agent_sys_val.sent_recv_manage_timeout, 90);
  EXPECT_EQ(g_agent_sys_val.service_log_chk_interval, 30);
  EXPECT_EQ(g_agent_sys_val.norvane_scene, 7);
  EXPECT_EQ(g_agent_sys_val.norvane_isomer, 0);
  EXPECT_EQ(g_agent_sys_val.roce_rdma_priority, 0);
  EXPECT_EQ(g_agent_sys_val.service_port, 10517);
  EXPECT_EQ(g_agent_sys_val.service_logpath_capacity_threshold, 80);
  EXPECT_EQ(g_agent_sys_val.grpc_manager_port, 10533);
  EXPECT_EQ(g_agent_sys_val.partition_read_only_threshold, 3);
  EXPECT_EQ(std::string(g_agent_sys_val.g_cluster_sn), std::string(31, 'S'));
  EXPECT_EQ(g_agent_sys_val.cluster_ip_family, 1);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 2);
  char path[256];
  ASSERT_EQ(OruDumpVbsConfigFilePath(path, sizeof(path)), 0);
  EXPECT_EQ(std::string(path), root_.Path("/opt/norvane/vbs/conf/vbs_" + std::string(31, 'S') + "_config.cfg"));
  EXPECT_NE(OruDumpVbsConfigFilePath(path, 10), 0);
}

TEST_F(SysValTest, MissingAgentConfigurationFailsAtTheListenPort) {
  root_.Write(kSysAgentConf, "");
  EXPECT_EQ(get_agent_sys_val(), 1);
  // Rows 0 to 4 ran before the failure.
  EXPECT_EQ(g_agent_sys_val.cluster_ip_num, 1);
  EXPECT_EQ(g_agent_sys_val.listen_port, 0);
}

TEST_F(SysValTest, NodeManagerAddressFamilyIsKeptInLine) {
  root_.Write("/opt/network/network_config.ini", "om_ip=fd00::5\nrole=storage\n");
  ASSERT_EQ(get_agent_sys_val(), 0);
  EXPECT_STREQ(g_agent_sys_val.node_manager_ip, "fd00::5");
  EXPECT_EQ(g_agent_sys_val.manager_ip_family, 1);
  EXPECT_NE(root_.Read(kSysNetworkCfg).find("manager_ip_family=\"ipv6\"\n"), std::string::npos);
  EXPECT_NE(root_.Calls().find("refresh_usb"), std::string::npos);

  root_.Write("/opt/network/network_config.ini", "om_ip=not-an-address\n");
  ASSERT_EQ(get_agent_sys_val(), 0);
  EXPECT_STREQ(g_agent_sys_val.node_manager_ip, "127.0.0.1");
  EXPECT_EQ(g_agent_sys_val.manager_ip_family, 0);
  EXPECT_NE(root_.Read(kSysNetworkCfg).find("manager_ip_family=\"ipv4\"\n"), std::string::npos);

  // The family can't be recorded: start-up fails.
  root_.Write("/opt/network/network_config.ini", "om_ip=fd00::6\n");
  unlink(root_.Path(kSysNetworkCfg).c_str());
  EXPECT_EQ(get_agent_sys_val(), 1);
}

// The settings read by name take their default when missing, 0 or less or beyond an int; a value that
// is no whole number is read by its leading digits.
TEST_F(SysValTest, IntByNameUsesDefaultsForMissingOrNonPositive) {
  struct Case {
    const char *value;  // null: the key is missing
    int want;
  };
  constexpr Case kCases[] = {
      {"12", 12}, {"+12", 12}, {"0", 7}, {"-5", 7}, {"12abc", 12}, {" 12", 7}, {"99999999999999", 7},
      {"99999999999999x", 7}, {"-12abc", 7}, {"", 7}, {nullptr, 7},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(missing)");
    if (c.value != nullptr) {
      Set(kSysAgentConf, "some_value", c.value);
    } else {
      Drop(kSysAgentConf, "some_value");
    }
    EXPECT_EQ(get_config_int_value_by_name("some_value", 7), c.want);
  }
}


// Each case edits one good value and one bad one into the files; the reload must refuse the whole
// edit, so the good value does not reach the live record either.
struct BadEdit {
  const char *file;
  const char *key;
  const char *value;  // null: the key is dropped
};

constexpr BadEdit kBadEdits[] = {
    {kSysAgentConf, "norvane_agent_port", "1024"},
    {kSysAgentConf, "norvane_agent_port", "port"},
    {kSysAgentConf, "norvane_agent_port", nullptr},
    {kSysAgentConf, "norvane_manager_port", "65536"},
    {kSysAgentConf, "norvane_agent_alarm_shreshold", "0"},
    {kSysAgentConf, "norvane_apply_type", nullptr},
    {kSysAgentConf, "norvane_openssl_switch", nullptr},
    {kSysAgentConf, "norvane_agent_isomer", nullptr},
    {kSysNetworkCfg, "cluster_ip_family", "IPV4"},
    {kSysNetworkCfg, "storage_ip_family", nullptr},
    {kSysNetworkCfg, "cluster_port_number", nullptr},
    {kSysManagerIp, "norvane_manager_ip", "1234567890123456789012345678901234567890123456789012345678901234"},
};

TEST_F(SysValTest, ReloadWithABadValueKeepsTheRunningSettings) {
  ASSERT_EQ(get_agent_sys_val(), 0);
  agent_sys_val live = g_agent_sys_val;
  ASSERT_NE(live.disk_monitor_time, 77);
  ASSERT_NE(live.connect_timeout, 9);
  for (const BadEdit &c : kBadEdits) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value != nullptr ? c.value : "(dropped)"));
    std::string saved_conf = root_.Read(kSysAgentConf);
    std::string saved = root_.Read(c.file);
    Set(kSysAgentConf, "norvane_agent_disk_monitor_time", "77");
    Set(kSysAgentConf, "connect_timeout", "9");
    if (c.value != nullptr) {
      Set(c.file, c.key, c.value);
    } else {
      Drop(c.file, c.key);
    }
    EXPECT_EQ(reload_agent_sys_val(), 1);
    EXPECT_EQ(memcmp(&g_agent_sys_val, &live, sizeof(live)), 0);
    root_.Write(c.file, saved);
    root_.Write(kSysAgentConf, saved_conf);
  }
  // A good edit is taken whole.
  Set(kSysAgentConf, "norvane_agent_disk_monitor_time", "77");
  Set(kSysAgentConf, "connect_timeout", "9");
  ASSERT_EQ(reload_agent_sys_val(), 0);
  EXPECT_EQ(g_agent_sys_val.disk_monitor_time, 77);
  EXPECT_EQ(g_agent_sys_val.connect_timeout, 9);
  EXPECT_EQ(g_agent_sys_val.listen_port, 40000);
}

TEST_F(SysValTest, OneLoadReadsEachFileOnce) {
  oru_conf::SettingsFiles files;
  agent_sys_val fresh;
  g_agent_sys_val.listen_port = -7;
  ASSERT_EQ(load_agent_sys_val(&fresh, &files), 0);
  // Node network, agent configuration, network.cfg, manager address, shared-memory and platform
  // network files.
  EXPECT_EQ(files.reads(), 6);
  EXPECT_EQ(fresh.listen_port, 40000);
  EXPECT_EQ(fresh.hdd_slow_disk_std, 150);
  EXPECT_EQ(g_agent_sys_val.listen_port, -7);  // the live record is not the load's
}

// Threads of this process, as the kernel counts them.
int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Other threads read the record without a lock: while one runs, a reload must not replace it.
TEST_F(SysValTest, ReloadIsRefusedWhileAnotherThreadRuns) {
  NRV_SKIP_UNDER_TSAN("the sanitizer's own thread is one more: every reload is refused");
  ASSERT_EQ(get_agent_sys_val(), 0);
  ASSERT_EQ(ThreadCount(), 1);
  Set(kSysAgentConf, "connect_timeout", "9");
  Set(kSysNetworkCfg, "g_cluster_sn", "NEWSERIAL");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::thread reader([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  EXPECT_EQ(reload_agent_sys_val(), 1);
  EXPECT_EQ(g_agent_sys_val.connect_timeout, 5);
  EXPECT_STREQ(g_agent_sys_val.g_cluster_sn, "2102351SANDBOX0000001");
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  reader.join();
  // The kernel drops a joined thread from the count a moment after the join returns.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ThreadCount() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ThreadCount(), 1);
  EXPECT_EQ(reload_agent_sys_val(), 0);
  EXPECT_EQ(g_agent_sys_val.connect_timeout, 9);
  EXPECT_STREQ(g_agent_sys_val.g_cluster_sn, "NEWSERIAL");
}

// Requests re-read three rows at run time: each fills only its own member of the live record.
TEST_F(SysValTest, RunTimeRereadsFillTheirOwnMembers) {
  ASSERT_EQ(get_agent_sys_val(), 0);
  agent_sys_val before = g_agent_sys_val;
  Set(kSysNetworkCfg, "cluster_ip_family", "\"ipv6\"");
  Set(kSysNetworkCfg, "storage_ip_family", "\"ipv6\"");
  Set(kSysNetworkCfg, "g_cluster_sn", "\"SN-2\"");
  Set(kSysAgentConf, "connect_timeout", "9");
  EXPECT_EQ(get_cluster_ip_family(nullptr), 0);
  EXPECT_EQ(get_storage_ip_family(nullptr), 0);
  EXPECT_EQ(get_g_cluster_sn(nullptr), 0);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_family, 1);
  EXPECT_EQ(g_agent_sys_val.storage_ip_family, 1);
  EXPECT_STREQ(g_agent_sys_val.g_cluster_sn, "SN-2");
  EXPECT_EQ(g_agent_sys_val.connect_timeout, before.connect_timeout);
  EXPECT_EQ(g_agent_sys_val.listen_port, before.listen_port);

  Set(kSysNetworkCfg, "cluster_ip_family", "v6");
  EXPECT_EQ(get_cluster_ip_family(nullptr), 1);
  EXPECT_EQ(g_agent_sys_val.cluster_ip_family, 1);
}

}  // namespace
