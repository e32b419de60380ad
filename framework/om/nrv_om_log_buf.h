// The buffered OM log: lines of the storage modules, held to a budget per (file id, line), appended to
// two 256 KiB buffers that the flush writes to the process's temporary log file.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

typedef struct nrv_om_m_conf {
  nrv_u64 log_unit_time;       // five minutes in timer ticks (not read)
  nrv_u64 log_max_unit_times;  // lines a pair may write in five minutes
  nrv_u64 log_stale_time;      // seven minutes in timer ticks
  nrv_u32 log_check_stale_time;  // stale sweep period, ms
} nrv_om_m_conf_t;
extern nrv_om_m_conf_t g_om_m_conf;
void *om_m_create_conf(void);

typedef struct nrv_om_log_buf {
  char *buf_p;
  char *buf_end;
  char *log_head;
  char *log_tail;
  volatile int is_full;
} nrv_om_log_buf_t;

constexpr size_t NRV_OM_LOG_BUF_SIZE = 0x40000;
constexpr nrv_u32 NRV_OM_LOG_ITEMS = 100000;
constexpr int NRV_OM_LOG_LINE_MAX = 1024;

extern nrv_om_log_buf_t g_om_log_buf_A;
extern nrv_om_log_buf_t g_om_log_buf_B;
extern nrv_om_log_buf_t *g_om_log_cur_buf_p;
extern nrv_om_log_buf_t *g_om_log_backup_buf_p;

typedef struct nrv_om_log_map_key {
  nrv_u16 file_id;
  nrv_u16 line_number;
} nrv_om_log_map_key_t;

int nrv_om_log_hash(nrv_om_log_map_key_t key);
bool nrv_om_log_hash_equal(nrv_om_log_map_key_t key_left, nrv_om_log_map_key_t key_right);

// 0 level not logged; -1 refused or held back; else the length appended, newline included.
nrv_int nrv_om_log(nrv_u8 flow_ctrl, int level, nrv_u16 file_id, nrv_u16 line_number, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
nrv_int nrv_om_log_init_buf(void);
nrv_int nrv_om_log_init(void);
nrv_int nrv_om_log_clear(void);
void nrv_om_log_del_stale_item(void *data);

// What the flow control decides for one line of a pair.
enum class nrv_om_log_verdict { write, note, drop };
// The flow control for (file_id, line) at tick t, with ms_per_tick; the caller holds the log mutex.
// -1 (no record could be had) leaves *verdict as write.
nrv_int nrv_om_log_add_item(nrv_om_log_map_key_t key, nrv_u64 t, nrv_u32 ms_per_tick, nrv_om_log_verdict *verdict);
// The sweep at tick now; the caller holds the log mutex.
void nrv_om_log_sweep_stale(nrv_u64 now);
// The record block with every record free (nothing when it exists), and its release.
nrv_int log_init_free_item_list(void);
void log_free_item_block(void);
// Records in use (in the map).
nrv_u32 nrv_om_log_items_in_use(void);

// Appends text to the current buffer, switching when it does not fit (the caller holds the log mutex);
// false when the text was dropped because the backup buffer is still full.
bool nrv_write_log_to_buf(const char *text, size_t len);
// Swaps the buffers; -1 while the backup one is still full (the caller holds the log mutex).
nrv_int switch_log_buf(void);

}  // namespace nrv_frm
