// IO trace: a storage process's IO paths take a handle per request, record typed key points into the
// handle's 512-byte ring (the oldest records dropped for room) and give the handle back; records are
// decoded only when a handle is printed, by the decoder registered for their type. Pools per IO thread
// (one of 8,192 handles on an OSD node, n of 40,960 / n rounded up on a VBS node), the on/off switch,
// per-type statistics over a window of records, print requests carried out by the OM task and the
// 5,000 ms time-out that withdraws handles taken 60 s ago or earlier.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include "nrv_list_head.h"
#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_IO_TRACE_TYPE_MAX 192
#define NRV_IO_TRACE_RING_SIZE 512
#define NRV_IO_TRACE_MAX_POOLS 32
#define NRV_IO_TRACE_INVALID_HANDLE 0xFFFFu
#define NRV_IO_TRACE_TIMEOUT_MS 5000u
#define NRV_IO_TRACE_WITHDRAW_US 60000000u
#define NRV_IO_TRACE_MIN_PART_INIT 60000000
#define NRV_IO_TRACE_STATIC_DEFAULT 1000000

typedef int (*PARSE_FUNC)(nrv_u16 handle_id, void *content, nrv_u8 len, nrv_u32 diff_time);

typedef struct nrv_io_trace_static {
  nrv_u32 count;
  nrv_u64 total_time_sum;
  nrv_s64 part_time_sum;
  int max_part_time;
  int min_part_time;
} nrv_io_trace_static_t;

typedef struct nrv_io_trace_type {
  nrv_u16 size;
  PARSE_FUNC func;
  char desc[256];
  nrv_io_trace_static_t io_static;
} nrv_io_trace_type_t;

typedef struct nrv_io_trace_record {
  nrv_u8 type;
  void *trace_content;
} nrv_io_trace_record_t;

typedef struct nrv_io_trace_inner_record {
  nrv_u32 diff_time;
  nrv_io_trace_record_t *p_record;
} nrv_io_trace_inner_record_t;

typedef struct nrv_io_trace_handle {
  nrv_u16 handle_id;
  nrv_u16 associate_handle_id;
  nrv_u16 head;
  nrv_u16 tail;
  nrv_u32 status;
  nrv_u8 level;
  nrv_u8 printed;
  nrv_u8 empty;
  nrv_u8 padding;
  nrv_u32 total_time_used;
  pthread_mutex_t lock;
  nrv_u8 trace[NRV_IO_TRACE_RING_SIZE];
} nrv_io_trace_handle_t;

typedef struct nrv_io_trace_root_handle {
  list_head_t node;
  nrv_u64 begin_time;
  nrv_io_trace_handle_t trace_handle;
} nrv_io_trace_root_handle_t;

typedef struct nrv_io_trace_print_pos {
  const char *file_name;
  int line;
} nrv_io_trace_print_pos_t;
static_assert(sizeof(nrv_io_trace_print_pos_t) == 16, "position record is 16 bytes");

extern nrv_io_trace_type_t g_nrv_io_trace_type_arrays_single[NRV_IO_TRACE_TYPE_MAX];
extern nrv_u16 g_nrv_io_trace_root_handle_nums_single;
extern int g_nrv_io_trace_switch;
extern nrv_u32 g_timer_ids_single;

// Switch and registration.
void nrv_io_trace_set_switch_on(void);
void nrv_io_trace_set_switch_off(void);  // releases every handle in use first
int nrv_io_trace_get_switch(void);
int nrv_io_trace_register_parse_func(int type, nrv_u8 size, PARSE_FUNC func, const char *desc);

// Pools: reset the type table and build the pools for the node type (none on other nodes); the
// handles per pool and the pool count built, for the queries.
int nrv_io_trace_init_buf(void);
void nrv_io_trace_release_bufs(void);
void nrv_io_trace_free_all_handle(void);
nrv_u32 nrv_io_trace_pool_num(void);
nrv_u32 nrv_io_trace_handles_per_pool(void);

