// Starting OSD instances pulled by the OSD step: HDD-style (one disk per OSD; skipped while an earlier
// start of it runs) and SSD-style (a region of an SSD, settled and written to the SSD disk-information
// file on the monitor thread before the start). Each start runs in a detached thread that owns its
// parameter block and writes the outcome into the OSD's record.
#pragma once

#include <stddef.h>

#include "disk/disk_identity.h"
#include "process_monitor.h"
#include "storage_pool.h"

typedef struct {
  char path_name[256];
  char osd_sn[64];
  char disk_name[128];
  nrv_s32 disk_slot_id;
  char osd_conf[128];
  nrv_u8 stoarge_type;
  int add_flag;
  nrv_u8 disk_vnode_id;
  nrv_s32 server_id;
  char cluster_ip_list[256];
  char storage_ip_list[256];
  nrv_u32 pool_id;
  nrv_u16 osd_slot_list[POOL_OSD_SLOT_NUM];
  nrv_u32 osd_min_slot;
  nrv_u32 osd_max_slot;
} fast_add_osd_service_params_t;

// Both run on the monitor thread with the OSD list mutex held.
void nom_start_osd_instance_hdd(const storage_param *pool_info, process_node_s *p_process, int serverId,
                                const char *cluster_ip_str, const char *storage_ip_str);
void nom_start_osd_instance_ssd(const storage_param *pool_info, process_node_s *p_process, int serverId,
                                const char *cluster_ip_str, const char *storage_ip_str);

// 0 when the region is settled and written, else non-zero.
int nom_get_disk_info_ssd(const storage_param *pool_info, process_node_s *p_process, dm_disk_info_t *dm_disk_info,
                          char *disk_name_out, size_t disk_name_size, unsigned long *actual_slot);
// The region of an OSD from the get_ssd_disk_info answer: 0, or 1 when the script fails or a field
// is missing.
int get_start_loc_len_from_ssd_disk_info(process_node_s *p_process, int *phy_no, unsigned long *actual_slot,
                                         unsigned long long *start_location, unsigned long long *disk_len);
int amend_actual_slot_and_disk_info(const storage_param *pool_info, process_node_s *p_process,
                                    dm_disk_info_t *dm_disk_info, unsigned long *actual_slot, int phy_no);
// 0 to go on, 1 to give up.
int nom_ssd_close_cache(process_node_s *p_process, dm_disk_info_t *dm_disk_info, unsigned long actual_slot);

// 1 when the slot is allowed for the pool: in its slot list, or, with an empty list, within the range.
int nom_out_of_slot_list(const nrv_u16 *slot_list, int slot_num, int slot, nrv_u32 min_slot, nrv_u32 max_slot);

// The disk checks of an HDD start into the disk name and slot: the disk looked up among the node's
// HDDs (present: records get slot and path, firmware check, power-on, write-cache close; absent: the
// MDC decides), then the pool's slot rule, then the drivers replaced. 0, or non-zero to give the
// start up.
int nom_get_hdd_disk_info_concurrent(const fast_add_osd_service_params_t *params, char *disk_name,
                                     size_t disk_name_size, int *actual_slot);
// The disk is on the node. 0, or 1 when power-on fails or the write cache stays on for a disk the MDC
// still has (the disk-fault and write-cache alarms when it is a supervised OSD's).
int handle_osd_when_get_hdd_ok_concurrent(nrv_u32 pool_id, const char *disk_sn, dm_disk_info_t *disk,
                                          char *disk_name, size_t size, int *actual_slot);
// The disk is not on the node: 0 with the name "null" and the monitored slot when the MDC no longer has
// it; 1 when the MDC cannot be asked, or still has it (the disk-missing alarm).
int handle_osd_when_get_hdd_fail_concurrent(nrv_u32 pool_id, const char *disk_sn, int slot_in_monitor,
                                            char *disk_name, size_t size, int *actual_slot);
// The region of an SSD-card OSD from the get_ssd_disk_info answer (all five fields). 0 or 1.
int fast_add_osd_ssd_get_start_location(unsigned long long *start_location, unsigned long long *disk_len,
                                        const fast_add_osd_service_params_t *params);

// The start threads (they free the block).
void *fast_add_osd_service_hdd(void *p_arg);
void *fast_add_osd_service_ssd(void *p_arg);
// Record bookkeeping of a start, under the OSD list mutex.
void RecordOsdStartStatus(const char *disk_sn, OsdInstanceStartStatus status);
void UpdateOsdMonitorConfig(const fast_add_osd_service_params_t *params, int status);
