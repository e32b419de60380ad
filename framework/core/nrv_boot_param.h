// The boot parameters of a framework process: filled partly by the application before the boot and
// partly by the option parser.
#pragma once

#include "core/nrv_module.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_BOOT_PATH_LEN 3936u

typedef struct nrv_boot_param nrv_boot_param_t;
typedef int (*NRV_BOOT_CONFIG)(nrv_boot_param_t *boot_param);
typedef int (*NRV_PARAM_PARSE)(int argc, char **argv, nrv_boot_param_t *boot_param);

struct nrv_boot_param {
  nrv_bool create_task;  // 1: tasks and the OM loop; else initialisation only
  nrv_u8 node_type;      // 0 MDC, 1 OSD, 2 VBS, 3 VFS, 4 library client, 12 KVS, 13 DGW, 14 plog client
  nrv_u16 nvram_index;   // -i; 0xFFFF when not given
  nrv_u32 phy_no;        // -p
  nrv_u32 kvs_id;        // -k
  nrv_u32 libclient_id;
  nrv_u32 vbs_id;  // -u
  nrv_u32 vfs_id;
  nrv_int vbs_update_flag;
  char disk_esn[NRV_BOOT_PATH_LEN];  // -s
  char disk_path[NRV_BOOT_PATH_LEN];        // -d
  char flashcache_path[NRV_BOOT_PATH_LEN];  // -f
  char cfg_file[NRV_BOOT_PATH_LEN];         // -c
  nrv_u8 media;                             // -e: 0 SATA, 1 SSD
  nrv_u8 query_type;                        // -q
  nrv_u64 offset_for_disk;                  // -o
  nrv_u64 length_for_disk;                  // -l
  nrv_u64 hotcache_offset_for_ssd;          // -h
  nrv_module_config_table_t *app_module_table;
  NRV_BOOT_CONFIG fnConfig;
  NRV_PARAM_PARSE fnParamParse;
  void (*keep_run)(nrv_boot_param_t *boot_param);
  void (*run_exit)(nrv_boot_param_t *boot_param);
  void (*system_init_failed_proc)(nrv_boot_param_t *boot_param);
  nrv_u32 olm_id;  // -g
  nrv_u32 olm_version;
};

}  // namespace nrv_frm
