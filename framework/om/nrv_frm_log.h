// The framework's log convention: every framework line goes through the logging library (tvlog) under
// a fixed module number, a level, the caller's file, line and function, with the line prefix
// "[tid:0x%lx][%u:osd:%u]" (the thread's pthread_self(), 0, the OSD id g_osd_id_single).
//
// Three call forms, each written inline at the call site:
//   NRV_FRM_LOG(level, fmt, ...)          prefix and the per-site limiter: the first line passes, then
//                                         one per 83 jiffies; dropped lines are counted and reported as
//                                         "print: %u messages suppressed.%s,line=%d." (no prefix) by the
//                                         next line that passes at least 830 jiffies after the last
//                                         report. A level that is off takes no token and counts nothing.
//   NRV_FRM_LOG_NOLIMIT(level, fmt, ...)  prefix, no limiter (every occurrence matters).
//   NRV_FRM_LOG_PLAIN(level, fmt, ...)    neither (the log code's own failures).
// All of them write only while tvlog_level_check(module, level) is 0. They log under module 666; the
// _AT forms take the module (1 for the boot, timer and memory code). The limiter state is a static of
// the call site, read and written without a lock: threads passing one site together may both take the
// last tokens or lose a count, which only changes how many lines pass.
#pragma once

#include <pthread.h>
#include <stdio.h>

#include "tvlog.h"
#include "utility/nrv_types.h"

#define NRV_FRM_LOG_MODULE 666u
#define NRV_FRM_LOG_MODULE_CORE 1u  // boot, timer and memory code

// Levels.
#define NRV_FRM_ERROR 3
#define NRV_FRM_WARN 4
#define NRV_FRM_INFO 6
#define NRV_FRM_DEBUG 7

#define NRV_FRM_LOG_PREFIX "[tid:0x%lx][%u:osd:%u]"
#define NRV_FRM_LOG_TOKENS 83u            // tokens per line, and the ceiling; one token per jiffy
#define NRV_FRM_LOG_SUMMARY_JIFFIES 830u  // least distance between two suppression summaries

namespace nrv_frm {

// The process's OSD instance index, shown in the line prefix; 0 until the boot sets it.
extern nrv_u32 g_osd_id_single;

// The five variables a rate-limited call site owns.
typedef struct nrv_frm_log_limit {
  nrv_u64 ulToks;     // tokens in hand
  nrv_u64 ulMaxToks;  // token ceiling
  nrv_u64 ulLast;     // jiffies of the site's last check
  nrv_u32 uiMissed;   // lines dropped since the last summary
  nrv_u64 ulstart;    // jiffies of the last summary
} nrv_frm_log_limit_t;

#define NRV_FRM_LOG_LIMIT_INIT {NRV_FRM_LOG_TOKENS, NRV_FRM_LOG_TOKENS, 0, 0, 0}

// Runs a site's limiter (its level is on): true when the line may be written. Writes the suppression
// summary first when one is due, under the site's module, level, file, line and function.
bool nrv_frm_log_limit_pass(nrv_frm_log_limit_t *st, nrv_u32 module, int level, const char *file, int line,
                            const char *func);

// The level threshold of the standard-error log (and of the buffered and user logs); default 1. Read and
// written with __atomic builtins: the debug command sets it while other threads log.
extern int g_log_level;

// One line on standard error: "[pid] [tid] <local time "%d %b %H:%M:%S"> <level char> " and the
// message, when level >= g_log_level. The level character is ".-*#>" for levels 0..4 (above 4: '>';
// below 0: '.'). file_id and line_no are accepted and not used. No lock: lines of concurrent callers
// may interleave.
void nrv_log(int level, nrv_u16 file_id, nrv_u16 line_no, const char *format, ...) __attribute__((format(printf, 4, 5)));
// The standard formatted print to a stream.
void nrv_fprintf(FILE *file, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace nrv_frm

#define NRV_FRM_LOG_WRITE_(module, level, fmt, ...)                                                  \
  tvlog((module), (level), __FILE_NAME__, __LINE__, __func__, 0, NRV_FRM_LOG_PREFIX fmt,             \
        static_cast<unsigned long>(pthread_self()), 0u, ::nrv_frm::g_osd_id_single __VA_OPT__(, ) __VA_ARGS__)

#define NRV_FRM_LOG_AT(module, level, fmt, ...)                                                        \
  do {                                                                                                 \
    if (tvlog_level_check((module), (level)) == 0) {                                                   \
      static ::nrv_frm::nrv_frm_log_limit_t nrv_frm_log_limit_ = NRV_FRM_LOG_LIMIT_INIT;               \
      if (::nrv_frm::nrv_frm_log_limit_pass(&nrv_frm_log_limit_, (module), (level), __FILE_NAME__,     \
                                            __LINE__, __func__) &&                                     \
          tvlog_level_check((module), (level)) == 0) {                                                 \
        NRV_FRM_LOG_WRITE_(module, level, fmt __VA_OPT__(, ) __VA_ARGS__);                            \
      }                                                                                                \
    }                                                                                                  \
  } while (0)

#define NRV_FRM_LOG_NOLIMIT_AT(module, level, fmt, ...)                                                   \
  do {                                                                                                    \
    if (tvlog_level_check((module), (level)) == 0) NRV_FRM_LOG_WRITE_(module, level, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

#define NRV_FRM_LOG_PLAIN_AT(module, level, fmt, ...)                                                  \
  do {                                                                                                 \
    if (tvlog_level_check((module), (level)) == 0)                                                     \
      tvlog((module), (level), __FILE_NAME__, __LINE__, __func__, 0, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

#define NRV_FRM_LOG(level, fmt, ...) NRV_FRM_LOG_AT(NRV_FRM_LOG_MODULE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NRV_FRM_LOG_NOLIMIT(level, fmt, ...) \
  NRV_FRM_LOG_NOLIMIT_AT(NRV_FRM_LOG_MODULE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NRV_FRM_LOG_PLAIN(level, fmt, ...) \
  NRV_FRM_LOG_PLAIN_AT(NRV_FRM_LOG_MODULE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
