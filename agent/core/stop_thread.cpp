// The stop's thread. A handler runs on whichever thread the kernel picks, wherever that thread was: one
// inside malloc, or holding a log's lock, would deadlock on itself if the handler did the stop's work
// (logging, closing files). The handlers only write the signal's number to a pipe; this thread reads it
// and does the work as any thread may.
//
// Around the daemon's fork a stop may reach either process at any moment: before the fork the launcher
// is the agent and stops as one; after it the launcher writes nothing of the daemon's (its run log among
// it) and passes a SIGTERM on to the daemon, waits for its end and then ends by the signal itself.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "core/agent_node.h"
#include "core/agent_start.h"
#include "utility/oru_log.h"

namespace {

// The pipe's ends keep their numbers for the life of the process (a daemon's new pipe is put in their
// place), so that a handler reads them without a lock. Never 0, 1 or 2: an agent started with those
// closed would get the pipe there, and the daemon puts its output on them.
int g_stop_read = -1;
int g_stop_write = -1;
// The process whose thread reads the pipe. A child forked to run a program shares the pipe until its
// exec: a signal it gets before then ends that child alone, as the default action would.
std::atomic<pid_t> g_stop_owner{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
// The stops the owner's handlers noted, one bit a signal: looked at by the fork's hold, which runs a
// pending one itself rather than fork under it.
constexpr int kPendingTerm = 1;
constexpr int kPendingPipe = 2;
std::atomic<int> g_stop_pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");
// The daemon, in the launcher once it has forked one; 0 elsewhere.
std::atomic<pid_t> g_launcher_daemon{0};
// True in the daemon, whose stop is no longer the start's. Set before its stop's thread starts.
bool g_is_daemon = false;
// The launcher has decided its end on the verdict and says why: a SIGTERM after that ends the launcher
// alone. Under the stop's lock.
bool g_launcher_ending = false;
// How long a stopped launcher waits for the daemon to end before it ends itself.
constexpr int kLauncherWaitMs = 10000;
// Held by the stop's work and across the daemon's fork: a stop never runs halfway into a fork.
pthread_mutex_t g_stop_mu = PTHREAD_MUTEX_INITIALIZER;

AgentStopTestHooks g_hooks;

void call(void (*hook)()) {
  if (hook != nullptr) hook();
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);
  return set;
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The end by sig's default action, on this thread with it unblocked.
[[noreturn]] void end_by(int sig) {
  signal(sig, SIG_DFL);
  unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

// SIGTERM is how the agent is stopped, a normal stop: its logs closed, the process ends by the signal
// itself. SIGPIPE comes here only while the black box has no core folder: closed, then status 0; in
// the start, before there is a daemon, status 1 with the reason on standard error, as a refused start
// ends. Runs with the stop's lock held, on the stop's thread or on the thread that holds the fork.
[[noreturn]] void stop_work(int sig) {
  if (sig == SIGTERM) {
    ORU_LOG(ORU_LOG_INFO, "caught signal %d\n", sig);
    norvane_agent_exit();
    end_by(sig);
  }
  ORU_LOG(ORU_LOG_ERROR, "caught signal %d\n", sig);
  norvane_agent_exit();
  if (g_is_daemon) _exit(0);
  // The line may wait on a standard error nobody reads: a SIGTERM meanwhile ends the process.
  signal(SIGTERM, SIG_DFL);
  agent_start_say_caught(sig);
  _exit(1);
}

// Until pid has ended or ms have passed.
void wait_for_end(pid_t pid, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Through syscall(): this C library's header declares pidfd_open without C linkage.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) return;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // No pidfd here: the daemon is the launcher's child.
    const pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    const timespec pause{0, 10 * 1000 * 1000};
    (void)nanosleep(&pause, nullptr);
  }
  if (fd >= 0) close(fd);
}

// The launcher's stop once it has forked: the run log and the other files are the daemon's, so nothing
// is written here. The daemon takes the SIGTERM as its own stop; the launcher ends by it once the daemon
// has (bounded: a daemon that does not end leaves the launcher's status saying it was stopped all the
// same). With the stop's lock held.
[[noreturn]] void launcher_stop(pid_t daemon) {
  (void)kill(daemon, SIGTERM);
  wait_for_end(daemon, kLauncherWaitMs);
  if (g_hooks.launcher_stopped != nullptr) g_hooks.launcher_stopped(daemon);
  end_by(SIGTERM);
}

void stop_by_signal(int sig) {
  if (pthread_mutex_trylock(&g_stop_mu) != 0) {
    call(g_hooks.waits_for_lock);
    pthread_mutex_lock(&g_stop_mu);
  }
  const pid_t daemon = g_launcher_daemon.load();
  if (daemon <= 0) stop_work(sig);
  // Once the launcher has decided its end, nothing is left to pass on.
  if (sig == SIGTERM && g_launcher_ending) end_by(SIGTERM);
  // The launcher's SIGPIPE (noted in the instant of its fork, when it still had the handler) is not a
  // stop: its status comes from the daemon's verdict.
  if (sig == SIGTERM) launcher_stop(daemon);
  pthread_mutex_unlock(&g_stop_mu);
}

// The pipe's end fd as a descriptor above standard error, close-on-exec: fd itself, or a copy of it
// (fd is closed then). -1 when no copy could be made.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  close(fd);
  errno = err;
  return moved;
}

bool open_pipe(int *rd, int *wr) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
  // A handler never blocks on a full pipe: a signal that finds it full adds nothing the thread would not
  // read anyway.
  if (ends[0] < 0 || ends[1] < 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    const int err = errno;
    if (ends[0] >= 0) close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
    errno = err;
    return false;
  }
  *rd = ends[0];
  *wr = ends[1];
  return true;
}

