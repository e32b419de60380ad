// IO delay statistics: per (module, IO thread) managers that pair each request's receive and send
// events by its address while a window of 1 to 86,400 s is open, counting requests by kind (get, put)
// and outcome and sorting the ok ones into latency classes; read out (and started or stopped) as one
// 929-byte record. Also the process-wide performance items and counters, cleared at system start.
#pragma once

#include <stddef.h>
#include <sys/time.h>

#include "nrv_list_head.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

enum EN_PERF_ITEM { NRV_PERF_ITEM_MAX = 22 };
enum EN_COUNTER_ITEM { NRV_COUNTER_ITEM_MAX = 9 };

typedef struct nrv_perf_stat_item {
  nrv_u8 enable;
  nrv_u8 started;
  struct timeval start;
  nrv_s64 total_cost;
} nrv_perf_stat_item_t;

typedef struct nrv_counter_item {
  nrv_u8 enable;
  nrv_s64 total_cnt;
} nrv_counter_item_t;

extern nrv_perf_stat_item_t g_all_perf_stat_items_single[NRV_PERF_ITEM_MAX];
extern nrv_counter_item_t g_all_counter_items_single[NRV_COUNTER_ITEM_MAX];

void nrv_perf_stat_reset_all_items(void);
void nrv_counter_reset_all_items(void);
nrv_s64 nrv_perf_get_cost_time(nrv_u32 item);
nrv_s64 nrv_counter_get_cnt(nrv_u32 item);

enum { STAT_IO_GET = 0, STAT_IO_PUT = 1, STAT_IO_BUTT = 2 };

enum nrv_stat_col {
  IO_OK = 0,
  IO_LT_1_US, IO_LT_5_US, IO_LT_10_US, IO_LT_50_US, IO_LT_100_US, IO_LT_500_US, IO_LT_1000_US, IO_GE_1000_US,
  IO_LT_1_MS, IO_LT_2_MS, IO_LT_4_MS, IO_LT_6_MS, IO_LT_8_MS, IO_LT_10_MS, IO_LT_20_MS, IO_LT_30_MS, IO_LT_40_MS,
  IO_LT_50_MS,
  IO_LT_100_MS, IO_LT_200_MS, IO_LT_400_MS, IO_LT_600_MS, IO_LT_800_MS, IO_LT_1000_MS, IO_LT_2000_MS, IO_LT_4000_MS,
  IO_LT_6000_MS, IO_LT_8000_MS, IO_LT_10000_MS, IO_GE_10000_MS,
  IO_TOTAL, IO_BUSY, IO_FAIL, IO_NO_RET, IO_STAT_TIME_BUTT
};
static_assert(IO_GE_10000_MS == 30 && IO_STAT_TIME_BUTT == 35, "36 result columns");

#define SNAP_RET_KEY_NOTFOUND (-990)
#define IO_ERR_QUE_BUSY (-994)
#define NRV_SCSI_IO_BUSY (-170004)
#define NRV_STAT_MID_NUM 201
#define NRV_STAT_THREAD_NUM 32
#define NRV_STAT_PERIOD_MAX 86400u

struct stat_entry;
struct stat_map;

// A manager as the process holds it (naturally aligned: its list links are walked).
typedef struct nrv_stat_mgr {
  nrv_u32 cmd_type;
  nrv_s32 ret;
  nrv_u8 mid;
  nrv_u32 is_stat;
  nrv_u32 period;
  nrv_u64 start;
  nrv_u64 stop;
  nrv_s64 result[3][36];
  list_head_t free_q;
  struct stat_entry *entries;
  struct stat_map *stat_map;
} nrv_stat_mgr_t;

// The manager as the debug operation reads its request and writes its reply: 929 packed bytes, the
// last 32 (list head and pointers) meaningless outside the process.
#pragma pack(push, 1)
typedef struct nrv_stat_record {
  nrv_u32 cmd_type;
  nrv_s32 ret;
  nrv_u8 mid;
  nrv_u32 is_stat;
  nrv_u32 period;
  nrv_u64 start;
  nrv_u64 stop;
  nrv_s64 result[3][36];
  nrv_u64 free_q[2];
  nrv_u64 entries;
  nrv_u64 stat_map;
} nrv_stat_record_t;
#pragma pack(pop)
static_assert(sizeof(nrv_stat_record_t) == 929, "the statistics record is 929 bytes");
static_assert(offsetof(nrv_stat_record_t, result) == 33 && offsetof(nrv_stat_record_t, free_q) == 897, "record layout");

extern nrv_stat_mgr_t stat_mgr_single[NRV_STAT_MID_NUM][NRV_STAT_THREAD_NUM];

nrv_int nrv_stat_init(void);
nrv_int __nrv_stat_begin(nrv_u8 mid, nrv_u32 period, int thread_id);
nrv_int __nrv_stat_end(nrv_u8 mid, int thread_id);
nrv_int __nrv_stat_timeout(nrv_u8 mid, int thread_id);
nrv_int __nrv_stat_io_rcv(nrv_u8 mid, void *p, nrv_u8 io_type, int thread_id);
nrv_int __nrv_stat_io_snd(nrv_u8 mid, void *p, nrv_u8 io_type, int io_ret, int thread_id);
nrv_int __nrv_stat_debug(void *res_buf, void *set_parm, int buf_len, nrv_u32 parm_len, nrv_u8 mid, int thread_id);
void nrv_stat_help(int childcmd);
// A manager of num_entry entries for (mid, thread_id); 0 or -1 (also exported for the module code).
nrv_int __stat_init(nrv_u8 mid, nrv_u32 num_entry, int thread_id);
// Every manager back to not created (tests).
void nrv_stat_reset_all(void);

}  // namespace nrv_frm
