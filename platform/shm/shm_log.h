// The library's log: every line goes through one replaceable printer. Error lines begin
// "[E]: file:line  ns=0x<monotonic ns> ", information lines "[I]: file:line ns=0x<ns> ".
#pragma once

#include <stdarg.h>

typedef void (*shm_log_writer_t)(const char *text, int len);

// Formats into 1,024 bytes (at most 1,023 characters) and hands text and vsnprintf's result to the
// printer.
void shm_trace_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Hands a finished text to the printer.
void shm_write_log(const char *text, int len);
// Replaces the printer (any thread; printers must be callable from every library thread). NULL is a
// consistency failure.
void shm_set_log_writer(shm_log_writer_t writer);

// Logs the assertion line with file, line and errno, then aborts.
[[noreturn]] void shm_assert_fail(const char *file, int line);
// Monotonic clock in nanoseconds, for the line prefix.
unsigned long shm_mono_ns(void);

#define SHM_LOG_E(fmt, ...) \
  shm_trace_print("[E]: %s:%d  ns=0x%016lx " fmt "\n", __FILE_NAME__, __LINE__, shm_mono_ns(), ##__VA_ARGS__)
#define SHM_LOG_I(fmt, ...) \
  shm_trace_print("[I]: %s:%d ns=0x%016lx " fmt "\n", __FILE_NAME__, __LINE__, shm_mono_ns(), ##__VA_ARGS__)

// A broken rule of the library itself: the reason as an error line, then the assertion line and abort.
#define SHM_ASSERT(cond, fmt, ...)          \
  do {                                      \
    if (!(cond)) {                          \
      SHM_LOG_E(fmt, ##__VA_ARGS__);        \
      shm_assert_fail(__FILE_NAME__, __LINE__); \
    }                                       \
  } while (0)