// Handles (thread_id names the pool).
int __nrv_io_trace_root_handle_alloc(nrv_u16 associate_handle_id, nrv_u16 *p_handle_id, const char *file,
                                     int line, int thread_id);
int __nrv_io_trace_handle_free(nrv_u16 root_handle_id, const char *file, int line, int thread_id);
int nrv_io_trace_get_begin_time(nrv_u16 root_handle_id, struct timeval *p_begin_time, int thread_id);
int nrv_io_trace_get_diff_time(nrv_u16 root_handle_id, nrv_u32 *diff_time, int thread_id);
int __nrv_io_trace_get_associate_handle_id(nrv_u16 root_handle_id, nrv_u16 *associate_handle_id, int thread_id);
int __nrv_io_trace_check_handle_status(nrv_u16 root_handle_id, nrv_u32 *status, int thread_id);
int __nrv_io_trace_type_by_handle_id(nrv_u16 root_handle_id, nrv_u8 *type, int thread_id);
int __nrv_io_trace_get_user_record_in_handle(nrv_u16 root_handle_id, nrv_u8 user_type, int thread_id);
int __nrv_io_trace_delete_user_record_in_handle(nrv_u16 root_handle_id, nrv_u16 user_type, int thread_id);
int get_using_handle_id_by_difftime(nrv_u16 *p_cnt_idle, nrv_u16 *p_cnt_using, nrv_u32 diff_time_low,
                                    nrv_u32 diff_time_high, nrv_u16 *buffer);
int nrv_io_trace_print_cmd_process(nrv_u16 root_handle_id, const char *file, int line, int thread_id);

// The ring.
int nrv_io_trace_write_to_handle(nrv_io_trace_handle_t *p_handle, nrv_io_trace_inner_record_t *p_inner_record);
int read_bytes_from_handle(nrv_io_trace_handle_t *p_handle, void *content, nrv_u16 *start_pos, nrv_u16 len);
int get_len_by_type(nrv_u16 type, nrv_u16 *len);
nrv_u16 get_used_buffer_size(const nrv_io_trace_handle_t *p_handle);
nrv_u16 get_remain_buffer_size(const nrv_io_trace_handle_t *p_handle);
int get_cur_time_in_usec(nrv_u64 *p_cur_usec);
int get_diff_time_by_handle(const nrv_io_trace_root_handle_t *p_root_handle, nrv_u32 *p_diff_time);
int check_root_handle_id(nrv_u16 root_handle_id);
int del_user_buffer_by_pos(nrv_io_trace_handle_t *p_handle, nrv_u16 del_pos, nrv_u16 del_len);

// Recording, statistics, print requests, time-out.
int nrv_io_trace_init(void);
int __nrv_io_trace_record(nrv_u16 root_handle_id, nrv_io_trace_record_t *p_record, const char *file, int line,
                          int thread_id);
int __nrv_io_trace_get_used_time(nrv_u16 root_handle_id, nrv_u64 *p_time, const char *file, int line,
                                 int thread_id);
int __nrv_io_trace_print(nrv_u16 root_handle_id, const char *file, int line);
void nrv_io_trace_print_msg_proc(nrv_message_block_t *frm_msg);
void nrv_io_trace_timeout_proc(void *data);
void nrv_io_trace_set_staic_count(int static_count);
int nrv_io_trace_get_static_count(void);
int nrv_io_trace_static_count_decrease(void);
void cleare_io_trace_static(void);
void handle_io_trace_count_static(nrv_u8 type, nrv_u32 cur_total_time, nrv_u32 last_total_time);
void io_trace_static_proc(nrv_io_trace_static_t *io_static, int total_diff_time, int part_diff_time);
void print_io_trace_static_info(void);
int check_root_handle_timeout(const nrv_io_trace_root_handle_t *p_root_handle);

}  // namespace nrv_frm
