#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/agent_node.h"
#include "core/agent_start.h"
#include "nrv_tsan.h"
#include "run_anew.h"
#include "start_fds.h"
#include "utility/oru_test_support.h"

namespace {

constexpr const char *kHeldRunEnv = "NRV_TEST_STOP_HELD_RUN";
constexpr const char *kForkRunEnv = "NRV_TEST_STOP_FORK_RUN";

// What the stop's work takes first; the signalled thread holds it when the signal comes, as a thread
// inside malloc or a log's lock would hold those.
std::mutex g_held;

void TakeTheHeldLock() {
  std::lock_guard<std::mutex> lock(g_held);
}

[[noreturn]] void StopRanInTheAgent() { _exit(7); }

// The signal goes to the thread that holds the lock, which lets go of it only once the handler has
// returned. Work done in the handler would wait for that thread, itself: never.
[[noreturn]] void SigtermTheThreadThatHoldsTheLock() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  g_agent_exit_first = TakeTheHeldLock;
  if (setup_signal_handlers() != 0) _exit(4);
  g_held.lock();
  pthread_kill(pthread_self(), SIGTERM);
  g_held.unlock();
  // The stop's thread ends the process; one that never comes is told by the run's limit.
  for (;;) pause();
}

// A child forked to run a program shares the stop's pipe until its exec: its SIGTERM must end it, not
// reach the agent's stop (which would exit 7 here). 0 once the child ended by its SIGTERM.
[[noreturn]] void SigtermAForkedChild() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  g_agent_exit_first = StopRanInTheAgent;
  if (setup_signal_handlers() != 0) _exit(4);
  const pid_t forked = fork();
  if (forked == 0) {
    // Ends with this run whatever happens to it, so that it holds no output pipe past the case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  if (forked < 0) _exit(5);
  kill(forked, SIGTERM);
  int status = 0;
  (void)waitpid(forked, &status, 0);
  _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 6);
}

TEST(StopThread, SigtermWhileTheSignalledThreadHoldsALockTheStopTakes) {
  if (getenv(kHeldRunEnv) != nullptr) SigtermTheThreadThatHoldsTheLock();
  nrv_test::TempRoot root;
  NrvRunAnew run("StopThread.SigtermWhileTheSignalledThreadHoldsALockTheStopTakes", kHeldRunEnv);
  EXPECT_EQ(SIGTERM, run.signal()) << run.why() << " (a stop still running: its work waited for the signalled thread)";
  const std::string text = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
  EXPECT_NE(std::string::npos, text.find("caught signal 15")) << text;
}

// A SIGTERM meant for a child that has not run its program yet ends that child, not the agent.
TEST(StopThread, SigtermToAForkedChildEndsTheChildOnly) {
  // The sanitizer turns its interceptors, signal handlers among them, off in a child forked from a
  // threaded process until it execs: the child's SIGTERM never reaches the handler there.
  NRV_SKIP_UNDER_TSAN("a child forked from a threaded process runs with the sanitizer's interceptors off, "
                      "its signal handlers among them, until it execs");
  if (getenv(kForkRunEnv) != nullptr) SigtermAForkedChild();
  nrv_test::TempRoot root;
  NrvRunAnew run("StopThread.SigtermToAForkedChildEndsTheChildOnly", kForkRunEnv);
  ASSERT_TRUE(run.ended()) << run.why();
  EXPECT_NE(7, run.status()) << "the child's SIGTERM stopped the agent";
  EXPECT_NE(6, run.status()) << "the forked child did not end by its SIGTERM";
  EXPECT_EQ(0, run.status());
}

// Counts the places where what stands in text.
int Occurrences(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string RootFile(const char *name) { return std::string(getenv("NORVANE_ROOT")) + "/" + name; }

// Whether thread tid of this process is blocked in the call nr (a read by default): the kernel says
// which call a blocked thread is in.
bool InCall(pid_t tid, long nr = SYS_read) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long in_nr = -1;
  return in >> in_nr && in_nr == nr;
}

// Until a thread of this process for which pick says yes is blocked in the call nr, or 30 s passed:
// whether one is. pick(tid) names the thread.
template <typename Pick>
bool AwaitInCall(Pick pick, long nr = SYS_read) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
      const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (pick(tid) && InCall(tid, nr)) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// The stop's thread, by its name (set once it runs).
