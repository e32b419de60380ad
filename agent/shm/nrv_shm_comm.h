// The wrapper over the shared-memory library: a table of up to 128 instances, each binding an instance
// id to a mapped-file segment key and its attached segment, with the calls a master (the agent), a
// server or a data-plane client uses to add and leave instances, allocate, free and send.
// The table and settings are changed only from a process's set-up thread.
#pragma once

#include <stdint.h>

#include "nrv_message_block.h"
#include "shm_layout.h"
#include "shm_ops.h"

inline constexpr int SHM_INS_MAX = 128;
inline constexpr uint32_t SHM_INS_NONE = 128;  // no slot chosen yet: a new instance
inline constexpr int SHM_INS_ID_MAX = 36;
inline constexpr uint32_t SHM_DEFAULT_MEM_SIZE = 0x4000000;

enum shm_role { SHM_MASTER = 0, SHM_CLIENT = 1, SHM_SERVER = 2 };

struct shm_ins {
  char ins_id[SHM_INS_ID_MAX + 1];
  shm_key_t shm_key;
  shm_seg_s *shm_seg;  // NULL: a free slot
};

typedef int (*p_shm_recv_msg_fn)(void *seg, nrv_message_block_t *msg);

int p_shm_master_init(void);
int p_shm_server_init(void);
int p_shm_master_ins_add(const char *ins_id, const char *key, uint32_t mem_size);
int p_shm_master_ins_del(const char *ins_id);
int p_shm_server_ins_add(const char *ins_id, const char *key, uint32_t shm_key_index);
int p_shm_server_ins_del(const char *ins_id);
void p_shm_server_exit_all_shm(void);
int p_shm_client_init(const char *key);
int p_shm_client_proc_start(p_shm_recv_msg_fn recv, int proc_id);
int p_shm_start_service(shm_seg_s *seg, int proc_id, int role);
shm_seg_s *p_shm_init(shm_key_t *key, int role);
void p_shm_exit(shm_seg_s *seg, int role);
void plog_client_shm_master_set_hb(int max_sec, shm_hb_fn hb, void *arg);

void *plog_client_shm_alloc(uint32_t len, uint32_t nid);
void *plog_client_shm_alloc_msg(uint32_t nid);
void plog_client_shm_free(void *blk);
void plog_client_shm_inc_ref(void *blk);
int plog_client_is_shm(void *blk);
int p_shm_send_msg(nrv_message_block_t *msg, uint32_t global_proc_id);

void p_shm_set_thread_num(int num);
void p_shm_set_poll_count(int num);
void p_register_client_recv_msg(p_shm_recv_msg_fn fn);
void p_register_server_recv_msg(p_shm_recv_msg_fn fn);
int p_client_shm_recv_msg(void *seg, nrv_message_block_t *msg);
int p_server_shm_recv_msg(void *seg, nrv_message_block_t *msg);

shm_seg_s *p_shm_get_ins(uint32_t index);
shm_seg_s *p_shm_get_client_ins(void);
shm_ins *p_shm_get_ins_array(void);
uint32_t p_shm_get_index_from_ins_id(const char *ins_id);
shm_ins *p_shm_get_ins_by_ins_id(const char *ins_id);
uint32_t p_get_shm_key_index(const char *key_name);
int p_shm_check_ins(const char *key_name);

inline uint32_t p_construct_shm_index(uint32_t step, uint32_t seq) { return (step << 16) | (seq & 0xFFFF); }
inline uint32_t p_get_shm_seq_num(uint32_t index) { return index & 0xFFFF; }
inline uint32_t p_get_shm_step_num(uint32_t index) { return index >> 16; }
inline uint32_t p_shm_get_ins_index(uint32_t global_proc_id) { return global_proc_id >> 16; }
inline uint32_t p_shm_get_inner_proc_id(uint32_t global_proc_id) { return global_proc_id & 0xFFFF; }

int p_check_current_has_shm_memery(void);
// Instances of the id file whose key is not configured or whose file is gone: ids and paths appended.
int p_shm_get_invalid_ins_file_path_in_config(char (*paths)[256], char **ids);
uint32_t get_shm_alloc_align_size(uint32_t len);

// Test-only: a fresh process's table and settings.
void p_shm_comm_test_reset(void);
