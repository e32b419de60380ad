// The agent's run log: buffered, rate-limited per call site, written out by the once-a-second log tick.
//
// Every call goes through ORU_LOG (or oru_log with the "[%s,%d] %s:" prefix and file, line, function as
// its first three arguments). Writers never wait more than about 200 ms for the log lock; a line that
// can't be had in time is dropped. Before oru_log_init has succeeded only oru_syslog may be used.
#pragma once

#include <pthread.h>
#include <stddef.h>

#define ORU_LOG_DEBUG 0
#define ORU_LOG_INFO 1
#define ORU_LOG_WARN 2
#define ORU_LOG_ERROR 3

// Size of the run log's memory block, and of every other log's block.
#define ORU_LOG_BUF_SIZE 0x8000

struct position_log_t {
  char *begin;
  char *tail;
  char *end;
};

struct norvane_agent_log_t {
  int oru_log_level;
  int oru_log_back_up_switch;
  int oru_log_fflush_interval;
  int oru_log_fflush_time;
  int oru_log_separate_interval;
  int oru_log_serparate_time;
  pthread_mutex_t oru_log_lock;
  position_log_t oru_log_in_buf;
  void *log_statistics_map;
};

extern norvane_agent_log_t norvane_agent_logger;
extern int g_flow_control;             // 1: full buffers drop lines and flooding sites are silenced
extern pthread_mutex_t g_log_print_lock;
extern char *g_log_tmp_buff;           // ORU_LOG_BUF_SIZE bytes: buffered text copied out for writing

// Longest line, its line feed included; formatting stops one byte earlier.
#define ORU_LOG_LINE_MAX 1023
// Written into a full buffer instead of a line while flow control is on.
#define ORU_LOG_FLOW_MARKER "\nflow controlled\n"

// The file's base name, for the log prefix.
constexpr const char *oru_log_basename(const char *path) {
  const char *base = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

#define ORU_LOG(level, fmt, ...) \
  oru_log((level), "[%s,%d] %s:" fmt, oru_log_basename(__FILE__), __LINE__, __func__, ##__VA_ARGS__)

void oru_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void oru_hex_log(int level, const char *file, int line, const char *function_name, void *mem, int mem_len);
void oru_syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void oru_log_in_signal_handler(int signo);
// The reason of a failure, as the run log tells it, kept so that a start-up that stops can tell the
// person who started it why (on standard error), and not only in the run log. After
// oru_log_reason_reset() the calling thread's lines are watched: the reason is the first error line of
// the last run of error lines it logged (an info line ends a run; a failure's own chain of error lines
// begins with its cause, and an earlier error that was only reported is followed by info lines).
void oru_log_reason_reset();
// Copies the reason's message (no date, level, call site or line feed) into buf; false when the thread
// logged no error line since the reset (buf is then emptied).
bool oru_log_reason(char *buf, size_t len);
// Writes the buffered text to the file now (with fsync); waits for the lock without a bound.
void oru_log_buf_to_file();
// Writes length bytes of text to the run-log file, creating the file and its directory on demand.
void oru_log_buf_to_file_inner(const char *text, size_t length, int fsync_flag);
int oru_log_get_conf_var(const char *path, const char *name, char **value);
// Caller holds oru_log_lock.
void oru_write_log_to_buf(const char *line);
// Zero-fills the block and empties it.
void oru_log_reset_buf(position_log_t *buf);
// 0, or 1 when the run log, its tick or the audit or sub-health log could not be set up.
int oru_log_init();
// Stops the tick, lets a write-out or separation in flight end (waiting about a second at most), writes
// what is buffered (with fsync); a tick that fires later leaves the files alone until the next
// oru_log_init.
void oru_log_exit();
int DumpNorvaneAgentLogConfFilePath(char *buf, size_t bufSize);
