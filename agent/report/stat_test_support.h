// Test support of the statistics tests: one root per test program, laid with the stand-in scripts,
// the configuration, the storage clients' instance files and the statistics service's defaults; a
// fixture that points NORVANE_ROOT at it, puts its calls and replies back to the lay's, clears the
// statistics state and runs the schedule clock at 1 ms a second. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/config_test_support.h"
#include "config/oru_sys_val.h"
#include "net/agent_net_msg.h"
#include "perf/perf.h"
#include "report/disk_iostat.h"
#include "report/eth_port_stat.h"
#include "report/iscsi_stat.h"
#include "report/perf_register.h"
#include "report/pool_iostat.h"
#include "report/stat_service.h"
#include "report/stat_state.h"
#include "report/vbs_stat_query.h"
#include "supervision/storage_pool.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace stat_test {

inline constexpr const char *kSerial = "2102351SANDBOX0000001";

class LaidRoot {
 public:
  LaidRoot() {
    std::string tmpl = ::testing::TempDir() + "nrv_stat_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    laid_ = oru_test::LayParts(root_, {"10-tree.sh", "20-scripts.sh", "30-conf.sh", "32-log-conf.sh",
                                       "60-perf-stat.sh", "60-storage-clients.sh", "65-osd-supervision.sh"});
    replies_ = conf_test::ReadFile(root_ + "/replies");
  }
  ~LaidRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  bool laid() const { return laid_; }
  const std::string &root() const { return root_; }
  const std::string &replies() const { return replies_; }

 private:
  std::string root_, replies_;
  bool laid_ = false;
};

inline LaidRoot &Root() {
  static LaidRoot root;
  return root;
}

// Clears what the statistics cycles keep from one to the next.
inline void ClearState() {
  stat_comm_list_clear();
  stat_clear_working_tables();
  perf_common_init();
  {
    std::lock_guard<std::mutex> g(g_cluster_result_mutex);
    g_agent_stat_info = agent_stat_info{};
  }
  g_bchanged = 0;
  new_sys_agent_interval_flag = 0;
  g_iostat_exist = 0;
  g_iostat_version_flag = false;
  g_isOstrinVerAboveV2r9 = false;
  g_sztime[0] = '\0';
  stat_TEST_clear_host_id();
  eth_port_stat_TEST_clear();
  iscsi_stat_TEST_reset();
  stat_service_TEST_set_restart_cycles(0);
  PERF_TEST_Reset();
  clear_all_pool_storage_info();
  free_vbs_op_info();
}

// An attached volume of the VBS's attach list.
inline vbs_attach_info Volume(const char *dev, uint32_t pool) {
  vbs_attach_info v{};
  snprintf(v.vol_name, sizeof v.vol_name, "vol-%s", dev);
  snprintf(v.dev_name, sizeof v.dev_name, "%s", dev);
  v.pool_id = pool;
  return v;
}

class StatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Root().laid());
    setenv("NORVANE_ROOT", Root().root().c_str(), 1);
    ASSERT_EQ(0, oru_dir_init());
    Write("/calls", "");
    Write("/replies", Root().replies());
    memset(&g_agent_sys_val, 0, sizeof g_agent_sys_val);
    snprintf(g_agent_sys_val.g_cluster_sn, sizeof g_agent_sys_val.g_cluster_sn, "%s", kSerial);
    snprintf(g_agent_sys_val.manager_ip, sizeof g_agent_sys_val.manager_ip, "127.0.0.1");
    snprintf(g_agent_sys_val.node_manager_ip, sizeof g_agent_sys_val.node_manager_ip, "10.9.8.7");
    g_agent_sys_val.stat_sleep_time = 1800;
    ClearState();
    TEST_net_reset_agent_node_ids();
    nrv_set_schedule_second_ms(1);
  }
  void TearDown() override {
    stat_service_TEST_stop();
    ClearState();
    nrv_set_schedule_second_ms(0);
    unsetenv("NORVANE_ROOT");
    (void)oru_dir_init();
  }

  static std::string Path(const std::string &abs) { return Root().root() + abs; }
  static void Write(const std::string &abs, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(Path(abs)).parent_path());
    conf_test::WriteFile(Path(abs), text);
  }
  static std::string Read(const std::string &abs) { return conf_test::ReadFile(Path(abs)); }
  static std::string Calls() { return Read("/calls"); }
  static void AddReply(const std::string &line) { conf_test::WriteFile(Path("/replies"), Read("/replies") + line + "\n"); }
  // The stand-in calls of the handle script that hold text.
  static size_t CallsWith(const std::string &text) {
    std::string calls = Calls();
    size_t n = 0;
    for (size_t at = 0; (at = calls.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
};

}  // namespace stat_test
