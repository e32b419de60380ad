// The system initialisation's table checks and rooting, and a whole start-up in forked children with a
// fake application module: order of the steps, a failed phase, the reload's message, and the safe exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "attrib/nrv_attrib.h"
#include "attrib/nrv_attrib_store.h"
#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_agent_channel.h"
#include "core/nrv_boot.h"
#include "core/nrv_module.h"
#include "core/nrv_signal.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_tlv.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_ids.h"
#include "om/nrv_om_loop.h"
#include "scoped_umask.h"
#include "tvax_await.h"
#include "tvlog.h"
#include "utility/oru_test_sandbox.h"

using namespace nrv_frm;

namespace sys_init_test {

// Exercises the start-up at two levels. The SysInit tests call the table checks and the rooting
// directly in the test process, against small hand-made module tables. The Process tests fork a
// child that boots for real through nrv_boot_and_run, while the parent steers it with signals and
// a rewritten configuration file. The child's callbacks write lines into a pipe that the parent
// collects in order, so the text shows which step ran before which. A FIFO, the exit status and
// the log file give the parent its other views of the child.
int root_ok(void) { return 0; }
int root_fail(void) { return -1; }
nrv_attrib_config_table_t g_rows[] = {{"v", nrv_attrib_set_number_s32, nullptr, 0}, {nullptr, nullptr, nullptr, 0}};
// A row with a name but no setter, for the check that must name the attribute in its message.
nrv_attrib_config_table_t g_no_set[] = {{"v", nullptr, nullptr, 0}, {nullptr, nullptr, nullptr, 0}};
// Writable, because TableChecks overwrites index 63 to lengthen the name from 63 to 64 characters;
// the 65th byte keeps it terminated then.
char g_long_attr[65] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";  // 63 characters, then 64
nrv_attrib_config_table_t g_long_rows[] = {{g_long_attr, nrv_attrib_set_number_s32, nullptr, 0},
                                           {nullptr, nullptr, nullptr, 0}};

struct SysInit : ::testing::Test {
  void SetUp() override {
    // Static, since gtest builds a new fixture object for each test: the log clock starts 1000 s
    // further on in each one, not at the same time again.
    static uint64_t s_offset = 0;
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    nrv_module_init();
  }
  void TearDown() override { nrv_module_init(); }
  nrv_frm_test::FrmLog log;
};

TEST_F(SysInit, TableChecks) {
  // The limit lies between these two: 31 characters pass and 32 are refused.
  const std::string name31(31, 'n'), name32(32, 'n');
  struct Case {
    nrv_module_config_table_t row;
    nrv_int rc;
    const char *line;
  } cases[] = {
      {{40, "APP", root_ok, g_rows}, 0, nullptr},
      {{40, "APP", root_ok, nullptr}, -1, "illegal config table (table: 3)."},
      {{40, "APP", nullptr, g_rows}, -1, "illegal config table (table: 3)."},
      {{40, name31.c_str(), root_ok, g_rows}, 0, nullptr},
      {{40, name32.c_str(), root_ok, g_rows}, -1, "module name overflow"},
      {{40, "APP", root_ok, g_no_set}, -1, "set_func is NULL (attribute: v)."},
      {{40, "APP", root_ok, g_long_rows}, 0, nullptr},
  };
  for (const Case &c : cases) {
    // Two cases expect the same message, so the log is emptied before each one; otherwise the
    // count of 1 would fail at the second.
    log.fresh();
    log.clear();
    nrv_module_config_table_t app[] = {c.row, {0, nullptr, nullptr, nullptr}};
    ASSERT_EQ(0, norvane_get_all_module_conf_table_info(g_norvane_core_module_table, app));
    // Three core rows plus one application row; the terminating row with mid 0 is not counted. The
    // application row therefore has index 3, which is the number in the expected messages.
    EXPECT_EQ(4, g_norvane_module_num_single);
    EXPECT_EQ(c.rc, norvane_check_config_table()) << c.row.name;
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line)) << c.line;
    }
  }
  g_long_attr[63] = 'a';
  nrv_module_config_table_t app[] = {{40, "APP", root_ok, g_long_rows}, {0, nullptr, nullptr, nullptr}};
  ASSERT_EQ(0, norvane_get_all_module_conf_table_info(g_norvane_core_module_table, app));
  EXPECT_EQ(-1, norvane_check_config_table());
  // The array is global, so the shorter name is put back for whatever uses it next.
  g_long_attr[63] = '\0';
}

