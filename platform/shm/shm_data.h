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

typedef shm_proc shm_proc_t;
int shm_proc_is_alive(shm_proc_t *p);     // state 1
int shm_proc_is_checking(shm_proc_t *p);  // state 2
int shm_get_proc_state(shm_proc_t *p);

// Queues msg (with up to 4 segment buffers) to slot proc_id: a message or buffer outside the segment is
// copied into blocks the receiver will own. 0, or -1 with every reference word as before the call (a
// slot in state 0, a class exhausted, more than 4 buffers).
int shm_sysv_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg);

// A receive thread's argument; the thread frees it.
struct shm_proc_arg_s {
  int proc_id;
  shm_seg_s *seg;
};
// Receive thread of slot proc_id: while the record's `running` is 1, takes the slot's queue in batches
// and hands every message, in arrival order, to the slot's recv_msg, which owns one reference to the
// message and to each of its buffers.
void *shm_proc_func(void *arg);
// Reverses a taken receive stack (header offsets) into arrival order, adding the batch to the
// statistics: n messages add n - 1 to *msg and 0 + 1 + ... + (n - 2) to *qlen. The new head.
shm_ptr_t reverse_list(shm_area *all_shm, shm_ptr_t head, uint64_t *qlen, uint64_t *msg);

// The class list of a size (rounded up to 8), or NULL.
shm_mem_list *find_mem_list(shm_area *all_shm, int size);
// The buddy pool holding hdr, or -1.
int get_buddy_blk_index(shm_area *all_shm, mem_blk_hdr *hdr);
// Reference-word change: slot proc_id's field + delta (proc_id < 0: none); qbit_op 1 sets the queue
// bit, 2 clears it. A field leaving 0..7 is a consistency failure.
void __shm_change_ref(void *blk, int proc_id, int delta, int qbit_op);
