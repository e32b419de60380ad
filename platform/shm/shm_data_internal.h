// Pieces of the data path shared by its files; not for the library's users.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

// Per thread and per segment-table index: the thread's receive-thread number (0 elsewhere).
extern thread_local int t_thread_nr[SHM_MAX_SEG];

// The handle's record; a missing one is a consistency failure.
shm_seg_sysv_s *shm_record(shm_seg_s *seg);
// The slot's guard: the master's recovery waits until no live slot is inside an operation, and an
// operation waits while a recovery runs.
void guard_enter(shm_area *a, int proc);
void guard_leave(shm_area *a, int proc);
// A block of the class of `size` (184 may take 1,024), one reference of proc_id (none below 0), the
// queue bit with qbit_op 1. NULL with the allocation lines.
void *shm_alloc_block(shm_area *a, uint32_t size, int proc_id, int qbit_op);
// Returns a block whose reference word is 0 to its class's free list.
void shm_release_block(shm_area *a, mem_blk_hdr *blk);
