// The exception chain: notifier blocks called, highest priority first, on the thread that received a
// fatal signal (SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS). After the
// chain the signal takes its default action again and is re-raised, so the process ends as it would
// have without the chain; an alarm of 10 s ends a process whose notifier hangs. The first registration
// installs the handlers (on an alternate stack), so a process that registers nothing keeps its own.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t tvax_notify_priority_t;
struct tvax_notifier_block;
typedef int (*tvax_notifier_fn_t)(struct tvax_notifier_block *nb, uint64_t action, void *data);
typedef struct tvax_notifier_block {
  tvax_notifier_fn_t notifier_call;
  struct tvax_notifier_block *next;
  tvax_notify_priority_t priority;
} tvax_notifier_block_t;

// What a notifier receives as data: signr is the signal number; regs the signal's ucontext_t (null when
// the chain is run by tvax_exception_chain_call), err and trapnr the CPU's error code and trap number.
typedef struct tvax_exception_args {
  void *regs;
  char *str;
  long err;
  int trapnr;
  int signr;
} tvax_exception_args_t;

// 0, or -1 for a null block or one without a call, or when the handlers cannot be installed.
int tvax_exception_chain_register__(tvax_notifier_block_t *nb, const char *file, int line);
#define tvax_exception_chain_register(nb) tvax_exception_chain_register__((nb), __FILE__, __LINE__)
// 0 when the block left the chain, -1 when it was not in it.
int tvax_exception_chain_unregister__(tvax_notifier_block_t *nb, const char *file, int line);
#define tvax_exception_chain_unregister(nb) tvax_exception_chain_unregister__((nb), __FILE__, __LINE__)
// The time the chain may take before the alarm ends the process (10 s; at least 1); for tests.
void tvax_exception_chain_set_limit(unsigned seconds);
// Runs the chain for signr as the signal handler does (without re-raising); for tests.
void tvax_exception_chain_call(int signr);

#ifdef __cplusplus
}
#endif