// A stop thread that ends leaves the stop's signals to their default action: a SIGTERM still ends the
// process, and no handler writes into a pipe nobody reads. An ignored SIGPIPE stays ignored.
void stop_signals_to_default() {
  struct sigaction now {};
  signal(SIGTERM, SIG_DFL);
  if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) signal(SIGPIPE, SIG_DFL);
}

void *stop_thread_main(void *) {
  (void)pthread_setname_np(pthread_self(), "agent_stop");
  // The stop's own signal must reach this thread when the work raises it again.
  sigset_t set = stop_signals();
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = read(g_stop_read, &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      stop_signals_to_default();
      ORU_LOG(ORU_LOG_ERROR, "the stop's pipe ended (%zd, errno %d): SIGTERM ends the agent without closing its logs",
              n, err);
      call(g_hooks.thread_ended);
      return nullptr;
    }
    call(g_hooks.took_signal);
    stop_by_signal(sig);
  }
}

// Runs until the process ends, never joined. Started with the stop's signals blocked, so that none is
// handled on it before it is ready.
bool start_thread() {
  sigset_t set = stop_signals(), old;
  (void)pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_attr_t attr;
  pthread_t tid;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&tid, &attr, stop_thread_main, nullptr);
    pthread_attr_destroy(&attr);
  }
  (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) ORU_LOG(ORU_LOG_ERROR, "the stop's thread could not be started, error %d", rc);
  return rc == 0;
}

int pending_signal() {
  const int pending = g_stop_pending.load();
  if ((pending & kPendingTerm) != 0) return SIGTERM;
  if ((pending & kPendingPipe) != 0) return SIGPIPE;
  return 0;
}

}  // namespace

int agent_stop_thread_start() {
  if (g_stop_read >= 0) return 0;
  if (!open_pipe(&g_stop_read, &g_stop_write)) {
    ORU_LOG(ORU_LOG_ERROR, "the stop's pipe could not be made, errno = %d", errno);
    return 1;
  }
  g_stop_owner.store(getpid());
  if (!start_thread()) return 1;
  return 0;
}

