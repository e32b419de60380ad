// Accessors of the global and pool values and of the process mirrors, the derived getters (media codes,
// sizes in bytes, one-pool maxima), and the process-wide run-time switches with their setters. No lock:
// the switches are atomics written by single stores; text members may be null and every reader checks.
#pragma once

#include <atomic>

#include "attrib/nrv_attrib_tables.h"

namespace nrv_frm {

// Plain getters: one member each. G: global record, P: pool record, L: pool record with a debug line.
#define NRV_GLOBAL_GETTERS(G)                                                               \
  G(get_vbs_vozoriz_thread_num, vbs_vozoriz_thread_num, nrv_s32)                             \
  G(libclient_get_max_vozoriz_num, libclient_vozoriz_thread_num, nrv_u32)                    \
  G(get_max_volume_snap_num_per_pool_for_osd, max_volume_snap_num_per_pool, nrv_s32)         \
  G(get_vbs_cert_check_switch, vbs_cert_check_switch, char *)                                \
  G(get_vbs_connection_interval_time, vbs_connection_interval_time, nrv_s32)                 \
  G(get_max_crb_io_depth, max_crb_io_depth, nrv_s32)                                         \
  G(get_min_crb_io_depth, min_crb_io_depth, nrv_s32)                                         \
  G(get_max_crb_io_que_size, max_crb_io_que_size, nrv_s32)                                   \
  G(get_front_io_threshold, front_io_threshold, nrv_s32)                                     \
  G(vbs_get_del_predel_vol_thresold, vbs_start_del_predel_vol_threshold, nrv_s32)            \
  G(what_is_pool_used_for, pool_usage, nrv_s32)                                              \
  G(get_vbs_ibv_service_level, vbs_ibv_service_level, nrv_s32)

// Each entry gives the function name, the pool member and the return type. The parameter P is the
// macro applied to each entry, so one list serves for declarations and definitions alike. The
// return type is a cast target: an nrv_u16 entry can only return 0 to 65535, whatever width the
// member has. Members of type double belong here and not in the logging list, which prints whole
// numbers.
#define NRV_POOL_GETTERS(P)                                                                  \
  P(get_hdd_mainstorage_size, osd_media_size, nrv_u64)                                       \
  P(get_max_wb_cache_num_per_server, max_wb_cache_num_per_server, nrv_s32)                   \
  P(get_writeback_cache_media_num, writeback_cache_media_num, nrv_s32)                       \
  P(get_hot_cache_ratio, hot_cache_ratio, nrv_u32)                                           \
  P(get_wb_low_water_level, cache_low_waterlevel, nrv_u32)                                   \
  P(get_wb_high_water_level, cache_high_waterlevel, nrv_u32)                                 \
  P(get_rw_low_water_level, cache_rw_low_waterlevel, nrv_u32)                                \
  P(get_transf_sleep_time, cache_transfer_sleep_time, nrv_u32)                               \
  P(get_transf_threshold, cache_transfer_threshold, nrv_u32)                                 \
  P(get_flash_block_size, cache_flash_block_size, nrv_u32)                                   \
  P(get_flash_write_through_size, write_through_size, nrv_u32)                               \
  P(get_transf_ratio, hot_cache_transf_ratio, nrv_u32)                                       \
  P(get_pri_partition_num, pri_partition_num, nrv_s32)                                       \
  P(get_max_osd_num_per_pool, max_osd_num, nrv_s32)                                          \
  P(get_capacity_thin_rate, capacity_thin_rate, nrv_s32)                                     \
  P(get_capacity_alarm, capacity_alarm, nrv_s32)                                             \
  P(get_capacity_forbid_create_lun, capacity_forbid_create_lun, nrv_s32)                     \
  P(get_period_time, period_time, nrv_s32)                                                   \
  P(get_recently_access_time_threshold, recently_access_time_threshold, nrv_s32)             \
  P(get_default_recently_access_time_threshold, default_recently_access_time_threshold, nrv_s32) \
  P(get_high_average_same_lba_period, high_average_same_lba_period, double)                  \
  P(get_mid_average_same_lba_period, mid_average_same_lba_period, double)                    \
  P(get_low_average_same_lba_period, low_average_same_lba_period, double)                    \
  P(get_high_threshold, high_threshold, nrv_s32)                                             \
  P(get_mid_threshold, mid_threshold, nrv_s32)                                               \
  P(get_low_threshold, low_threshold, nrv_s32)                                               \
  P(get_big_io_size, big_io_size, nrv_s32)                                                   \
  P(get_pool_service_type, service_type, nrv_s32)                                            \
  P(get_norvane_vbs_plog_metadata, norvane_vbs_plog_metadata, nrv_s32)                       \
  P(get_pool_high_concurrent_req, high_concurrent_req, nrv_u32)                              \
  P(get_pool_normal_concurrent_req, normal_concurrent_req, nrv_u32)                          \
  P(get_pool_low_concurrent_req, low_concurrent_req, nrv_u32)                                \
  P(nrv_get_plog_tail_cache_size, plog_tail_cache_size, nrv_u32)                             \
  P(get_osd_steal_data_task_num, osd_steal_data_task_num, nrv_u16)                           \
  P(nrv_get_osd_detect_io_lba, osd_detect_io_lba, nrv_s64)                                   \
  P(get_max_exec_concurrent_nr, max_exec_concurrent_nr, nrv_u32)                             \
  P(get_adjust_threshold, adjust_threshold, nrv_u16)                                         \
  P(get_adjust_ratio, adjust_ratio, nrv_u16)                                                 \
  P(get_adjust_min_ratio, adjust_min_ratio, nrv_u16)                                         \
  P(get_scan_after_times, scan_after_times, nrv_u16)                                         \
  P(get_exec_concurrent_switch, exec_concurrent_switch, nrv_u16)                             \
  P(get_converge_pool_high_concurrent_req, converge_high_concurrent_req, nrv_s32)            \
  P(get_converge_pool_normal_concurrent_req, converge_normal_concurrent_req, nrv_s32)        \
  P(get_converge_pool_low_concurrent_req, converge_low_concurrent_req, nrv_s32)              \
  P(nrv_get_light_temp_slow_threshold, light_temp_slow_threshold, nrv_s32)                   \
  P(nrv_get_multi_block_io_detect_num, multi_block_io_detect_num, nrv_s32)                   \
  P(nrv_get_multi_block_io_detect_threshold, multi_block_io_detect_threshold, nrv_s32)       \
  P(nrv_get_dido_slow_disk_switch, dido_slow_disk_switch, nrv_s32)                           \
  P(nrv_get_dido_slow_disk_max_period, dido_slow_disk_max_period, nrv_s32)                   \
  P(nrv_get_dido_slow_disk_nvme_svctm, dido_slow_disk_nvme_svctm, nrv_s32)                   \
  P(nrv_get_dido_slow_disk_ssd_svctm, dido_slow_disk_ssd_svctm, nrv_s32)                     \
  P(nrv_get_dido_slow_disk_hdd_svctm, dido_slow_disk_hdd_svctm, nrv_s32)

// Same entry format as above, but each call also writes a debug line with the member name and
// value. Callers on a hot path should reckon with that line, or keep the result.
#define NRV_POOL_LOGGING_GETTERS(L)                                                          \
  L(get_osd_io_depth, osd_io_depth, nrv_s32)                                                 \
  L(nrv_get_osd_crb_thput_def, osd_crb_thput_def, nrv_s32)                                   \
  L(nrv_get_osd_crb_thput_min, osd_crb_thput_min, nrv_s32)                                   \
  L(nrv_get_osd_crb_thput_max, osd_crb_thput_max, nrv_s32)                                   \
  L(nrv_get_osd_crb_fc_step, osd_crb_fc_step, nrv_s32)                                       \
  L(nrv_get_osd_crb_fc_effect_high, osd_crb_fc_effect_high, nrv_s32)                         \
  L(nrv_get_osd_crb_fc_effect_middle, osd_crb_fc_effect_middle, nrv_s32)                     \
  L(nrv_get_osd_crb_fc_effect_low, osd_crb_fc_effect_low, nrv_s32)                           \
  L(get_unseal_plog_ratio, unseal_plog_ratio, nrv_u32)                                       \
  L(get_osd_net_concurrent_req_num, osd_net_concurrent_req_num, nrv_s32)                     \
  L(get_max_flush_wb_depth, max_flush_wb_depth, nrv_u32)                                     \
  L(get_flash_trans_io_depth, flash_trans_io_depth, nrv_u32)                                 \
  L(get_snap_cache_io_depth_ratio, snap_cache_io_depth_ratio, nrv_u32)                       \
  L(get_miss_q_len_ratio, miss_q_len_ratio, nrv_u32)                                         \
  L(get_vdb_block_size_pow, vdb_block_size_pow, nrv_u32)                                     \
  L(get_inter_az_ctrl_bandwidth, inter_az_ctrl_bandwidth, nrv_s64)                           \
  L(get_inter_node_ctrl_bandwidth, inter_node_ctrl_bandwidth, nrv_s64)

// The member argument is unused here; it matters only where the bodies are generated.
#define NRV_GETTER_DECL_(fn, member, type) type fn(void);
// Since the declarations come from the same lists as the definitions, the two cannot drift apart
// in name or return type.
NRV_GLOBAL_GETTERS(NRV_GETTER_DECL_)
NRV_POOL_GETTERS(NRV_GETTER_DECL_)
NRV_POOL_LOGGING_GETTERS(NRV_GETTER_DECL_)
nrv_s32 nrv_get_double_write_size(void);

// The process mirrors.
char *get_net_dev_name(void);
// Like the other text getters of this group, this returns the mirror's own text. Writing through
// the pointer changes what other readers see, and the text may be null.
char *get_net_physical(void);
char *get_net_be_physical(void);
char *get_network_info(void);
char *get_be_network_info(void);
char *get_roce_flow_type(void);
nrv_s32 get_rdma_grh_flag(void);
// Writes an info line on each call, unlike get_rdma_grh_flag.
nrv_s32 get_rdma_service_level(void);
nrv_u32 get_enable_sub_health_monitor(void);
nrv_u32 get_sub_health_check_period(void);
// This and the next setter change only the process mirror; no configuration record or file is
// written.
void set_enable_sub_health_monitor(nrv_int check_switch);
void set_sub_health_check_period(nrv_int check_period);
// The pool mirror's text in an OSD (node type 1), else the global member.
char *get_tcp_congestion_algorithm(void);
// Takes effect in the global record at once and has no lock, so a caller that needs order with
// readers must provide it.
void set_vbs_ahead_prefetch_len(nrv_u32 len);

// Media codes (0 nvdimm, 1 mem_sim, 2 nvram, 3 ssd_card / ssd, 4 ssd_disk, 5 none, 6 mem, 7 hdd). A word
// outside a getter's list is a broken invariant: the assertion line, then exit status 255.
nrv_bool get_writeback_cache_bool_switch(void);
// True only for an erasure-coded pool on spinning disks with no write-back cache and an EC cache
// word of "hdd". It compares words and never ends the process, so it can be called for any
// configuration.
nrv_bool is_all_hdd_disk_with_eccache_ecpool(void);
// Returns 7 for spinning disks and 3 for all solid-state words; no other code comes back.
nrv_u32 get_mainstorage_media_type(void);
// Returns 0 to 5. "none" is a valid answer here, so callers must be ready for 5.
nrv_u32 get_writeback_cache_media_type(void);
// Returns 0 to 5, and 4 for the all-HDD pool described by is_all_hdd_disk_with_eccache_ecpool. The
// word "hdd" in any other pool is outside the list.
nrv_u32 get_eccache_media_type(void);
// The result is 0 or 1 on a scale of its own and must not be read as a media code. It is derived
// from the write-back word, so an unknown word there ends the process in this call too.
nrv_u32 get_metadata_media_type(void);
// Returns 3, 4 or 6. "none" is not accepted, so this getter and the two hot cache size getters
// should be called only when a hot cache medium is configured.
nrv_u32 get_hot_cache_media_type(void);
// Sizes in bytes: 2^30 units for codes 0..2, 10^9 for 3 and 4, 0 for "none"; hot cache 2^20 for "mem".
nrv_u64 get_writeback_cache_media_size(void);
// Uses the unit of the write-back medium, so offset plus size is a meaningful byte position. With
// "none" all three write-back values are 0.
nrv_u64 get_writeback_cache_offset(void);
nrv_u64 get_writeback_cache_size(void);
// A value of 10 means 10485760 bytes for "mem" and 10000000000 bytes for an SSD word.
nrv_u64 get_hot_cache_size(void);
nrv_u64 get_hot_cache_offset(void);
// get_max_volume_snap_num_per_pool_for_osd reads the same member without looking at the mode, so
// the two differ in one-pool mode.
nrv_s32 get_max_volume_snap_num_per_pool(void);  // 65000 in one-pool mode
nrv_s32 get_max_encrypted_volume_num(void);      // 65000 in one-pool mode
// A constant that no configuration value changes.
nrv_s32 get_max_osd_num_per_server(void);        // 128
// Picks the high, middle or low effect value by the current level, so its result changes after
// nrv_set_osd_crb_fc_level. The value comes from a logging getter, so each call writes a debug
// line.
nrv_s32 nrv_get_osd_crb_fc_effect(void);
// Reads the pool text on each call and has no atomic behind it, so it needs no setter, unlike the
// switches below.
nrv_bool nrv_get_plog_tail_cache_switch(void);
// The result is a constant string and never null. The index follows the string table's own order,
// not the media codes.
const char *get_main_storage_str(nrv_u32 type);
// In an OSD: true when the 4K-sector marker file exists; elsewhere false.
nrv_bool nrv_mock_for_disk_sector(void);

// Run-time switches.
typedef enum { OSD_CRB_SPEED_HIGH = 0, OSD_CRB_SPEED_MIDDLE, OSD_CRB_SPEED_LOW, OSD_CRB_SPEED_STOP, OSD_CRB_SPEED_NUM } osd_crb_fc_level_t;
// The values are stored as integers in the hardware switch, whose initial 0 means the default
// type.
typedef enum { P_SERVER_HARDWARE_DEFAULT = 0, P_SERVER_HARDWARE_TAVIRN, P_SERVER_HARDWARE_MORVEL } p_server_hardware_type;
typedef enum {
  // The initial 0 of the plog cache switch means closed, so no cache is in use until the setter
  // has seen one of its two words.
  P_PLOG_CACHE_SWITCH_CLOSE = 0,
  P_PLOG_CACHE_SWITCH_SUPPORT_BBU,
  P_PLOG_CACHE_SWITCH_SUPPORT_SSD
} p_plog_cache_switch_status_t;
// The first and last states matter most: the switch starts at reserved, but an unknown word passed
// to the setter gives assignment to both.
typedef enum {
  P_EXTR_EMERG_CAP_RESERVED = 0,
  P_EXTR_EMERG_CAP_ASSIGN_TO_CRB,
  P_EXTR_EMERG_CAP_ASSIGN_TO_GC,
  P_EXTR_EMERG_CAP_ASSIGN_TO_BOTH
} p_emerg_cap_assign_status_t;

// Each switch: its variable, its initial value.
#define NRV_SWITCHES(S)                                    \
  S(g_p_support_trim_single, 0)                            \
  S(g_p_bbu_trim_single, 1)                                \
  S(g_bbu_mem_switch_single, 0)                            \
  S(g_front_inst_switch_single, 0)                         \
  S(g_osd_4k_dif_switch_single, 0)                         \
  S(g_plog_meta_8k_write_switch_single, 0)                 \
  S(g_ssd_cache_4k_dif_switch_single, 0)                   \
  S(g_read_repair_switch_single, 0)                        \
  S(g_crc_cache_switch_single, 0)                          \
  S(g_periodic_flush_meta_switch_single, 1)                \
  S(g_osd_crb_switch_single, 1)                            \
  S(g_osd_crb_fc_level_single, 1)                          \
  S(g_osd_crb_dynamic_fc_switch_single, 1)                 \
  S(g_force_wb_switch_single, 0)                           \
  S(g_double_write_switch_single, 0)                       \
  S(g_rwcache_transf_switch_single, 1)                     \
  S(g_osd_fast_path_switch_single, 0)                      \
  S(g_server_hardware_type_single, 0)                      \
  S(g_plog_cache_switch_single, 0)                         \
  S(g_diff_switch_single, 0)                               \
  S(g_emerg_cap_assign_status_single, 0)                   \
  S(g_vdb_block_size_pow_single, 0)                        \
  S(g_crc_unit_size_single, 4096)                          \
  S(g_flash_cache_flush_min_size_single, 12)

// Here the initial value is ignored; the variable is defined once, in the source file with the
// setters. The type is nrv_int for each switch, so enum levels and sizes are stored as plain
// integers.
#define NRV_SWITCH_DECL_(var, init) extern std::atomic<nrv_int> var;
NRV_SWITCHES(NRV_SWITCH_DECL_)

void nrv_set_support_trim_switch(void);
// The setters without an argument copy from the pool record, so they must run after the record is
// filled and again after it changes. This switch starts at 1, so the first call turns it off
// unless the pool text is "open".
void nrv_set_bbu_trim_switch(void);
void nrv_set_support_bbu_mem_switch(void);
void nrv_set_frontend_instance_switch(void);
void nrv_set_global_4k_dif_switch(void);
void nrv_set_plog_meta_8k_write_switch(void);
void nrv_set_ssd_cache_4k_dif_switch(void);
void nrv_set_read_repair_switch(void);
// Stores the pool's wish only; what nrv_get_crc_cache_switch reports also depends on the CRC
// switch.
void nrv_set_crc_cache_switch(void);
// Any text other than "close" leaves periodic flushing on, so a typing error cannot disable it.
void nrv_set_periodic_flush_meta_switch(void);
// The switch starts at 1, yet an unknown word sets it to 0. The dynamic flow control setter below
// behaves the same way.
void nrv_set_osd_crb_switch(const char *osd_crb_switch);
// Accepts "high" and "low"; all else means middle. OSD_CRB_SPEED_STOP cannot be reached through
// this call.
void nrv_set_osd_crb_fc_level(const char *osd_crb_fc_level);
void nrv_set_osd_crb_dynamic_fc_switch(const char *osd_crb_dynamic_fc_switch);
// Starts at 0 and falls back to 0, so only the exact word "open" enables it; the double write and
// diff switches follow the same rule.
void nrv_set_force_wb_switch(const char *force_wb_switch);
void nrv_set_double_write_switch(const char *double_write_switch);
// The one word setter that falls back to 1, so only "close" turns it off.
void nrv_set_rwcache_transf_switch(const char *rwcache_transf_switch);
void nrv_set_diff_switch(const char *diff_switch);
// Knows "morvel" and "tavirn"; any other word resets the type to the default, even after a known
// one was set.
void nrv_set_server_hardware_type(const char *hardware);
// Takes "bbucache" or "ssdcache", not "open": the word "open" closes the cache.
void nrv_set_plog_cache_switch(const char *plogcache_switch);
// Takes "cap_reserve", "cap_for_crb" or "cap_for_gc". There is no word for both; that state is the
// fallback.
void nrv_set_emerg_cap_assign_status(const char *assign_status);
// Takes a number instead of a word, and only 1 enables the path.
void nrv_set_osd_fast_path_switch(nrv_s32 osd_fast_path_switch);
// Until this has run, nrv_get_vdb_block_size_pow returns 0, while get_vdb_block_size_pow reads the
// pool value directly.
void nrv_set_vdb_block_size_pow(void);
// Until this has run, nrv_get_crc_unit_size returns the initial 4096, whatever the pool record
// holds.
void nrv_set_crc_unit_size(void);
// 0, or -1 (logged, unchanged) outside 5..1024.
nrv_int nrv_set_flash_cache_flush_min_size(nrv_s32 flush_size);

// The getters below return the stored switch and do not consult the pool record, so they show a
// changed configuration only after the matching setter has run.
nrv_int nrv_get_support_trim_switch(void);
nrv_int nrv_get_bbu_trim_switch(void);
nrv_int nrv_get_support_bbu_mem_switch(void);
nrv_int nrv_get_frontend_instance_switch(void);
nrv_int nrv_get_global_4k_dif_switch(void);
nrv_int nrv_get_plog_meta_8k_write_switch(void);
nrv_int nrv_get_ssd_cache_4k_dif_switch(void);
nrv_int nrv_get_read_repair_switch(void);
nrv_int nrv_get_crc_cache_switch(void);  // 0 while the CRC switch is 0
nrv_bool nrv_get_periodic_flush_meta_switch(void);
nrv_int nrv_get_osd_crb_switch(void);
// Returns a value of osd_crb_fc_level_t, where 0 is the highest speed; testing it as a truth value
// would misread "high" as off.
nrv_int nrv_get_osd_crb_fc_level(void);
nrv_int nrv_get_osd_crb_dynamic_fc_switch(void);
nrv_int nrv_get_force_wb_switch(void);
nrv_int nrv_get_double_write_switch(void);
nrv_int nrv_get_rwcache_transf_switch(void);
nrv_int nrv_get_diff_switch(void);
nrv_int nrv_get_server_hardware_type(void);
nrv_int nrv_get_plog_cache_switch(void);
// Returns a value of p_emerg_cap_assign_status_t; 0 means reserved, both before any setter call
// and after "cap_reserve".
nrv_int nrv_get_emerg_cap_assign_status(void);
nrv_bool nrv_get_osd_fast_path_switch(void);
// This is the exponent as last copied by its setter, not a size in bytes.
nrv_u32 nrv_get_vdb_block_size_pow(void);
nrv_u32 nrv_get_crc_unit_size(void);
// Stays within 5 to 1024 as long as it is changed through its setter, and starts at 12.
nrv_s32 nrv_get_flash_cache_flush_min_size(void);
// A zero here also forces nrv_get_crc_cache_switch to 0; the write and read getters below return
// their own values unmasked.
nrv_int nrv_get_crc_switch(void);
nrv_int nrv_get_crc_write_switch(void);
nrv_int nrv_get_crc_read_switch(void);
nrv_bool nrv_get_crc_sample_flag(void);

}  // namespace nrv_frm
