// Validation of the global attributes (NRV_GLOBAL) once the attribute file has been applied, before any
// module starts: each family checks its members in a fixed order, stops at its first bad value with a
// line naming the attribute, its value and its bounds, and returns 0 or -1. Ranges are inclusive; texts
// are compared whole and case-sensitively. Boot thread only, no lock.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// The global driver: hb, timeout, osd internal, vbs internal, mdc internal, node num, infrastructure,
// io depth, volume, cluster, dr, net, log config and background task, in that order. The first family
// that fails gets "g_global_attrib_config error,for <family>" and ends the driver with -1; values the
// families before it set stay set.
nrv_int nrv_global_config_post(void);

// OSD internals: RSM, VDB, batch-delete merging, four OSD values, smartinfo and cache persistence.
nrv_int nrv_global_osd_internal_config_post(void);
nrv_int nrv_global_rsm_internal_config_post(void);
nrv_int nrv_global_vdb_internal_config_post(void);
nrv_int nrv_global_osd_batch_del_merge_config_post(void);
nrv_int nrv_global_osd_smartinfo_config_post(void);
nrv_int nrv_global_cache_persist_config_post(void);

// VBS internals: client settings, VBS values, the one-pool mode (forcing vbs_vozoriz_thread_num 1,
// vbm_max_concurrent 32 and, with at most two pools, max_volume_snap_num 65000) and the cipher set-up.
nrv_int nrv_global_vbs_internal_config_post(void);
nrv_int nrv_global_client_internal_config_post(void);
nrv_int nrv_global_client_fast_fail_config_post(void);
nrv_int nrv_global_vbs_multi_thread_config_post(void);
nrv_int nrv_global_cipher_config_post(void);

// MDC internals: table checks, isolation timers, disk balance with fast-down, fault-shock and OSD
// sub-health detection. Writes the upgrade-ratio bounds line (error level) on every start reaching it.
nrv_int nrv_global_mdc_internal_config_post(void);
nrv_int nrv_global_mdc_internal_config_check(void);
nrv_int nrv_global_mdc_disk_balance_config_post(void);
nrv_int nrv_global_mdc_fast_down_config_check(void);
nrv_int nrv_global_mdc_fault_shock_config_post(void);
nrv_int nrv_global_osd_subhealth_detect_config_post(void);

// Heartbeat, time-outs, log and background tasks.
nrv_int nrv_global_hb_config_post(void);
nrv_int nrv_global_timeout_config_post(void);
nrv_int nrv_global_osd_timeout_config_post(void);
nrv_int nrv_global_vbs_timeout_config_post(void);
nrv_int nrv_global_mdc_timeout_config_post(void);
// Sets log_file_size to 10 (and the log's file size to 10 MiB) when the configured size is in range.
nrv_int nrv_global_log_config_post(void);
// Tests every row, each failure logged; -1 when any failed.
nrv_int nrv_global_background_task_post(void);
// 0 when min_value <= param <= max_value, else -1 after "<param_name> = <param>,but min value=...".
nrv_int nrv_global_model_config_post(nrv_int param, nrv_int min_value, nrv_int max_value, const char *param_name);

// Node numbers, infrastructure, cluster and data redundancy: checks only, nothing written.
nrv_int nrv_global_node_num_config_post(void);
nrv_int nrv_global_infrastruct_config_post(void);
nrv_int nrv_global_cluster_config_post(void);
nrv_int nrv_global_dr_config_post(void);

// IO depths; volumes, with the LUN, LUN-snapshot and pre-deletion checks. The LUN checks replace
// max_lun_per_vbs by the real plus virtual attach numbers.
nrv_int nrv_global_io_depth_config_post(void);
nrv_int nrv_global_volume_config_post(void);
nrv_int nrv_global_lun_config_post(void);
nrv_int nrv_global_lunsnap_config_post(void);
nrv_int nrv_global_del_predel_vol_threshold_post(void);

// The data network: eleven checks in order, stopping at the first non-zero result. Hands the family,
// address type, loop-back, devices, completion vectors and keep-alive to the message library, sets the
// network CRC switches and sets vbs_vozoriz_thread_num to 2 when the file leaves it 0. Settings made
// before a failing check stay.
nrv_int nrv_global_net_config_post(void);
nrv_int nrv_global_net_crc_config_post(void);
nrv_int nrv_global_net_physical_config_post(void);
nrv_int nrv_global_ip_type_post(void);
nrv_int nrv_global_multi_ip_type_post(void);
nrv_int nrv_global_net_loop_config_post(void);
nrv_int nrv_global_net_dev_name_config_post(void);
nrv_int nrv_global_net_dev_intr_vector_num_config_post(void);
nrv_int nrv_global_net_keepalive_config_post(void);
nrv_int nrv_global_vbs_vozoriz_thread_num_post(void);
nrv_int nrv_global_cqe_num_post(void);
nrv_int nrv_global_libclient_vozoriz_thread_num_post(void);

// Pool RSM common step (RSM concurrency, CRB switches and flow control, capacity report interval,
// flash-cache flush size) and capacity step (limits, thresholds, emergency-capacity mode). Switches are
// handed to their setters on the way and stay set when a later rule fails.
nrv_int nrv_global_pool_rsm_com_config_post(void);
nrv_int nrv_global_catchup_concurrent_num_check(void);
nrv_int nrv_global_osd_crb_switch_check(void);
nrv_int nrv_global_plog_tail_cache_switch_check(void);
nrv_int nrv_global_pool_osd_crb_config_post(void);
nrv_int nrv_global_pool_rsm_item_config_post(void);
void nrv_global_pool_rsm_com_config_set(void);
nrv_int nrv_global_pool_capacity_config_post(void);
nrv_int nrv_global_pool_emerg_assign_status_config_post(void);