bool IsStopThread(pid_t tid) {
  std::string comm;
  std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm") >> comm;
  return comm == "agent_stop";
}

ino_t StopPipeInode() {
  int rd = -1, wr = -1;
  agent_stop_TEST_pipe(&rd, &wr);
  struct stat st {};
  return rd >= 0 && fstat(rd, &st) == 0 ? st.st_ino : 0;
}

// --- A stop at each moment of the daemon's fork -------------------------------------------------------
// The run is the launcher: its start steps done, it forks the daemon (go_daemon) and waits for the verdict.
// The seams of the stop send a signal where a row says; the case looks at how the launcher ended, whether
// a daemon came and ended (before the launcher, where the launcher waits for it), what the launcher said,
// and at the run log, where the stop's line and a line of the start stand once.

constexpr const char *kDaemonRunEnv = "NRV_TEST_STOP_DAEMON_RUN";
constexpr const char *kDaemonRowEnv = "NRV_TEST_STOP_DAEMON_ROW";
constexpr const char *kBeforeTheFork = "a line of the start, before the fork";

// Where the stop's thread is, for the hold that sent the launcher its SIGTERM: waiting for the stop's
// lock, or in the stop's work (where it must not be while the fork is held).
struct Meet {
  std::mutex mu;
  std::condition_variable cv;
  bool stop_waits = false;
  bool stop_in_work = false;
  bool body_in_exit = false;
} g_meet;
pthread_t g_body_thread;

void StopWaitsForLock() {
  std::lock_guard<std::mutex> lock(g_meet.mu);
  g_meet.stop_waits = true;
  g_meet.cv.notify_all();
}

// Run first by the stop's work. On the stop's thread it waits (bounded) for a second stop's work on the
// thread that holds the fork, which would write its line too: two works at once leave two lines.
void ExitFirstMeets() {
  std::unique_lock<std::mutex> lock(g_meet.mu);
  if (pthread_equal(pthread_self(), g_body_thread)) {
    g_meet.body_in_exit = true;
    g_meet.cv.notify_all();
    return;
  }
  g_meet.stop_in_work = true;
  g_meet.cv.notify_all();
  g_meet.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_meet.body_in_exit; });
}

// The launcher's sig once its fork is held; the fork waits until the stop's thread took it.
void SignalTheLauncherWhileItHoldsTheFork(int sig) {
  kill(getpid(), sig);
  std::unique_lock<std::mutex> lock(g_meet.mu);
  g_meet.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_meet.stop_waits || g_meet.stop_in_work; });
}

void SigtermTheLauncherWhileItHoldsTheFork() { SignalTheLauncherWhileItHoldsTheFork(SIGTERM); }

// Its handler as the agent has it while the black box has no core folder.
void SigpipeTheLauncherWhileItHoldsTheFork() {
  struct sigaction sa {};
  sa.sa_handler = sigpipe_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  (void)sigaction(SIGPIPE, &sa, nullptr);
  SignalTheLauncherWhileItHoldsTheFork(SIGPIPE);
}

pid_t g_launcher_pid = 0;

// The launcher's SIGTERM as its verdict comes: its stop's thread, holding the signal, lets the launcher
// decide its end first (bounded), which must then be the stop. In the launcher only: the daemon's stop
// goes on at once.
bool g_launcher_ends = false;
void StopThreadLetsTheLauncherEndFirst() {
  if (getpid() != g_launcher_pid) return;
  std::unique_lock<std::mutex> lock(g_meet.mu);
  g_meet.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_launcher_ends; });
}

// The launcher's SIGTERM once it is blocked writing its line (its standard error full): from a thread
// started with the launcher's mask, the stop's signals blocked, so that the stop's thread takes it.
void SigtermTheLauncherInItsWrite() {
  std::thread([] {
    const pid_t main_thread = getpid();
    if (AwaitInCall([main_thread](pid_t tid) { return tid == main_thread; }, SYS_write)) kill(getpid(), SIGTERM);
  }).detach();
}

// Whether thread tid of this process is blocked writing to descriptor fd.
bool InWriteTo(pid_t tid, int fd) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  std::string first;
  return in >> nr >> first && nr == SYS_write && strtol(first.c_str(), nullptr, 16) == fd;
}

