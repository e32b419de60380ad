// The library's own measurements: polls per receive batch and queue delays. The hooks sit on the data
// path and cost one flag test while switched off; they update without locks, so figures taken while
// threads run are approximate.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

struct nrv_message_block_t;

inline constexpr int SHM_STAT_THREADS = 64;

struct shm_stat_s {
  int64_t poll_nr;     // polls used
  int64_t poll_times;  // batches
};

enum shm_stat_e { shm_stat_1 = 0, shm_stat_2, shm_stat_3, shm_stat_4, shm_stat_5, shm_stat_6, shm_stat_max };

struct shm_delay_stat_s {
  int64_t time_nr;    // samples
  uint64_t all_time;  // total ns
  uint64_t tmg_time;  // start of the current per-process measurement
};

extern shm_stat_s shm_stat_array[SHM_MAX_SEG][SHM_STAT_THREADS];
extern shm_delay_stat_s shm_delay_array[shm_stat_max];
extern int g_shm_stat_flag;
extern int g_delay_proc_switch;

// Report name of a delay step.
const char *shm_delay_name(int index);
uint64_t shm_now_ns(void);

void shm_add_poll(int i, int j, int poll_nr);
void shm_delay_start(shm_seg_sysv_s *seg, nrv_message_block_t *msg);
void shm_delay_end(shm_seg_sysv_s *seg, shm_stat_e index, nrv_message_block_t *msg);
void shm_proc_delay_start(shm_stat_e index);
void shm_proc_delay_end(shm_stat_e index);