TEST_F(SysInit, RootingEnablesTheFirstRowOfAMidAndStopsAtAFailingRoot) {
  // Mid 40 appears twice, and the second row's root function fails. The result 0 for mid 40 thus
  // proves that only the first row was rooted.
  nrv_module_config_table_t app[] = {{40, "FIRST", root_ok, g_rows},
                                     {40, "SECOND", root_fail, g_rows},
                                     {41, "BAD", root_fail, g_rows},
                                     {0, nullptr, nullptr, nullptr}};
  // A null core table is accepted and leaves the application rows alone in the merged table.
  ASSERT_EQ(0, norvane_get_all_module_conf_table_info(nullptr, app));
  // A mid without a row is no error: the call returns 0 and the module stays disabled.
  EXPECT_EQ(0, norvane_config_module(39));
  EXPECT_FALSE(nrv_module_is_enabled(39));
  EXPECT_EQ(0, norvane_config_module(40));
  EXPECT_STREQ("FIRST", g_nrv_module_single[40].name);
  EXPECT_TRUE(nrv_module_is_enabled(40));
  EXPECT_EQ(-1, norvane_config_module(41));
  EXPECT_EQ(0, norvane_get_module_num(nullptr));
}

// A whole process in a child: two application modules (40 with a task, 41 without), a configuration
// file, SIGUSR1 bound to the reload and SIGTERM to the safe exit. The child reports what its modules see
// through a pipe; the parent drives it as the agent and a user would.
int g_report = -1;
struct AppRec {
  nrv_s32 v;
};
AppRec g_app_rec;
nrv_attrib_config_table_t g_app_rows[] = {{"v", nrv_attrib_set_number_s32, nullptr, 0}, {nullptr, nullptr, nullptr, 0}};
// Phase in which module 41 fails; -1 equals no unsigned phase number, so nothing fails.
int g_fail_phase = -1;
// Holds just the terminator: a module without attributes still needs a table, as the check refuses
// a null one.
nrv_attrib_config_table_t g_no_rows[] = {{nullptr, nullptr, nullptr, 0}};

void report(const std::string &line) {
  // Line and newline go out in one write, because short pipe writes are atomic and reports from
  // different threads then cannot mix.
  const std::string l = line + "\n";
  (void)!write(g_report, l.data(), l.size());
}
template <int Mid>
int app_init(nrv_u8 phase) {
  // Reported before the result is chosen, so a failing phase still leaves its line. The mid is a
  // template argument because the callback receives only the phase.
  report("init " + std::to_string(Mid) + " " + std::to_string(phase));
  return Mid == 41 && phase == g_fail_phase ? -1 : 0;
}
int app_entry(nrv_message_block_t *msg) {
  const nrv_u32 type = msg->head.cmd_type;
  if (type == NRV_CMD_EXIT) {
    report("exit notice");
    // The parent looks for this text in the log file once the child has ended, which shows that
    // late records still reach the disk.
    nrv_om_log(0, 3, 0, __LINE__, "app module 40 leaves on the exit notice");
    nrv_message_block_t *ack = nrv_message_alloc(40);
    ack->head.cmd_type = NRV_CMD_EXIT_ACK;
    ack->head.src_mid = 40;
    ack->head.dst_mid = 19;
    nrv_message_send(ack);
    nrv_message_free(ack);
  } else if (type == NRV_CMD_CONFIG_CHANGE) {
    nrv_u32 len = 0;
    // The payload starts with a 4-byte length and the TLV records follow at byte 4; memcpy reads
    // the length without relying on alignment.
    memcpy(&len, msg->seg_buf[0], 4);
    if (nrv_tlv_open() == 0) {
      // The name is registered before the parse, and the value is read before the close.
      tlv_register("v");
      if (nrv_tlv_parse(msg->seg_buf[0] + 4, len)) {
        map_tlv_entry_t *e = tlv_read("v");
        if (e != nullptr) report(std::string("reload v=") + static_cast<const char *>(e->value.pValue));
      }
      nrv_tlv_close();
    }
  }
  nrv_message_free(msg);
  return 0;
}
int app_task(void *) {
  report("launched");
  return 0;
}
int root40(void) {
  nrv_attrib_insert_mid_register_table(40);
  // The sum is 0 when all three registrations return 0, which is what the rooting expects of a
  // root function.
  return nrv_module_register_base_info(40, app_init<40>, app_entry) +
         nrv_module_register_config_info(40, [] { return static_cast<void *>(&g_app_rec); }, nullptr) +
         nrv_module_register_task_info(40, "app_task", -1, ~0ull, app_task, nullptr);
}
int root41(void) {
  return nrv_module_register_base_info(41, app_init<41>, [](nrv_message_block_t *m) {
    nrv_message_free(m);
    return 0;
  });
}
nrv_module_config_table_t g_app_table[] = {{40, "APP", root40, g_app_rows},
                                          {41, "APP2", root41, g_no_rows},
                                          {0, nullptr, nullptr, nullptr}};

