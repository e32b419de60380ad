// Mapping a shared segment into a process at its slot address, formatting it as master, and taking it
// out again. Key types 1 (System V), 2 (a mapped file) and 5 (a shared-memory object on the host, the
// device node of an ivshmem device inside a virtual machine).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "shm_layout.h"

// The process's attached segments, guarded by g_init_mutex (the count is also read without it).
extern shm_seg_sysv_s *g_seg_array[SHM_MAX_SEG];
extern int g_current_seg_num;
extern pthread_mutex_t g_init_mutex;

// Build identity: MurmurHash3 body steps over the build date and time texts.
uint32_t get_version(void);
// Segment size for a class list (num -1: a buddy class). With p_vsize, the buddy class size (0 without);
// with h, the buddy sums accumulated into it. Mismatched buddy sizes or a size above 4 GiB are
// consistency failures.
uint64_t shm_total_size(shm_mem_class_t *mem_class, int nr_mem_class, uint32_t *p_vsize, shm_head_t *h);
// Maps the segment into seg->all_seg_shm and judges it: 0 formatted and to be used as it is, -1 not
// formatted (a master formats it) or not attached (all_seg_shm is then no mapping).
int shm_was_init(shm_seg_sysv_s *seg, shm_key_t *shm_key, shm_mem_class_t *mem_class, int nr_mem_class,
                 int is_master, int *master_alive);
// Formats the mapped segment.
void shm_start(shm_seg_sysv_s *seg, shm_mem_class_t *mem_class, int nr_mem_class);
// Attach as a client; *addr receives the mapping. NULL on failure, the process's table unchanged.
shm_seg_s *shm_sysv_init(shm_key_t *shm_key, int is_server, void **addr);
// Detaches, releases (a master also removes its System V segment or unlinks its file and forgets the
// key) and frees the handle. Waits for the segment's threads of this process to leave first.
void shm_sysv_and_mmap_seg_exit(shm_seg_s *seg);
int shm_detach_mmap(void *addr, uint64_t total_size);
// Adds a master's record to the process's table (the master's creation uses it). 0 or -1 when full.
int shm_seg_table_add(shm_seg_sysv_s *seg);
// A key as text for log lines: "0x<hex>" for System V, else the file name. Per thread, until the next call.
const char *key_name(const shm_key_t &k);
