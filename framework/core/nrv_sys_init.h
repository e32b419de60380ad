// Start-up of a framework process: the module sequence (configuration records and checks, sizing,
// formats and pools, the five initialisation phases phase-major, task creation, launch and cancel),
// the message command lists, the node manager address, and the system initialisation that drives them
// from the merged module table; also the configuration reload that carries the attribute file's
// sections to every module as TLV records.
//
// Every step runs on the boot thread (the reload on the OM loop's) and stops at the first failure,
// undoing nothing; launch, cancel and wait try every task and count failures.
#pragma once

#include "core/nrv_module.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_MODULE_FMT_BUF_SIZE (4u * 1024u * 1024u)
#define NRV_MODULE_POOL_MAX 2u
#define NRV_NODE_MANAGER_IP_FILE "/etc/nubix_node_manager_ip"
#define NRV_CMD_CONFIG_CHANGE 35u
#define NRV_RELOAD_BUF_SIZE 32768u
#define NRV_MID_EC_RSM 48u
#define NRV_MID_ECC_SNAP 50u

// 1: the framework creates the module tasks and runs the OM loop (the boot's create_task).
extern nrv_bool g_create_task_single;


// Module sequence.
nrv_int nrv_module_config_all(char *file_path);
nrv_int nrv_module_create_config(void);
nrv_int nrv_module_config_post(void);
nrv_int nrv_module_init_all(void);
nrv_int nrv_module_calc_nvram(void);
nrv_int nrv_module_calc_heap(void);
nrv_int nrv_module_set_fmt_and_pool(void);
nrv_int nrv_set_simple_fmt_by_module(nrv_module_t *module);
nrv_int nrv_module_set_bs_info(void);
// mids null or midNum 0: all enabled modules.
nrv_int nrv_module_batch_init(nrv_u32 *mids, nrv_u32 midNum);
nrv_int nrv_module_batch_init_check(nrv_u32 *mids, nrv_u32 midNum, nrv_u32 mid);  // 0: initialise
nrv_int nrv_module_batch_init_by_mid(nrv_u32 *mids, nrv_u32 midNum);
nrv_int nrv_module_create_task(void);
nrv_int nrv_module_set_msg_cmdtype_info(void);
nrv_int nrv_module_launch_all(void);
nrv_int nrv_module_cancel_all(void);
nrv_int nrv_module_wait_all(void);
nrv_int nrv_module_timedwait_all(int max_wait_seconds);
// The address behind "node_manager_ip=" in the node manager file (under the root), terminated within
// ip_addr_len bytes; 0, or -1 (no file, a file of 255 bytes or more, no key, not an address).
nrv_int nrv_get_node_manage_ip(char *ip_addr, const nrv_u32 ip_addr_len);

// System initialisation.
typedef nrv_int (*MUTI_THREAD_JION_FUNC)(void);
extern nrv_module_config_table_t g_norvane_core_module_table[];
extern nrv_module_config_table_t *g_norvane_all_modules_table_single;
extern nrv_int g_norvane_module_num_single;
void norvane_init_muti_join_register(MUTI_THREAD_JION_FUNC jion_func);
nrv_int norvane_get_module_num(const nrv_module_config_table_t *table);
nrv_int norvane_get_all_module_conf_table_info(const nrv_module_config_table_t *core_tbl,
                                               const nrv_module_config_table_t *app_tbl);
nrv_int norvane_check_config_table(void);
nrv_int norvane_config_module(nrv_int mid);
void norvane_show_all_task_info(void);
nrv_int norvane_task_sleep_check(nrv_module_t *module);
void norvane_wait_all_task_fallen_in_sleep(void);
nrv_int norvane_init_system(nrv_module_config_table_t *app_module_conf_tbl, char *file_path);

// Configuration reload.
nrv_int nrv_attrib_write_tlv(nrv_u8 mid);  // 1 success (also without a section), 0 failure
void nrv_om_reload_config_file(void);

}  // namespace nrv_frm
