// Pool validation steps of IO limits, slow-IO detection (block client and OSD), the OSD pool id, and
// the pool type with the availability-zone property, RSM throughputs, OSD flow control, write-back
// flush rate, plog size and gossip interval. Checks only.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"

namespace nrv_frm {

namespace {

// Holds numeric settings from gcfg() and pcfg() against fixed ranges and against one another,
// logging one line for the first broken rule and returning -1. The client slow-IO step ends by
// calling the OSD step, so OSD values are judged only once the client values pass. The pool-type
// step in the same way runs the zone and throughput checks before its own ranges. The place of a
// rule therefore decides which line appears, and the tests depend on that order.
#define NRV_POOL_ITEMS_ "g_global_pool_attrib_config_items."
#define NRV_BIGGER_ "not allowed to be bigger than "

// Ends the step with -1 after the rule's line when lower is above upper.
#define NRV_CHECK_NOT_ABOVE(lower, upper, fmt)                             \
  do {                                                                     \
    if ((lower) > (upper)) {                                               \
      NRV_FRM_LOG(NRV_FRM_ERROR, fmt, (lower), (upper));                   \
      return -1;                                                           \
    }                                                                      \
  } while (0)

// Compares as many characters as word has, so a longer text also matches: nothing begins with no,
// and multiaz begins with multi. A null text gives false before the comparison is reached.
bool begins_with_word(const char *text, const char *word) {
  return text != nullptr && nrv_strncmp(text, word, nrv_strlen(word)) == 0;
}

}  // namespace

// Bounds are inclusive: an alarm time of 3600 passes and 3601 fails, and a limit of 0 passes while
// -1 does not. The alarm and restore ratios are ranged separately and not compared with each
// other.
nrv_int nrv_global_pool_io_limit_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  NRV_CHECK_VALUE(g.iops_limit, 0, 0x7fffffff, NRV_ITEMS_ "iops_limit = %d");
  NRV_CHECK_VALUE(g.iobw_limit, 0, 0x7fffffff, NRV_ITEMS_ "iobw_limit = %d");
  NRV_CHECK_VALUE(g.io_limit_alarm_ratio, 0, 100, NRV_ITEMS_ "io_limit_alarm_ratio = %d");
  NRV_CHECK_VALUE(g.io_limit_restore_ratio, 0, 100, NRV_ITEMS_ "io_limit_restore_ratio = %d");
  NRV_CHECK_VALUE(g.io_limit_alarm_time_threshold, 0, 3600, NRV_ITEMS_ "io_limit_alarm_time_threshold = %d");
  NRV_CHECK_VALUE(g.io_limit_alarm_report_period, 0, 3600, NRV_ITEMS_ "io_limit_alarm_report_period = %d");
  return 0;
}

