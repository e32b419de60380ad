// The library's one set of calls over its transports. A segment handle carries its transport's table,
// chosen from the key type; calls that free or reference a block may pass no segment, which is then
// found from the block's address slot.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

typedef void (*shm_hb_fn)(void *arg);

struct shm_ops_s {
  shm_seg_s *(*shm_init)(shm_key_t *key, int is_server, void **addr);
  int (*is_shm)(shm_seg_s *seg, void *addr);
  void *(*shm_alloc)(shm_seg_s *seg, uint32_t size);
  void (*shm_add_ref)(shm_seg_s *seg, void *blk);
  void (*shm_free)(shm_seg_s *seg, void *blk);
  int (*shm_thread_id)(shm_seg_s *seg);
  int (*shm_proc_start)(shm_seg_s *seg, int proc, int nr_thread, shm_recv_msg_fn recv);
  int (*shm_proc_set_poll_count)(shm_seg_s *seg, int proc, int min, int max);
  int (*shm_proc_alive)(shm_seg_s *seg, int proc);
  int (*shm_send_msg)(shm_seg_s *seg, int proc, nrv_message_block_t *msg);
  void (*shm_seg_exit)(shm_seg_s *seg);
  shm_seg_s *(*shm_master_init)(shm_key_t *key, shm_mem_class_t *mem_class, int nr_mem_class);
  void (*shm_master_main)(shm_seg_s *seg);
  int (*shm_master_exit)(shm_seg_s *seg);
  void (*shm_master_set_hb)(shm_seg_s *seg, int seconds, shm_hb_fn hb, void *arg);
};

extern const shm_ops_s g_shm_sysv_ops;
extern const shm_ops_s g_shm_ivshm_ops;
extern const shm_ops_s g_shm_vsock_ops;

// Table of a key type (1..5), or NULL.
const shm_ops_s *shm_ops_of_type(int type);

// Segment mapped in an address slot of this process, or NULL.
shm_seg_s *shm_seg_of_addr(const void *addr);

shm_seg_s *shm_init(shm_key_t *key, int is_server);
int is_shm(shm_seg_s *seg, void *addr);
void *shm_alloc(shm_seg_s *seg, uint32_t size);
void shm_add_ref(shm_seg_s *seg, void *blk);
void shm_free(shm_seg_s *seg, void *blk);
int shm_thread_id(shm_seg_s *seg);
int shm_proc_start(shm_seg_s *seg, int proc, int nr_thread, shm_recv_msg_fn recv);
int shm_proc_set_poll_count(shm_seg_s *seg, int proc, int min, int max);
int shm_proc_alive(shm_seg_s *seg, int proc);
int shm_send_msg(shm_seg_s *seg, int proc, nrv_message_block_t *msg);
void shm_seg_exit(shm_seg_s *seg);
shm_seg_s *shm_master_init(shm_key_t *key, shm_mem_class_t *mem_class, int nr_mem_class);
void shm_master_main(shm_seg_s *seg);
int shm_master_exit(shm_seg_s *seg);
void shm_master_set_hb(shm_seg_s *seg, int seconds, shm_hb_fn hb, void *arg);

// Heartbeat set-up of the master (once per process), also called for shm_master_set_hb without a
// segment: every max_sec seconds the timer thread calls hb(arg).
void shm_sysv_master_set_hb(shm_seg_s *seg, int seconds, shm_hb_fn hb, void *arg);

// Puts a segment of this process into its address slot (free slots only). 0, or -1 when the address is
// outside the window or the slot is taken.
int shm_set_slot(shm_seg_s *seg, void *addr);
