// The pool's RSM common and capacity steps: RSM concurrency, the OSD CRB switches and flow control,
// the capacity report interval, flash-cache flushing, capacity limits and the emergency-capacity mode.
// Switches are handed to their run-time setters on the way; those handed over before a failing rule
// stay set.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "attrib/nrv_attrib_getters.h"

namespace nrv_frm {

// Mixes checks with setter calls, so the point where nrv_global_pool_rsm_com_config_post stops
// decides how much run-time state has changed. That step judges the catch-up number and the CRB
// word, hands over a batch of settings, and then goes on through the flow-control level, the
// ranges and the flush size. The capacity step ranges its numbers first and ends in the lookup of
// the emergency mode, which applies its word on a match.
#define NRV_POOL_ITEMS_ "g_global_pool_attrib_config_items."

nrv_int nrv_global_catchup_concurrent_num_check(void) {
  NRV_CHECK_RANGE(pcfg().rsm_catchup_concurrent_num, 1, 256,
                  "rsm_catchup_concurrent_num = %d, but min value = %d, max value = %d");
  return 0;
}

nrv_int nrv_global_osd_crb_switch_check(void) {
  NRV_CHECK_WORDS(pcfg().osd_crb_switch, "close", "open", "osd crb switch only support close/open, cur_switch is %s");
  return 0;
}

nrv_int nrv_global_plog_tail_cache_switch_check(void) {
  NRV_CHECK_WORDS(pcfg().plog_tail_cache_switch, "close", "open",
                  "plog tail cache only support close/open, cur_switch is %s");
  return 0;
}

// Runs once the CRB word has passed and before the flow-control level is judged. With
// force_wb_switch=open, a CRB word of on leaves the forced write-back at its old value, whereas a
// level of medium fails when it is already 1.
void nrv_global_pool_rsm_com_config_set(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  nrv_set_osd_crb_switch(p.osd_crb_switch);
  nrv_set_force_wb_switch(p.force_wb_switch);
  nrv_set_double_write_switch(p.double_write_switch);
  nrv_set_rwcache_transf_switch(p.rwcache_transf_switch);
  nrv_set_osd_fast_path_switch(p.osd_fast_path_switch);
  nrv_set_plog_cache_switch(p.plog_cache_switch);
  nrv_set_server_hardware_type(p.server_hardware_type);
  nrv_set_diff_switch(p.diff_switch);
}

// Each throughput is ranged alone; a minimum of 300 with a maximum of 10 passes.
nrv_int nrv_global_pool_osd_crb_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.osd_crb_thput_def, 10, 300, NRV_POOL_ITEMS_ "osd_crb_thput_def" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_crb_thput_min, 10, 300, NRV_POOL_ITEMS_ "osd_crb_thput_min" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_crb_thput_max, 10, 300, NRV_POOL_ITEMS_ "osd_crb_thput_max" NRV_BOUNDS_);
  // Both bounds are 1, so 1 is the single accepted step.
  NRV_CHECK_RANGE(p.osd_crb_fc_step, 1, 1, NRV_POOL_ITEMS_ "osd_crb_fc_step" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_crb_fc_effect_high, 0, 1000, "osd_crb_fc_effect_high" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_crb_fc_effect_low, 0, 1000, NRV_POOL_ITEMS_ "osd_crb_fc_effect_low" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.osd_crb_fc_effect_middle, 0, 1000,
                  "osd_crb_fc_effect_middle = %d, but min value=%d, max value=%d");
  return 0;
}

nrv_int nrv_global_pool_rsm_item_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_RANGE(p.rsm_rebalance_concurrent_num, 1, 256, "rsm_rebalance_concurrent_num" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.rsm_fc_token_cycle, 1, 10, NRV_POOL_ITEMS_ "rsm_fc_token_cycle" NRV_BOUNDS_);
  NRV_CHECK_RANGE(p.rsm_gossip_concurrent_num, 1, 2048, NRV_POOL_ITEMS_ "rsm_gossip_concurrent_num" NRV_BOUNDS_);
  return 0;
}