// Refuses zeros first and then checks the order between levels. Thresholds may not fall from level
// to level, total cycles may not rise, and the threshold cycle of a level may not exceed the total
// cycle of that level.
nrv_int nrv_global_pool_detect_io_delay_osd_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  // One zero is enough to fail, and all three values are printed so that the zero can be told
  // apart, as in 10, 0, 3.
  if (g.osd_detect_slow_io_total_cycle == 0 || g.osd_detect_slow_io_total_cycle_lvl2 == 0 ||
      g.osd_detect_slow_io_total_cycle_lvl3 == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "osd_detect_slow_io_total_cycle = %u, osd_detect_slow_io_total_cycle_lvl2 = %u "
                "osd_detect_slow_io_total_cycle_lvl3 = %u not allowed to equal zero",
                g.osd_detect_slow_io_total_cycle, g.osd_detect_slow_io_total_cycle_lvl2,
                g.osd_detect_slow_io_total_cycle_lvl3);
    return -1;
  }
  // A zero threshold cycle would satisfy all the ordering rules below, since 0 is not above any
  // total, so it has to be refused here.
  if (g.osd_detect_slow_io_threshold_cycle == 0 || g.osd_detect_slow_io_threshold_cycle_lvl2 == 0 ||
      g.osd_detect_slow_io_threshold_cycle_lvl3 == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "osd_detect_slow_io_threshold_cycle = %u, osd_detect_slow_io_threshold_cycle_lvl2 = "
                "%uosd_detect_slow_io_threshold_cycle_lvl3 = %u not allowed to equal zero.",
                g.osd_detect_slow_io_threshold_cycle, g.osd_detect_slow_io_threshold_cycle_lvl2,
                g.osd_detect_slow_io_threshold_cycle_lvl3);
    return -1;
  }
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_threshold_cycle, g.osd_detect_slow_io_total_cycle,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_threshold_cycle = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_total_cycle = %u");
  // Equal neighbours are allowed: 2000, 4000, 4000 passes, while 2000, 4000, 3000 fails on the
  // second pair.
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_threshold, g.osd_detect_slow_io_threshold_lvl2,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_threshold = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_threshold_lvl2 = %u");
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_threshold_lvl2, g.osd_detect_slow_io_threshold_lvl3,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_threshold_lvl2 = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_threshold_lvl3 = %u");
  // Level 2 is held against the first level and level 3 against level 2, so level 3 is bounded by
  // the first level as well. With level 2 at 5, a level 3 of 6 fails even if the first level is
  // 10.
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_total_cycle_lvl2, g.osd_detect_slow_io_total_cycle,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_total_cycle_lvl2 = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_total_cycle = %u");
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_total_cycle_lvl3, g.osd_detect_slow_io_total_cycle_lvl2,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_total_cycle_lvl3 = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_total_cycle_lvl2 = %u");
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_threshold_cycle_lvl2, g.osd_detect_slow_io_total_cycle_lvl2,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_threshold_cycle_lvl2 = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_total_cycle_lvl2 = %u");
  NRV_CHECK_NOT_ABOVE(g.osd_detect_slow_io_threshold_cycle_lvl3, g.osd_detect_slow_io_total_cycle_lvl3,
                      NRV_POOL_ITEMS_ "osd_detect_slow_io_threshold_cycle_lvl3 = %u" NRV_BIGGER_ NRV_POOL_ITEMS_
                                      "osd_detect_slow_io_total_cycle_lvl3 = %u");
  return 0;
}

// The cycle comparison comes before the zero tests: threshold cycle 9 over total cycle 8, with a
// zero threshold in the same configuration, logs the line with 9 and 8 alone.
nrv_int nrv_global_pool_detect_io_delay_config_post(void) {
  nrv_global_attrib_config_t &g = gcfg();
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_threshold_cycle, g.vbs_detect_slow_io_total_cycle,
                      NRV_ITEMS_ "vbs_detect_slow_io_threshold_cycle = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_total_cycle = %u");
  if (g.vbs_detect_slow_io_threshold == 0 || g.vbs_detect_slow_io_threshold_level2 == 0 ||
      g.vbs_detect_io_subhealth_detection_period == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                NRV_ITEMS_ "vbs_detect_slow_io_threshold = %uand " NRV_ITEMS_
                           "vbs_detect_slow_io_threshold_level2 = %uand " NRV_ITEMS_
                           "vbs_detect_io_subhealth_detection_period = %u not allowed to equal zero.",
                g.vbs_detect_slow_io_threshold, g.vbs_detect_slow_io_threshold_level2,
                g.vbs_detect_io_subhealth_detection_period);
    return -1;
  }
  if (g.vbs_detect_slow_io_total_cycle_level2 == 0 || g.vbs_detect_slow_io_total_cycle == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                NRV_ITEMS_ "vbs_detect_slow_io_total_cycle = %uand " NRV_ITEMS_
                           "vbs_detect_slow_io_total_cycle_level2 = %u not allowed to equal zero.",
                g.vbs_detect_slow_io_total_cycle, g.vbs_detect_slow_io_total_cycle_level2);
    return -1;
  }
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_threshold, g.vbs_detect_slow_io_threshold_level2,
                      NRV_ITEMS_ "vbs_detect_slow_io_threshold = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_threshold_level2 = %u");
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_total_cycle_level2, g.vbs_detect_slow_io_total_cycle,
                      NRV_ITEMS_ "vbs_detect_slow_io_total_cycle_level2 = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_total_cycle = %u");
  // Level 3 is compared with the first level here, unlike the OSD rule, which uses level 2. Client
  // totals of 10, 5 and 7 for the three levels pass.
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_total_cycle_level3, g.vbs_detect_slow_io_total_cycle,
                      NRV_ITEMS_ "vbs_detect_slow_io_total_cycle_level3 = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_total_cycle = %u");
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_threshold_cycle_level2, g.vbs_detect_slow_io_total_cycle_level2,
                      NRV_ITEMS_ "vbs_detect_slow_io_threshold_cycle_level2 = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_total_cycle_level2 = %u");
  NRV_CHECK_NOT_ABOVE(g.vbs_detect_slow_io_threshold_cycle_level3, g.vbs_detect_slow_io_total_cycle_level3,
                      NRV_ITEMS_ "vbs_detect_slow_io_threshold_cycle_level3 = %u" NRV_BIGGER_ NRV_ITEMS_
                                 "vbs_detect_slow_io_total_cycle_level3 = %u");
  // The OSD result becomes the result of this step, so one call covers both sides.
  return nrv_global_pool_detect_io_delay_osd_config_post();
}

