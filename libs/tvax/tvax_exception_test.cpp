#include "tvax_exception.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace
