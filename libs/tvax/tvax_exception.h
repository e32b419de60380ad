// The exception chain: notifier blocks called, highest priority first, when the process receives a
// fatal signal (SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS). After the
// chain the signal takes its default action again and is re-raised, so the process ends as it would
// have without the chain. Registration installs the handlers once; it is meant for start-up.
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

// What a notifier receives as data; signr is the signal number.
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
// Runs the chain for signr as the signal handler does (without re-raising); for tests.
void tvax_exception_chain_call(int signr);

#ifdef __cplusplus
}
#endif
