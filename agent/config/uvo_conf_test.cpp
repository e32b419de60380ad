#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "config/oru_cluster_info.h"
#include "config/oru_conf.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "config_test_support.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_timer.h"
#include "utility/timer_test_support.h"

namespace {

constexpr const char *kRunLog = "/var/log/oam/uvo/run/norvane_agent.log";

// The timer service (the log tick is a timer) from here to StopLogs.
std::optional<oru_test::TimerService> g_timers;
void StartTimers() {
  g_timers.emplace();
  ASSERT_TRUE(g_timers->ok());
}

void StopLogs() {
  oru_log_exit();
  oru_audit_log_exit();
  oru_sub_health_log_exit();
  g_timers.reset();
}

// The pre-start log step and the configuration step on a root laid by sandbox/lay.
TEST(UvoConfStep, SucceedsOnALaidSandbox) {
  conf_test::Root root(conf_test::Lay::kSandbox, 41000);
  ASSERT_TRUE(root.laid());
  StartTimers();
  // What a move killed between writing its temporary file and the move left, and names that only
  // look like it: the step removes the first kind, and only regular files.
  struct Left {
    const char *name;
    char kind;  // 'f' regular file, 'l' link to a file outside, 'd' folder
    bool swept;
  };
  const Left lefts[] = {
      {"tmp_file_bak_1781000000_good.ini.Ab3xYz", 'f', true},
      {"tmp_file_bak_1_norvane_agent_conf.000000", 'f', true},
      {"tmp_file_bak_1781000000_good.ini.Ab3xY", 'f', false},   // five characters
      {"tmp_file_bak_17810x0000_good.ini.Ab3xYz", 'f', false},  // not a time
      {"tmp_file_bak__good.ini.Ab3xYz", 'f', false},
      {"tmp_file_bak_1781000000_good.ini", 'f', false},
      {"xtmp_file_bak_1781000000_good.ini.Ab3xYz", 'f', false},
      {"tmp_file_bak_1781000001_good.ini.Ab3xYz", 'l', false},
      {"tmp_file_bak_1781000002_good.ini.Ab3xYz", 'd', false},
  };
  const std::string outside = root.Path("/outside");
  conf_test::WriteFile(outside, "kept");
  for (const Left &l : lefts) {
    const std::string path = root.Conf(l.name);
    if (l.kind == 'f') conf_test::WriteFile(path, "request text", 0600);
    if (l.kind == 'l') ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    if (l.kind == 'd') ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  ASSERT_EQ(InitUvoOpLog(), 0);
  EXPECT_TRUE(g_nodeRoleIsStorage);
  EXPECT_TRUE(g_nodeRoleIsManagement);
  EXPECT_FALSE(g_node_role_is_compute);
  ASSERT_EQ(InitUvoConf(), 0);
  EXPECT_EQ(g_agent_sys_val.listen_port, 41000);
  EXPECT_STREQ(g_agent_sys_val.manager_ip, "127.0.0.1");
  int v = 0;
  EXPECT_EQ(agent_time_out_get("start_osd_time_out", &v), 0);
  EXPECT_EQ(v, 540);
  EXPECT_GE(g_disk_white_list.disk_white_list_num, 1);
  EXPECT_EQ(norvane_cluster_status_info.vbs_cluster_num, 0);
  EXPECT_EQ(root.Read("/etc/node_manager_ip"), "node_manager_ip=127.0.0.1");
  for (const Left &l : lefts) {
    SCOPED_TRACE(l.name);
    struct stat st {};
    EXPECT_EQ(lstat(root.Conf(l.name).c_str(), &st) != 0, l.swept);
  }
  EXPECT_EQ(conf_test::ReadFile(outside), "kept");
  StopLogs();
}

TEST(UvoConfStep, StopsAtTheFirstFailingLoader) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  unlink(root.Conf("ssd_white_list.cfg").c_str());
  EXPECT_EQ(InitUvoConf(), 1);
  // The loaders before the white list ran.
  EXPECT_EQ(g_agent_sys_val.listen_port, oru_test::kLayPort);
  int v = 0;
  EXPECT_EQ(agent_time_out_get("agent_recv_time_out", &v), 0);

  unlink(root.Conf("norvane_agent_time_out.cfg").c_str());
  EXPECT_EQ(InitUvoConf(), 1);
  EXPECT_NE(agent_time_out_get("agent_recv_time_out", &v), 0);
}

// No secret reaches the run log, the debug dumps of whole texts included.
TEST(UvoConfSecrets, NeverLogged) {
  conf_test::Root root;
  ASSERT_TRUE(root.laid());
  root.Write("/opt/kelvane/agent/conf/log.cfg", "oru_log_level=0\nflow_control=0\n");
  StartTimers();
  ASSERT_EQ(oru_log_init(), 0);
  const std::string vbs = root.Path("/opt/norvane/vbs/conf/vbs_c_config.cfg");
  conf_test::WriteFile(vbs, "[NRV_MID_VBS]\nwqv_passwd=OldS3cr3t\nkms_address=kms.example\n");
  EXPECT_EQ(write_profile_string("NRV_MID_VBS", "wqv_passwd", "NewS3cr3t", vbs.c_str()), 0);
  EXPECT_EQ(write_profile_string_without_mv("NRV_MID_VBS", "wqv_account", "Acct;S3cr3t", vbs.c_str()), -1);
  const std::string flat = root.Conf("secret.cfg");
  conf_test::WriteFile(flat, "password=FlatS3cr3t\nuser=admin\n");
  char *value = nullptr;
  ASSERT_EQ(get_conf_var(flat.c_str(), "password", &value), 0);
  free(value);
  ASSERT_EQ(GetConfVarWithPound(flat.c_str(), "password", &value), 0);
  free(value);
  EXPECT_EQ(set_conf_var(flat.c_str(), "password", "NextS3cr3t\nx=1"), 1);
  EXPECT_EQ(set_conf_var(flat.c_str(), "password", "NextS3cr3t"), 0);
  StopLogs();
  std::string log = root.Read(kRunLog);
  EXPECT_NE(log.find("wqv_passwd=*****"), std::string::npos) << "the dumps were not written";
  EXPECT_NE(log.find("password=*****"), std::string::npos);
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

}  // namespace
