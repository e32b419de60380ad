// Signals and the safe exit in forked children (each records once per process): a signal during the
// start-up leaves at once with the exit code, the first signal is kept, the exception chain's signals
// and the heartbeat flag, the modules that get exit notices, acknowledgements counted per message, the
// exit state by error, and the exit itself under the running log flush task.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "core/nrv_signal.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_test_log.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_module.h"
#include "run_anew.h"
#include "thread_waits.h"
#include "tvax_await.h"
#include "utility/oru_test_sandbox.h"

using namespace nrv_frm;

namespace signal_test {

// Runs body in a child; its exit status (or 128 + signal).
int in_child(const std::function<int()> &body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(Signal, DuringStartUpTheFirstSignalLeavesAtOnceWithTheExitCode) {
  // Not started, no error: a restart may help (2).
  EXPECT_EQ(2, in_child([] {
              om_safe_exit_signal_captured_function(SIGTERM);
              return 99;
            }));
  // The first signal is kept; a later one changes nothing.
  EXPECT_EQ(0, in_child([] {
              nrv_om_sys_init_finish();  // started: the OM loop takes over
              om_safe_exit_signal_captured_function(SIGHUP);
              om_safe_exit_signal_captured_function(SIGTERM);
              return nrv_get_safe_exit_signal() == SIGHUP ? 0 : 1;
            }));
}

TEST(Signal, FatalSignalsButQuitClearTheHeartbeatFlagOnce) {
  struct Case {
    std::vector<int> signals;
    nrv_bool flag;
  } cases[] = {{{SIGQUIT}, 1}, {{SIGSEGV}, 0}, {{SIGQUIT, SIGSEGV}, 1}, {{SIGFPE, SIGQUIT}, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.flag, in_child([&] {
                nrv_set_hb_running_flag(1);  // as a process starts (an earlier case may have cleared it)
                for (int s : c.signals) {
                  tvax_exception_args_t args{};
                  args.signr = s;
                  nrv_om_signal_handle(nullptr, static_cast<nrv_u64>(s), &args);
                }
                return static_cast<int>(nrv_get_hb_running_flag());
              }));
  }
  // Without a permit nothing is registered; after one, once.
  EXPECT_EQ(0, in_child([] {
              nrv_frm_test::FrmLog log;
              if (nrv_om_signal_init() != 0 || log.count("not support catching signal.") != 1) return 1;
              nrv_om_permit_sigaction();
              if (nrv_om_signal_init() != 0) return 2;
              log.fresh();
              if (nrv_om_signal_init() != 0 || log.count("NRV_SIGNAL is already init.") != 1) return 3;
              return 0;
            }));
}

// The safe exit after start-up, with the OM queue set up and a one-millisecond turn: which modules
// get notices, how acknowledgements count, and which exit state reaches the MDC FIFO.
struct SafeExit : ::testing::Test {
  oru_test::SandboxRoot root{std::initializer_list<const char *>{}};
};

std::vector<nrv_u8> g_acks_from;  // modules that answer each notice (a mid twice: two answers)
int answer(nrv_message_block_t *msg) {
  const nrv_u8 mid = msg->head.dst_mid;
  for (nrv_u8 from : g_acks_from) {
    if (from != mid) continue;
    nrv_message_block_t *ack = nrv_message_alloc(mid);
    ack->head.cmd_type = NRV_CMD_EXIT_ACK;
    ack->head.src_mid = mid;
    ack->head.dst_mid = 19;
    nrv_message_send(ack);
    nrv_message_free(ack);
  }
  nrv_message_free(msg);
  return 0;
}

TEST_F(SafeExit, NoticesAcknowledgementsAndTheExitStateByError) {
  const std::string fifo = root.Path("/opt/kelvane/agent/fifo/_MDC");
  ASSERT_EQ(0, system(("mkdir -p '" + fifo.substr(0, fifo.rfind('/')) + "'").c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    std::vector<nrv_u8> enabled;
    std::vector<nrv_u8> acks;
    nrv_s32 error;
    int code;        // exit code
    int notices;     // notices sent
    int turns_max;   // at most this many one-second turns
    int hb_flag;     // -1: no exit state record
  } cases[] = {
      {{1, 2, 5, 19}, {}, 0, 0, 0, 1, -1},
      {{1, 2, 19, 30, 31}, {30, 31}, 0, 0, 2, 1, -1},
      {{19, 30, 31}, {30, 30}, 0, 0, 2, 1, -1},  // two answers of one module end the wait too
      {{19, 30}, {}, NRV_ERROR_MDC_NOT_IN_CLUSTER, 1, 1, 10, 0},
      {{19, 30}, {30}, -160010, 0, 1, 1, 2},
  };
  for (const Case &c : cases) {
    const int status = in_child([&] {
      static int turns = 0;
      nrv_node_set_node_type(0);
      nrv_set_fifo_dir(NRV_FIFO_DIR_DEFAULT);  // under the root
      nrv_om_init_da_hb();
      nrv_frm_set_sys_init_finished_hook([] { return nrv_bool{1}; });
      nrv_om_msg_queue_init();
      nrv_module_init();
      g_acks_from = c.acks;
      for (nrv_u8 mid : c.enabled) {
        nrv_enable_module(mid, "m", nullptr);
        if (mid != 19) nrv_message_set_module_entry(mid, answer);
      }
      nrv_message_set_module_entry(19, om_m_msg_handler);
      nrv_error_set(c.error);
      nrv_signal_set_sleep_hook([] {
        turns++;
        tvax_test::await([] { return nrv_message_local_in_flight() == 0; });
      });
      static int notices = 0;
      static int want_notices = 0, want_turns = 0;
      want_notices = c.notices;
      want_turns = c.turns_max;
      nrv_signal_set_exit_hook([](int code) {
        notices = g_om_exit_notify_num_single;
        _exit(notices == want_notices && turns <= want_turns ? code : 100 + notices * 10 + turns);
      });
      // Recorded as the capture does once the system is up (the log flushes stay in this thread).
      g_safe_exit_sig_received_single = SIGINT;
      om_safe_exit_signal_proc(nrv_get_safe_exit_signal());
      return 99;
    });
    EXPECT_EQ(c.code, status) << c.enabled.size() << " modules, error " << c.error;
    core_agent_msg_t r;
    const ssize_t n = read(reader, &r, sizeof r);
    if (c.hb_flag < 0) {
      EXPECT_NE(static_cast<ssize_t>(sizeof r), n) << c.error;
    } else {
      ASSERT_EQ(static_cast<ssize_t>(sizeof r), n) << c.error;
      EXPECT_EQ(c.hb_flag, r.hb_flag);
      EXPECT_EQ(c.error, r.detail_retcode);
    }
  }
  close(reader);
}

// Set in the program run anew by the case below: its body is that run.
constexpr const char *kExitRunEnv = "NRV_TEST_SAFE_EXIT_RUN";

// The run: the flush task waits for work, as it does for the process's life, and the safe exit ends
// the process by exit(). Set-up failures end it with 101 to 103.
[[noreturn]] void exit_under_the_waiting_flush_task() {
  nrv_node_set_node_type(2);
  if (nrv_om_log_init_buf() != 0 || nrv_log_init_tmp_file_path() != 0) _exit(101);
  nrv_om_msg_queue_init();
  nrv_om_sys_init_finish();  // the task serves the flushes from now on
  nrv_frm_set_sys_init_finished_hook([] { return nrv_bool{1}; });  // started, no error: exit code 0
  static std::atomic<pid_t> task{0};
  pthread_t t;
  const auto run_task = [](void *) -> void * {
    task = static_cast<pid_t>(syscall(SYS_gettid));
    om_log_flush_schedule(nullptr);
    return nullptr;
  };
  if (pthread_create(&t, nullptr, run_task, nullptr) != 0) _exit(102);
  if (!tvax_test::await([] { return task != 0 && nrv_thread_waits_in_futex(task); })) _exit(103);
  nrv_signal_set_sleep_hook([] {});
  g_safe_exit_sig_received_single = SIGTERM;
  om_wait_exit_ack(1);  // flushes the logs (the task serves it) and calls exit()
}

// Nothing the flush task waits on is destroyed under it by the safe exit's exit(): ThreadSanitizer
// tells a condition destroyed under its waiter by the exit status. Run anew in the case's sandbox root.
TEST(SafeExitByExit, EndsUnderTheWaitingFlushTask) {
  if (getenv(kExitRunEnv) != nullptr) exit_under_the_waiting_flush_task();
  oru_test::SandboxRoot root{std::initializer_list<const char *>{}};
  ASSERT_EQ(0, system(("mkdir -p '" + root.Path("/var/log/norvane") + "'").c_str()));
  NrvRunAnew run("SafeExitByExit.EndsUnderTheWaitingFlushTask", kExitRunEnv);
  ASSERT_TRUE(run.ended()) << run.why();
  EXPECT_EQ(0, run.status());
}

}  // namespace signal_test