// A SIGPIPE to the launcher once its fork is held, so that the thread holding it says why the start
// ended, on a full standard error; a SIGTERM once it waits there, from a thread started with the stop's
// signals blocked. Only its standard error write is waited for, not a log's.
void SigpipeThenSigtermTheLauncherInItsLine() {
  std::thread([] {
    const pid_t main_thread = getpid();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !InWriteTo(main_thread, STDERR_FILENO)) {
      std::this_thread::yield();
    }
    kill(getpid(), SIGTERM);
  }).detach();
  SigpipeTheLauncherWhileItHoldsTheFork();
}

void SigtermItself() { kill(getpid(), SIGTERM); }
void SigtermTheLauncher() { kill(getppid(), SIGTERM); }

enum class Verdict { kNone, kStarted, kRefused };
constexpr const char *kRefusal = "norvane_agent: not started: the case's refusal\n";

struct DaemonRow {
  const char *name;
  bool streams_closed = false;         // the launcher started with standard input, output and errors closed
  bool stderr_full = false;            // the launcher's standard error a full pipe nobody reads
  void (*held_for_fork)() = nullptr;   // in the launcher, its fork held
  void (*before_own_pipe)() = nullptr; // in the daemon, signals blocked, still on the launcher's pipe
  void (*released)() = nullptr;        // in the daemon, with its own pipe and thread
  void (*took_signal)() = nullptr;     // in the stop thread, before it takes the lock
  void (*launcher_ends)() = nullptr;   // in the launcher with its verdict, before it takes the lock
  Verdict verdict = Verdict::kNone;    // what the daemon tells the launcher (kNone: nothing, it waits)
  bool stopped_from_outside = false;   // the case sends the daemon a SIGTERM once the launcher ended
  int launcher_signal = 0;             // what ended the launcher: this signal, or (0) launcher_status
  int launcher_status = 0;
  const char *said = "";               // in the launcher's standard error (nullptr: not looked at)
  bool forks = false;
  bool daemon_ends_first = false;      // the daemon has ended when the launcher ends
  bool passes_on = false;              // the stopped launcher passes the SIGTERM on and waits for the daemon
  const char *stop_line = "caught signal 15";  // in the run log once (nullptr: no stop's line)
};

constexpr const char *kEndedBySigterm = "norvane_agent: not started: the agent ended during its start by signal 15";

const DaemonRow kDaemonRows[] = {
    {.name = "a SIGTERM to the launcher once its fork is held: the launcher stops, no daemon",
     .held_for_fork = SigtermTheLauncherWhileItHoldsTheFork,
     .launcher_signal = SIGTERM},
    {.name = "a SIGTERM to the daemon before it has a pipe of its own: the daemon stops",
     .before_own_pipe = SigtermItself,
     .launcher_status = 1,
     .said = kEndedBySigterm,
     .forks = true,
     .daemon_ends_first = true},
    {.name = "a SIGTERM to the daemon on its own pipe, the launcher waiting: the daemon stops",
     .released = SigtermItself,
     .launcher_status = 1,
     .said = kEndedBySigterm,
     .forks = true,
     .daemon_ends_first = true},
    {.name = "a SIGTERM to the launcher while it waits for the verdict: both stop",
     .released = SigtermTheLauncher,
     .launcher_signal = SIGTERM,
     .forks = true,
     .daemon_ends_first = true,
     .passes_on = true},
    {.name = "a SIGTERM to the launcher as the verdict comes: both stop",
     .released = SigtermTheLauncher,
     .took_signal = StopThreadLetsTheLauncherEndFirst,
     .verdict = Verdict::kStarted,
     .launcher_signal = SIGTERM,
     .forks = true,
     .daemon_ends_first = true,
     .passes_on = true},
    {.name = "a SIGTERM to a started daemon whose launcher had its standard streams closed: it stops",
     .streams_closed = true,
     .verdict = Verdict::kStarted,
     .stopped_from_outside = true,
     .said = nullptr,
     .forks = true},
    {.name = "a SIGPIPE to the launcher once its fork is held: the start ends, refused, saying why, no daemon",
     .held_for_fork = SigpipeTheLauncherWhileItHoldsTheFork,
     .launcher_status = 1,
     .said = "norvane_agent: not started: caught signal 13 during the start (run log ",
     .stop_line = "caught signal 13"},
    {.name = "a SIGTERM to the launcher saying a SIGPIPE's end to a full standard error: it ends by it",
     .stderr_full = true,
     .held_for_fork = SigpipeThenSigtermTheLauncherInItsLine,
     .launcher_signal = SIGTERM,
     .said = nullptr,
     .stop_line = "caught signal 13"},
    {.name = "a SIGTERM to the launcher writing the daemon's refusal to a full standard error: it ends by it",
     .stderr_full = true,
     .launcher_ends = SigtermTheLauncherInItsWrite,
     .verdict = Verdict::kRefused,
     .launcher_signal = SIGTERM,
     .said = nullptr,
     .forks = true,
     .stop_line = nullptr},
};

