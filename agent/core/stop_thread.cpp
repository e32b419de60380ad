// The stop's thread. A handler runs on whichever thread the kernel picks, wherever that thread was: one
// inside malloc, or holding a log's lock, would deadlock on itself if the handler did the stop's work
// (logging, closing files). The handlers only write the signal's number to a pipe; this thread reads it
// and does the work as any thread may.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/agent_node.h"
#include "core/agent_start.h"
#include "utility/oru_log.h"

namespace {

// The pipe's ends keep their numbers for the life of the process (a daemon's new pipe is put in their
// place), so that a handler reads them without a lock.
int g_stop_read = -1;
int g_stop_write = -1;
// The process whose thread reads the pipe. A child forked to run a program shares the pipe until its
// exec: a signal it gets before then ends that child alone, as the default action would.
std::atomic<pid_t> g_stop_owner{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
// Held by the stop's work and across the daemon's fork: a stop never runs halfway into a fork, and a
// stop the launcher was sent before the fork ends the launcher only.
pthread_mutex_t g_stop_mu = PTHREAD_MUTEX_INITIALIZER;

// SIGTERM is how the agent is stopped, a normal stop: its logs closed, the process ends by the signal
// itself. SIGPIPE comes here only while the black box has no core folder: closed, then status 0.
void stop_by_signal(int sig) {
  pthread_mutex_lock(&g_stop_mu);
  if (sig == SIGTERM) {
    ORU_LOG(ORU_LOG_INFO, "caught signal %d\n", sig);
    norvane_agent_exit();
    signal(sig, SIG_DFL);
    // To this thread, which has it unblocked: the default action ends the process.
    raise(sig);
  } else if (sig == SIGPIPE) {
    ORU_LOG(ORU_LOG_ERROR, "caught signal %d\n", sig);
    norvane_agent_exit();
    _exit(0);
  }
  pthread_mutex_unlock(&g_stop_mu);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool open_pipe(int *rd, int *wr) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // A handler never blocks on a full pipe: a signal that finds it full adds nothing the thread would not
  // read anyway.
  if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  *rd = ends[0];
  *wr = ends[1];
  return true;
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
      ORU_LOG(ORU_LOG_ERROR, "the stop's pipe ended (%zd, errno %d): signals are no longer served", n, errno);
      return nullptr;
    }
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
}

int agent_stop_release_after_fork(bool daemon, const sigset_t *old) {
  pthread_mutex_unlock(&g_stop_mu);
  int rc = 0;
  if (daemon && g_stop_read >= 0) {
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
  (void)pthread_sigmask(SIG_SETMASK, old, nullptr);
  return rc;
}