nrv_int nrv_global_pool_rsm_com_config_post(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  if (nrv_global_catchup_concurrent_num_check() != 0) return -1;
  if (nrv_global_osd_crb_switch_check() != 0) return -1;
  nrv_global_pool_rsm_com_config_set();
  const char *level = p.osd_crb_fc_level;
  if (!nrv_attrib_text_is(level, "high") && !nrv_attrib_text_is(level, "middle") && !nrv_attrib_text_is(level, "low")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "osd crb switch only support high/middle/low, cur_level is %s",
                level != nullptr ? level : "(null)");
    return -1;
  }
  if (nrv_global_plog_tail_cache_switch_check() != 0) return -1;
  // The level is set after the tail-cache switch has passed too, so a bad tail-cache word leaves
  // the previous level in place.
  nrv_set_osd_crb_fc_level(level);
  NRV_CHECK_WORDS(p.osd_crb_dynamic_fc_switch, "close", "open",
                  "osd crb dynamic fc switch only support close/open, cur_switch is %s");
  nrv_set_osd_crb_dynamic_fc_switch(p.osd_crb_dynamic_fc_switch);
  if (nrv_global_pool_osd_crb_config_post() != 0) return -1;
  if (nrv_global_pool_rsm_item_config_post() != 0) return -1;
  NRV_CHECK_RANGE(p.osd_report_mdc_capacity_interval, 6, 300,
                  NRV_POOL_ITEMS_ "osd_report_mdc_capacity_interval" NRV_BOUNDS_);
  // The setter ranges the size itself and logs its own line: 4 is refused against [5, 1024] and
  // the old size stays. Any non-zero result is turned into -1, as the other rules return.
  return nrv_set_flash_cache_flush_min_size(p.flash_cache_flush_min_size) == 0 ? 0 : -1;
}

// Whole words are compared, so cap_for_all matches nothing, fails, and leaves the previous status
// untouched.
nrv_int nrv_global_pool_emerg_assign_status_config_post(void) {
  static const char *const kModes[] = {"cap_reserve", "cap_for_crb", "cap_for_gc", "cap_for_both"};
  const char *mode = pcfg().emerg_cap_assign_status;
  for (const char *m : kModes) {
    if (nrv_attrib_text_is(mode, m)) {
      nrv_set_emerg_cap_assign_status(mode);
      return 0;
    }
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "extra emerg cap assigned usage not support, cur_status is %s",
              mode != nullptr ? mode : "(null)");
  return -1;
}

nrv_int nrv_global_pool_capacity_config_post(void) {
// The logged name is made from the same token that reads the value, so the two cannot drift apart.
// The member is copied once, and that copy is both judged and printed.
#define NRV_POOL_MEMBER_(member, lo, hi)                                                               \
  do {                                                                                                 \
    auto nrv_v_ = pcfg().member;                                                                       \
    if (nrv_attrib_outside(nrv_v_, lo, hi)) {                                                          \
      NRV_FRM_LOG(NRV_FRM_ERROR, "%s = %d, but min value=%d, max value=%d", NRV_POOL_ITEMS_ #member, \
                  static_cast<int>(nrv_v_), lo, hi);                                                   \
      return -1;                                                                                       \
    }                                                                                                  \
  } while (0)
  NRV_POOL_MEMBER_(max_entry_mem_capacity, 5, 256);
  NRV_POOL_MEMBER_(max_log_mem_capacity, 5, 256);
  NRV_POOL_MEMBER_(max_log_disk_capacity, 1, 20);
  NRV_POOL_MEMBER_(capacity_thin_rate, 0, 10000);
  // These thresholds are ranged singly: an alarm of 95 with a write protection of 70 passes.
  NRV_POOL_MEMBER_(capacity_alarm, 0, 100);
  NRV_POOL_MEMBER_(capacity_forbid_create_lun, 0, 100);
  NRV_POOL_MEMBER_(capacity_write_protect, 0, 100);
  NRV_POOL_MEMBER_(capacity_pre_write_protect, 0, 100);
#undef NRV_POOL_MEMBER_
  // Comes last, so an emergency mode is applied only after all the capacity numbers passed.
  return nrv_global_pool_emerg_assign_status_config_post();
}

}  // namespace nrv_frm
