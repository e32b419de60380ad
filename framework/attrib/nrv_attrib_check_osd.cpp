// The "osd internal" family of the global validation: RSM and VDB internals, batch-delete merging, four
// OSD values, the smartinfo monitor switch and the cache-persistence flag. Checks only.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

#define NRV_ILLEGAL_ " = %d, illegal"

nrv_int nrv_global_rsm_internal_config_post(void) {
  NRV_CHECK_RANGE(gcfg().rsm_rep_io_retry_interval, 1, 30, NRV_ITEMS_ "rsm_rep_io_retry_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().rsm_mdc_retry_interval, 1, 30, NRV_ITEMS_ "rsm_mdc_retry_interval" NRV_BOUNDS_);
  NRV_CHECK_VALUE(gcfg().rsm_async_rep_flag, 0, 1, NRV_ITEMS_ "rsm_async_rep_flag" NRV_ILLEGAL_);
  NRV_CHECK_VALUE(gcfg().rsm_ep_nowait_flag, 0, 1, NRV_ITEMS_ "rsm_ep_nowait_flag" NRV_ILLEGAL_);
  NRV_CHECK_VALUE(gcfg().rsm_crb_flow_ctrl_flag, 0, 1, NRV_ITEMS_ "rsm_crb_flow_ctrl_flag" NRV_ILLEGAL_);
  NRV_CHECK_VALUE(gcfg().rsm_thread_split_flag, 0, 1, NRV_ITEMS_ "rsm_thread_split_flag" NRV_ILLEGAL_);
  NRV_CHECK_VALUE(gcfg().rsm_crb_borrow_ratio, 0, 100, NRV_ITEMS_ "rsm_crb_borrow_ratio" NRV_ILLEGAL_);
  return 0;
}

nrv_int nrv_global_vdb_internal_config_post(void) {
  NRV_CHECK_VALUE(gcfg().vdb_thread_split_flag, 0, 1, NRV_ITEMS_ "vdb_thread_split_flag" NRV_ILLEGAL_);
  return 0;
}

nrv_int nrv_global_osd_batch_del_merge_config_post(void) {
  NRV_CHECK_RANGE(gcfg().osd_batch_del_fc_token, 200, 3000, NRV_ITEMS_ "osd_batch_del_fc_token" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_batch_del_merge_depth, 200, 3000, NRV_ITEMS_ "osd_batch_del_merge_depth" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_low_put_fc_token, 5, 20, NRV_ITEMS_ "osd_low_put_fc_token" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_low_get_fc_token, 5, 10, NRV_ITEMS_ "osd_low_get_fc_token" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_osd_smartinfo_config_post(void) {
  static const char *const kWords[] = {"close", "close_osd", "close_cache", "open", "open_osd", "open_cache"};
  const char *sw = gcfg().osd_smartinfo_monitor_switch;
  for (const char *w : kWords)
    if (nrv_attrib_text_is(sw, w)) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "osd_smartinfo_monitor_switch = %s,this value must be [open] or [close]",
              sw != nullptr ? sw : "(null)");
  return -1;
}

nrv_int nrv_global_cache_persist_config_post(void) {
  NRV_CHECK_WORDS(gcfg().cache_persist_dirty_flag, "close", "open",
                  "cache_persist_dirty_flag = %s,this value must be [open] or [close]");
  return 0;
}

nrv_int nrv_global_osd_internal_config_post(void) {
  if (nrv_global_rsm_internal_config_post() != 0) return -1;
  if (nrv_global_vdb_internal_config_post() != 0) return -1;
  if (nrv_global_osd_batch_del_merge_config_post() != 0) return -1;
  NRV_CHECK_RANGE(gcfg().snap_vbs_retry_interval, 1, 30, NRV_ITEMS_ "snap_vbs_retry_interval" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_vbm_fc_token, 1, 3000, NRV_ITEMS_ "osd_vbm_fc_token" NRV_BOUNDS_);
  NRV_CHECK_RANGE(gcfg().osd_multi_thread_num, 1, 4, NRV_ITEMS_ "osd_multi_thread_num" NRV_BOUNDS_);
  const nrv_s32 bst = gcfg().osd_bst_alarm_level;
  if (bst < 0 || bst > 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_ITEMS_ "osd_bst_alarm_level = %d,but min value=0,max value=%d", bst, 1);
    return -1;
  }
  if (nrv_global_osd_smartinfo_config_post() != 0) return -1;
  if (nrv_global_cache_persist_config_post() != 0) return -1;
  return 0;
}

}  // namespace nrv_frm
