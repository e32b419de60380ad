// The master's repair of a segment after one of its processes died: allocator locks restored from the
// redo log, the dead process's receive queue emptied, and every block no live process holds returned to
// its list, so the survivors go on.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

// Bits 3i..3i+2 for every slot whose state is alive, checking or unknown.
uint64_t shm_active_mask(shm_area *a);
// The tick check of timer-driven segments: every slot in use ages by one tick; one above 5 is dead.
// Fills the masks of slots that died and revived (bit i per slot).
void shm_check_proc(shm_seg_sysv_s *seg, uint32_t *revived, uint32_t *died);
// 1 when the slot is alive or checking. A missing record or a slot above 19 is a consistency failure.
int shm_sysv_proc_alive(shm_seg_s *seg, int proc_id);
// Repairs the segment; the caller has set `recovering`.
void shm_recover(shm_seg_sysv_s *seg);
// Empties the master's own slot's receive queue as a dead one's.
void shm_recovery_proc_rcvq(shm_seg_sysv_s *seg);
// Restores the pools' locks of a live segment a restarting master keeps, with `recovering` set.
void shm_buddy_recovery_lock(shm_seg_sysv_s *seg);