// Pool steps that only judge: IO limits, slow-IO detection (block client, then OSD), the OSD pool id
// (0 .. 127), and the pool type with the further pool rules.
nrv_int nrv_global_pool_io_limit_config_post(void);
nrv_int nrv_global_pool_detect_io_delay_config_post(void);
nrv_int nrv_global_pool_detect_io_delay_osd_config_post(void);
nrv_int nrv_global_pool_osd_pool_id_config_post(void);
nrv_int nrv_global_pool_pool_type_config_post_and_other_check(void);
nrv_int nrv_global_pool_az_property_check(void);
nrv_int nrv_global_pool_rsm_throught_check(void);

// The pool's cache pass: twelve steps, each failure followed by its step's summary line (none for the
// HDD sector size).
nrv_int nrv_global_pool_cache_com_config_post(void);
nrv_int nrv_global_pool_brief_cache_size_post(void);
nrv_int nrv_global_pool_sleep_config_post(void);
nrv_int nrv_global_pool_cache_block_size_config_post(void);
nrv_int nrv_global_pool_cache_write_through_size_config_post(void);
nrv_int nrv_global_pool_transf_threshlod_config_post(void);
nrv_int nrv_global_pool_wb_config_post(void);
nrv_int nrv_global_pool_wb_media_config_post(void);
nrv_int nrv_global_pool_wb_num_config_post(void);
nrv_int nrv_global_pool_hot_cache_config_post(void);
nrv_int nrv_global_pool_water_level_config_post(void);
nrv_int nrv_global_pool_cache_iosched_config_post(void);
nrv_int nrv_global_pool_cache_transfer_algorithm_config_post(void);
nrv_int nrv_global_pool_hdd_logical_sector_size_config_post(void);
nrv_int nrv_global_pool_osd_cache_meta_reduce_switch(void);

// The pool driver, run once the global driver passed: copies the VDB block-size power, then disks,
// replicas, partitions, OSD numbers, the per-server limit, the snapshot VDB, RSM common and capacity,
// each failure with "g_global_pool_attribe_config error,for <family>"; then its second half: the two
// switch passes and the cache pass (each failure with the "switch" summary), IO limits, slow-IO
// detection, pool id and pool type (their own lines only).
nrv_int nrv_global_pool_config_post(void);
nrv_int nrv_global_pool_config_post_sub1(void);
nrv_int nrv_global_pool_switch_config_post_sub1(void);
nrv_int nrv_global_pool_switch_config_post_sub2(void);
// Disks: the media type (sets g_ssd_flag_single), the disk switches and the sector size (forced to 4096
// by the 4K-sector marker on an OSD); the process's sector size and shift follow it.
nrv_int nrv_global_pool_disk_config_post(void);
nrv_int nrv_global_pool_check_media_type(void);
nrv_int nrv_global_pool_disk_sector_size_post(void);
void nrv_set_disk_sector_info(void);
nrv_int nrv_global_pool_replica_config_post(void);
nrv_int nrv_global_pool_partion_config_post(void);
nrv_int nrv_global_pool_osd_num_config_post(void);
// 1 .. 120; with a write-back cache of 3 or more on "nvdimm" or "mem_sim", raised to the next multiple
// of half the cache size.
nrv_int nrv_global_pool_max_osd_num_per_svr_config_post(void);
nrv_int nrv_global_pool_snapvdb_config_post(void);
// 1 when the main storage is solid-state and no container write cache takes its place.
extern nrv_bool g_ssd_flag_single;

// Pool switch pass 1 judges the cache, write-through, flow-control and data CRC switches, the cache
// cross-rules and the DIF settings; pass 2 applies the CRC configuration and six single switches through
// their run-time setters, each only after its word passed.
nrv_int nrv_global_pool_cache_switch_config_post(void);
nrv_int nrv_global_pool_cache_write_through_switch_config_post(void);
nrv_int nrv_global_pool_cache_other_config_post(void);
nrv_int nrv_global_pool_fc_switch_config_post(void);
nrv_int nrv_global_pool_crc_switch_config_post(void);
nrv_int nrv_global_pool_dif_switch_config_post(void);
nrv_int nrv_global_pool_crc_config_post(void);
nrv_int nrv_global_pool_trim_config_post(void);
nrv_int nrv_global_pool_bbu_mem_config_post(void);
nrv_int nrv_global_pool_front_instance_config_post(void);
nrv_int nrv_global_4k_dif_config_post(void);
nrv_int nrv_plog_meta_8k_write_config_post(void);
nrv_int nrv_ssd_cache_4k_dif_config_post(void);

// Pool switch rules: the key-management type; read repair (sets the read-repair flag when valid); the
// routing mode (applies it with nrv_set_routing_mode(255)); SMART data; capacity reduction.
nrv_int nrv_global_pool_kms_type_config_post(void);
nrv_int nrv_global_pool_read_repair_config_post(void);
nrv_int nrv_global_pool_routing_mode_config_post(void);
nrv_int nrv_global_pool_smartdata_config_post(void);
nrv_int nrv_global_pool_cap_reduce_config_post(void);

// The process's routing mode, ONLINE at start. With the pool's routing mode "online" or "background"
// that word decides it; with "invalid" a request of 0 or 1 sets it and any other request keeps it.
typedef enum ec_mode { ONLINE = 0, BACKGROUND = 1 } ec_mode;
void nrv_set_routing_mode(nrv_u8 prot_mode_type);
ec_mode nrv_get_routing_mode(void);

}  // namespace nrv_frm
