// The CM log statement: the logging library under module 392, with a token-bucket limiter per statement.
//
// A statement runs its limiter (when it has one), then asks tvlog_level_check, then writes: a limited
// statement therefore spends a token even while its level is off. The limiter counts in ticks of 1.024 s
// (the platform's nanosecond clock / 1,000,000 >> 10) in unsigned 64-bit arithmetic; a statement with
// interval I and rate R holds I x R tokens and spends I per line. The gated form refills only once I
// ticks have passed since the last refill; the continuous form refills on every call. A line let through
// after drops is preceded by "print: %u messages suppressed.%s,line=%d." at the statement's level.
//
//   CM_LOG(level, fmt, ...)              the common setting: I 60, R 10, gated (10 lines, then one
//                                        refill 61.44 s after the last)
//   CM_LOG_CONT(level, I, R, fmt, ...)   a continuous limiter of its own setting
//   CM_LOG_NOLIMIT(level, fmt, ...)      the level check only
//   CM_LOG_RAW(level, fmt, ...)          neither (trace-point notices)
// Each expansion keeps its own limiter state (a static of the statement).
#pragma once

#include "cm_types.h"
#include "tvlog.h"

#define CM_LOG_ERR 3
#define CM_LOG_WARN 4
#define CM_LOG_NOTICE 5
#define CM_LOG_INFO 6
#define CM_LOG_DEBUG 7

// One statement's limiter state.
typedef struct tagCM_LOG_LIMIT_S {
  u64 ulMaxToks;
  u64 ulToks;
  u64 ulLast;
  u32 uiMissed;
} CM_LOG_LIMIT_S;

#define CM_LOG_LIMIT_INIT(interval, rate) {(u64)(interval) * (rate), (u64)(interval) * (rate), 0, 0}
#define CM_LOG_COMMON_INTERVAL 60
#define CM_LOG_COMMON_RATE 10

// The current limiter tick.
u64 cm_log_limit_tick(void);
// Runs the limiter of one statement; true when its line may be written. Writes the suppressed-count
// line first when lines were dropped before (under file, line and func of the statement).
bool cm_log_limit_pass(CM_LOG_LIMIT_S *st, u64 interval, u64 rate, bool continuous, int level, const char *file,
                       int line, const char *func);

#define CM_LOG_WRITE_(level, fmt, ...) \
  tvlog(CM_MODULE_ID, (level), __FILE_NAME__, __LINE__, __func__, 0, fmt __VA_OPT__(, ) __VA_ARGS__)

#define CM_LOG_LIMITED_(level, interval, rate, continuous, fmt, ...)                                            \
  do {                                                                                                         \
    static CM_LOG_LIMIT_S cm_log_limit_ = CM_LOG_LIMIT_INIT(interval, rate);                                   \
    if (cm_log_limit_pass(&cm_log_limit_, (interval), (rate), (continuous), (level), __FILE_NAME__, __LINE__, \
                          __func__) &&                                                                         \
        tvlog_level_check(CM_MODULE_ID, (level)) == 0) {                                                       \
      CM_LOG_WRITE_(level, fmt __VA_OPT__(, ) __VA_ARGS__);                                                    \
    }                                                                                                          \
  } while (0)

#define CM_LOG(level, fmt, ...) \
  CM_LOG_LIMITED_(level, CM_LOG_COMMON_INTERVAL, CM_LOG_COMMON_RATE, false, fmt __VA_OPT__(, ) __VA_ARGS__)
#define CM_LOG_CONT(level, interval, rate, fmt, ...) \
  CM_LOG_LIMITED_(level, interval, rate, true, fmt __VA_OPT__(, ) __VA_ARGS__)
#define CM_LOG_NOLIMIT(level, fmt, ...)                                                         \
  do {                                                                                          \
    if (tvlog_level_check(CM_MODULE_ID, (level)) == 0) CM_LOG_WRITE_(level, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define CM_LOG_RAW(level, fmt, ...) CM_LOG_WRITE_(level, fmt __VA_OPT__(, ) __VA_ARGS__)
