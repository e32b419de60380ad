#include "agent_shm_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/oru_sys_val.h"
#include "monitor/agent_watchdog.h"
#include "nrv_shm_comm.h"
#include "shm_config.h"
#include "shm_sock.h"
#include "shm_mem_class.h"
#include "utility/oru_log.h"
#include "utility/oru_test_sandbox.h"
#include "utility/oru_timer.h"
#include "nrv_tsan.h"

namespace {

// Step 0's last two classes made small, so the default instance is about 13 MiB instead of 3.6 GiB.
constexpr const char *kSmallDefault = "0@36864:16,65536:4";

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each case lays a sandbox root with the stand-in scripts (about 6 s on a loaded machine without the
// test runner's laid template) and runs the scripts through the agent's runner.
class ShmStep : public ::testing::Test {
 protected:
  void SetUp() override {
    NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, where the sanitizer keeps its own memory");
    ASSERT_TRUE(sb_.laid());
    p_shm_comm_test_reset();
    p_shm_mem_class_test_reset();
    shm_config_test_reset();
    g_agent_sys_val.client_shm_array_conf[0] = '\0';
    oru_test::WriteFile(sb_.Path("/opt/kelvane/agent/conf/log.cfg"), "oru_log_level=0\nflow_control=0\n", 0600);
    ASSERT_EQ(mkdir(sb_.Path("/var/log/oam/uvo/audit/bak").c_str(), 0700), 0);
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    ASSERT_EQ(oru_log_init(), 0);
    norvane_agent_logger.oru_log_level = ORU_LOG_DEBUG;
  }
  void TearDown() override {
    if (p_shm_get_ins_by_ins_id(AGENT_DEFAULT_SHM_INS_ID) != nullptr) {
      EXPECT_EQ(p_shm_master_ins_del(AGENT_DEFAULT_SHM_INS_ID), 0);
    }
    oru_log_exit();
    agent_nrv_timer_exit();
    p_shm_comm_test_reset();
    p_shm_mem_class_test_reset();
    shm_config_test_reset();
    g_agent_sys_val.client_shm_array_conf[0] = '\0';
    shm_sock_set_max_seg_len(SHM_SOCK_DEFAULT_MAX_SEG_LEN);
  }
  std::string RunLog() {
    oru_log_buf_to_file();
    return oru_test::ReadFile(sb_.Path("/var/log/oam/uvo/run/norvane_agent.log"));
  }
  static void SetConf(const char *text) {
    snprintf(g_agent_sys_val.client_shm_array_conf, sizeof g_agent_sys_val.client_shm_array_conf, "%s", text);
  }
  oru_test::SandboxRoot sb_{"10-tree.sh", "20-scripts.sh", "32-log-conf.sh", "68-shm.sh"};
};

// What ends start-up: the folder script, the class text, a master that cannot read its files; each
// names its cause, which a refused start says (the step's reason).
TEST_F(ShmStep, FailuresThatEndStartUp) {
  struct Case {
    const char *name;
    const char *reply;  // a replies line, or null
    const char *conf;
    const char *line;
    bool first;  // the line is the first error, the reason (a failed script's is the script runner's line)
  };
  const Case cases[] = {
      {"folder script fails", "create_shm_dir.sh * exit=1 result=5;value=disk full;", "",
       "Failed to create shm dir! err=5. create_shm_dir.sh says: disk full", false},
      {"bad class text", nullptr, "1@64;8", "Failed to init shm conf! conf value=1@64;8.", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sb_.Path("/replies"));
    if (c.reply != nullptr) sb_.AddReply(c.reply);
    SetConf(c.conf);
    oru_log_reason_reset();
    EXPECT_EQ(InitUvoShmModule(), 1);
    std::string log = RunLog();
    EXPECT_EQ(count(log, c.line), 1) << log;
    char reason[ORU_LOG_LINE_MAX + 1];
    EXPECT_TRUE(oru_log_reason(reason, sizeof reason));
    if (c.first) EXPECT_STREQ(reason, c.line);
    EXPECT_EQ(count(sb_.Calls(), "plog_init_shm.sh"), 0);
  }
  // A configuration file that cannot be parsed fails the master's common init.
  std::filesystem::remove(sb_.Path("/replies"));
  SetConf("");
  for (int i = 0; i < 2; ++i) {
    oru_test::WriteFile(sb_.Path("/var/run/shm/nrv_shm_config_" + std::to_string(i) + ".txt"), "garbage\n", 0600);
  }
  oru_log_reason_reset();
  EXPECT_EQ(InitUvoShmModule(), 1);
  const std::string master = "Failed to init shm master! error=-1. The shm library's last line: ";
  EXPECT_EQ(count(RunLog(), master), 1);
  char reason[ORU_LOG_LINE_MAX + 1];
  EXPECT_TRUE(oru_log_reason(reason, sizeof reason));
  EXPECT_EQ(std::string(reason).rfind(master, 0), 0u) << reason;
  EXPECT_NE(std::string(reason).find("error!"), std::string::npos) << reason;
}

// The default instance: plog_init_shm.sh fails twice and succeeds on the third run, then runs once more
// after the instance exists; the watchdog slot is registered.
TEST_F(ShmStep, DefaultInstanceAfterRetries) {
  sb_.AddReply("plog_init_shm.sh * call=1 result=1;value=failed;");
  sb_.AddReply("plog_init_shm.sh * call=2 result=1;value=failed;");
  SetConf(kSmallDefault);
  ASSERT_EQ(InitUvoShmModule(), 0);
  EXPECT_EQ(shm_sock_max_seg_len(), 64u << 20);  // the buddy class, larger than any configured here
  std::string log = RunLog();
  EXPECT_EQ(count(log, "Failed to create default shm! err=1."), 2) << log;
  EXPECT_EQ(count(log, "Retry to init default shm! times=2"), 1);
  EXPECT_EQ(count(log, "Retry to init default shm! times=1"), 1);
  EXPECT_EQ(count(log, "Create default shm instence ret[0]."), 1);
  std::string calls = sb_.Calls();
  EXPECT_EQ(count(calls, "create_shm_dir.sh"), 1);
  EXPECT_EQ(count(calls, "plog_init_shm.sh"), 4);
  EXPECT_LT(calls.find("create_shm_dir.sh"), calls.find("plog_init_shm.sh"));
  EXPECT_EQ(p_shm_get_index_from_ins_id(AGENT_DEFAULT_SHM_INS_ID), 0u);
  EXPECT_TRUE(std::filesystem::exists(sb_.Path(AGENT_DEFAULT_SHM_FILE)));
  EXPECT_TRUE(std::filesystem::exists(sb_.Path("/dev/host_channel/shm_unix_sock")));
  EXPECT_EQ(agent_pthread_hb[AGENT_SHM_MASTER_WATCHDOG_SLOT].flag, 1);
  // The heartbeat callback beats the slot it is given.
  agent_pthread_hb[AGENT_SHM_MASTER_WATCHDOG_SLOT].cur_times = 3;
  uint8_t slot = AGENT_SHM_MASTER_WATCHDOG_SLOT;
  agent_shm_master_thread_set_hb(&slot);
  EXPECT_EQ(agent_pthread_hb[AGENT_SHM_MASTER_WATCHDOG_SLOT].cur_times, 0u);
  agent_unregsiter_inner_thread(AGENT_SHM_MASTER_WATCHDOG_SLOT);
}

// Three failures leave the node without the default instance, which is only logged.
TEST_F(ShmStep, DefaultInstanceNotMade) {
  sb_.AddReply("plog_init_shm.sh * result=1;value=failed;");
  // A class of 100 MiB (step 1's): the socket transport takes buffers up to the largest class.
  SetConf("0@36864:16,65536:4/1@104857600:1");
  EXPECT_EQ(InitUvoShmModule(), 0);
  EXPECT_EQ(shm_sock_max_seg_len(), 104857600u);
  std::string log = RunLog();
  EXPECT_EQ(count(log, "Failed to create default shm! err=1."), 3) << log;
  EXPECT_EQ(count(log, "Create default shm instence"), 0);
  EXPECT_EQ(count(sb_.Calls(), "plog_init_shm.sh"), 3);
  EXPECT_EQ(p_shm_get_index_from_ins_id(AGENT_DEFAULT_SHM_INS_ID), 0xFFFFFFFFu);
  agent_unregsiter_inner_thread(AGENT_SHM_MASTER_WATCHDOG_SLOT);
}

}  // namespace