const DaemonRow *g_row = nullptr;
ino_t g_launcher_pipe = 0;

void LauncherEnds() {
  {
    std::lock_guard<std::mutex> lock(g_meet.mu);
    g_launcher_ends = true;
    g_meet.cv.notify_all();
  }
  if (g_row->launcher_ends != nullptr) g_row->launcher_ends();
}

// Until pid ended (a zombie has), or limit passed: whether it ended.
bool AwaitEnd(pid_t pid, std::chrono::seconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Never a negative wait, which poll takes for no bound.
  const auto left_ms = [until] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count()));
  };
  while ((n = poll(&p, 1, left_ms())) < 0 && errno == EINTR) {
  }
  close(fd);
  return n == 1;
}

// Whether pid has ended, at once.
bool HasEnded(pid_t pid) { return AwaitEnd(pid, std::chrono::seconds(0)); }

// The stopped launcher, about to end by the signal: whether its daemon has ended by then.
void LauncherStopped(pid_t daemon) {
  std::ofstream(RootFile("daemon-at-launcher-end")) << (HasEnded(daemon) ? "ended" : "running");
}

// A pipe nobody reads, full, as standard error.
bool FullPipeAsStandardError() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  const std::string chunk(4096, 'x');
  while (write(ends[1], chunk.data(), chunk.size()) > 0) {
  }
  if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0) return false;
  // The read end stays open, unread: a write blocks rather than fail.
  return dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
}

void DaemonBeforeOwnPipe() {
  std::ofstream(RootFile("daemon.pid")) << getpid();
  if (g_row->before_own_pipe != nullptr) g_row->before_own_pipe();
}

void DaemonReleased() {
  const ino_t own = StopPipeInode();
  std::ofstream(RootFile("daemon-pipe")) << (own != 0 && own != g_launcher_pipe ? "its own" : "the launcher's");
  if (g_row->released != nullptr) g_row->released();
}

[[noreturn]] void StartAndGoDaemon() {
  const char *name = getenv(kDaemonRowEnv);
  for (const DaemonRow &row : kDaemonRows) {
    if (name != nullptr && row.name == std::string(name)) g_row = &row;
  }
  if (g_row == nullptr) _exit(2);
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  if (g_row->stderr_full) {
    if (!FullPipeAsStandardError()) _exit(3);
  } else if (!g_row->streams_closed) {
    // What the launcher says, for the case to read.
    const int said = open(RootFile("launcher.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (said < 0 || dup2(said, STDERR_FILENO) != STDERR_FILENO) _exit(3);
    close(said);
  }
  g_body_thread = pthread_self();
  g_launcher_pid = getpid();
  AgentStopTestHooks hooks;
  hooks.held_for_fork = g_row->held_for_fork;
  hooks.took_signal = g_row->took_signal;
  hooks.waits_for_lock = StopWaitsForLock;
  hooks.launcher_ends = LauncherEnds;
  hooks.launcher_stopped = LauncherStopped;
  hooks.daemon_before_own_pipe = DaemonBeforeOwnPipe;
  hooks.daemon_released = DaemonReleased;
  agent_stop_TEST_set_hooks(hooks);
  if (g_row->held_for_fork != nullptr) g_agent_exit_first = ExitFirstMeets;
  if (g_row->streams_closed) {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) close(fd);
    // As main does first.
    nrv_start_open_standard_streams();
  }
  if (setup_signal_handlers() != 0) _exit(4);
  // As in the agent, where the start steps between take a while: the stop's thread has settled before
  // the fork. A thread still starting holds the sanitizer allocator's locks now and then, which a child
  // forked then would find held for good.
  if (!AwaitInCall(IsStopThread)) _exit(6);
  g_launcher_pipe = StopPipeInode();
  ORU_LOG(ORU_LOG_INFO, "%s", kBeforeTheFork);
  if (go_daemon() != 0) _exit(5);
  if (g_row->verdict == Verdict::kStarted) agent_start_done();
  if (g_row->verdict == Verdict::kRefused) {
    agent_start_say("%s", kRefusal);
    agent_start_refused();
    _exit(1);
  }
  for (;;) pause();
}

// Whether pid is a process of this root (a daemon of the case, not a process that took its number).
bool OfRoot(pid_t pid, const std::string &root) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::stringstream ss;
  ss << '\0' << in.rdbuf();
  return ss.str().find('\0' + ("NORVANE_ROOT=" + root) + '\0') != std::string::npos;
}

