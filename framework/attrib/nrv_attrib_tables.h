// The global (NRV_GLOBAL, mid 201) and pool (NRV_POOL, mid 202) value records, their tables and
// defaults, the process mirrors of a few of their attributes, the pool's CRC switch modes and the disk
// sector state. Records, tables and defaults are all made from the lists in nrv_global_attrib_list.h
// and nrv_pool_attrib_list.h. Text members point at constant default texts or at the attribute store's
// value texts (members that default to no text stay null until the file names them); the mirrors own
// their copies. Written on the boot thread before module tasks exist; read afterwards without a lock.
#pragma once

#include <stddef.h>

#include "attrib/nrv_attrib.h"
#include "attrib/nrv_global_attrib_list.h"
#include "attrib/nrv_pool_attrib_list.h"

namespace nrv_frm {

typedef char *nrv_attrib_text_t;

#define NRV_ATTRIB_FIELD_(type, member, ...) type member;
#define NRV_ATTRIB_NARROW_FIELD_(type, member, dflt, name, setter, cb, pad) \
  type member;                                                            \
  nrv_u8 member##_pad_[pad];
#define NRV_ATTRIB_NO_FIELD_(...)

typedef struct nrv_global_attrib_config {
  NRV_GLOBAL_ATTRIB_LIST(NRV_ATTRIB_FIELD_, NRV_ATTRIB_FIELD_, NRV_ATTRIB_NARROW_FIELD_, NRV_ATTRIB_NO_FIELD_)
} nrv_global_attrib_config_t;

typedef struct nrv_global_pool_attrib_config {
  NRV_POOL_ATTRIB_LIST(NRV_ATTRIB_FIELD_, NRV_ATTRIB_FIELD_, NRV_ATTRIB_NARROW_FIELD_, NRV_ATTRIB_NO_FIELD_)
} nrv_global_pool_attrib_config_t;

#define NRV_GLOBAL_ATTRIB_ROWS 287u
#define NRV_POOL_ATTRIB_ROWS 188u

extern nrv_global_attrib_config_t g_global_attrib_config_items_single;
extern nrv_global_pool_attrib_config_t g_global_pool_attrib_config_items_single;
// Each ends with a row whose name is null.
extern nrv_attrib_config_table_t g_global_attrib_config_table[NRV_GLOBAL_ATTRIB_ROWS + 1];
extern nrv_attrib_config_table_t g_global_pool_attrib_config_table[NRV_POOL_ATTRIB_ROWS + 1];

// The numbers the member of a global or pool row takes through the row's 16-, 32- or 64-bit number set
// function without losing any: up to its type's maximum, and down to the least signed number of its size
// (an unsigned member holds a negative number's bit pattern, which the validation families read as the
// unsigned number). false for any other row (another table's, a text, a double) and for a member wider
// than its function, which holds whatever the function takes.
bool nrv_attrib_row_number_range(const nrv_attrib_config_table_t *row, __int128 *lo, __int128 *hi);

// The process mirrors: the first value applied of each mirrored attribute, kept for the process's life.
typedef struct nrv_proc_global_attrib_config {
  char *net_dev_name;
  char *net_physical;
  char *net_be_physical;
  nrv_s32 enable_sub_health_monitor;
  nrv_s32 sub_health_check_period;
  char *storage_fe_ip_family;
  char *network_info;
  char *be_network_info;
  nrv_s32 rdma_service_level;
  char *roce_flow_type;
  nrv_s32 rdma_grh_flag;
} nrv_proc_global_attrib_config_t;

typedef struct nrv_proc_global_pool_attrib_config {
  char *tcp_congestion_algorithm;
} nrv_proc_global_pool_attrib_config_t;

extern nrv_proc_global_attrib_config_t g_proc_global_attrib;
extern nrv_proc_global_pool_attrib_config_t g_proc_global_pool_attrib;

// Defaults of the records; the global one also gives the mirror its defaults, once per process.
void nrv_global_attrib_init(void);
void nrv_global_pool_attrib_init(void);
void nrv_proc_global_attrib_init_once(void);
nrv_attrib_config_table_t *nrv_get_g_attrib_cfg_table(void);
nrv_attrib_config_table_t *nrv_get_g_p_attrib_cfg_table(void);
nrv_proc_global_attrib_config_t *nrv_get_proc_global_attrib(void);
nrv_proc_global_pool_attrib_config_t *nrv_get_proc_global_pool_attrib(void);
// 1 when multy_pool_feature_pool_num is at most 2.
nrv_bool nrv_check_one_pool_mode(void);

// Appends item_buf to print_buf (when it fits in print_buf_len) and keeps the lengths of chunks of at
// most 256 characters: *item_len is the open chunk's, print_separators (1,469 entries) gets each closed
// chunk's, *cur_separator counts them. A null argument or a full separator array changes nothing.
void nrv_global_attrib_str_proc(nrv_u32 print_buf_len, nrv_u32 *item_len, const char *item_buf,
                                nrv_u32 *print_separators, nrv_u32 *cur_separator, char *print_buf);

// CRC switch modes.
typedef enum crc_switch_level {
  CRC_SWITCH_LEVEL_CLOSE = 0,
  CRC_SWITCH_LEVEL_OPEN_PARTIAL = 1,
  CRC_SWITCH_LEVEL_OPEN_ALL = 2,
} crc_switch_level_t;

typedef enum crc_switch_status {
  PLOG_CRC_SWITCH_CLOSE = 0,
  PLOG_CRC_SWITCH_WRITE_OPEN_SAMPLE = 1,
  PLOG_CRC_SWITCH_WRITE_OPEN_FULL = 2,
  PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN_SAMPLE = 3,
  PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN_FULL = 4,
  PLOG_CRC_SWITCH_WRITE_OPEN = 5,
  PLOG_CRC_SWITCH_WRITE_AND_READ_OPEN = 6,
  CRC_SWITCH_W_O_A_R_O_A_FULL = 11,
  CRC_SWITCH_W_O_A_R_O_P_FULL = 12,
  CRC_SWITCH_W_O_A_R_C_D_FULL = 13,
  CRC_SWITCH_W_O_P_R_O_A_FULL = 14,
  CRC_SWITCH_W_O_P_R_O_P_FULL = 15,
  CRC_SWITCH_W_O_P_R_C_D_FULL = 16,
  CRC_SWITCH_W_O_A_R_O_A_SAMP = 17,
  CRC_SWITCH_W_O_A_R_O_P_SAMP = 18,
  CRC_SWITCH_W_O_A_R_C_D_SAMP = 19,
  CRC_SWITCH_W_O_P_R_O_A_SAMP = 20,
  CRC_SWITCH_W_O_P_R_O_P_SAMP = 21,
  CRC_SWITCH_W_O_P_R_C_D_SAMP = 22,
  CRC_SWITCH_CLOSE_AFTER_OPEN = 100,
} crc_switch_status_e;

typedef struct crc_config {
  crc_switch_status_e id;
  const char *str;
  crc_switch_level_t w_switch;
  crc_switch_level_t r_switch;
  nrv_bool sample_flag;
} crc_config_t;

#define NRV_CRC_MODE_NUM 18u
extern const crc_config_t g_crc_config_arr[NRV_CRC_MODE_NUM];
extern crc_switch_level_t g_crc_switch_write_single;
extern crc_switch_level_t g_crc_switch_read_single;
extern nrv_bool g_crc_sample_falg_single;
extern crc_switch_status_e g_crc_switch_single;

// Sets the CRC state from the pool's crc_switch: 0, or -1 (state kept) when it names no mode; the
// summary is recomputed either way.
nrv_s32 crc_attr_post_config(void);
nrv_s32 nrv_get_crc_id_by_str(const char *crc_swith_str);  // 0 when no mode has that text

extern nrv_u32 g_sector_size_single;   // 4096 until the pool validation sets it
extern nrv_u32 g_sector_shift_single;  // 12
void nrv_set_g_sector_size(nrv_u32 size);
void nrv_set_g_sector_shift(nrv_u32 shift);

}  // namespace nrv_frm
