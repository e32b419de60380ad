#include "tvax_exception.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

const int kFatalSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
// A notifier stuck on a lock must not keep a crashed process alive: the alarm's default action ends it.
unsigned g_limit_seconds = 10;
constexpr size_t kAltStackSize = 64 * 1024;

pthread_mutex_t g_chain_lock = PTHREAD_MUTEX_INITIALIZER;
tvax_notifier_block_t *volatile g_chain = nullptr;  // sorted, highest priority first
bool g_installed = false;

// An overflowed stack still runs the chain: the handler runs on a stack of its own (for the thread
// that installed it; other threads on theirs).
void install_alt_stack() {
  stack_t old;
  if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE) == 0) return;
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = malloc(kAltStackSize);  // kept for the life of the process
  if (ss.ss_sp == nullptr) return;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) free(ss.ss_sp);
}

void run_chain(int signr, void *regs) {
  tvax_exception_args_t args;
  memset(&args, 0, sizeof args);
  args.signr = signr;
  args.regs = regs;
#if defined(__x86_64__)
  if (regs != nullptr) {
    const mcontext_t &mc = static_cast<ucontext_t *>(regs)->uc_mcontext;
    args.err = static_cast<long>(mc.gregs[REG_ERR]);
    args.trapnr = static_cast<int>(mc.gregs[REG_TRAPNO]);
  }
#endif
  for (tvax_notifier_block_t *nb = g_chain; nb != nullptr; nb = nb->next)
    nb->notifier_call(nb, static_cast<uint64_t>(signr), &args);
}

void on_fatal(int signr, siginfo_t *, void *context) {
  signal(SIGALRM, SIG_DFL);
  alarm(g_limit_seconds);
  run_chain(signr, context);
  signal(signr, SIG_DFL);
  raise(signr);  // pending until the handler returns: the process ends by its signal
}

}  // namespace

extern "C" int tvax_exception_chain_register__(tvax_notifier_block_t *nb, const char *, int) {
  if (nb == nullptr || nb->notifier_call == nullptr) return -1;
  pthread_mutex_lock(&g_chain_lock);
  int rc = 0;
  if (!g_installed) {
    install_alt_stack();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) rc |= sigaction(s, &sa, nullptr);
    g_installed = rc == 0;
  }
  if (rc == 0) {
    tvax_notifier_block_t *volatile *at = &g_chain;
    while (*at != nullptr && *at != nb && (*at)->priority >= nb->priority) at = &(*at)->next;
    if (*at != nb) {  // a block already in the chain stays where it is
      nb->next = *at;
      *at = nb;
    }
  }
  pthread_mutex_unlock(&g_chain_lock);
  return rc == 0 ? 0 : -1;
}

// The block leaves the chain; its next stays as it was, so a walk that stands on it goes on.
extern "C" int tvax_exception_chain_unregister__(tvax_notifier_block_t *nb, const char *, int) {
  if (nb == nullptr) return -1;
  pthread_mutex_lock(&g_chain_lock);
  int rc = -1;
  for (tvax_notifier_block_t *volatile *at = &g_chain; *at != nullptr; at = &(*at)->next) {
    if (*at == nb) {
      *at = nb->next;
      rc = 0;
      break;
    }
  }
  pthread_mutex_unlock(&g_chain_lock);
  return rc;
}

extern "C" void tvax_exception_chain_set_limit(unsigned seconds) { g_limit_seconds = seconds > 0 ? seconds : 1; }

// Signal context: walks the chain without the lock.
extern "C" void tvax_exception_chain_call(int signr) { run_chain(signr, nullptr); }
