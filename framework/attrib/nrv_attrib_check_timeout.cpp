// Heartbeat, time-out, log and background-task families of the global validation.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "core/nrv_frm_hooks.h"

namespace nrv_frm {

// Checks the heartbeat, time-out, log and background-task settings in the global configuration
// that gcfg() returns, answering 0 when they are acceptable and -1 when not. In the heartbeat,
// time-out and log checks the first bad value ends the function, so the values after it stay
// untested. nrv_global_timeout_config_post runs the osd, vbs and mdc groups in that order and
// stops at the first that fails. The background-task check instead tests its whole table through
// nrv_global_model_config_post. The log check also writes: it replaces the configured file size.
nrv_int nrv_global_hb_config_post(void) {
  NRV_CHECK_RANGE(gcfg().hb_osd_check_count, 3, 30, NRV_ITEMS_ "hb_osd_check_count" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().hb_osd_check_interval, 100, 5000, NRV_ITEMS_ "hb_osd_check_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().hb_vbs_check_count, 3, 30, NRV_ITEMS_ "hb_vbs_check_count" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().hb_vbs_check_interval, 500, 5000, NRV_ITEMS_ "hb_vbs_check_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().hb_kvs_check_interval, 500, 5000, NRV_ITEMS_ "hb_kvs_check_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().waitto_check_nodes_hb, 3, 60, NRV_ITEMS_ "waitto_check_nodes_hb" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_osd_timeout_config_post(void) {
  NRV_CHECK_RANGE(gcfg().rsm_mdc_confirm_timeout, 5, 60, NRV_ITEMS_ "rsm_mdc_confirm_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().snap_vbs_reverse_confirm_timeout, 5, 60, "snap_vbs_reverse_confirm_timeout" NRV_BOUNDS_);
  return 0;
}

// Both bounds belong to the accepted range: a scsi_io_timeout of 60 or 300 passes, while 59 or 301
// logs the rule's line and returns -1 from here.
nrv_int nrv_global_vbs_timeout_config_post(void) {
  NRV_CHECK_RANGE(gcfg().scsi_io_timeout, 60, 300, NRV_ITEMS_ "scsi_io_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().metro_io_timeout, 30, 900, NRV_ITEMS_ "metro_io_timeout" NRV_BOUNDS_);
  // The whole text must equal one of the two words, so "opened" fails. A member that was never set
  // fails too and is logged as (null).
  NRV_CHECK_WORDS(gcfg().norvane_io_hanging_switch, "close", "open",
                  "norvane_io_hanging_switch = %s,this value must be [open] or [close]");
  NRV_CHECK_RANGE(gcfg().norvane_io_hang_timeout, 30, 1800, NRV_ITEMS_ "client_io_hang_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().client_io_timeout, 5, 300, NRV_ITEMS_ "client_io_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().vbs_mdc_confirm_timeout, 5, 60, NRV_ITEMS_ "vbs_mdc_confirm_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().client_mdc_confirm_timeout, 5, 60,
                  NRV_ITEMS_ "client_mdc_confirm_timeout = %d, but min value=%d, max value=%d");
  NRV_CHECK_RANGE(gcfg().vbs_vbs_req_timeout, 1, 300, NRV_ITEMS_ "vbs_vbs_req_timeout" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_mdc_timeout_config_post(void) {
  NRV_CHECK_RANGE(gcfg().vbs_out_timeout, 1, 60, NRV_ITEMS_ "vbs_out_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_out_timeout, 1, 60, NRV_ITEMS_ "osd_out_timeout" NRV_BOUNDS_);
  // Always shown; its failure has no line of its own.
  const nrv_s32 wait = gcfg().mdc_handle_osd_fault_wait_time;
  NRV_FRM_LOG(NRV_FRM_INFO, NRV_ITEMS_ "mdc_handle_osd_fault_wait_time = %d,min value=%d,max value=%d", wait, 1, 60);
  // With 0 or 61 the function ends here. The info line above has already shown the value and its
  // bounds, and the caller adds the error line for the mdc group.
  if (wait < 1 || wait > 60) return -1;
  NRV_CHECK_RANGE(gcfg().server_out_timeout_immediate, 1, 10080, NRV_ITEMS_ "server_out_timeout" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().rack_out_timeout_immediate, 1, 10080, NRV_ITEMS_ "rack_out_timeout_immediate" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().node_out_timeout_normal, 1, 43200, NRV_ITEMS_ "node_out_timeout_normal" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().g_node_out_timeout_non_redundant, 1, 43200,
                  NRV_ITEMS_ "g_node_out_timeout_non_redundant" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_down_osd_per_server_percent, 0, 100, "max_down_osd_per_server_percent" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().max_report_disk_error_num, 0, 10, NRV_ITEMS_ "max_report_disk_error_num" NRV_BOUNDS_);
  return 0;
}

// A failure here adds a line naming the group to whatever the failed rule logged, which tells the
// reader which of the three checks stopped the validation.
nrv_int nrv_global_timeout_config_post(void) {
  if (nrv_global_osd_timeout_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for osd time out");
    return -1;
  }
  if (nrv_global_vbs_timeout_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for vbs time out");
    return -1;
  }
  if (nrv_global_mdc_timeout_config_post() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "g_global_attrib_config error,for mdc time out");
    return -1;
  }
  return 0;
}

nrv_int nrv_global_log_config_post(void) {
  // Must run before the size is overwritten below: afterwards the member holds 10 and would pass
  // whatever had been configured.
  NRV_CHECK_RANGE(gcfg().log_file_size, 1, 100, NRV_ITEMS_ "log_file_size" NRV_BOUNDS_);
  // The configured size is only range-tested: every process writes 10 MiB files.
  gcfg().log_file_size = 10;
  // Takes the same 10 that was just stored in log_file_size. The number is written twice, so
  // change both together or the two sizes drift apart.
  tansfer_log_file_max_size_to_bytes(10);
  // When this rule fails, the function returns -1 with the file size already forced to 10; nothing
  // restores the configured one.
  NRV_CHECK_RANGE(gcfg().log_file_num, 1, 100, NRV_ITEMS_ "log_file_num = %d,but min value=%d, max value=%d");
  return 0;
}

// Unlike the range macros, this returns its verdict to the caller rather than ending the caller,
// which lets a loop carry on after a bad value. A null name is logged as empty text.
nrv_int nrv_global_model_config_post(nrv_int param, nrv_int min_value, nrv_int max_value, const char *param_name) {
  if (param >= min_value && param <= max_value) return 0;
  // Not rate-limited: several rows of one family may fail together, and each must be seen.
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "%s = %d,but min value=%d,max value=%d", param_name != nullptr ? param_name : "",
                      param, min_value, max_value);
  return -1;
}

nrv_int nrv_global_background_task_post(void) {
  // Holds no maximum because the rows share the upper bound 65535, which the loop passes in.
  struct Row {
    nrv_s32 value;
    nrv_int min;
    const char *name;
  };
  const Row rows[] = {
      {gcfg().delete_vol_bgr_num_per_pool, 1, NRV_ITEMS_ "delete_vol_bgr_num_per_pool"},
      {gcfg().delete_vol_bgr_num_whole_sys, 1, NRV_ITEMS_ "delete_vol_bgr_num_whole_sys"},
      {gcfg().create_bitmap_bgr_num_per_pool, 1, NRV_ITEMS_ "create_bitmap_bgr_num_per_pool"},
      {gcfg().create_bitmap_bgr_num_whole_sys, 1, NRV_ITEMS_ "create_bitmap_bgr_num_whole_sys"},
      {gcfg().delete_vol_bgr_num_each_vbs, 0, NRV_ITEMS_ "delete_vol_bgr_num_each_vbs"},
  };
  nrv_int rc = 0;
  // A failed row only sets rc, and a later good row never resets it. If the first and third values
  // are 0, both are logged and the result is -1; a 0 in the last row passes, as its minimum is 0.
  for (const Row &r : rows)
    if (nrv_global_model_config_post(r.value, r.min, 65535, r.name) != 0) rc = -1;
  return rc;
}

}  // namespace nrv_frm