struct Process : ::testing::Test {
  oru_test::SandboxRoot root{std::initializer_list<const char *>{}};
  int fifo = -1;
  int pipe_r = -1;
  pid_t pid = -1;
  std::string cfg;
  // Everything read so far, never trimmed, so a test can still check the order of earlier lines
  // after waiting for a later one.
  std::string got;

  void SetUp() override {
    const std::string p = root.Path("/opt/kelvane/agent/fifo/3_VBS");
    ASSERT_EQ(0, system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str()));
    ASSERT_EQ(0, mkfifo(p.c_str(), 0600));
    // The read end is opened before the child exists; with O_NONBLOCK this does not wait for a
    // writer. The 3 in the file name matches the -u argument given in start.
    fifo = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    cfg = root.Path("/etc/app.ini");
    ASSERT_EQ(0, system(("mkdir -p '" + root.Path("/etc") + "' '" + root.Path("/var/log") + "'").c_str()));
    std::ofstream(cfg) << "[APP]\nv=5\n";
  }
  void TearDown() override {
    // status() resets pid to -1 after reaping, so only a child still outstanding is killed here.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(fifo);
    if (pipe_r >= 0) close(pipe_r);
  }
  void start(int fail_phase) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_report = fds[1];
      g_fail_phase = fail_phase;
      signal(SIGUSR1, [](int s) { om_reload_config_file(s); });
      signal(SIGTERM, [](int s) { om_safe_exit_signal_captured_function(s); });
      nrv_signal_set_sleep_hook([] { usleep(10000); });
      // _exit skips the atexit handlers and stdio buffers that the child inherited from the test
      // process.
      nrv_signal_set_exit_hook([](int code) { _exit(code); });
      if (getenv("NRV_TEST_CHILD_LOG") != nullptr) {
        tvlog_set_capture([](void *, uint32_t, int, const char *, int, const char *, const char *text) {
          report(std::string("log: ") + text);
        }, nullptr);
      }
      std::string c = "-c" + cfg;
      char a0[] = "proc", a1[] = "-m", a2[] = "0", a3[] = "-u", a4[] = "3";
      char *argv[] = {a0, a1, a2, a3, a4, c.data(), nullptr};
      nrv_boot_param_t bp{};
      bp.node_type = 2;
      bp.create_task = 1;
      bp.app_module_table = g_app_table;
      bp.fnConfig = [](nrv_boot_param_t *b) {
        nrv_om_set_log_vbs_id(b->vbs_id);  // the application names its log files
        return 0;
      };
      // Reached only if the boot returns: 50 for success, 51 for failure. Both differ from the 0
      // that the safe exit yields.
      _exit(nrv_boot_and_run(6, argv, &bp) == 0 ? 50 : 51);
    }
    // The parent must drop its copy of the write end, or read would never see the end of the pipe
    // after the child is gone.
    close(fds[1]);
    pipe_r = fds[0];
  }
  // Reads the child's reports until one holds text; false at the end of the pipe.
  bool wait_for(const std::string &text) {
    char buf[256];
    while (got.find(text) == std::string::npos) {
      struct pollfd pfd = {pipe_r, POLLIN, 0};
      if (poll(&pfd, 1, getenv("NRV_TEST_CHILD_LOG") ? 5000 : 60000) <= 0) {  // a guard against a hang only
        if (text != "\x01") ADD_FAILURE() << "no " << text << " in: " << got;
        return false;
      }
      const ssize_t n = read(pipe_r, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // The records in the FIFO once there are at least n (a limit guards against a hang only).
  std::vector<core_agent_msg_t> records(size_t n = 1) {
    std::vector<core_agent_msg_t> out;
    // The FIFO does not block, so a read without a full record ends the inner loop and the await
    // tries again.
    tvax_test::await([&] {
      core_agent_msg_t r;
      while (read(fifo, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) out.push_back(r);
      return out.size() >= n;
    });
    return out;
  }
  int status() {
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    // A child killed by a signal gives 128 plus its number, for example 137 for SIGKILL, so it
    // cannot pass for a clean exit.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

TEST_F(Process, StartsPhaseMajorReloadsAndLeavesSafelyOnSigterm) {
  // With the caller's mask, the 0640 expected of the log file below could come out narrower.
  const NrvScopedUmask mask(0);  // a daemon's (nrv_boot_daemonize), not the caller's
  start(-1);
  ASSERT_TRUE(wait_for("launched"));
  // Both modules finish phase 0 before either enters phase 1; a module-major order would put "init
  // 40 1" straight after "init 40 0".
  EXPECT_NE(std::string::npos, got.find("init 40 0\ninit 41 0\ninit 40 1\ninit 41 1\ninit 40 2"));
  std::vector<core_agent_msg_t> recs = records();
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(0, recs[0].retcode);
  EXPECT_STREQ("VBS", recs[0].name);
  // The file must hold the new value before the signal is sent, since the signal starts the
  // reading.
  std::ofstream(cfg) << "[APP]\nv=7\n";
  ASSERT_EQ(0, kill(pid, SIGUSR1));
  ASSERT_TRUE(wait_for("reload v=7"));
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_TRUE(wait_for("exit notice"));
  EXPECT_EQ(0, status());  // the exit code of a started system without error
  // No report contains this byte, so the wait ends only when the pipe does.
  wait_for("\x01");  // the rest of the child's reports, up to the end of the pipe
  struct stat st;
  ASSERT_EQ(0, stat(root.Path("/var/log/norvane/tmg-VBS-3").c_str(), &st)) << got;
  EXPECT_GT(st.st_size, 0);
  EXPECT_EQ(0640u, st.st_mode & 0777u);
  std::ifstream in(root.Path("/var/log/norvane/tmg-VBS-3"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("app module 40 leaves on the exit notice"));
}

TEST_F(Process, AFailedPhaseStopsTheStartAndSendsTheExitStepsRecord) {
  start(2);
  // Returns false through the end of the pipe when the child exits, not through the time limit.
  EXPECT_FALSE(wait_for("launched"));
  // Module 40 completes phase 2 and module 41 fails in it; the missing "init 40 3" shows that no
  // later phase began.
  EXPECT_NE(std::string::npos, got.find("init 40 2\ninit 41 2\n"));
  EXPECT_EQ(std::string::npos, got.find("init 40 3"));
  EXPECT_EQ(51, status());
  std::vector<core_agent_msg_t> recs = records();
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(2, recs[0].retcode);
  EXPECT_EQ(-1, recs[0].detail_retcode);
}

}  // namespace sys_init_test
