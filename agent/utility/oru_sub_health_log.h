// The sub-health log: the chatty diagnostics of the network sub-health manager and the device monitor,
// kept out of the run log in /var/log/oam/uvo/run/norvane_agent_subhealth.log. Same line layout and
// level as the run log, own buffer and lock, written and separated by the log tick. No flood control.
#pragma once

#include <pthread.h>

#include "utility/oru_log.h"

struct norvane_agent_sub_health_log_t {
  int oru_log_level;
  pthread_mutex_t oru_sub_health_log_lock;  // guards the buffer
  position_log_t oru_log_in_buf;
};

extern norvane_agent_sub_health_log_t g_oru_sub_health_logger;
extern char *g_sub_health_log_buff;  // ORU_LOG_BUF_SIZE bytes: text copied out for writing

#define ORU_SUB_HEALTH_LOG(level, fmt, ...)                                                    \
  oru_sub_health_log((level), "[%s,%d] %s:" fmt, oru_log_basename(__FILE__), __LINE__, __func__, \
                     ##__VA_ARGS__)

// One line; a line that doesn't fit in 1,023 bytes is dropped (and reported in the run log).
void oru_sub_health_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Sets the level and wakes the schedule sleepers (nrv_schedule_wake_sleepers), so that a thread
// that sleeps while its lines would be dropped writes them again.
void modify_sub_health_log_level(int level);
int oru_sub_health_log_level();

// For the run log's start-up and exit and for the log tick.
int oru_sub_health_log_init();  // 0, or -1 when the buffers can't be had
void oru_write_sub_health_log_to_file();
void oru_sub_health_log_separate_file(const char *time);
void oru_sub_health_log_exit();
// Writes length bytes to the sub-health file (no lock taken).
void oru_write_sub_health_log_to_file_inner(const char *text, size_t length, int fsync_flag);