// A daemon the case leaves running is killed: it would outlive the case otherwise.
struct DaemonKiller {
  pid_t pid;
  std::string root;
  ~DaemonKiller() {
    if (pid > 0 && OfRoot(pid, root)) kill(pid, SIGKILL);
  }
};

TEST(StopThread, AStopAtEachMomentOfTheForkEndsTheRightProcessWithItsLine) {
  NRV_SKIP_UNDER_TSAN("a child forked from a threaded process runs with the sanitizer's interceptors off, "
                      "its signal handlers among them, until it execs");
  if (getenv(kDaemonRunEnv) != nullptr) StartAndGoDaemon();
  for (const DaemonRow &row : kDaemonRows) {
    SCOPED_TRACE(row.name);
    nrv_test::TempRoot root;
    setenv(kDaemonRowEnv, row.name, 1);
    NrvRunAnew run("StopThread.AStopAtEachMomentOfTheForkEndsTheRightProcessWithItsLine", kDaemonRunEnv);
    unsetenv(kDaemonRowEnv);
    pid_t daemon = 0;
    std::ifstream(root.path() + "/daemon.pid") >> daemon;
    DaemonKiller killer{daemon, root.path()};
    if (row.daemon_ends_first && daemon > 0) {
      EXPECT_TRUE(HasEnded(daemon)) << "the daemon still ran when the launcher had ended";
    }
    if (row.launcher_signal != 0) {
      // Nothing where the launcher ended alone: one that has decided its end passes no stop on (its
      // daemon may be reaped, its number another process's).
      EXPECT_EQ(row.passes_on ? "ended" : "", root.Read("/daemon-at-launcher-end"))
          << "the daemon, as the stopped launcher ended";
    }
    if (row.stopped_from_outside && daemon > 0 && OfRoot(daemon, root.path())) kill(daemon, SIGTERM);
    EXPECT_TRUE(daemon <= 0 || AwaitEnd(daemon, std::chrono::seconds(30))) << "the daemon runs on";
    if (row.launcher_signal != 0) {
      EXPECT_EQ(row.launcher_signal, run.signal()) << run.why();
    } else {
      EXPECT_TRUE(run.ended()) << run.why();
      EXPECT_EQ(row.launcher_status, run.status());
    }
    EXPECT_EQ(row.forks, daemon > 0) << "daemon " << daemon;
    if (row.forks && row.before_own_pipe == nullptr) EXPECT_EQ("its own", root.Read("/daemon-pipe"));
    if (row.said != nullptr) {
      const std::string said = root.Read("/launcher.err");
      if (row.said[0] == '\0') {
        EXPECT_EQ("", said);
      } else {
        EXPECT_EQ(0u, said.find(row.said)) << said;
        EXPECT_EQ(1, Occurrences(said, "\n")) << said;
      }
    }
    const std::string log = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
    EXPECT_EQ(row.stop_line != nullptr ? 1 : 0, Occurrences(log, "caught signal")) << log;
    if (row.stop_line != nullptr) EXPECT_EQ(1, Occurrences(log, row.stop_line)) << log;
    EXPECT_EQ(1, Occurrences(log, kBeforeTheFork)) << log;
  }
}

// --- The stop's pipe and handlers, without a fork -------------------------------------------------------

