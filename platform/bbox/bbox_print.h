// The black box's own formatter and its in-memory log (64 KiB), which goes into the core and, when a dump
// fails, into the dump file itself.
#pragma once

#include <stdarg.h>
#include <stddef.h>

enum EN_PRINT_TYPE { PRINT_DBG = 1, PRINT_LOG = 2, PRINT_TIP = 3, PRINT_ERR = 4, LOG_TYPE_COUNT = 5 };

constexpr size_t BBOX_LOG_SIZE = 65536;
extern char g_acBBoxLog[BBOX_LOG_SIZE];

// Sink of the formatter: takes one character; non-zero stops the walk.
typedef int (*BBOX_PRINT_SINK)(char c, void *context, size_t *count, size_t size);

// Supports %c %d %u %x %p %s with any number of 'l'/'z' before the conversion; no flags or widths.
size_t bbox_vsnprintf(BBOX_PRINT_SINK sink, void *context, size_t size, const char *fmt, va_list ap);
// Bytes stored: L + 1 (with the NUL) when the text fits, else size - 1 (text cut, NUL after it).
size_t bbox_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// For a name that is used (a path): true when the whole text and its NUL fit; otherwise false with buf
// emptied, so that a cut name is never used.
bool bbox_snprintf_whole(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void bbox_initlog(int iLogScreen);
void bbox_print(EN_PRINT_TYPE level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void bbox_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int bbox_set_log_level(int level);
int bbox_set_screen_log_level(int level);
size_t bbox_log_length();  // characters in the log buffer
// Tests: the next bbox_initlog starts the log anew, as in a new process.
void bbox_TEST_forget_log();

// One line to the system log (/dev/log datagram, user facility, error priority), for failures an
// operator must see even when no dump file could be written. Silent when there is no system log.
void bbox_syslog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define BBOX_PRINT_TIP(...) bbox_print(PRINT_TIP, __VA_ARGS__)
#define BBOX_PRINT_ERR(...) bbox_print(PRINT_ERR, __VA_ARGS__)
#define BBOX_PRINT_LOG(...) bbox_print(PRINT_LOG, __VA_ARGS__)
