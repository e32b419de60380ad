// The module registry: one descriptor per module id 0..200 (NRV_MID_* of the shared enumeration), the
// registration API with which a module's root function announces its callbacks, and the lookups by
// name and by id. Ids 201 and 202 also name the global and pool attribute pseudo-modules, which live
// outside the registry. No lock: the boot thread writes the registry during the system initialisation,
// before any module task runs; afterwards it is only read.
//
// Registration: each member stores its callbacks into the descriptor of mid once. It refuses, with one
// error line and -1, a mid above 200, a missing mandatory function, and a slot already filled (also with
// the same pointers); a refusal leaves the descriptor as it was. There is no unregistration: a slot
// stays filled until nrv_module_init zeroes the registry.
#pragma once

#include "rivnet/nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_MODULE_MAX_MID 200u
#define NRV_MODULE_NUM 201u  // NRV_MID_NR
#define NRV_MID_GLOBAL_CFG 201u
#define NRV_MID_POOL_CFG 202u
#define NRV_MODULE_NAME_LEN 32u  // names of at most 31 characters
#define NRV_MODULE_TASK_MAX 32u
#define NRV_MODULE_THR_NUMS_MAX 16u
#define NRV_MODULE_PATH_MODE_NUM 2u

enum nrv_init_phase_definition {
  NRV_INIT_PHASE_0 = 0,
  NRV_INIT_PHASE_1 = 1,
  NRV_INIT_PHASE_2 = 2,
  NRV_INIT_PHASE_3 = 3,
  NRV_INIT_PHASE_4 = 4,
  NRV_INIT_PHASE_NR = 5,
  NRV_INIT_PHASE_2PC_0 = 6,
  NRV_INIT_PHASE_2PC_NR = 7,
};

struct nrv_task_s;
typedef struct nrv_task_s nrv_task_t;
// The attribute records (the attribute store's).
struct nrv_attrib_s;
typedef struct nrv_attrib_s nrv_attrib_t;
struct nrv_attrib_config_table_s;
typedef struct nrv_attrib_config_table_s nrv_attrib_config_table_t;

typedef struct nrv_module_memfmt_info {
  nrv_u32 unit_size;
  nrv_u32 unit_num;
  nrv_u32 unsecured_unit_num;
  nrv_u8 need_lock;
  nrv_u32 line;
  const char *function_name;
} nrv_module_memfmt_info_t;

typedef struct nrv_module_mempool_info {
  nrv_u32 blk_size;
  nrv_u32 max_coinstant_units_num;
  nrv_u32 blk_num;
  nrv_u32 unsecured_blk_num;
  nrv_u8 type;
  nrv_u8 need_lock;
  nrv_u8 use_rdma;
} nrv_module_mempool_info_t;

typedef int (*nrv_module_root_t)(void);
typedef int (*nrv_init_module_t)(nrv_u8 phase);
typedef int (*nrv_msg_entry_t)(nrv_message_block_t *msg);
typedef int (*nrv_msg_cmdtype_t)(void);
typedef void *(*nrv_create_config_t)(void);  // null is failure
typedef int (*nrv_config_post_t)(void);
typedef nrv_u32 (*nrv_calc_heap_size_t)(void);
typedef nrv_u64 (*nrv_calc_nvram_size_t)(void);
typedef int (*nrv_set_fmt_info)(nrv_u32 *num, nrv_module_memfmt_info_t *info);
typedef int (*nrv_set_pool_info)(nrv_u32 *num, nrv_module_mempool_info_t *info);
typedef int (*nrv_set_bs_info)(void);
typedef nrv_u32 (*nrv_get_io_depth_func_t)(void);
typedef int (*nrv_task_routine_t)(void *arg);

typedef struct nrv_heap {
  nrv_u32 size;  // bytes, the result of calc_func
  nrv_calc_heap_size_t calc_func;
} nrv_heap_t;

typedef struct nrv_nvram {
  nrv_u64 size;
  nrv_calc_nvram_size_t calc_func;
} nrv_nvram_t;

typedef struct nrv_memfmt {
  nrv_set_fmt_info set_fmt_func;
  nrv_set_fmt_info set_simple_fmt_func;
  nrv_set_pool_info set_pool_func;
  nrv_set_bs_info set_bs_func;
  nrv_u32 fmt_num;
  nrv_module_memfmt_info_t *fmt_info;
  nrv_u32 simple_fmt_num;
  nrv_module_memfmt_info_t *simple_fmt_info;
  nrv_u32 pool_num;  // at most 2
  nrv_module_mempool_info_t pool_info[2];
} nrv_memfmt_t;

