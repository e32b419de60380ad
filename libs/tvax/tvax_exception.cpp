#include "tvax_exception.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

namespace {

const int kFatalSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
pthread_mutex_t g_chain_lock = PTHREAD_MUTEX_INITIALIZER;
tvax_notifier_block_t *g_chain = nullptr;  // sorted, highest priority first
bool g_installed = false;

void on_fatal(int signr, siginfo_t *, void *) {
  tvax_exception_chain_call(signr);
  signal(signr, SIG_DFL);
  raise(signr);
}

}  // namespace

extern "C" int tvax_exception_chain_register__(tvax_notifier_block_t *nb, const char *, int) {
  if (nb == nullptr || nb->notifier_call == nullptr) return -1;
  pthread_mutex_lock(&g_chain_lock);
  int rc = 0;
  if (!g_installed) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) rc |= sigaction(s, &sa, nullptr);
    g_installed = rc == 0;
  }
  if (rc == 0) {
    tvax_notifier_block_t **at = &g_chain;
    while (*at != nullptr && (*at)->priority >= nb->priority) at = &(*at)->next;
    nb->next = *at;
    *at = nb;
  }
  pthread_mutex_unlock(&g_chain_lock);
  return rc == 0 ? 0 : -1;
}

// Signal context: walks the chain without the lock (blocks are added at start-up only).
extern "C" void tvax_exception_chain_call(int signr) {
  tvax_exception_args_t args;
  memset(&args, 0, sizeof args);
  args.signr = signr;
  for (tvax_notifier_block_t *nb = g_chain; nb != nullptr; nb = nb->next)
    nb->notifier_call(nb, static_cast<uint64_t>(signr), &args);
}
