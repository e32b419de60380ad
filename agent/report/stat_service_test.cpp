// The statistics service: the sleep correction and restart rules of its loop, the collectors' starts,
// the output file check, the interval setter with its script calls, and the thread itself on the
// schedule clock's test hook.
#include "report/stat_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "config/oru_op_log.h"
#include "report/stat_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using namespace std::chrono_literals;

class StatService : public stat_test::StatFixture {
 protected:
  // Polls until pred holds or 30 s pass.
  static bool Await(const std::function<bool()> &pred) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST_F(StatService, SleepCorrection) {
  nrv_set_schedule_second_ms(0);  // seconds of 1000 ms
  struct Case {
    nrv_u64 start, end, sleep;
  } cases[] = {
      {0, 0, 9000}, {1000, 4000, 6000}, {0, 8999, 1}, {0, 9000, 0}, {0, 12000, 0},
      {5000, 4000, 0},  // the clock set back
  };
  for (const Case &c : cases) EXPECT_EQ(c.sleep, stat_next_sleep_ms(c.start, c.end)) << c.start << "-" << c.end;
  nrv_set_schedule_second_ms(10);  // a cycle's real milliseconds count a hundred times
  EXPECT_EQ(8000u, stat_next_sleep_ms(0, 10));
  EXPECT_EQ(0u, stat_next_sleep_ms(0, 91));
}

TEST_F(StatService, RestartRules) {
  struct Case {
    nrv_u32 cycles;
    int changed, flag, files;
    bool restart;
  } cases[] = {
      {249, 0, 0, 0, false}, {250, 0, 0, 0, true}, {1, 1, 0, 0, true},
      {1, 0, 1, 0, true},    {1, 0, 0, 3, true},   {1, 2, 2, 2, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.restart, stat_need_restart(c.cycles, c.changed, c.flag, c.files))
        << c.cycles << " " << c.changed << " " << c.flag << " " << c.files;
  }
  stat_service_TEST_set_restart_cycles(3);
  EXPECT_TRUE(stat_need_restart(3, 0, 0, 0));
}

TEST_F(StatService, CollectorsStartOnlyForTheExactAnswerOne) {
  g_agent_sys_val.stat_sleep_time = 300;
  struct Case {
    const char *answer;
    int exist;
  } cases[] = {{"result=0;value=1;", 1}, {"result=0;value=1 ;", 0}, {"result=0;value=10;", 0}, {"result=1;value=1;", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    Write("/calls", "");
    AddReply(std::string("norvane_agent_handle.sh stat_operate?check_stat_cmd_exist?io_stat ") + c.answer);
    new_sys_agent_interval_flag = 1;
    (void)start_agent_stat_comm();
    EXPECT_EQ(c.exist, g_iostat_exist);
    EXPECT_EQ(0, new_sys_agent_interval_flag.load());
    std::string calls = Calls();
    EXPECT_NE(std::string::npos, calls.find("[stat_operate] [start_stat] [vm_stat] [300]\n")) << calls;
    EXPECT_NE(std::string::npos, calls.find("[stat_operate] [start_stat] [mem_stat] [300]\n")) << calls;
    EXPECT_EQ(c.exist == 1, calls.find("[start_stat] [io_stat] [300]\n") != std::string::npos) << calls;
    EXPECT_EQ(c.exist == 1, calls.find("[start_stat] [spdk_io_stat] [300]\n") != std::string::npos) << calls;
    EXPECT_EQ(c.exist == 1, calls.find("[start_stat] [pool_stat]\n") != std::string::npos) << calls;
    EXPECT_EQ(c.exist == 1, calls.find("[start_stat] [volume_stat]\n") != std::string::npos) << calls;
  }
  AddReply("norvane_agent_handle.sh stat_operate?start_stat?vm_stat?* result=1;value=failed;");
  new_sys_agent_interval_flag = 1;
  EXPECT_EQ(1, start_agent_stat_comm());
  EXPECT_EQ(0, new_sys_agent_interval_flag.load());
  AddReply("norvane_agent_handle.sh stat_operate?stop_stat result=1;value=failed;");
  EXPECT_EQ(1, stop_agent_stat_comm());
}

TEST_F(StatService, OutputFileCheck) {
  const std::string tmp = STAT_TMP_DIR;
  std::filesystem::remove_all(Path(tmp));
  EXPECT_EQ(3, agent_check_stat_out_file_exist());
  struct stat st {};
  ASSERT_EQ(0, stat(Path(tmp).c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(3, agent_check_stat_out_file_exist());
  for (const char *f : {STAT_IOSTAT_FILE, STAT_MEMSTAT_FILE}) Write(f, "");
  EXPECT_EQ(3, agent_check_stat_out_file_exist());  // vmstat.out missing
  Write(STAT_VMSTAT_FILE, "");
  EXPECT_EQ(0, agent_check_stat_out_file_exist());
}

TEST_F(StatService, IntervalSetter) {
  g_agent_sys_val.stat_sleep_time = 1800;
  struct Case {
    const char *value;
    int rc;
    int sleep_time;
    int flag;
    const char *call;  // null: set_sys_para not run
  } cases[] = {
      {"59", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"1801", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"abc", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"100;reboot", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"100 -f", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"99999999999", DA_ERR_SET_SYS_PARA, 1800, 0, nullptr},
      {"1800", 0, 1800, 0, "norvane_agent_handle.sh [set_sys_para] [sys_pms_interval] [1800]\n"},
      {"0600", 0, 600, 1, "norvane_agent_handle.sh [set_sys_para] [sys_pms_interval] [0600]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Write("/calls", "");
    new_sys_agent_interval_flag = 0;
    EXPECT_EQ(c.rc, start_to_set_sys_pms_interval("sys_pms_interval", c.value));
    EXPECT_EQ(c.sleep_time, stat_sleep_time());
    EXPECT_EQ(c.flag, new_sys_agent_interval_flag.load());
    std::string calls = Calls();
    if (c.call == nullptr) {
      EXPECT_EQ(std::string::npos, calls.find("set_sys_para")) << calls;
    } else {
      EXPECT_NE(std::string::npos, calls.find(c.call)) << calls;
      EXPECT_NE(std::string::npos, calls.find("refresh_usb")) << calls;
    }
  }
  EXPECT_EQ(1, start_to_set_sys_pms_interval(nullptr, "60"));
  EXPECT_EQ(1, start_to_set_sys_pms_interval("sys_pms_interval", nullptr));
  // A failed script: refused, the new interval stays in memory.
  AddReply("norvane_agent_handle.sh set_sys_para* result=1;value=failed;");
  EXPECT_EQ(DA_ERR_SET_SYS_PARA, start_to_set_sys_pms_interval("sys_pms_interval", "120"));
  EXPECT_EQ(120, stat_sleep_time());
}

// The thread on 1-ms schedule seconds: after its first wait it starts the collectors, then cycles,
// restarting them every third cycle and whenever an output file is missing.
TEST_F(StatService, ThreadCyclesAndRestarts) {
  for (const char *f : {STAT_IOSTAT_FILE, STAT_MEMSTAT_FILE, STAT_VMSTAT_FILE}) Write(f, "");
  stat_service_TEST_set_restart_cycles(3);
  ASSERT_EQ(0, StartStatThreadService());
  EXPECT_TRUE(Await([] { return stat_test::StatFixture::CallsWith("[stop_stat]") >= 3; })) << Calls();
  stat_service_TEST_stop();
  EXPECT_EQ(1, g_agent_stat_info.stat_memflag);  // read once the thread that writes it has ended
  // Three cycles and a restart each time: never more restarts than a third of the cycles allows.
  std::filesystem::remove(Path(STAT_VMSTAT_FILE));
  Write("/calls", "");
  nrv_u32 cycles = 0;
  int result = 0;
  (void)stat_service_cycle(&cycles, &result);
  EXPECT_EQ(1u, CallsWith("[stop_stat]"));
  EXPECT_EQ(0u, cycles);
  Write(STAT_VMSTAT_FILE, "");
  (void)stat_service_cycle(&cycles, &result);
  EXPECT_EQ(1u, cycles);
  EXPECT_EQ(1u, CallsWith("[stop_stat]"));
}

TEST_F(StatService, NoThreadOnAComputeOnlyDpcNode) {
  g_node_role_is_dpc_compute_only = true;
  EXPECT_EQ(0, StartStatThreadService());
  g_node_role_is_dpc_compute_only = false;
  stat_service_TEST_stop();
  EXPECT_EQ(0u, CallsWith("stat_operate"));
}

}  // namespace