typedef struct nrv_module_s {
  nrv_u8 mid;
  const char *name;
  nrv_bool enable;
  nrv_init_module_t init_func;
  nrv_msg_entry_t entry_func;
  nrv_msg_cmdtype_t msg_cmdtype_func;
  nrv_task_t *task[NRV_MODULE_TASK_MAX];
  nrv_u8 task_num;
  void *config;
  nrv_create_config_t config_create_func;
  nrv_config_post_t config_post_func;
  nrv_get_io_depth_func_t get_io_depth_func;
  nrv_attrib_t *attrib;
  nrv_attrib_config_table_t *attrib_config_table;
  nrv_u8 attrib_num;
  nrv_u8 is_network;
  nrv_u8 network_use_rdma;
  nrv_u32 max_conn;
  nrv_heap_t heap;
  nrv_nvram_t nvram;
  nrv_memfmt_t memfmt;
  nrv_u32 io_pool_mgr_unit_num;
  nrv_u32 normal_pool_mgr_unit_num;
  nrv_u32 thr_nums;   // IO threads 0..15; 0: not set
  nrv_u32 path_mode;  // 0 or 1
} nrv_module_t;

// A row of a module configuration table; a table ends with the first row whose name is null.
typedef struct nrv_module_config_table {
  nrv_u8 mid;
  const char *name;
  nrv_module_root_t root_func;
  nrv_attrib_config_table_t *attrib_config_table;
} nrv_module_config_table_t;

extern nrv_module_t g_nrv_module_single[NRV_MODULE_NUM];
// The attribute pseudo-modules "NRV_GLOBAL" (201) and "NRV_POOL" (202), set up by the attribute store.
extern nrv_module_t g_global_cfg_module_single;
extern nrv_module_t g_global_pool_cfg_module_single;

nrv_int nrv_module_register_base_info(nrv_u8 mid, nrv_init_module_t init_func, nrv_msg_entry_t entry_func);
nrv_int nrv_module_register_msg_cmdtype(nrv_u8 mid, nrv_msg_cmdtype_t msg_cmdtype_func);
// config_post_func may be null.
nrv_int nrv_module_register_config_info(nrv_u8 mid, nrv_create_config_t config_create_func,
                                        nrv_config_post_t config_post_func);
nrv_int nrv_module_register_heap_info(nrv_u8 mid, nrv_calc_heap_size_t calc_func);
nrv_int nrv_module_register_nvram_info(nrv_u8 mid, nrv_calc_nvram_size_t calc_func);
nrv_int nrv_module_register_fmt_info(nrv_u8 mid, nrv_set_fmt_info set_fmt_func);
nrv_int nrv_module_register_simple_fmt_info(nrv_u8 mid, nrv_set_fmt_info set_simple_fmt_func);
nrv_int nrv_module_register_bs_info(nrv_u8 mid, nrv_set_bs_info set_bs_func);
nrv_int nrv_module_register_pool_info(nrv_u8 mid, nrv_set_pool_info set_pool_func);
nrv_int nrv_module_register_io_depth(nrv_u8 mid, nrv_get_io_depth_func_t get_io_depth_func);
// Appends one task (thread) to the module; the one member that may be called several times for a
// module (at most 32 tasks with distinct names).
nrv_int nrv_module_register_task_info(nrv_u8 mid, const char *task_name, nrv_int priority, nrv_u64 run_cpu_mask,
                                      nrv_task_routine_t routine_func, void *arg);

// Zeroes the whole registry; 0.
nrv_int nrv_module_init(void);
// Stores the name and attribute table where given (not null) and enables the module; -1 for mid > 200.
nrv_int nrv_enable_module(nrv_u8 mid, const char *name, nrv_attrib_config_table_t *attrib_config_table);
nrv_int nrv_disable_module(nrv_u8 mid);
nrv_bool nrv_module_is_enabled(nrv_u8 mid);  // 0 for mid > 200
nrv_int nrv_module_enable_network(nrv_u8 mid, nrv_u8 use_rdma, nrv_u32 max_conn);  // the last call wins
// Once per module (a 0 leaves it unset); thr_nums up to 15.
nrv_int nrv_module_set_thread_nums(nrv_u8 mid, nrv_u32 thr_nums);
nrv_int nrv_module_set_path_module(nrv_u8 mid, nrv_u32 path_module);  // 0 or 1, any number of times
// Overwrites the module's NVRAM size; a mid of 201 or more is a programming error (fatal assertion).
nrv_int nrv_module_update_nvram_size(nrv_u8 mid, nrv_u64 size);

// The enabled module of that name (names of 31 characters at most, compared whole, enabled modules in
// ascending mid order first), then "NRV_GLOBAL" / "NRV_POOL"; else null.
nrv_module_t *nrv_module_reference_by_name(const char *name);
// 201 / 202: the pseudo-modules; a mid up to 200: its descriptor when enabled; else null.
nrv_module_t *nrv_module_reference_by_mid(nrv_u8 mid);

}  // namespace nrv_frm
