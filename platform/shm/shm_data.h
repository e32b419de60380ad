// The data path of the System V and mapped-file transport: blocks of the fixed classes, and references
// to them. Lock-free: free lists and reference words change only by 64-bit compare-and-swap, the lists'
// version halves guarding against a block popped and pushed again between a read and the swap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shm_layout.h"

// A block with at least `size` usable bytes, referenced once by the calling process's slot; NULL when
// no class fits (184 bytes may take a 1,024-byte block) or the class is exhausted.
void *shm_sysv_alloc(shm_seg_s *seg, uint32_t size);
// Drops one reference of the calling process; the last reference returns the block to its list. A
// foreign address, a bad block or a double free is a consistency failure.
void shm_sysv_free(shm_seg_s *seg, void *blk);
// Adds one reference of the calling process. More than 7 from one slot is a consistency failure.
void shm_sysv_add_ref(shm_seg_s *seg, void *blk);
// 1 when mapping <= addr <= mapping + 0xFFFFFFFF.
int sysv_is_shm(shm_seg_s *seg, void *addr);
// The calling thread's receive-thread number for this segment (0 outside receive threads).
int shm_sysv_thread_id(shm_seg_s *seg);
int shm_sysv_proc_set_poll_count(shm_seg_s *seg, int proc_id, int poll_min_count, int poll_max_count);

// The class list of a size (rounded up to 8), or NULL.
shm_mem_list *find_mem_list(shm_area *all_shm, int size);
// The buddy pool holding hdr, or -1.
int get_buddy_blk_index(shm_area *all_shm, mem_blk_hdr *hdr);
// Reference-word change: slot proc_id's field + delta (proc_id < 0: none); qbit_op 1 sets the queue
// bit, 2 clears it. A field leaving 0..7 is a consistency failure.
void __shm_change_ref(void *blk, int proc_id, int delta, int qbit_op);
