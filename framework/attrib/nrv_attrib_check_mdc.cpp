// The "mdc internal" family of the global validation: maintenance, capacity thresholds, thread-hang
// switches, isolation timers, disk balance, fast-down, fault-shock and OSD sub-health detection. Checks
// only.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

nrv_int nrv_global_mdc_internal_config_check(void) {
  NRV_CHECK_MEMBER(mdc_check_capacity_threshold, 0, 100);
  NRV_CHECK_MEMBER(mdc_check_redundant_capacity_threshold, 0, 100);
  NRV_CHECK_MEMBER(mdc_main_thread_hang_switch, 0, 1);
  NRV_CHECK_MEMBER(mdc_hb_thread_hang_switch, 0, 1);
  NRV_CHECK_MEMBER(mdc_calc_thread_hang_switch, 0, 1);
  NRV_CHECK_MEMBER(mdc_vozoriz_thread_hang_switch, 0, 1);
  return 0;
}

nrv_int nrv_global_mdc_fast_down_config_check(void) {
  NRV_CHECK_MEMBER(mdc_cache_slow_down_interval, 60, 604800);
  NRV_CHECK_MEMBER(mdc_cache_slow_max_down_time, 1, 100);
  NRV_CHECK_MEMBER(mdc_cache_slow_valid_interval, 60, 2592000);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_switch, 0, 1);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_down_interval, 1, 86400);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_min_num, 1, 48);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_valid_interval, 60, 86400);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_max_down_time, 1, 100);
  NRV_CHECK_MEMBER(mdc_multi_disk_slow_node_interval, 60, 2592000);
  return 0;
}

nrv_int nrv_global_mdc_fault_shock_config_post(void) {
  const nrv_s32 records = gcfg().mdc_fault_shock_record_num;
  if (records < 1 || records > 65535) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mdc_fault_shock_record_num's min value=%d, max value=%d, now value=%d", 1, 65535,
                records);
    return -1;
  }
  const nrv_s32 timeout = gcfg().mdc_fault_shock_timeout;
  if (timeout < 1 || timeout > 65535) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mdc_fault_shock_timeout's min value=%d, max value=%d, now value=%d", 1, 65535, timeout);
    return -1;
  }
  NRV_CHECK_MEMBER(mdc_degrade_alarm_delay_times, 1, 10080);
  return 0;
}

nrv_int nrv_global_osd_subhealth_detect_config_post(void) {
  NRV_CHECK_MEMBER(osd_detect_slow_io_threshold_cycle_lvl1, 1, 3600);
  NRV_CHECK_MEMBER(osd_detect_slow_io_total_cycle_lvl1, 1, 3600);
  NRV_CHECK_MEMBER(osd_detect_slow_io_threshold_lvl1, 1, 3600000);
  NRV_CHECK_MEMBER(osd_detect_slow_io_filter_lying_percent, 0, 100);
  NRV_CHECK_MEMBER(osd_detect_slow_io_osd_down_percent, 0, 100);
  NRV_CHECK_MEMBER(osd_detect_slow_io_switch, 0, 1);
  NRV_CHECK_MEMBER(osd_detect_slow_io_period, 0, 3600);
  NRV_CHECK_MEMBER(subhealth_cycle_time, 1, 3600);
  NRV_CHECK_MEMBER(osd_detect_queue_full_fault_threshold, 1, 3600000);
  NRV_CHECK_MEMBER(osd_detect_queue_full_forward_time, 1, 3600);
  return 0;
}

nrv_int nrv_global_mdc_disk_balance_config_post(void) {
  NRV_CHECK_MEMBER(mdc_ave_disk_imbalance_num, 0, 255);
  NRV_CHECK_MEMBER(mdc_dif_disk_imbalance_num, 0, 255);
  NRV_CHECK_MEMBER(mdc_ave_disk_imbalance_ratio, 0, 100);
  NRV_CHECK_MEMBER(mdc_dif_disk_imbalance_ratio, 0, 100);
  NRV_CHECK_MEMBER(mdc_disk_imbalance_switch, 0, 100);
  if (nrv_global_mdc_fast_down_config_check() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mdc fast down config check failed");
    return -1;
  }
  if (nrv_global_mdc_fault_shock_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mdc fault shock config check failed");
    return -1;
  }
  if (nrv_global_osd_subhealth_detect_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "osd subhealth detect config check failed");
    return -1;
  }
  return 0;
}

nrv_int nrv_global_mdc_internal_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  NRV_CHECK_RANGE(g.maintenance_mode_interval, 5, 60, NRV_ITEMS_ "maintenance_mode_interval" NRV_BOUNDS_);
  if (nrv_global_mdc_internal_config_check() != 0) return -1;
  NRV_CHECK_RANGE(g.mdc_check_osd_fault_ratio, 0, 100, NRV_ITEMS_ "mdc_check_osd_fault_ratio" NRV_BOUNDS_);
  NRV_CHECK_RANGE(g.mdc_remove_osd_capacity_percent, 0, 100, "mdc_remove_osd_capacity_percent" NRV_BOUNDS_);
  if (g.mdc_isolate_ctrl_clean_timer_min < 15u || g.mdc_isolate_ctrl_relative_timer_interval < 1u ||
      g.mdc_isolate_ctrl_relative_timer_interval > 60u) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "mdc_isolate_ctrl_clean_timer_min min=%d mdc_isolate_ctrl_relative_timer_interval max=%d",
                15, 60);
    return -1;
  }
  // Written at error level on every start that gets this far.
  NRV_FRM_LOG(NRV_FRM_ERROR, "mdc_upgrade_nok_pt_ratio's min value=%d mdc_upgrade_nok_pt_ratio's max value=%d", 0, 100);
  if (g.mdc_upgrade_nok_pt_ratio < 0 || g.mdc_upgrade_nok_pt_ratio > 100) return -1;
  if (nrv_global_mdc_disk_balance_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for mdc disk balance");
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
