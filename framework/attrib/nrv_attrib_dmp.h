// The dynamic-modification callbacks of the two pseudo-module tables. Each forwards the change to its
// slot of dynamic_mod_functions, which the component that uses the value fills at run time (zero-filled
// at start; no component of this program fills it). Result contract with the change dispatcher: 0 done,
// 128 completes later by message to the OM module, anything else failed. An empty slot answers 0.
#pragma once

#include "attrib/nrv_attrib.h"

namespace nrv_frm {

// The 45 slots in order; NRV_DMP_SLOT(slot) for each.
#define NRV_DMP_SLOTS(S)                                                                                     \
  S(default_recently_access_time_threshold) S(high_average_same_lba_period) S(high_threshold)               \
  S(low_average_same_lba_period) S(low_threshold) S(mid_average_same_lba_period) S(mid_threshold)           \
  S(period_time) S(p_cache_high_waterlevel) S(p_cache_low_waterlevel) S(p_cache_rw_low_waterlevel)          \
  S(p_cache_transfer_sleep_time) S(p_cache_transfer_threshold) S(p_crb_write_through_switch)                \
  S(p_hot_cache_transf_ratio) S(p_write_through_size) S(p_write_through_switch)                            \
  S(recently_access_time_threshold) S(g_period_flush_switch) S(p_rsm_default_get_throughput)               \
  S(p_rsm_default_put_throughput) S(p_rsm_max_get_throughput) S(g_pair_iops_limit_per_vbs)                 \
  S(g_pair_iobw_limit_per_vbs) S(g_iops_limit_per_vbs) S(g_iobw_limit_per_vbs) S(g_r_iops_limit_per_vbs)   \
  S(g_r_iobw_limit_per_vbs) S(g_w_iops_limit_per_vbs) S(g_w_iobw_limit_per_vbs) S(g_io_limit_alarm_ratio)   \
  S(g_io_limit_restore_ratio) S(g_io_limit_alarm_time_threshold) S(g_io_limit_alarm_report_period)         \
  S(g_vbs_cert_check_switch) S(g_vbs_io_check_switch) S(g_vbs_detect_slow_io_threshold_lvl4)               \
  S(g_vbs_detect_slow_io_threshold_cycle_lvl4) S(g_vbs_detect_slow_io_total_cycle_lvl4)                    \
  S(g_vbs_detect_slow_io_threshold_lvl5) S(g_vbs_detect_slow_io_threshold_cycle_lvl5)                      \
  S(g_vbs_detect_slow_io_total_cycle_lvl5) S(g_vbs_detect_slow_io_threshold_lvl6)                          \
  S(g_vbs_detect_slow_io_total_cycle_lvl6) S(g_vbs_detect_slow_io_total_cnt)

// The 27 slots that have a callback cb_dmp_<slot> and a table row naming it.
#define NRV_DMP_CALLBACKS(C)                                                                                 \
  C(default_recently_access_time_threshold) C(high_average_same_lba_period) C(high_threshold)               \
  C(low_average_same_lba_period) C(low_threshold) C(mid_average_same_lba_period) C(mid_threshold)           \
  C(period_time) C(p_cache_high_waterlevel) C(p_cache_low_waterlevel) C(p_cache_rw_low_waterlevel)          \
  C(p_cache_transfer_sleep_time) C(p_cache_transfer_threshold) C(p_crb_write_through_switch)                \
  C(p_hot_cache_transf_ratio) C(p_write_through_size) C(p_write_through_switch)                            \
  C(recently_access_time_threshold) C(p_rsm_default_get_throughput) C(p_rsm_default_put_throughput)        \
  C(p_rsm_max_get_throughput) C(g_iops_limit_per_vbs) C(g_iobw_limit_per_vbs) C(g_io_limit_alarm_ratio)     \
  C(g_io_limit_restore_ratio) C(g_io_limit_alarm_time_threshold) C(g_io_limit_alarm_report_period)

#define NRV_DMP_SLOT_FIELD_(slot) nrv_mod_attrib_t dmp_##slot;
typedef struct dynamic_mod_functions_s {
  NRV_DMP_SLOTS(NRV_DMP_SLOT_FIELD_)
} dynamic_mod_functions_t;
static_assert(sizeof(dynamic_mod_functions_t) == 45 * sizeof(nrv_mod_attrib_t), "45 hook slots");

extern dynamic_mod_functions_t dynamic_mod_functions;

#define NRV_DMP_CB_DECL_(slot) nrv_int cb_dmp_##slot(nrv_message_block_t *msg, nrv_s32 para_idx);
NRV_DMP_CALLBACKS(NRV_DMP_CB_DECL_)

}  // namespace nrv_frm