// The id is unsigned, so one upper test also covers negatives: a configured -1 arrives as
// 4294967295 and is refused, while 127 passes.
nrv_int nrv_global_pool_osd_pool_id_config_post(void) {
  const nrv_u32 id = pcfg().osd_pool_id;
  if (id > 127u) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "osd_pool_id expect value from %u  to %u, but the current value is %u", 0u,
                127u, id);
    return -1;
  }
  return 0;
}

// Matching is by beginning, not by whole word, and the first match ends the search. A null
// property matches none of the words and reaches the error line.
nrv_int nrv_global_pool_az_property_check(void) {
  static const char *const kWords[] = {"no", "inner", "multi", "kelv"};
  const char *az = pcfg().az_property;
  for (const char *w : kWords)
    if (begins_with_word(az, w)) return 0;
  // The null is swapped for a printable text because handing a null pointer to %s is undefined.
  NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "az_property:%s is invalid", az != nullptr ? az : "(null)");
  return -1;
}

nrv_int nrv_global_pool_rsm_throught_check(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  NRV_CHECK_VALUE(p.rsm_default_get_throughput, 20, 1024, NRV_POOL_ITEMS_ "rsm_default_get_throughput is invalid: %d");
  // The maximum has to lie in the range and also reach the default: 90 against a default of 100
  // fails although both lie within 20 to 1024. The default was ranged just above, so the printed
  // min is itself a valid value.
  if (p.rsm_max_get_throughput < 20 || p.rsm_max_get_throughput > 1024 ||
      p.rsm_max_get_throughput < p.rsm_default_get_throughput) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "rsm_max_get_throughput is invalid: %d, min:%d", p.rsm_max_get_throughput,
                p.rsm_default_get_throughput);
    return -1;
  }
  NRV_CHECK_VALUE(p.rsm_default_put_throughput, 20, 1024, NRV_POOL_ITEMS_ "rsm_default_put_throughput is invalid: %d");
  return 0;
}

nrv_int nrv_global_pool_pool_type_config_post_and_other_check(void) {
  nrv_global_pool_attrib_config_t &p = pcfg();
  // The length scan stops at 32 characters, so a long text is not read to its end: 31 characters
  // pass and 32 fail. The null test has to stay in front of the scan.
  if (p.pool_type == nullptr || nrv_strnlen(p.pool_type, 32) >= 32) {
    NRV_FRM_LOG(NRV_FRM_ERROR, NRV_POOL_ITEMS_ "pool_type length is invalid");
    return -1;
  }
  // Both sub-steps log their own line, so only the -1 is passed on.
  if (nrv_global_pool_az_property_check() != 0) return -1;
  if (nrv_global_pool_rsm_throught_check() != 0) return -1;
  NRV_CHECK_VALUE(p.osd_fc_iops, 1, 1000000, NRV_POOL_ITEMS_ "osd_fc_iops length is invalid: %d");
  NRV_CHECK_VALUE(p.default_wb_flush_rate, 1, 128, NRV_POOL_ITEMS_ "default_wb_flush_rate length is invalid: %d");
  NRV_CHECK_VALUE(p.plog_average_size, 1, 32, NRV_POOL_ITEMS_ "plog_average_size  is invalid: %d");
  NRV_CHECK_VALUE(p.gossip_periodic_sync_interval, 60, 3600,
                  NRV_POOL_ITEMS_ "gossip_periodic_sync_interval  is invalid: %d");
  return 0;
}

}  // namespace nrv_frm