void agent_stop_signal_note(int sig) {
  const int saved = errno;
  if (getpid() != g_stop_owner.load(std::memory_order_relaxed)) {
    if (sig == SIGPIPE) _exit(0);
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
    return;
  }
  (void)g_stop_pending.fetch_or(sig == SIGTERM ? kPendingTerm : kPendingPipe);
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(g_stop_write, &byte, 1);
  errno = saved;
}

void agent_stop_hold_for_fork(sigset_t *old) {
  // Blocked across the fork: a SIGTERM to the daemon before it has a pipe of its own stays pending, to
  // be noted on its own pipe, not the launcher's.
  sigset_t set = stop_signals();
  (void)pthread_sigmask(SIG_BLOCK, &set, old);
  pthread_mutex_lock(&g_stop_mu);
  call(g_hooks.held_for_fork);
  // A stop noted before the hold (its thread may be waiting for the lock now) is run here, by the one
  // process there still is: no fork under it.
  if (const int sig = pending_signal(); sig != 0) stop_work(sig);
}

int agent_stop_release_after_fork(pid_t forked, const sigset_t *old) {
  int rc = 0;
  if (forked > 0) {
    g_launcher_daemon.store(forked);
    // Noted in the instant between the hold's look and the fork: the launcher's now.
    if (pending_signal() == SIGTERM) launcher_stop(forked);
  } else if (forked == 0 && g_stop_read >= 0) {
    call(g_hooks.daemon_before_own_pipe);
    // What the launcher had noted is the launcher's.
    g_stop_pending.store(0);
    g_is_daemon = true;
    // The launcher's thread still reads the pipe both processes share: the daemon takes one of its own
    // under the same numbers, and a thread to read it.
    int rd = -1, wr = -1;
    if (!open_pipe(&rd, &wr)) {
      ORU_LOG(ORU_LOG_ERROR, "the stop's pipe could not be made, errno = %d", errno);
      rc = 1;
    } else {
      if (dup3(rd, g_stop_read, O_CLOEXEC) < 0 || dup3(wr, g_stop_write, O_CLOEXEC) < 0) {
        ORU_LOG(ORU_LOG_ERROR, "the stop's pipe could not be moved, errno = %d", errno);
        rc = 1;
      }
      close(rd);
      close(wr);
    }
    if (rc == 0) g_stop_owner.store(getpid());
    if (rc == 0 && !start_thread()) rc = 1;
  }
  pthread_mutex_unlock(&g_stop_mu);
  (void)pthread_sigmask(SIG_SETMASK, old, nullptr);
  if (forked == 0) call(g_hooks.daemon_released);
  return rc;
}

void agent_stop_launcher_end(int status, const char *say) {
  // The end is decided under the stop's lock: a SIGTERM noted before is passed on to the daemon. The
  // line (the daemon refused or ended) is written after the lock, so that a standard error nobody reads
  // holds no stop: a SIGTERM then ends the launcher by the signal.
  sigset_t set = stop_signals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
  call(g_hooks.launcher_ends);
  pthread_mutex_lock(&g_stop_mu);
  const pid_t daemon = g_launcher_daemon.load();
  if (daemon > 0 && pending_signal() == SIGTERM) launcher_stop(daemon);
  // Nothing to say (the daemon started): the launcher ends with the lock held, as decided.
  if (say[0] == '\0') _exit(status);
  g_launcher_ending = true;
  pthread_mutex_unlock(&g_stop_mu);
  for (size_t len = strlen(say); len > 0;) {
    const ssize_t n = write(STDERR_FILENO, say, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    say += n;
    len -= static_cast<size_t>(n);
  }
  _exit(status);
}

void agent_stop_TEST_set_hooks(const AgentStopTestHooks &hooks) { g_hooks = hooks; }

void agent_stop_TEST_pipe(int *rd, int *wr) {
  *rd = g_stop_read;
  *wr = g_stop_write;
}
