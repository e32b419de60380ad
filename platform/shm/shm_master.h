// The master of a segment: its creation, the process-wide timer thread (recovery timers and the
// heartbeat the agent's watchdog watches), recovery runs and exit.
#pragma once

#include <pthread.h>
#include <time.h>

#include "shm_layout.h"
#include "shm_ops.h"

struct shm_timer_s;
typedef void (*shm_timer_fn)(shm_timer_s *timer);
struct shm_timer_s {
  shm_timer_s *next;
  timespec expire;  // CLOCK_MONOTONIC
  void *arg;
  shm_timer_fn func;
};

struct shm_hb_info_t {
  shm_timer_s *shm_hb_timer;
  int shm_is_hb_init;
  int shm_max_sec_of_hb;
  void *shm_arg_of_hb;
  shm_hb_fn shm_hb_func;
};

// Guards the timer list, the master's registered segments, the heartbeat information and every timer run.
extern pthread_mutex_t g_master_mutex;
extern shm_hb_info_t g_shm_hb_info;

// Sorts by size, raises sizes to multiples of 8 and merges equal sizes, in place.
void shm_master_prepare_classes(shm_mem_class_t *mem_class, int *nr_mem_class);

shm_timer_s *shm_timer_alloc(void *arg, shm_timer_fn func);
// now + usec: whole seconds to the seconds, the rest to the nanoseconds, carrying at 10^9.
timespec shm_expire_after(timespec now, long usec);
// expire = now + usec on the monotonic clock; left as it was when the clock fails.
void shm_timer_set_expire(shm_timer_s *t, long usec);
// Inserts after every timer expiring no later; wakes the thread when it became the head. The caller
// holds g_master_mutex.
void shm_timer_add(shm_timer_s *t);
// Takes a timer off the list (the caller holds g_master_mutex).
void shm_timer_del(shm_timer_s *t);
// Starts the timer thread, which never ends. 0 or -1.
int shm_timer_thread_start(void);

// The recovery timer of a timer-driven (type 5) segment.
void shm_recovery_timer(shm_timer_s *t);
// A recovery run of a mapped-file or System V segment, on a detached thread; the caller raised nr_proc.
void *shm_recovery_thread(void *seg);

shm_seg_s *shm_sysv_master_init(shm_key_t *key, shm_mem_class_t *mem_class, int nr_mem_class);
int shm_sysv_master_exit(shm_seg_s *seg);

// Starts the control socket's thread and waits until its epoll instance exists. 0 or -1.
int shm_unix_sock_timer_start(void);
// Opens the segment's listener "<key's directory>/shm_unix_sock" (a stale file is replaced) and watches
// it. 0, or -1 after the lines (a System V key has no directory; a path past 107 characters is refused).
int shm_add_one_seg_listenner(shm_seg_sysv_s *seg);