constexpr const char *kStreamsRunEnv = "NRV_TEST_STOP_STREAMS_RUN";

// Started with its standard streams closed, the stop's pipe is made; then the streams are put back, as
// the daemon puts its output on them. The SIGTERM after must still be the stop's, with its line.
[[noreturn]] void StopsPipeWithTheStreamsClosed() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) close(fd);
  const int rc = setup_signal_handlers();
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) (void)dup2(saved, fd);
  if (rc != 0) _exit(4);
  kill(getpid(), SIGTERM);
  for (;;) pause();
}

TEST(StopThread, TheStopsPipeIsNeverOnAStandardStream) {
  if (getenv(kStreamsRunEnv) != nullptr) StopsPipeWithTheStreamsClosed();
  nrv_test::TempRoot root;
  // The limit is the guard against a SIGTERM that does nothing.
  NrvRunAnew run("StopThread.TheStopsPipeIsNeverOnAStandardStream", kStreamsRunEnv, std::chrono::seconds(20));
  EXPECT_EQ(SIGTERM, run.signal()) << run.why();
  const std::string log = root.Read("/var/log/oam/uvo/run/norvane_agent.log");
  EXPECT_EQ(1, Occurrences(log, "caught signal 15")) << log;
}

constexpr const char *kProgramRunEnv = "NRV_TEST_STOP_PROGRAM_RUN";
constexpr const char *kEndedRunEnv = "NRV_TEST_STOP_ENDED_RUN";
constexpr const char *kRestartRunEnv = "NRV_TEST_STOP_RESTART_RUN";

constexpr const char *kProgramRowEnv = "NRV_TEST_STOP_PROGRAM_ROW";

// How the run that starts a program came by its standard streams and its stop's pipe.
struct ProgramRow {
  const char *name;
  bool streams_closed;  // started with standard input, output and errors closed
  bool pipe_first;      // the stop's pipe made before the closed streams are filled
};

const ProgramRow kProgramRows[] = {
    {"started with its standard streams", false, false},
    {"started without standard streams, filled first as the program does", true, false},
    {"started without standard streams, the stop's pipe made before they are filled", true, true},
};

// A program the agent runs (through popen, which closes nothing) lists its descriptors into the root's
// "listed": 0, 1 and 2 must be open, none may be the stop's pipe. 0 when so; 8 when it holds the pipe;
// 10 when it lacks a standard stream; 9 when the list could not be read.
[[noreturn]] void RunAProgram() {
  const ProgramRow *row = nullptr;
  for (const ProgramRow &r : kProgramRows) {
    if (const char *name = getenv(kProgramRowEnv); name != nullptr && r.name == std::string(name)) row = &r;
  }
  if (row == nullptr) _exit(2);
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  if (row->streams_closed) {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) close(fd);
  }
  // As the program's start does first.
  if (!row->pipe_first) nrv_start_open_standard_streams();
  if (agent_stop_thread_start() != 0) _exit(3);
  if (row->pipe_first) nrv_start_open_standard_streams();
  const std::string pipe = "pipe:[" + std::to_string(StopPipeInode()) + "]";
  FILE *p = popen("ls -l /proc/$$/fd", "r");
  if (p == nullptr) _exit(9);
  std::string listed;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) listed.append(buf, n);
  pclose(p);
  std::ofstream(RootFile("listed")) << listed;
  if (listed.find("/proc/") == std::string::npos && listed.find("->") == std::string::npos) _exit(9);
  if (listed.find(pipe) != std::string::npos) _exit(8);
  for (const char *stream : {" 0 -> ", " 1 -> ", " 2 -> "}) {
    if (listed.find(stream) == std::string::npos) _exit(10);
  }
  _exit(0);
}

TEST(StopThread, AProgramTheAgentRunsHoldsNoneOfTheStopsDescriptors) {
  if (getenv(kProgramRunEnv) != nullptr) RunAProgram();
  for (const ProgramRow &row : kProgramRows) {
    SCOPED_TRACE(row.name);
    nrv_test::TempRoot root;
    setenv(kProgramRowEnv, row.name, 1);
    NrvRunAnew run("StopThread.AProgramTheAgentRunsHoldsNoneOfTheStopsDescriptors", kProgramRunEnv);
    unsetenv(kProgramRowEnv);
    ASSERT_TRUE(run.ended()) << run.why();
    const std::string listed = root.Read("/listed");
    EXPECT_NE(8, run.status()) << "the program holds the stop's pipe:\n" << listed;
    EXPECT_NE(10, run.status()) << "the program lacks a standard stream:\n" << listed;
    EXPECT_EQ(0, run.status());
  }
}

