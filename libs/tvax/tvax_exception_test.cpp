#include "tvax_exception.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include "nrv_tsan.h"

namespace {

std::string g_order;
int call_a(tvax_notifier_block_t *, uint64_t, void *d) {
  g_order += "a" + std::to_string(static_cast<tvax_exception_args_t *>(d)->signr);
  return 1;
}
int call_b(tvax_notifier_block_t *, uint64_t, void *) {
  g_order += "b";
  return 1;
}
int call_c(tvax_notifier_block_t *, uint64_t, void *) {
  g_order += "c";
  return 1;
}

// Highest priority first, equal priorities in registration order; in a child, a real SIGSEGV runs the
// chain and still ends the process by that signal.
TEST(ExceptionChain, CalledByPriorityThenTheSignalEndsTheProcess) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static tvax_notifier_block_t a{call_a, nullptr, 10}, b{call_b, nullptr, 1024}, c{call_c, nullptr, 10};
    if (tvax_exception_chain_register(&a) != 0 || tvax_exception_chain_register(&b) != 0 ||
        tvax_exception_chain_register(&c) != 0 || tvax_exception_chain_register(nullptr) != -1)
      _exit(2);
    tvax_exception_chain_call(7);
    if (g_order != "ba7c") _exit(3);
    g_order.clear();
    raise(SIGSEGV);
    _exit(4);
  }
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  ASSERT_TRUE(WIFSIGNALED(st)) << WEXITSTATUS(st);
  EXPECT_EQ(SIGSEGV, WTERMSIG(st));
}

int call_stuck(tvax_notifier_block_t *, uint64_t, void *) {
  for (;;) pause();  // a notifier waiting on a lock that the crashed thread holds
}

// A child's verdict: its exit code for a failed step, else how the signal ended it.
int RunChild(void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(4);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : WEXITSTATUS(st);
}

// A block leaves the chain once and is not called after it; a second registration of a block keeps
// one entry; a real fault in the child runs what is left and ends it by SIGSEGV with the CPU's trap.
TEST(ExceptionChain, UnregisteredBlocksAreNotCalledAndABlockIsInOnce) {
  EXPECT_EQ(1000 + SIGSEGV, RunChild([] {
    static tvax_notifier_block_t a{call_a, nullptr, 5}, b{call_b, nullptr, 5};
    // Last in the chain: b ran once, a not at all, and the page fault's trap number (14) came along.
    static tvax_notifier_block_t t{[](tvax_notifier_block_t *, uint64_t, void *d) {
                                     const auto *args = static_cast<tvax_exception_args_t *>(d);
                                     if (g_order != "b" || args->trapnr != 14 || args->regs == nullptr) _exit(6);
                                     return 0;
                                   },
                                   nullptr, 1};
    if (tvax_exception_chain_register(&a) != 0 || tvax_exception_chain_register(&b) != 0 ||
        tvax_exception_chain_register(&b) != 0 || tvax_exception_chain_register(&t) != 0)
      _exit(2);
    if (tvax_exception_chain_unregister(&a) != 0 || tvax_exception_chain_unregister(&a) != -1) _exit(3);
    g_order.clear();
    *static_cast<volatile int *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) = 1;
  }));
}

// A notifier that never returns: the alarm ends the process.
TEST(ExceptionChain, AStuckNotifierDoesNotKeepTheProcessAlive) {
  NRV_SKIP_UNDER_TSAN("the sanitizer holds the alarm back while the fault's handler runs: the child never ends");
  EXPECT_EQ(1000 + SIGALRM, RunChild([] {
    static tvax_notifier_block_t stuck{call_stuck, nullptr, 1};
    tvax_exception_chain_set_limit(1);
    if (tvax_exception_chain_register(&stuck) != 0) _exit(2);
    raise(SIGABRT);
  }));
}

}  // namespace
