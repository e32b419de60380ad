// Flood control of the run log: every oru_log call site (file name and line) is counted in a hash
// table; while flow control is on, a site that has written more than g_log_statistics_exceed lines
// since its entry was made is silenced until the entry expires (g_log_entry_clear_time seconds). An
// expiring entry over the threshold leaves a "[log entry]" summary line with its count.
//
// Every function except log_statistics_init and log_statistics_print_entry runs with oru_log_lock
// held by the caller.
#pragma once

#include <stddef.h>
#include <time.h>

#include "utility/nrv_types.h"

#define LOG_STATISTICS_KEY_LEN 128
#define LOG_STATISTICS_HASH_MAX_LEN 256  // bytes of a key the hash and the comparison look at
#define LOG_STATISTICS_DEL_MAX 512       // entries one sweep removes at most
#define LOG_STATISTICS_SWEEP_TICKS 10    // the sweep acts on every tenth log tick

struct log_statistics_key {
  char file_lineno[LOG_STATISTICS_KEY_LEN];  // "%s [%d]"
};

struct log_statistics_value {
  nrv_u32 record;      // lines of the site since the entry was made, suppressed ones included
  nrv_s32 first_time;  // seconds since the epoch when the entry was made
};

struct log_entry_t {
  log_entry_t *next;  // next entry of the same bucket
  int hash;
  log_statistics_key key;
  log_statistics_value value;
};

typedef int (*log_statistics_hash_f)(const void *key);
typedef int (*log_statistics_equal_f)(const void *a, const void *b);
typedef void (*log_statistics_free_f)(log_entry_t *entry);

struct log_statistics_map_t {
  log_entry_t **table;  // capacity bucket heads
  int size;             // entries
  int threshold;        // capacity x factor; the table never grows
  int capacity;
  float factor;
  log_statistics_hash_f hashf;
  log_statistics_equal_f equalf;
  log_entry_t *current;  // walk cursor, used under oru_log_lock only
  log_entry_t *next;
  int index;
  log_statistics_free_f freef;  // unset
};

extern nrv_u32 g_log_entry_num;       // buckets, 512
extern int g_log_entry_clear_time;    // seconds, 300
extern int g_log_statistics_exceed;   // lines per site and entry, 128

// FNV-1a (64-bit) of the NUL-terminated key, at most 256 bytes; folded to a non-negative int.
int hash_str_f(const void *key);
// 1 when the first 256 characters of both keys are equal.
int equal_str_f(const void *a, const void *b);

// Creates the table and reads log_entry_clear_time and log_statistics_exceed from conf/log.cfg.
// 0, or 1 (then oru_log counts nothing and silences nothing).
int log_statistics_init();
// Counts one line of the site. 0, or 1 when the key does not fit or no entry can be had.
int log_statistics_add_record(const char *file_name, int lineno);
// 1 when flow control is on and the site has passed the threshold, else 0.
int log_statistics_exceeded(const char *file_name, int lineno);
// The sweep, once per log tick: every tenth call removes up to 512 expired entries.
void log_statistics_del_record();
// Calls of log_statistics_del_record until the next one that sweeps a table holding entries (1: the
// next call); 0 when the table is empty or absent, so that no call until an entry comes does anything.
unsigned log_statistics_calls_to_sweep();
// Appends a "[log entry]" header and one line per site at or over the threshold (all sites when
// level is not 0) to the run-log buffer. Takes oru_log_lock itself (without a bound). 0, or 1.
int log_statistics_print_entry(int level);

// Test hook: replaces the clock (seconds since the epoch) of the table; null restores time(2).
void log_statistics_TEST_set_clock(time_t (*now)(void));
// Test hook: frees the table and restores the start values.
void log_statistics_TEST_reset();