std::mutex g_ended_mu;
std::condition_variable g_ended_cv;
bool g_ended = false;

void StopThreadEnded() {
  std::lock_guard<std::mutex> lock(g_ended_mu);
  g_ended = true;
  g_ended_cv.notify_all();
}

// The stop's pipe ends under its thread (its write end closed); a SIGTERM after that must still end the
// process, by the signal's default action.
[[noreturn]] void EndTheStopsPipeThenSigterm() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok()) _exit(3);
  AgentStopTestHooks hooks;
  hooks.thread_ended = StopThreadEnded;
  agent_stop_TEST_set_hooks(hooks);
  if (setup_signal_handlers() != 0) _exit(4);
  int rd = -1, wr = -1;
  agent_stop_TEST_pipe(&rd, &wr);
  close(wr);
  {
    std::unique_lock<std::mutex> lock(g_ended_mu);
    if (!g_ended_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_ended; })) _exit(6);
  }
  kill(getpid(), SIGTERM);
  for (;;) pause();
}

TEST(StopThread, ASigtermAfterTheStopsThreadEndedStillEndsTheProcess) {
  if (getenv(kEndedRunEnv) != nullptr) EndTheStopsPipeThenSigterm();
  nrv_test::TempRoot root;
  // The limit is the guard against a SIGTERM that does nothing.
  NrvRunAnew run("StopThread.ASigtermAfterTheStopsThreadEndedStillEndsTheProcess", kEndedRunEnv,
                 std::chrono::seconds(20));
  EXPECT_NE(6, run.status()) << "the stop's thread did not end when its pipe did";
  EXPECT_EQ(SIGTERM, run.signal()) << run.why();
}

// A thread blocked in a read when the SIGTERM lands on it: the handler returns, and the read goes on
// rather than fail with EINTR. The stop's work (which runs after the handler) lets the read finish
// and ends the run with 9 when it had failed; the process ends by SIGTERM otherwise.
int g_reader_pipe[2] = {-1, -1};
std::atomic<pid_t> g_reader_tid{0};
std::atomic<int> g_reader_result{0};  // the read's result, or -errno
std::thread *g_reader = nullptr;

void LetTheReadFinish() {
  (void)!write(g_reader_pipe[1], "x", 1);
  g_reader->join();
  if (g_reader_result.load() != 1) _exit(9);
}

[[noreturn]] void SigtermAThreadInARead() {
  nrv_test::RunLog log(getenv("NORVANE_ROOT"));
  if (!log.ok() || pipe(g_reader_pipe) != 0) _exit(3);
  g_agent_exit_first = LetTheReadFinish;
  if (setup_signal_handlers() != 0) _exit(4);
  g_reader = new std::thread([] {
    g_reader_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    char c = 0;
    const ssize_t n = read(g_reader_pipe[0], &c, 1);
    g_reader_result.store(n < 0 ? -errno : static_cast<int>(n));
  });
  while (g_reader_tid.load() == 0) std::this_thread::yield();
  if (!AwaitInCall([](pid_t tid) { return tid == g_reader_tid.load(); })) _exit(6);
  pthread_kill(g_reader->native_handle(), SIGTERM);
  for (;;) pause();
}

TEST(StopThread, AReadOfTheThreadTheSigtermLandsOnGoesOn) {
  NRV_SKIP_UNDER_TSAN("the sanitizer holds a signal that lands in a read back until the read returns, and "
                      "the kernel restarts the read under SA_RESTART: the handler would never run");
  if (getenv(kRestartRunEnv) != nullptr) SigtermAThreadInARead();
  nrv_test::TempRoot root;
  NrvRunAnew run("StopThread.AReadOfTheThreadTheSigtermLandsOnGoesOn", kRestartRunEnv);
  EXPECT_NE(9, run.status()) << "the read failed with EINTR";
  EXPECT_EQ(SIGTERM, run.signal()) << run.why();
}

}  // namespace
