// The global validation, driven the way the start does it: a few lines under NRV_GLOBAL, read by the
// attribute reader and applied, then one family run. A case names the result, the lines expected in
// order (after the framework prefix) and the values to read back.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_getters.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_crc.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "om/nrv_frm_log.h"
#include "rivnet/nrv_net_settings.h"

using namespace nrv_frm;

namespace {

// Runs the validation functions on small configuration bodies and compares the return code, the
// exact log lines and the values left behind. Check::run is the common path: it reads and applies
// one body, lets a hook adjust the stores, calls the function and collects its lines. run_cases
// feeds it tables of edge cases, and walk feeds it range rows at and just past their bounds.
// Stores, run-time switches and the node type are shared by the whole process, so cases that
// depend on them set them first.
struct Case {
  const char *what;
  std::string body;
  // A plain function pointer, so a lambda written in a row can convert to it only if it captures
  // nothing. Rows that need more state reach for the global stores or use a function template.
  nrv_int (*fn)(void);
  nrv_int rc;
  // The complete expected output in order. An empty list demands silence at the log level in
  // force, so an additional line fails the case just as a missing one does.
  std::vector<std::string> lines;
  // Runs after the result and the lines were compared, even if those comparisons failed, because
  // they are EXPECT checks that do not leave the function.
  std::function<void()> check = nullptr;
  // With false, the log level is raised to error during the call and info lines are not compared.
  // With true, the row has to list the info lines as well.
  bool keep_info = false;
  // Sets what the file may not: the mirrored attributes (g_net_physical, g_net_dev_name) are copied
  // once per process, and the store's own case relies on applying them first.
  std::function<void()> prep = nullptr;
};

// One range rule: the key, the family that judges it, the bounds and the line's format.
struct Range {
  // This is the key as the configuration spells it, which often differs from the name in the log
  // line: g_log_file_max_size is reported as log_file_size.
  const char *key;
  nrv_int (*fn)(void);
  // Signed and wide enough that one below a bound of 0 is simply -1, so the value past each end
  // can be computed without wrapping.
  long long lo, hi;
  // Receives the value, the low bound and the high bound, in that order and as long long. Formats
  // that show only the value are fine too, since printf ignores surplus arguments.
  std::string fmt;
  // The snapshot maximum is the row that needs this: at its low bound of 1 the shared-LUN maximum
  // would be above it and fail its own rule, so the row also sets g_max_share_lun=1.
  std::string extra = "";  // further lines the row needs to pass at its bounds
};

// The families word and space their messages differently, so each of these macros reproduces one
// form. Whole lines are compared, which makes even the space after a comma part of the
// expectation.
#define ITEMS "g_global_attrib_config_items."
#define BOUNDS " = %lld,but min value=%lld,max value=%lld"
#define MEMBER(m) ITEMS m " = %lld, but min value=%lld, max value=%lld"
#define ILLEGAL(m) ITEMS m " = %lld, illegal"
#define NOT_BOOL(m) ITEMS m " = %lld,is not true or false."

// One fixture serves all the tests here. It keeps the output of the latest run in lines, so a test
// has to compare before it starts another run.
class Check : public nrv_attrib_test::AttribFixture {
 protected:
  // Reads body under section, applies it and runs fn; the lines it wrote, prefix removed.
  nrv_int run(const std::string &section, const std::string &body, nrv_int (*fn)(void), bool keep_info,
              const std::function<void()> &prep = nullptr) {
    // The order of these steps matters: initialise, read, apply, and then prep. A value that prep
    // writes straight into a store would be open to being overwritten if it were written before
    // the apply step.
    EXPECT_EQ(0, nrv_attrib_init());
    // The section header is put in front, so body starts inside that section. A body may still
    // open another one with a header of its own, as the [NRV_POOL] rows in tables run under
    // NRV_GLOBAL do.
    EXPECT_EQ(0, nrv_attrib_read_config(file("[" + section + "]\n" + body).c_str()));
    EXPECT_EQ(0, nrv_attrib_assign_to_module());
    if (prep) prep();
    // The network settings and the captured log are cleared between applying the configuration and
    // calling fn. What is read back afterwards therefore comes from fn, and lines written while
    // reading the file stay out of the comparison.
    nrv_net_settings_reset();
    fresh_log();
    // Info lines (the families' notes on every run) only where a case lists them.
    tvlog_set_level(NRV_FRM_LOG_MODULE, keep_info ? TVLOG_LEVEL_INFO : TVLOG_LEVEL_ERROR);
    nrv_int rc = fn();
    // The level goes back to info straight after the call, so a row that silenced info lines does
    // not silence them for whatever runs next.
    tvlog_set_level(NRV_FRM_LOG_MODULE, TVLOG_LEVEL_INFO);
    lines.clear();
    for (const std::string &t : log.texts()) {
      // A site another case left with dropped lines reports them first; that summary is the limiter's.
      if (t.rfind("print: ", 0) == 0) continue;
      // Drops everything up to the second closing bracket. For "[a][b]text" the first is found at
      // 2, the next search starts at 3 and finds 5, and the rest from 6 is "text". Brackets inside
      // the message survive because the search stops at the second. With fewer than two, npos + 1
      // wraps to 0 and the whole text is kept.
      lines.push_back(t.substr(t.find(']', t.find(']') + 1) + 1));
    }
    return rc;
  }
  // One section applies to the whole table. Each row goes through the full read and apply
  // sequence, and the trace adds the row's title to any failure, which is the quickest way to find
  // the row.
  void run_cases(const std::string &section, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // Has to come before the comparison of lines, since this call is what fills them.
      EXPECT_EQ(c.rc, run(section, c.body, c.fn, c.keep_info, c.prep));
      EXPECT_EQ(c.lines, lines);
      if (c.check) c.check();
    }
  }
  // Each bound passes, one past each fails with the rule's line.
  void walk(const std::string &section, const std::vector<Range> &rows) {
    // Each row gives four runs. For bounds 3 and 30 the values are 3, 30, 2 and 31, expected to
    // return 0, 0, -1 and -1. A row whose bounds are equal, such as the CRB step with 1 and 1,
    // tries 1 twice and then 0 and 2.
    for (const Range &r : rows) {
      for (long long v : {r.lo, r.hi, r.lo - 1, r.hi + 1}) {
        SCOPED_TRACE(std::string(r.key) + "=" + std::to_string(v));
        const bool ok = v >= r.lo && v <= r.hi;
        // The additional lines go in front of the key under test, and info output is off, so a
        // passing value must leave the log empty.
        EXPECT_EQ(ok ? 0 : -1, run(section, r.extra + r.key + "=" + std::to_string(v) + "\n", r.fn, false));
        // snprintf keeps at most 255 characters and the terminator. An expected line longer than
        // that would be cut and could not match the logged one.
        char want[256];
        // A negative value of an unsigned member is held as its 32-bit pattern and shown back by %d.
        snprintf(want, sizeof want, r.fmt.c_str(), v, r.lo, r.hi);
        // The vector type is spelled out on both sides because a bare braced list cannot be an
        // operand of the conditional operator.
        EXPECT_EQ(ok ? std::vector<std::string>{} : std::vector<std::string>{want}, lines);
      }
    }
  }
  std::vector<std::string> lines;
};

// The internal MDC family is left out of this list. Even on defaults it writes the line with the
// upgrade-ratio bounds, which would break the expectation of an empty log; OsdAndMdcEdges covers
// that case instead.
nrv_int (*const kGlobalFamilies[])(void) = {
    nrv_global_hb_config_post,      nrv_global_timeout_config_post,     nrv_global_node_num_config_post,
    nrv_global_infrastruct_config_post, nrv_global_cluster_config_post, nrv_global_dr_config_post,
    nrv_global_log_config_post,     nrv_global_background_task_post,    nrv_global_io_depth_config_post,
    nrv_global_volume_config_post,  nrv_global_net_config_post,         nrv_global_osd_internal_config_post,
};

// An empty body leaves nothing but the defaults. Each family gets a run of its own instead of
// sharing one, because some of them alter the store as they pass: the log family, for one, sets
// the file size to 10.
TEST_F(Check, DefaultsPassEveryGlobalFamily) {
  for (auto fn : kGlobalFamilies) {
    EXPECT_EQ(0, run("NRV_GLOBAL", "", fn, false));
    EXPECT_EQ(std::vector<std::string>{}, lines);
  }
}

// Each row ties a configuration key to the function that judges it and to the name that function
// logs. The names need not agree: g_norvane_io_hang_timeout is reported as client_io_hang_timeout,
// and g_vbs_per_server_max as vbs_per_server. When a rule moves to another family, the function in
// its row has to move with it.
TEST_F(Check, GlobalRangeRows) {
  auto osd = nrv_global_osd_timeout_config_post;
  auto vbs = nrv_global_vbs_timeout_config_post;
  auto mdc = nrv_global_mdc_timeout_config_post;
  auto bg = nrv_global_background_task_post;
  auto vol = nrv_global_volume_config_post;
  // The time-out rows call the OSD, VBS and MDC groups directly. Through
  // nrv_global_timeout_config_post a failure would also log a group summary, and walk allows
  // exactly one line per failing value.
  walk("NRV_GLOBAL",
       {
           {"g_hb_osd_check_count", nrv_global_hb_config_post, 3, 30, ITEMS "hb_osd_check_count" BOUNDS},
           {"g_hb_osd_check_interval", nrv_global_hb_config_post, 100, 5000, ITEMS "hb_osd_check_interval" BOUNDS},
           {"g_hb_vbs_check_count", nrv_global_hb_config_post, 3, 30, ITEMS "hb_vbs_check_count" BOUNDS},
           {"g_hb_vbs_check_interval", nrv_global_hb_config_post, 500, 5000, ITEMS "hb_vbs_check_interval" BOUNDS},
           {"g_hb_kvs_check_interval", nrv_global_hb_config_post, 500, 5000, ITEMS "hb_kvs_check_interval" BOUNDS},
           {"g_waitto_check_nodes_hb", nrv_global_hb_config_post, 3, 60, ITEMS "waitto_check_nodes_hb" BOUNDS},
           {"g_rsm_mdc_confirm_timeout", osd, 5, 60, ITEMS "rsm_mdc_confirm_timeout" BOUNDS},
           {"g_snap_vbs_reverse_confirm_timeout", osd, 5, 60, "snap_vbs_reverse_confirm_timeout" BOUNDS},
           {"g_scsi_io_timeout", vbs, 60, 300, ITEMS "scsi_io_timeout" BOUNDS},
           {"g_metro_io_timeout", vbs, 30, 900, ITEMS "metro_io_timeout" BOUNDS},
           {"g_norvane_io_hang_timeout", vbs, 30, 1800, ITEMS "client_io_hang_timeout" BOUNDS},
           {"g_client_io_timeout", vbs, 5, 300, ITEMS "client_io_timeout" BOUNDS},
           {"g_vbs_mdc_confirm_timeout", vbs, 5, 60, ITEMS "vbs_mdc_confirm_timeout" BOUNDS},
           {"g_client_mdc_confirm_timeout", vbs, 5, 60,
            ITEMS "client_mdc_confirm_timeout = %lld, but min value=%lld, max value=%lld"},
           {"g_vbs_vbs_req_timeout", vbs, 1, 300, ITEMS "vbs_vbs_req_timeout" BOUNDS},
           {"g_vbs_out_timeout", mdc, 1, 60, ITEMS "vbs_out_timeout" BOUNDS},
           {"g_osd_out_timeout", mdc, 1, 60, ITEMS "osd_out_timeout" BOUNDS},
           {"g_server_out_timeout_immediate", mdc, 1, 10080, ITEMS "server_out_timeout" BOUNDS},
           {"g_rack_out_timeout_immediate", mdc, 1, 10080, ITEMS "rack_out_timeout_immediate" BOUNDS},
           {"g_node_out_timeout_normal", mdc, 1, 43200, ITEMS "node_out_timeout_normal" BOUNDS},
           {"g_node_out_timeout_non_redundant", mdc, 1, 43200, ITEMS "g_node_out_timeout_non_redundant" BOUNDS},
           {"g_max_down_osd_per_server_percent", mdc, 0, 100, "max_down_osd_per_server_percent" BOUNDS},
           {"g_log_file_max_size", nrv_global_log_config_post, 1, 100, ITEMS "log_file_size" BOUNDS},
           {"g_log_file_num", nrv_global_log_config_post, 1, 100,
            ITEMS "log_file_num = %lld,but min value=%lld, max value=%lld"},
           {"g_delete_vol_bgr_num_per_pool", bg, 1, 65535, ITEMS "delete_vol_bgr_num_per_pool" BOUNDS},
           {"g_delete_vol_bgr_num_whole_sys", bg, 1, 65535, ITEMS "delete_vol_bgr_num_whole_sys" BOUNDS},
           {"g_create_bitmap_bgr_num_per_pool", bg, 1, 65535, ITEMS "create_bitmap_bgr_num_per_pool" BOUNDS},
           {"g_create_bitmap_bgr_num_whole_sys", bg, 1, 65535, ITEMS "create_bitmap_bgr_num_whole_sys" BOUNDS},
           {"g_delete_vol_bgr_num_each_vbs", bg, 0, 65535, ITEMS "delete_vol_bgr_num_each_vbs" BOUNDS},
           {"g_max_mdc_num", nrv_global_node_num_config_post, 3, 96, ITEMS "max_mdc_num" BOUNDS},
           {"g_max_vbs_num", nrv_global_node_num_config_post, 1, 12288, ITEMS "max_vbs_num" BOUNDS},
           {"g_max_qos_num", nrv_global_node_num_config_post, 1, 640000, ITEMS "max_qos_num" BOUNDS},
           {"g_vbs_per_server_max", nrv_global_node_num_config_post, 1, 10, ITEMS "vbs_per_server" BOUNDS},
           {"g_max_rack_num", nrv_global_infrastruct_config_post, 1, 128, ITEMS "max_rack_num" BOUNDS},
           {"g_max_server_in_rack", nrv_global_infrastruct_config_post, 1, 64, ITEMS "max_server_in_rack" BOUNDS},
           {"g_asym_disk_num_in_server", nrv_global_infrastruct_config_post, 0, 10,
            ITEMS "asym_disk_num_in_server" BOUNDS},
           {"g_waitto_cluster_recovery", nrv_global_cluster_config_post, 3, 60, ITEMS "waitto_cluster_recovery" BOUNDS},
           {"g_cluster_id", nrv_global_cluster_config_post, 0, 128, ITEMS "cluster_id" BOUNDS},
           {"g_dr_bitmap_page_size", nrv_global_dr_config_post, 512, 65536, ITEMS "dr_bitmap_page_size" BOUNDS},
           {"g_dr_data_size_per_bit", nrv_global_dr_config_post, 2, 64, ITEMS "dr_data_size_per_bit" BOUNDS},
           {"g_dr_bitmap_mem_size", nrv_global_dr_config_post, 512, 8192, ITEMS "dr_bitmap_mem_size" BOUNDS},
           {"g_dr_vol_sync_concurrent_num", nrv_global_dr_config_post, 1, 128, ITEMS "dr_vol_sync_concurrent_num" BOUNDS},
           {"g_io_depth_per_lun", nrv_global_io_depth_config_post, 1, 2048, ITEMS "io_depth_per_lun" BOUNDS},
           {"g_vbs_io_depth", nrv_global_io_depth_config_post, 1, 300000, ITEMS "vbs_io_depth" BOUNDS},
           {"g_lunsnap_copy_iodepth", nrv_global_io_depth_config_post, 1, 512, ITEMS "lunsnap_copy_iodepth" BOUNDS},
           {"g_max_volume_snap_num", vol, 1, 1280000, ITEMS "max_volume_snap_num" BOUNDS, "g_max_share_lun=1\n"},
           {"g_max_vol_from_snap", vol, 1, 2048, ITEMS "max_vol_from_snap" BOUNDS},
           {"g_max_attach_per_lun", vol, 1, 1024, ITEMS "max_attach_per_lun" BOUNDS},
           {"g_max_lun_per_vbs", vol, 1, 3548, ITEMS "max_lun_per_vbs" BOUNDS},
           {"g_lun_io_avgsize", vol, 1, 1024, ITEMS "lun_io_avgsize" BOUNDS},
           {"g_max_share_lun", vol, 1, 20000, ITEMS "max_share_lun" BOUNDS},
           {"g_max_volume_snap_num_per_pool", vol, 1, 640000,
            "max_volume_snap_num_per_pool = %lld, but min value=%lld, max value=%lld"},
           {"g_lunsnap_xcopy_concurrent", vol, 1, 128, ITEMS "lunsnap_xcopy_concurrent" BOUNDS},
           {"g_lunsnap_copy_concurrent", vol, 1, 256, ITEMS "lunsnap_copy_concurrent" BOUNDS},
           {"g_lunsnap_copy_per_pool", vol, 1, 128, "lunsnap_copy_concurrent_each_pool" BOUNDS},
           {"g_lunsnap_migrate_per_pool", vol, 1, 128, "lunsnap_migrate_concurrent_each_pool" BOUNDS},
           {"g_vbs_start_del_predel_vol_threshold", nrv_global_del_predel_vol_threshold_post, 0, 100,
            ITEMS "vbs_start_del_predel_vol_threshold = %lld, but min value=%lld, max value=%lld"},
       });
}

// The MDC rows go to the inner checks and not to nrv_global_mdc_internal_config_post. The outer
// family would put the ratio-bounds line in front of some failures and summary lines behind them,
// and walk expects a single line.
TEST_F(Check, OsdAndMdcRangeRows) {
  auto rsm = nrv_global_rsm_internal_config_post;
  auto del = nrv_global_osd_batch_del_merge_config_post;
  auto osd = nrv_global_osd_internal_config_post;
  auto m = nrv_global_mdc_internal_config_check;
  auto b = nrv_global_mdc_disk_balance_config_post;
  auto f = nrv_global_mdc_fast_down_config_check;
  auto h = nrv_global_osd_subhealth_detect_config_post;
  // Flags with bounds 0 and 1 are also tried with -1 and 2. The ILLEGAL rows log only the
  // offending value, so their bounds are checked through the return code alone and do not appear
  // in the expected text.
  walk("NRV_GLOBAL",
       {
           {"g_rsm_rep_io_retry_interval", rsm, 1, 30, ITEMS "rsm_rep_io_retry_interval" BOUNDS},
           {"g_rsm_mdc_retry_interval", rsm, 1, 30, ITEMS "rsm_mdc_retry_interval" BOUNDS},
           {"g_rsm_async_rep_flag", rsm, 0, 1, ILLEGAL("rsm_async_rep_flag")},
           {"g_rsm_ep_nowait_flag", rsm, 0, 1, ILLEGAL("rsm_ep_nowait_flag")},
           {"g_rsm_crb_flow_ctrl_flag", rsm, 0, 1, ILLEGAL("rsm_crb_flow_ctrl_flag")},
           {"g_rsm_thread_split_flag", rsm, 0, 1, ILLEGAL("rsm_thread_split_flag")},
           {"g_rsm_crb_borrow_ratio", rsm, 0, 100, ILLEGAL("rsm_crb_borrow_ratio")},
           {"g_vdb_thread_split_flag", nrv_global_vdb_internal_config_post, 0, 1, ILLEGAL("vdb_thread_split_flag")},
           {"g_osd_batch_del_fc_token", del, 200, 3000, ITEMS "osd_batch_del_fc_token" BOUNDS},
           {"g_osd_batch_del_merge_depth", del, 200, 3000, ITEMS "osd_batch_del_merge_depth" BOUNDS},
           {"g_osd_low_put_fc_token", del, 5, 20, ITEMS "osd_low_put_fc_token" BOUNDS},
           {"g_osd_low_get_fc_token", del, 5, 10, ITEMS "osd_low_get_fc_token" BOUNDS},
           {"g_snap_vbs_retry_interval", osd, 1, 30, ITEMS "snap_vbs_retry_interval" BOUNDS},
           {"g_osd_vbm_fc_token", osd, 1, 3000, ITEMS "osd_vbm_fc_token" BOUNDS},
           {"g_osd_multi_thread_num", osd, 1, 4, ITEMS "osd_multi_thread_num" BOUNDS},
           {"p_mdc_check_capacity_threshold", m, 0, 100, MEMBER("mdc_check_capacity_threshold")},
           {"p_mdc_check_redundant_capacity_threshold", m, 0, 100, MEMBER("mdc_check_redundant_capacity_threshold")},
           {"mdc_main_thread_hang_switch", m, 0, 1, MEMBER("mdc_main_thread_hang_switch")},
           {"mdc_hb_thread_hang_switch", m, 0, 1, MEMBER("mdc_hb_thread_hang_switch")},
           {"mdc_calc_thread_hang_switch", m, 0, 1, MEMBER("mdc_calc_thread_hang_switch")},
           {"mdc_vozoriz_thread_hang_switch", m, 0, 1, MEMBER("mdc_vozoriz_thread_hang_switch")},
           {"g_mdc_ave_disk_imbalance_num", b, 0, 255, MEMBER("mdc_ave_disk_imbalance_num")},
           {"g_mdc_dif_disk_imbalance_num", b, 0, 255, MEMBER("mdc_dif_disk_imbalance_num")},
           {"g_mdc_ave_disk_imbalance_ratio", b, 0, 100, MEMBER("mdc_ave_disk_imbalance_ratio")},
           {"g_mdc_dif_disk_imbalance_ratio", b, 0, 100, MEMBER("mdc_dif_disk_imbalance_ratio")},
           {"g_mdc_disk_imbalance_switch", b, 0, 100, MEMBER("mdc_disk_imbalance_switch")},
           {"g_mdc_cache_slow_down_interval", f, 60, 604800, MEMBER("mdc_cache_slow_down_interval")},
           {"g_mdc_cache_slow_max_down_time", f, 1, 100, MEMBER("mdc_cache_slow_max_down_time")},
           {"g_mdc_cache_slow_valid_interval", f, 60, 2592000, MEMBER("mdc_cache_slow_valid_interval")},
           {"g_mdc_multi_disk_slow_switch", f, 0, 1, MEMBER("mdc_multi_disk_slow_switch")},
           {"g_mdc_multi_disk_slow_down_interval", f, 1, 86400, MEMBER("mdc_multi_disk_slow_down_interval")},
           {"g_mdc_multi_disk_slow_min_num", f, 1, 48, MEMBER("mdc_multi_disk_slow_min_num")},
           {"g_mdc_multi_disk_slow_valid_interval", f, 60, 86400, MEMBER("mdc_multi_disk_slow_valid_interval")},
           {"g_mdc_multi_disk_slow_max_down_time", f, 1, 100, MEMBER("mdc_multi_disk_slow_max_down_time")},
           {"g_mdc_multi_disk_slow_node_interval", f, 60, 2592000, MEMBER("mdc_multi_disk_slow_node_interval")},
           {"g_mdc_degrade_alarm_delay_times", nrv_global_mdc_fault_shock_config_post, 1, 10080,
            MEMBER("mdc_degrade_alarm_delay_times")},
           {"g_osd_detect_slow_io_threshold_cycle_lvl1", h, 1, 3600, MEMBER("osd_detect_slow_io_threshold_cycle_lvl1")},
           {"g_osd_detect_slow_io_total_cycle_lvl1", h, 1, 3600, MEMBER("osd_detect_slow_io_total_cycle_lvl1")},
           {"g_osd_detect_slow_io_threshold_lvl1", h, 1, 3600000, MEMBER("osd_detect_slow_io_threshold_lvl1")},
           {"g_osd_detect_slow_io_filter_lying_percent", h, 0, 100, MEMBER("osd_detect_slow_io_filter_lying_percent")},
           {"g_osd_detect_slow_io_osd_down_percent", h, 0, 100, MEMBER("osd_detect_slow_io_osd_down_percent")},
           {"g_osd_detect_slow_io_switch", h, 0, 1, MEMBER("osd_detect_slow_io_switch")},
           {"g_osd_detect_slow_io_period", h, 0, 3600, MEMBER("osd_detect_slow_io_period")},
           {"g_subhealth_cycle_time", h, 1, 3600, MEMBER("subhealth_cycle_time")},
           {"g_osd_detect_queue_full_fault_threshold", h, 1, 3600000, MEMBER("osd_detect_queue_full_fault_threshold")},
           {"g_osd_detect_queue_full_forward_time", h, 1, 3600, MEMBER("osd_detect_queue_full_forward_time")},
       });
}

// Covers what the range rows cannot show: which of two bad values is reported, which lines
// surround a nested failure, and rules about words. A row with two bad values pins the order, for
// example RSM before VDB, or the thread number before the persistence flag.
TEST_F(Check, OsdAndMdcEdges) {
  // The MDC family writes this line even when everything passes. It is therefore expected in each
  // row that gets that far, and its absence from the maintenance, thread-hang, capacity and timer
  // rows shows that those rules are judged earlier.
  const std::string nok = "mdc_upgrade_nok_pt_ratio's min value=0 mdc_upgrade_nok_pt_ratio's max value=100";
  // One text stands for both timer rules and does not name the value that failed. A clean timer of
  // 14 and a relative timer of 0 or 61 all end in this same line.
  const std::string timers = "mdc_isolate_ctrl_clean_timer_min min=15 mdc_isolate_ctrl_relative_timer_interval max=60";
  auto osd = nrv_global_osd_internal_config_post;
  auto mdc = nrv_global_mdc_internal_config_post;
  // Nested failures are reported from the inside out: a bad fast-down value logs its own rule,
  // then the fast-down line, then the disk-balance summary. An upgrade ratio of 101 logs nothing
  // beyond the usual bounds line, so the return code is the only thing that tells it from a pass.
  run_cases(
      "NRV_GLOBAL",
      {
          {"RSM stops before VDB", "g_rsm_rep_io_retry_interval=0\ng_vdb_thread_split_flag=2\n", osd, -1,
           {ITEMS "rsm_rep_io_retry_interval = 0,but min value=1,max value=30"}},
          {"every smartinfo word", "g_osd_smartinfo_monitor_switch=open_cache\n", osd, 0, {}},
          {"smartinfo is case-sensitive", "g_osd_smartinfo_monitor_switch=OPEN\n", osd, -1,
           {"osd_smartinfo_monitor_switch = OPEN,this value must be [open] or [close]"}},
          {"the alarm level's line", "g_osd_bst_alarm_level=2\n", osd, -1,
           {ITEMS "osd_bst_alarm_level = 2,but min value=0,max value=1"}},
          {"a negative alarm level", "g_osd_bst_alarm_level=-1\n", osd, -1,
           {ITEMS "osd_bst_alarm_level = -1,but min value=0,max value=1"}},
          {"an OSD value hides the persistence flag", "g_osd_multi_thread_num=5\ng_cache_persist_dirty_flag=x\n", osd,
           -1, {ITEMS "osd_multi_thread_num = 5,but min value=1,max value=4"}},
          {"the persistence flag", "g_cache_persist_dirty_flag=Open\n", osd, -1,
           {"cache_persist_dirty_flag = Open,this value must be [open] or [close]"}},
          {"the MDC defaults still write the ratio bounds", "", mdc, 0, {nok}},
          {"maintenance interval", "g_maintenance_mode_interval=4\n", mdc, -1,
           {ITEMS "maintenance_mode_interval = 4,but min value=5,max value=60"}},
          {"a thread-hang switch", "mdc_hb_thread_hang_switch=2\n", mdc, -1,
           {ITEMS "mdc_hb_thread_hang_switch = 2, but min value=0, max value=1"}},
          {"fault ratio", "p_mdc_check_osd_fault_ratio=101\n", mdc, -1,
           {ITEMS "mdc_check_osd_fault_ratio = 101,but min value=0,max value=100"}},
          {"remove capacity", "p_mdc_remove_osd_capacity_percent=-1\n", mdc, -1,
           {"mdc_remove_osd_capacity_percent = -1,but min value=0,max value=100"}},
          {"clean timer", "g_isolate_ctrl_clean_timer_min=14\n", mdc, -1, {timers}},
          {"relative timer", "g_isolate_ctrl_relative_timer_interval=0\n", mdc, -1, {timers}},
          {"relative timer above", "g_isolate_ctrl_relative_timer_interval=61\n", mdc, -1, {timers}},
          {"the upgrade ratio has no line of its own", "g_mdc_upgrade_nok_pt_ratio=101\n", mdc, -1, {nok}},
          {"a balance row", "g_mdc_ave_disk_imbalance_num=256\n", mdc, -1,
           {nok, ITEMS "mdc_ave_disk_imbalance_num = 256, but min value=0, max value=255",
            "g_global_attrib_config error,for mdc disk balance"}},
          {"fast down", "g_mdc_multi_disk_slow_node_interval=59\n", mdc, -1,
           {nok, ITEMS "mdc_multi_disk_slow_node_interval = 59, but min value=60, max value=2592000",
            "mdc fast down config check failed", "g_global_attrib_config error,for mdc disk balance"}},
          {"fault shock", "g_mdc_fault_shock_record_num=0\n", mdc, -1,
           {nok, "mdc_fault_shock_record_num's min value=1, max value=65535, now value=0",
            "mdc fault shock config check failed", "g_global_attrib_config error,for mdc disk balance"}},
          {"fault shock time-out", "g_mdc_fault_shock_timeout=65536\n", mdc, -1,
           {nok, "mdc_fault_shock_timeout's min value=1, max value=65535, now value=65536",
            "mdc fault shock config check failed", "g_global_attrib_config error,for mdc disk balance"}},
          {"sub-health", "g_subhealth_cycle_time=0\n", mdc, -1,
           {nok, ITEMS "subhealth_cycle_time = 0, but min value=1, max value=3600",
            "osd subhealth detect config check failed", "g_global_attrib_config error,for mdc disk balance"}},
      });
}

// Calls the client check on its own, so the summary line that the VBS family would add after a
// client failure does not appear in these rows.
TEST_F(Check, VbsRangeRows) {
  auto c = nrv_global_client_internal_config_post;
  auto v = nrv_global_vbs_internal_config_post;
  // Several formats print the value without its bounds. For g_vbs_ibv_service_level the accepted
  // values are 0 to 15, so the runs with -1 and 16 are expected to fail with nothing but the
  // number in the line.
  walk("NRV_GLOBAL",
       {
           {"g_client_io_retry_interval", c, 1, 30,
            ITEMS "client_io_retry_interval = %lld, but min value=%lld, max value=%lld"},
           {"g_client_fastfail_osd_num_limit_ratio", c, 5, 60,
            "client_fastfail_osd_num_limit_ratio = %lld,but min value=%lld,max value=%lld"},
           {"g_client_fastfail_server_num_limit_ratio", c, 5, 60,
            "client_fastfail_server_num_limit_ratio = %lld,but min value=%lld, max value=%lld"},
           {"g_client_fastfail_default_osd_num_limit", c, 1, 5,
            "client_fastfail_default_osd_num_limit = %lld,but min value=%lld, max value=%lld"},
           {"g_client_fastfail_default_server_num_limit", c, 1, 5,
            "client_fastfail_default_server_num_limit = %lld,but min value=%lld, max value=%lld"},
           {"p_delta_ec_switch", c, 0, 1, NOT_BOOL("delta_ec_switch")},
           {"g_client_detect_io_switch", c, 0, 1, NOT_BOOL("client_detect_io_switch")},
           {"g_client_io_subhealth_switch", c, 0, 1, NOT_BOOL("client_io_subhealth_switch")},
           {"g_client_fast_path_switch", c, 0, 1, NOT_BOOL("client_fast_path_switch")},
           {"g_client_mdc_retry_interval", c, 1, 30,
            ITEMS "client_mdc_retry_interval = %lld, but min value=%lld,max value=%lld"},
           {"g_client_get_flow_ctrl_flag", c, 0, 2, ITEMS "client_get_flow_ctrl_flag = %lld"},
           {"g_vbs_mdc_retry_interval", v, 1, 30, ITEMS "vbs_mdc_retry_interval" BOUNDS},
           {"g_vbs_vbs_retry_interval", v, 1, 60, ITEMS "vbs_vbs_retry_interval" BOUNDS},
           {"g_vbs_ibv_service_level", v, 0, 15, ITEMS "vbs_ibv_service_level = %lld"},
           {"g_max_encrypted_volume_num", nrv_global_cipher_config_post, 1, 640000,
            ITEMS "max_encrypted_volume_num" BOUNDS},
       });
}

// Follows the side effects of the VBS family as well as its messages: one-pool mode rewrites other
// settings, and these rows check which ones change, by which trigger, and whether they stay
// changed after a later failure.
TEST_F(Check, VbsEdges) {
  auto &g = g_global_attrib_config_items_single;
  auto v = nrv_global_vbs_internal_config_post;
  auto cipher = nrv_global_cipher_config_post;
  // Builds a hook that writes the pool number directly into the store. The number is captured by
  // value because the hook runs long after the call to pools has returned.
  auto pools = [](nrv_s32 n) { return [n] { g_global_attrib_config_items_single.multy_pool_feature_pool_num = n; }; };
  // Returns a check for the three settings that pool mode can change. The numbers are copied into
  // the inner lambda, since the parameters are gone by the time it runs. The reference g needs no
  // capture there, because it is bound to a global object.
  auto forced = [&](nrv_s32 threads, nrv_s32 vbm, nrv_s32 snaps) {
    return [threads, vbm, snaps] {
      EXPECT_EQ(threads, g.vbs_vozoriz_thread_num);
      EXPECT_EQ(vbm, g.vbm_max_concurrent);
      EXPECT_EQ(snaps, g.max_volume_snap_num);
    };
  };
  const std::string one = "now system is only one pool mode!";
  // The switch is matched by its beginning: opened forces 1 thread and a concurrency of 32, closed
  // leaves 0 and 512, and Open is refused. Two pools force those values too and also bring the
  // snapshot maximum from 1280000 down to 65000, while three pools change nothing. When the key
  // length then fails the cipher check, the forced values are not rolled back.
  run_cases(
      "NRV_GLOBAL",
      {
          {"a fast-fail row, then the client line", "g_client_fastfail_default_osd_num_limit=0\n", v, -1,
           {"client_fastfail_default_osd_num_limit = 0,but min value=1, max value=5",
            "g_global_attrib_config error,for client internal"}},
          {"the retry interval hides fast fail", "g_client_io_retry_interval=31\ng_client_fastfail_osd_num_limit_ratio=4\n",
           v, -1,
           {ITEMS "client_io_retry_interval = 31, but min value=1, max value=30",
            "g_global_attrib_config error,for client internal"}},
          {"RDMA service level 16", "", v, -1, {ITEMS "rdma_service_level = 16"}, nullptr, false,
           [] { g_global_attrib_config_items_single.rdma_service_level = 16; }},
          {"RDMA service level -1", "", v, -1, {ITEMS "rdma_service_level = -1"}, nullptr, false,
           [] { g_global_attrib_config_items_single.rdma_service_level = -1; }},
          {"the one-pool switch by its beginning", "g_one_pool_mode_feature_switch=opened\n", v, 0, {one},
           forced(1, 32, 1280000)},
          {"closed", "g_one_pool_mode_feature_switch=closed\n", v, 0, {}, forced(0, 512, 1280000)},
          {"Open", "g_one_pool_mode_feature_switch=Open\n", v, -1,
           {ITEMS "one_pool_mode_feature_switch = Open, not 0 or 1",
            "g_global_attrib_config error,for vbs multi pool and multi thread."}},
          {"two pools force all three", "", v, 0, {"now system only can have 2 pool at most!", one},
           forced(1, 32, 65000), true, pools(2)},
          {"three pools force nothing", "", v, 0, {"now system only can have 3 pool at most!"},
           forced(0, 512, 1280000), true, pools(3)},
          {"forced values stay when the cipher fails", "g_one_pool_mode_feature_switch=open\ng_cipher_key_len=128\n", v,
           -1, {one, ITEMS "cipher_key_len = 128, but expect 256", "g_global_attrib_config error,for cipher."},
           forced(1, 32, 1280000)},
          {"aes-256", "g_cipher_algorithm=aes-256\n", cipher, 0, {}},
          {"AES", "g_cipher_algorithm=AES\n", cipher, -1, {ITEMS "cipher_algorithm = AES, but expect aes"}},
          {"cbc stops the cipher checks", "g_cipher_mode=cbc\ng_cipher_side=3\n", cipher, -1,
           {ITEMS "cipher_mode = cbc, but expect xts"}},
          {"xts", "g_cipher_mode=xts\n", cipher, 0, {}},
          {"side 1", "g_cipher_side=1\n", cipher, 0, {}},
          {"side 2", "g_cipher_side=2\n", cipher, 0, {}},
          {"side 0", "g_cipher_side=0\n", cipher, -1, {ITEMS "system_cipher_side = 0, but expect 1 or 2"}},
          {"side 3", "g_cipher_side=3\n", cipher, -1, {ITEMS "system_cipher_side = 3, but expect 1 or 2"}},
      });
}

// Gives each family one bad value and expects its rule line followed by the driver's summary. The
// ratio-bounds line dates a failure: heartbeat, time-out, OSD and VBS rows lack it, while the
// later rows have it because the MDC family has already passed by then.
TEST_F(Check, GlobalDriver) {
  auto &g = g_global_attrib_config_items_single;
  const std::string nok = "mdc_upgrade_nok_pt_ratio's min value=0 mdc_upgrade_nok_pt_ratio's max value=100";
  // The log family comes late: a configured size that stays shows that it never ran.
  auto log_not_run = [&] { EXPECT_EQ(50, g.log_file_size); };
  // Put in front of most bodies as the value to watch. It is within the allowed range of 1 to 100,
  // so it does not cause a failure itself.
  const std::string size = "g_log_file_max_size=50\n";
  auto drv = nrv_global_config_post;
  run_cases(
      "NRV_GLOBAL",
      {
          {"defaults", size, drv, 0, {nok}, [&] {
             // Three families leave their mark on a full pass. The log family turns 50 into 10,
             // the volume family sets the LUN maximum to the attach numbers, 1500 + 2048 = 3548,
             // and the network family raises a thread count of 0 to 2.
             EXPECT_EQ(10, g.log_file_size);
             EXPECT_EQ(3548, g.max_lun_per_vbs);
             EXPECT_EQ(2, g.vbs_vozoriz_thread_num);
           }},
          {"hb", size + "g_hb_osd_check_count=2\n", drv, -1,
           {ITEMS "hb_osd_check_count = 2,but min value=3,max value=30", "g_global_attrib_config error,for hb"},
           log_not_run},
          {"timeout", size + "g_scsi_io_timeout=59\n", drv, -1,
           {ITEMS "scsi_io_timeout = 59,but min value=60,max value=300", "g_global_attrib_config error,for vbs time out",
            "g_global_attrib_config error,for timeout"},
           log_not_run},
          {"osd internal", size + "g_osd_low_get_fc_token=11\n", drv, -1,
           {ITEMS "osd_low_get_fc_token = 11,but min value=5,max value=10",
            "g_global_attrib_config error,for osd internal"},
           log_not_run},
          {"vbs internal", size + "g_client_fastfail_default_osd_num_limit=0\n", drv, -1,
           {"client_fastfail_default_osd_num_limit = 0,but min value=1, max value=5",
            "g_global_attrib_config error,for client internal", "g_global_attrib_config error,for vbs internal"},
           log_not_run},
          {"mdc internal", size + "g_mdc_fault_shock_record_num=0\n", drv, -1,
           {nok, "mdc_fault_shock_record_num's min value=1, max value=65535, now value=0",
            "mdc fault shock config check failed", "g_global_attrib_config error,for mdc disk balance",
            "g_global_attrib_config error,for mdc internal"},
           log_not_run},
          {"node num", size + "g_max_mdc_num=97\n", drv, -1,
           {nok, ITEMS "max_mdc_num = 97,but min value=3,max value=96", "g_global_attrib_config error,for node num"},
           log_not_run},
          {"infrastructure", size + "g_max_rack_num=0\n", drv, -1,
           {nok, ITEMS "max_rack_num = 0,but min value=1,max value=128",
            "g_global_attrib_config error,for infrastructure"},
           log_not_run},
          {"io depth", size + "g_lunsnap_copy_iodepth=0\n", drv, -1,
           {nok, ITEMS "lunsnap_copy_iodepth = 0,but min value=1,max value=512",
            "g_global_attrib_config error,for io depth"},
           log_not_run},
          {"volume", size + "g_max_lun_per_vbs=3549\n", drv, -1,
           {nok, ITEMS "max_lun_per_vbs = 3549,but min value=1,max value=3548", "g_global_attrib_config error,for volume"},
           [&] {
             // 3549 is one above the limit. The replacement by 3548 happens only when the family
             // passes, so the refused value is still in the store.
             EXPECT_EQ(3549, g.max_lun_per_vbs);
             log_not_run();
           }},
          {"cluster", size + "g_cluster_id=-1\n", drv, -1,
           {nok, ITEMS "cluster_id = -1,but min value=0,max value=128", "g_global_attrib_config error,for cluster"},
           log_not_run},
          {"dr", size + "g_dr_vol_sync_concurrent_num=129\n", drv, -1,
           {nok, ITEMS "dr_vol_sync_concurrent_num = 129,but min value=1,max value=128",
            "g_global_attrib_config error,for dr"},
           log_not_run},
          {"net", size + "g_net_keepalive_switch=on\n", drv, -1,
           {nok, "g_global_pool_attrib_config_items.net_keepalive_switch = on, this value must be [open] or [close]",
            "g_global_attrib_config error,for net"},
           [&] {
             // Keep-alive is judged late in the network family, which makes this row show two
             // things: the log family was not reached, and the socket family and vector count set
             // earlier in the same step remain in force.
             log_not_run();
             EXPECT_EQ(NRV_NET_FAMILY_TCP, nrv_get_vozoriz_sock_fam());  // set before the failing check
             EXPECT_EQ(9u, nrv_ibv_get_comp_verctor());
           }},
          {"log config", "g_log_file_max_size=101\n", drv, -1,
           {nok, ITEMS "log_file_size = 101,but min value=1,max value=100", "g_global_attrib_config error,for log config"}},
          {"background task", "g_create_bitmap_bgr_num_per_pool=0\n", drv, -1,
           {nok, ITEMS "create_bitmap_bgr_num_per_pool = 0,but min value=1,max value=65535",
            "g_global_attrib_config error,for background task config"}},
          {"one-pool mode reaches the volume family", "g_one_pool_mode_feature_switch=open\ng_max_share_lun=20000\n",
           drv, 0, {"now system is only one pool mode!", nok}, [&] {
             // The VBS family has forced 32 by the time the volume family runs. The shared-LUN
             // maximum of 20000 still passes there, because the open switch leaves the snapshot
             // maximum at 1280000.
             EXPECT_EQ(32, g.vbm_max_concurrent);
             EXPECT_EQ(1, g.vbs_vozoriz_thread_num);  // the network family keeps it
           }},
      });
}

// Puts the process's routing mode back to ONLINE, whatever the pool's routing mode says.
void routing_online() {
  // Keeps the configured pointer so that the word can be borrowed and handed back. Without this
  // reset a case with the mode invalid would start from whatever the previous case had left, since
  // the routing mode outlives a run.
  char *keep = g_global_pool_attrib_config_items_single.routing_mode;
  // The member is a non-const pointer, hence the cast; the literal is read and not written.
  g_global_pool_attrib_config_items_single.routing_mode = const_cast<char *>("online");
  // The word online decides the outcome here, so the argument 0 is not looked at.
  nrv_set_routing_mode(0);
  g_global_pool_attrib_config_items_single.routing_mode = keep;
}

// The request is a template argument so that each variant is an ordinary function. Case::fn could
// not hold a lambda that had captured the number.
template <nrv_u8 kRequest>
nrv_int routing_then_request() {
  // Three steps in a fixed order: start from ONLINE, let the validation apply the configured word,
  // then make a caller's request. With the word invalid, a request of 1 ends in BACKGROUND, while
  // 7 and 255 match neither 0 nor 1 and leave ONLINE. With the word online, a request of 1 changes
  // nothing.
  routing_online();
  nrv_int rc = nrv_global_pool_routing_mode_config_post();
  nrv_set_routing_mode(kRequest);
  // The result belongs to the validation; the later request returns nothing and can only be seen
  // through the routing mode.
  return rc;
}

// Calls the small pool rules directly, without the driver, so no summary lines are expected. Rules
// that also apply their value, such as read repair and routing, are read back through their
// getters.
TEST_F(Check, PoolSwitchRules) {
  auto mode_is = [](ec_mode m) { return [m] { EXPECT_EQ(m, nrv_get_routing_mode()); }; };
  // The refused words differ from accepted ones in case alone, as Open and Online do, which pins
  // the case-sensitive comparison. Capacity reduction is a number and is tried on both sides of
  // its two accepted values, with -1 and 2.
  run_cases(
      "NRV_POOL",
      {
          {"internal key management", "kms_type=internal_kms\n", nrv_global_pool_kms_type_config_post, 0, {}},
          {"external key management", "kms_type=external_kms\n", nrv_global_pool_kms_type_config_post, 0, {}},
          {"no key management", "", nrv_global_pool_kms_type_config_post, -1,
           {"osd_kms_type = , either internal_kms or external_kms"}, nullptr, false,
           [] { g_global_pool_attrib_config_items_single.kms_type = const_cast<char *>(""); }},
          {"read repair open", "p_read_repair_switch=open\n", nrv_global_pool_read_repair_config_post, 0, {},
           [] { EXPECT_EQ(1, nrv_get_read_repair_switch()); }},
          {"read repair Open", "p_read_repair_switch=Open\n", nrv_global_pool_read_repair_config_post, -1,
           {"read repair switch only support close/open, cur_switch is Open"}},
          {"background", "p_osd_routing_mode=background\n", routing_then_request<255>, 0, {}, mode_is(BACKGROUND)},
          {"online", "p_osd_routing_mode=online\n", routing_then_request<255>, 0, {}, mode_is(ONLINE)},
          {"invalid keeps online", "", routing_then_request<255>, 0, {}, mode_is(ONLINE)},
          {"invalid lets a caller choose", "", routing_then_request<1>, 0, {}, mode_is(BACKGROUND)},
          {"invalid keeps an unknown request out", "", routing_then_request<7>, 0, {}, mode_is(ONLINE)},
          {"online ignores a caller", "p_osd_routing_mode=online\n", routing_then_request<1>, 0, {}, mode_is(ONLINE)},
          {"an unknown routing word", "p_osd_routing_mode=Online\n", nrv_global_pool_routing_mode_config_post, -1,
           {"routing mode only support online/background, cur is Online"}},
          {"SMART data", "p_smartdata_switch=true\n", nrv_global_pool_smartdata_config_post, -1,
           {"g_global_pool_attrib_config_items.smartdata_switch = true, this value must be [open] or [close]"}},
          {"capacity reduction 1", "osd_cap_reduce_switch=1\n", nrv_global_pool_cap_reduce_config_post, 0, {}},
          {"capacity reduction -1", "osd_cap_reduce_switch=-1\n", nrv_global_pool_cap_reduce_config_post, -1,
           {"osd_cap_reduce_switch = -1, either 0 or 1"}},
          {"capacity reduction 2", "osd_cap_reduce_switch=2\n", nrv_global_pool_cap_reduce_config_post, -1,
           {"osd_cap_reduce_switch = 2, either 0 or 1"}},
      });
}

// Repeats the prefix as a literal of its own rather than sharing the macro used by the checks, so
// a change of the logged name there makes these tests fail.
#define PITEMS "g_global_pool_attrib_config_items."
#define PMEMBER(m) PITEMS m " = %lld, but min value=%lld, max value=%lld"

// Calls the two whole steps rather than their sub-checks. That works with walk because a failing
// range logs one line here; the summary lines belong to the pool driver.
TEST_F(Check, PoolRsmAndCapacityRangeRows) {
  auto rsm = nrv_global_pool_rsm_com_config_post;
  auto cap = nrv_global_pool_capacity_config_post;
  // The step row has equal bounds: 1 passes, and 0 and 2 both fail. The catch-up row has a format
  // of its own because its message puts spaces around the equals signs, unlike the rows that use
  // BOUNDS.
  walk("NRV_POOL",
       {
           {"p_rsm_catchup_concurrent_num", rsm, 1, 256,
            "rsm_catchup_concurrent_num = %lld, but min value = %lld, max value = %lld"},
           {"p_osd_crb_default_throughput", rsm, 10, 300, PITEMS "osd_crb_thput_def" BOUNDS},
           {"p_osd_crb_min_throughput", rsm, 10, 300, PITEMS "osd_crb_thput_min" BOUNDS},
           {"p_osd_crb_max_throughput", rsm, 10, 300, PITEMS "osd_crb_thput_max" BOUNDS},
           {"p_osd_crb_fc_step", rsm, 1, 1, PITEMS "osd_crb_fc_step" BOUNDS},
           {"p_osd_crb_fc_effect_high", rsm, 0, 1000, "osd_crb_fc_effect_high" BOUNDS},
           {"p_osd_crb_fc_effect_low", rsm, 0, 1000, PITEMS "osd_crb_fc_effect_low" BOUNDS},
           {"p_osd_crb_fc_effect_middle", rsm, 0, 1000,
            "osd_crb_fc_effect_middle = %lld, but min value=%lld, max value=%lld"},
           {"p_rsm_rebalance_concurrent_num", rsm, 1, 256, "rsm_rebalance_concurrent_num" BOUNDS},
           {"p_rsm_fc_token_cycle", rsm, 1, 10, PITEMS "rsm_fc_token_cycle" BOUNDS},
           {"p_rsm_gossip_concurrent_num", rsm, 1, 2048, PITEMS "rsm_gossip_concurrent_num" BOUNDS},
           {"p_osd_report_mdc_capacity_interval", rsm, 6, 300, PITEMS "osd_report_mdc_capacity_interval" BOUNDS},
           {"p_max_entry_mem_capacity", cap, 5, 256, PMEMBER("max_entry_mem_capacity")},
           {"p_max_log_mem_capacity", cap, 5, 256, PMEMBER("max_log_mem_capacity")},
           {"p_max_log_disk_capacity", cap, 1, 20, PMEMBER("max_log_disk_capacity")},
           {"p_capacity_thin_rate", cap, 0, 10000, PMEMBER("capacity_thin_rate")},
           {"p_capacity_alarm", cap, 0, 100, PMEMBER("capacity_alarm")},
           {"p_capacity_forbid_create_lun", cap, 0, 100, PMEMBER("capacity_forbid_create_lun")},
           {"p_capacity_write_protect", cap, 0, 100, PMEMBER("capacity_write_protect")},
           {"p_capacity_pre_write_protect", cap, 0, 100, PMEMBER("capacity_pre_write_protect")},
       });
}

// Checks how far the RSM step got by looking at the run-time values it leaves, and shows which
// settings are judged alone and not against one another.
TEST_F(Check, PoolRsmAndCapacityEdges) {
  auto rsm = nrv_global_pool_rsm_com_config_post;
  auto cap = nrv_global_pool_capacity_config_post;
  // Puts the run-time values into a known state before a case. These values survive from one run
  // to the next, so without this a check could not tell a value that was just handed over from one
  // left by an earlier row.
  auto clear = [] {
    g_force_wb_switch_single = 0;
    g_osd_crb_fc_level_single = 1;
    g_emerg_cap_assign_status_single = 0;
    g_flash_cache_flush_min_size_single = 12;
  };
  // Opens the pool section itself, since the table runs under NRV_GLOBAL. The forced write-back
  // switch serves as a probe: clear sets it to 0, so a 1 afterwards proves that the batch of
  // settings was handed over.
  const std::string wb = "[NRV_POOL]\np_osd_force_wb_switch=open\n";
  // The first two rows bracket the hand-over: a bad CRB word leaves the probe at 0, a bad level
  // finds it at 1. The flush-size rows work the same way with 12 as the starting value: 4 is
  // refused and 12 stays, 1024 is the largest accepted size and replaces it.
  run_cases(
      "NRV_GLOBAL",
      {
          {"a bad CRB switch hands nothing over", wb + "p_osd_crb_switch=on\n", rsm, -1,
           {"osd crb switch only support close/open, cur_switch is on"}, [] { EXPECT_EQ(0, g_force_wb_switch_single); },
           false, clear},
          {"a bad level comes after the hand-over", wb + "p_osd_crb_fc_level=medium\n", rsm, -1,
           {"osd crb switch only support high/middle/low, cur_level is medium"},
           [] { EXPECT_EQ(1, g_force_wb_switch_single); }, false, clear},
          {"the tail cache switch", wb + "p_plog_tail_cache_switch=on\n", rsm, -1,
           {"plog tail cache only support close/open, cur_switch is on"}, nullptr, false, clear},
          {"the dynamic flow-control switch", wb + "p_osd_crb_dynamic_fc_switch=Open\n", rsm, -1,
           {"osd crb dynamic fc switch only support close/open, cur_switch is Open"}, nullptr, false, clear},
          {"throughputs are not compared", wb + "p_osd_crb_min_throughput=300\np_osd_crb_max_throughput=10\n", rsm, 0,
           {}, nullptr, false, clear},
          {"a flush size the setter refuses", wb + "p_flash_cache_flush_min_size=4\n", rsm, -1,
           {"set flash_cache_flush_min_size error: 4, should in range[5, 1024]"},
           [] { EXPECT_EQ(12, g_flash_cache_flush_min_size_single); }, false, clear},
          {"the largest flush size", wb + "p_flash_cache_flush_min_size=1024\n", rsm, 0, {},
           [] { EXPECT_EQ(1024, g_flash_cache_flush_min_size_single); }, false, clear},
          {"thresholds are not compared", "[NRV_POOL]\np_capacity_alarm=95\np_capacity_write_protect=70\n", cap, 0,
           {}, nullptr, false, clear},
          {"both emergency uses", "[NRV_POOL]\np_emerg_cap_assign_status=cap_for_both\n", cap, 0, {},
           [] { EXPECT_EQ(P_EXTR_EMERG_CAP_ASSIGN_TO_BOTH, g_emerg_cap_assign_status_single); }, false, clear},
          {"an unknown emergency use", "[NRV_POOL]\np_emerg_cap_assign_status=cap_for_all\n", cap, -1,
           {"extra emerg cap assigned usage not support, cur_status is cap_for_all"},
           [] { EXPECT_EQ(0, g_emerg_cap_assign_status_single); }, false, clear},
      });
}

// These steps judge and set nothing, so the rows compare results and lines without reading
// anything back. Many rows come in pairs, one value at a limit and one just past it.
TEST_F(Check, PoolJudgingSteps) {
  auto io = nrv_global_pool_io_limit_config_post;
  auto slow = nrv_global_pool_detect_io_delay_config_post;
  auto id = nrv_global_pool_osd_pool_id_config_post;
  auto type = nrv_global_pool_pool_type_config_post_and_other_check;
  const std::string bigger = "not allowed to be bigger than ";
  // The IO-limit and slow-IO keys are read from the global section and the rest from the pool
  // section, so the pool rows switch sections with this prefix.
  const std::string pool = "[NRV_POOL]\n";
  // Several rows hold two possible complaints and pin the one that is reported. Others show how a
  // value is stored: a pool id of -1 comes back in the message as 4294967295, while a report
  // period of -1 is shown as -1.
  run_cases(
      "NRV_GLOBAL",
      {
          {"every default", "", [] {
             // A bitwise or calls all four steps, where a logical or would stop at the first
             // non-zero result. Four zeros give 0, and a single -1 has all its bits set, so the
             // combined result is then -1. The order of the calls is not fixed, which does no harm
             // while no lines are expected.
             return nrv_global_pool_io_limit_config_post() | nrv_global_pool_detect_io_delay_config_post() |
                    nrv_global_pool_osd_pool_id_config_post() | nrv_global_pool_pool_type_config_post_and_other_check();
           },
           0, {}},
          {"alarm time 3600", "g_io_limit_alarm_time_threshold=3600\n", io, 0, {}},
          {"alarm time 3601", "g_io_limit_alarm_time_threshold=3601\n", io, -1,
           {ITEMS "io_limit_alarm_time_threshold = 3601"}},
          {"report period -1", "g_io_limit_alarm_report_period=-1\n", io, -1,
           {ITEMS "io_limit_alarm_report_period = -1"}},
          {"report period 3601", "g_io_limit_alarm_report_period=3601\n", io, -1,
           {ITEMS "io_limit_alarm_report_period = 3601"}},
          {"no IOPS limit", "g_iops_limit_per_vbs=0\n", io, 0, {}},
          {"a negative IOPS limit", "g_iops_limit_per_vbs=-1\n", io, -1, {ITEMS "iops_limit = -1"}},
          {"client threshold cycles above total, before the zero tests",
           "g_vbs_detect_slow_io_threshold_cycle=9\ng_vbs_detect_slow_io_total_cycle=8\ng_vbs_detect_slow_io_threshold=0\n",
           slow, -1,
           {ITEMS "vbs_detect_slow_io_threshold_cycle = 9" + bigger + ITEMS "vbs_detect_slow_io_total_cycle = 8"}},
          {"client level 3 against the first level",
           "g_vbs_detect_slow_io_total_cycle_level3=7\ng_vbs_detect_slow_io_total_cycle_level2=5\n"
           "g_vbs_detect_slow_io_total_cycle=10\n",
           slow, 0, {}},
          {"a zero client threshold", "g_vbs_detect_slow_io_threshold_level2=0\n", slow, -1,
           {ITEMS "vbs_detect_slow_io_threshold = 2000and " ITEMS "vbs_detect_slow_io_threshold_level2 = 0and " ITEMS
                  "vbs_detect_io_subhealth_detection_period = 60000 not allowed to equal zero."}},
          {"OSD level 3 against level 2",
           "g_osd_detect_slow_io_total_cycle_lvl3=6\ng_osd_detect_slow_io_total_cycle_lvl2=5\n", slow, -1,
           {PITEMS "osd_detect_slow_io_total_cycle_lvl3 = 6" + bigger + PITEMS "osd_detect_slow_io_total_cycle_lvl2 = 5"}},
          {"OSD thresholds falling",
           "g_osd_detect_slow_io_threshold=2000\ng_osd_detect_slow_io_threshold_lvl2=4000\n"
           "g_osd_detect_slow_io_threshold_lvl3=3000\n",
           slow, -1,
           {PITEMS "osd_detect_slow_io_threshold_lvl2 = 4000" + bigger + PITEMS "osd_detect_slow_io_threshold_lvl3 = 3000"}},
          {"OSD thresholds level",
           "g_osd_detect_slow_io_threshold=2000\ng_osd_detect_slow_io_threshold_lvl2=4000\n"
           "g_osd_detect_slow_io_threshold_lvl3=4000\n",
           slow, 0, {}},
          {"an OSD total cycle of 0", "g_osd_detect_slow_io_total_cycle_lvl2=0\n", slow, -1,
           {"osd_detect_slow_io_total_cycle = 10, osd_detect_slow_io_total_cycle_lvl2 = 0 "
            "osd_detect_slow_io_total_cycle_lvl3 = 3 not allowed to equal zero"}},
          {"pool id 127", pool + "p_poolid=127\n", id, 0, {}},
          {"pool id 128", pool + "p_poolid=128\n", id, -1,
           {PITEMS "osd_pool_id expect value from 0  to 127, but the current value is 128"}},
          {"pool id -1", pool + "p_poolid=-1\n", id, -1,
           {PITEMS "osd_pool_id expect value from 0  to 127, but the current value is 4294967295"}},
          {"a 31-character pool type", pool + "p_pool_type=" + std::string(31, 't') + "\n", type, 0, {}},
          {"a 32-character pool type", pool + "p_pool_type=" + std::string(32, 't') + "\n", type, -1,
           {PITEMS "pool_type length is invalid"}},
          {"nothing begins with no", pool + "p_az_property=nothing\n", type, 0, {}},
          {"multiaz", pool + "p_az_property=multiaz\n", type, 0, {}},
          {"zone", pool + "p_az_property=zone\n", type, -1, {PITEMS "az_property:zone is invalid"}},
          {"the maximum get below the default",
           pool + "p_rsm_max_get_throughput=90\np_rsm_default_get_throughput=100\n", type, -1,
           {PITEMS "rsm_max_get_throughput is invalid: 90, min:100"}},
          {"no flow-control IOPS", pool + "p_osd_fc_iops=0\n", type, -1, {PITEMS "osd_fc_iops length is invalid: 0"}},
          {"the most flow-control IOPS", pool + "p_osd_fc_iops=1000000\n", type, 0, {}},
          {"a plog size of 33", pool + "p_plog_average_size=33\n", type, -1,
           {PITEMS "plog_average_size  is invalid: 33"}},
          {"gossip every 59 s", pool + "p_gossip_periodic_sync_interval=59\n", type, -1,
           {PITEMS "gossip_periodic_sync_interval  is invalid: 59"}},
          {"gossip every 60 s", pool + "p_gossip_periodic_sync_interval=60\n", type, 0, {}},
      });
}

// Runs the whole cache pass, whose steps mostly answer a failure with two lines, the rule and then
// a summary that names the step. The sector-size row is the exception and has the rule line alone.
TEST_F(Check, PoolCachePass) {
  auto cache = nrv_global_pool_cache_com_config_post;
  // The same bounds line is logged for a size out of range and for one off the grain. 16385 lies
  // within the bounds but is no multiple of 16384; 540672 is 33 times 16384 and passes the upper
  // bound of 32 grains, 524288.
  auto block_fail = [](const char *v) {
    return std::vector<std::string>{std::string("cache_flash_block_size = ") + v + ",but min value=16384,max value=524288",
                                    "g_global_pool_attribe_config error,for block size"};
  };
  // The value arrives as text and is turned into a std::string so that it can be joined to the
  // literals on either side. 65535 and 1048577 lie one outside the two bounds.
  auto wt = [](const char *v) {
    return std::vector<std::string>{PITEMS "write_through_size = " + std::string(v) +
                                        ",but min value=65536,max value=1048576",
                                    "g_global_pool_attribe_config error,for write through size"};
  };
  // Equal water levels pass, and a low level of 60 over a high level of 50 fails. A low level of
  // 120 is reported by its range before the two are compared. A brief cache size of 0 stops the
  // pass, so the sleep time of 9000 in the same body is not mentioned.
  run_cases(
      "NRV_POOL",
      {
          {"defaults", "", cache, 0, {}},
          {"the smallest block", "p_cache_block_size=16384\n", cache, 0, {}},
          {"the largest block", "p_cache_block_size=524288\n", cache, 0, {}},
          {"a block off the grain", "p_cache_block_size=16385\n", cache, -1, block_fail("16385")},
          {"33 grains", "p_cache_block_size=540672\n", cache, -1, block_fail("540672")},
          {"no block", "p_cache_block_size=0\n", cache, -1, block_fail("0")},
          {"write-through below", "p_write_through_size=65535\n", cache, -1, wt("65535")},
          {"write-through at most", "p_write_through_size=1048576\n", cache, 0, {}},
          {"write-through above", "p_write_through_size=1048577\n", cache, -1, wt("1048577")},
          {"no brief cache hides the sleep", "p_brief_cache_size=0\np_cache_transfer_sleep_time=9000\n", cache, -1,
           {PITEMS "brief_cache_size = 0,but min value=1,max value=8096",
            "g_global_pool_attribe_config error,for brief_cache_size"}},
          {"a negative sleep", "p_cache_transfer_sleep_time=-1\n", cache, -1,
           {"cache_transfer_sleep_time = -1,but min value=0,max value=7200", "g_global_pool_attribe_config error,for sleep"}},
          {"threshold 129", "p_cache_transfer_threshold=129\n", cache, -1,
           {PITEMS "cache_transfer_threshold = 129, but min value=0,max value=128",
            "g_global_pool_attribe_config error,for transf threshold"}},
          {"no write-back media", "p_writeback_cache_media_type=none\n", cache, 0, {}},
          {"NVDIMM", "p_writeback_cache_media_type=NVDIMM\n", cache, -1,
           {"writeback_cache_media_type = NVDIMM,this value must be [nvdimm,ssd_card,ssd_disk,nvram,mem_sim]",
            "g_global_pool_attribe_config error,for write back cache"}},
          {"five caches per server", "p_max_cache_media_per_server=5\n", cache, -1,
           {"max_wb_cache_num_per_server = 5,but min value=1,max value=4",
            "g_global_pool_attribe_config error,for write back cache"}},
          {"nvdimm hot cache", "p_hot_cache_media_type=nvdimm\n", cache, -1,
           {"hot_cache_media_type = nvdimm,this value must be in [mem,ssd_card,ssd_disk]",
            "g_global_pool_attribe_config error,for hot cache"}},
          {"low above high", "p_cache_low_waterlevel=60\np_cache_high_waterlevel=50\n", cache, -1,
           {PITEMS "cache_low_waterlevel = 60, larger than " PITEMS "cache_high_waterlevel = 50",
            "g_global_pool_attribe_config error,for water level"}},
          {"low equal to high", "p_cache_low_waterlevel=50\np_cache_high_waterlevel=50\n", cache, 0, {}},
          {"low out of range first", "p_cache_low_waterlevel=120\n", cache, -1,
           {PITEMS "cache_low_waterlevel = 120,but min value=0,max value=100",
            "g_global_pool_attribe_config error,for water level"}},
          {"a scheduler word", "p_cache_iosched_mode=cfq\n", cache, -1,
           {PITEMS "cache_iosched_mode = cfq, this value must be [deadline] or [noop]",
            "g_global_pool_attribe_config error,for switch"}},
          {"sector 520 has no summary", "p_hdd_logical_sector_size=520\n", cache, -1,
           {"hdd_logical_sector_size = 520, either 512 or 4096"}},
          {"metadata reduction 2", "osd_cache_meta_reduce_switch=2\n", cache, -1,
           {"osd_cache_meta_reduce_switch = 2, either 0 or 1", "osd_cache_meta_reduce_switch error"}},
      });
}

// Collects rules that do not fit a plain range: values that a family replaces, failures that carry
// on to the next row, members set from code, and words with their own idea of case.
TEST_F(Check, GlobalFamilyEdges) {
  auto &g = g_global_attrib_config_items_single;
  // The background-task family logs both of its bad rows, while the other families stop at the
  // first. The metadata CRC word may be CLOSE in full capitals but not Close. A shared-LUN maximum
  // of 20000 is within its printed bounds, yet fails because only 10000 snapshots are configured.
  run_cases(
      "NRV_GLOBAL",
      {
          {"a valid log size is replaced by 10 MiB", "g_log_file_max_size=50\n", nrv_global_log_config_post, 0, {},
           [&] {
             // The configured 50 passes its range and is then replaced, so both the stored size
             // and the byte limit follow the fixed 10.
             EXPECT_EQ(10, g.log_file_size);
             // 10 shifted left by 20 is 10 * 1048576 = 10485760 bytes. The ull suffix makes the
             // shift an unsigned 64-bit operation.
             EXPECT_EQ(10ull << 20, log_file_max_size_bytes);
           }},
          {"a bad log size stays", "g_log_file_max_size=101\n", nrv_global_log_config_post, -1,
           {ITEMS "log_file_size = 101,but min value=1,max value=100"}, [&] { EXPECT_EQ(101, g.log_file_size); }},
          {"a bad file count keeps the forced size", "g_log_file_max_size=7\ng_log_file_num=0\n",
           nrv_global_log_config_post, -1, {ITEMS "log_file_num = 0,but min value=1, max value=100"},
           [&] { EXPECT_EQ(10, g.log_file_size); }},
          {"every failing task row is logged", "g_delete_vol_bgr_num_per_pool=0\ng_create_bitmap_bgr_num_whole_sys=0\n",
           nrv_global_background_task_post, -1,
           {ITEMS "delete_vol_bgr_num_per_pool = 0,but min value=1,max value=65535",
            ITEMS "create_bitmap_bgr_num_whole_sys = 0,but min value=1,max value=65535"}},
          {"the fault wait has only its info line", "g_mdc_handle_osd_fault_wait_time=61\n",
           nrv_global_timeout_config_post, -1,
           {ITEMS "mdc_handle_osd_fault_wait_time = 61,min value=1,max value=60",
            "g_global_attrib_config error,for mdc time out"},
           nullptr, true},
          {"the disk error count has no key", "", [] {
             // Written inside the function under test, which runs after the configuration was
             // applied, so the value is in the store when the family looks at it. 11 is one above
             // the maximum of 10.
             g_global_attrib_config_items_single.max_report_disk_error_num = 11;
             return nrv_global_timeout_config_post();
           },
           -1,
           {ITEMS "max_report_disk_error_num = 11,but min value=0,max value=10",
            "g_global_attrib_config error,for mdc time out"}},
          {"an osd time-out names its group", "g_rsm_mdc_confirm_timeout=4\n", nrv_global_timeout_config_post, -1,
           {ITEMS "rsm_mdc_confirm_timeout = 4,but min value=5,max value=60",
            "g_global_attrib_config error,for osd time out"}},
          {"the hanging switch is case-sensitive", "g_norvane_io_hanging_switch=OPEN\n",
           nrv_global_timeout_config_post, -1,
           {"norvane_io_hanging_switch = OPEN,this value must be [open] or [close]",
            "g_global_attrib_config error,for vbs time out"}},
          {"close for the hanging switch", "g_norvane_io_hanging_switch=close\n", nrv_global_timeout_config_post, 0,
           {}},
          {"CLOSE for the metadata CRC", "g_vbs_metadata_crc_switch=CLOSE\n", nrv_global_node_num_config_post, 0, {}},
          {"Close for the metadata CRC", "g_vbs_metadata_crc_switch=Close\n", nrv_global_node_num_config_post, -1,
           {ITEMS "vbs_metadata_crc_switch = Close"}},
          {"the lock switch 0", "g_osd_scsi3_lock_cache_switch=0\n", nrv_global_node_num_config_post, 0, {}},
          {"the lock switch 1", "g_osd_scsi3_lock_cache_switch=1\n", nrv_global_node_num_config_post, 0, {}},
          {"the lock switch is 0 or 1", "g_osd_scsi3_lock_cache_switch=2\n", nrv_global_node_num_config_post, -1,
           {"osd_scsi3_lock_cache_switch = 2,this value must be [0] or [1]"}},
          {"the per-server OSD maximum has no key", "", [] {
             // 121 is one above the maximum of 120. As with the disk error count, the value goes
             // straight into the store before the family is called.
             g_global_attrib_config_items_single.max_osd_num_per_server = 121;
             return nrv_global_infrastruct_config_post();
           },
           -1, {ITEMS "max_osd_num_per_server=121, but min value=1, max value=120"}},
          {"the DR switch is a whole word", "g_dr_feature_switch=opened\n", nrv_global_dr_config_post, -1,
           {ITEMS "dr_feature_switch = opened,this value must be [open] or [close"}},
          {"the DR switch open", "g_dr_feature_switch=open\n", nrv_global_dr_config_post, 0, {}},
          {"the LUN maximum is the attach numbers", "g_max_lun_per_vbs=7\n", nrv_global_volume_config_post, 0,
           {"max_lun_per_vbs=3548", "real_attach_num=1500", "virtual_tach_num=2048"},
           [&] { EXPECT_EQ(3548, g.max_lun_per_vbs); }, true},
          {"shared LUNs within the snapshots", "g_max_share_lun=20000\ng_max_volume_snap_num=10000\n",
           nrv_global_volume_config_post, -1, {ITEMS "max_share_lun = 20000,but min value=1,max value=20000"}},
          {"the pre-deletion threshold has its summary", "g_vbs_start_del_predel_vol_threshold=101\n",
           nrv_global_volume_config_post, -1,
           {ITEMS "vbs_start_del_predel_vol_threshold = 101, but min value=0, max value=100",
            "g_global_attrib_config error, del predel vol threshold"}},
      });
}

// The network family's settings as the message library keeps them.
struct Net {
  // The initial values describe the settings after a passing run on defaults, so a case names just
  // the members that differ. A new setting needs a default here and a comparison in expect_net.
  nrv_s32 family = NRV_NET_FAMILY_TCP;
  // These defaults are values the network family sets, not the state it starts from. A run that
  // stops early leaves the vector count and keep-alive at 0 from the reset in run, so such cases
  // have to say so.
  nrv_u32 addr = 0, loop = 0, vectors = 9, keepalive = 1;
  bool crc = false, part_crc = true;
  // Empty unless a case supplies a device list; the order of the names counts in the comparison.
  std::vector<std::string> devs = {};
};

// Compares all settings at each call, so a case that changes one of them also proves that the
// others kept their expected values.
void expect_net(const Net &w) {
  EXPECT_EQ(w.family, nrv_get_vozoriz_sock_fam());
  EXPECT_EQ(w.addr, nrv_get_sockaddr_type());
  EXPECT_EQ(w.loop, nrv_get_net_loop_switch());
  EXPECT_EQ(w.vectors, nrv_ibv_get_comp_verctor());
  EXPECT_EQ(w.keepalive, nrv_get_net_keepalive_switch());
  // The status is stored as a number, so it is reduced to true or false before it is compared with
  // the expected flag.
  EXPECT_EQ(w.crc, g_nrv_net_crc_status_single != 0);
  EXPECT_EQ(w.part_crc, g_nrv_net_part_crc_status_single != 0);
  EXPECT_EQ(w.devs, nrv_net_get_config_devs());
}

// Builds a hook that sets the network word after the configuration was applied. The lambda keeps
// just the pointer, which is fine for the string literals passed here because they live as long as
// the program.
std::function<void()> physical(const char *word) {
  return [word] { g_global_attrib_config_items_single.net_physical = const_cast<char *>(word); };
}
// Works like physical, for the device list. The family splits the text at commas, so ib0,eth1
// gives two names, and an empty name between two commas makes it refuse the list.
std::function<void()> devices(const char *list) {
  return [list] { g_global_attrib_config_items_single.net_dev_name = const_cast<char *>(list); };
}

// The node type is a template argument for the same reason as the routing request: each variant
// has to be a plain function. In these tests 1 stands for an OSD and 2 for a client.
template <nrv_u8 kNode>
nrv_int net_on() {
  // Set before the family runs, because the loop-back decision depends on it. The type is
  // process-wide and stays set afterwards.
  nrv_node_set_node_type(kNode);
  return nrv_global_net_config_post();
}

// Checks the message-library settings after passing and failing runs. What a failed run has
// already set shows the order inside the family, which a change to that family can easily disturb.
TEST_F(Check, NetworkSettings) {
  auto &g = g_global_attrib_config_items_single;
  const std::string phys = ITEMS "net_physical = RDMA,this value must be in [tcp,rdma,sdp,ibv]";
  // A bad CRC flag leaves everything at its reset value. A refused device list leaves the part CRC
  // flag set but no vectors, and a bad keep-alive word leaves 9 vectors but no keep-alive. The
  // order is therefore CRC flags, devices, vectors, keep-alive. Loop-back needs both roce and an
  // OSD: the two rows that change one of these with the switch open read back 0.
  run_cases(
      "NRV_GLOBAL",
      {
          {"defaults", "", net_on<1>, 0, {}, [&] {
             // An empty initialiser stands for all the defaults of Net.
             expect_net({});
             // No thread number is configured, so it starts at 0 and the family turns it into 2.
             EXPECT_EQ(2, g.vbs_vozoriz_thread_num);
           }},
          {"roce on an OSD loops back", "[NRV_POOL]\np_net_loop_switch=open\n", net_on<1>, 0, {},
           [] { expect_net({.family = NRV_NET_FAMILY_ROCE, .loop = 1}); }, false, physical("roce")},
          {"roce on a client does not", "[NRV_POOL]\np_net_loop_switch=open\n", net_on<2>, 0, {},
           [] { expect_net({.family = NRV_NET_FAMILY_ROCE}); }, false, physical("roce")},
          {"tcp on an OSD does not", "[NRV_POOL]\np_net_loop_switch=open\n", net_on<1>, 0, {}, [] { expect_net({}); }},
          {"a bad family word falls back to TCP", "", net_on<1>, -1, {phys},
           [] { EXPECT_EQ(NRV_NET_FAMILY_TCP, nrv_get_vozoriz_sock_fam()); }, false, physical("RDMA")},
          {"the CRC flags", "g_net_crc_check_flag=true\ng_net_part_crc_check_flag=false\n",
           net_on<1>, 0, {}, [] { expect_net({.family = NRV_NET_FAMILY_SDP, .crc = true, .part_crc = false}); },
           false, physical("sdp")},
          {"a bad CRC flag stops before the family", "g_net_crc_check_flag=yes\n", net_on<1>, -1,
           {ITEMS "net_crc_check_flag = yes,this value must be [true] or [false]"},
           [] { expect_net({.vectors = 0, .keepalive = 0, .part_crc = false}); }, false, physical("ibv")},
          {"ipv6", "", [] {
             // This attribute belongs to the process and not to the configuration body, so the
             // word is borrowed for one call and put back. Otherwise later rows, which expect
             // address type 0, would read 1.
             char *keep = g_proc_global_attrib.storage_fe_ip_family;
             g_proc_global_attrib.storage_fe_ip_family = const_cast<char *>("ipv6");
             nrv_int rc = net_on<1>();
             g_proc_global_attrib.storage_fe_ip_family = keep;
             // The result is kept in a variable so that the attribute can be restored before
             // returning.
             return rc;
           },
           0, {}, [] { expect_net({.addr = 1}); }},
          {"a multi-IP word", "p_storage_be_ip_multi_ip=yes\n", net_on<1>, -1,
           {ITEMS "storage_be_ip_multi_ip = yes,this value must be true or false"}},
          {"a bad loop-back word", "[NRV_POOL]\np_net_loop_switch=on\n", net_on<1>, -1,
           {"g_global_pool_attrib_config_items.net_loop_switch = on, this value must be [open] or [close]"}},
          {"a device list", "g_net_dev_intr_vector_num=4\n", net_on<1>, 0, {},
           [] { expect_net({.vectors = 4, .devs = {"ib0", "eth1"}}); }, false, devices("ib0,eth1")},
          {"a refused device list", "", net_on<1>, -1, {},
           [] { expect_net({.vectors = 0, .keepalive = 0}); }, false, devices("ib0,,eth1")},
          {"keep-alive is open or close", "g_net_keepalive_switch=on\n", net_on<1>, -1,
           {"g_global_pool_attrib_config_items.net_keepalive_switch = on, this value must be [open] or [close]"},
           [] { expect_net({.keepalive = 0}); }},
          {"keep-alive closed", "g_net_keepalive_switch=close\n", net_on<1>, 0, {},
           [] { expect_net({.keepalive = 0}); }},
          {"13 threads", "g_vbs_vozoriz_thread_num=13\n", net_on<1>, -1,
           {ITEMS "vbs_vozoriz_thread_num = 13,but min value=0,max value=12"}},
          {"-1 threads", "g_vbs_vozoriz_thread_num=-1\n", net_on<1>, -1,
           {ITEMS "vbs_vozoriz_thread_num = -1,but min value=0,max value=12"}},
          {"12 threads as configured", "g_vbs_vozoriz_thread_num=12\n", net_on<1>, 0,
           {"user config, vbs_multi_thread_num=0 vbs_vozoriz_thread_num=12"},
           [&] { EXPECT_EQ(12, g.vbs_vozoriz_thread_num); }, true},
          {"0 threads become 2", "", net_on<1>, 0,
           {"decide by net physical, vbs_multi_thread_num=0 vbs_vozoriz_thread_num=2 net_physical=rdma"},
           [&] { EXPECT_EQ(2, g.vbs_vozoriz_thread_num); }, true, physical("rdma")},
          {"no completion-queue entries", "g_default_cqe_num=0\n", net_on<1>, -1,
           {ITEMS "default_cqe_num = 0,but max value=20480"}},
          {"the most completion-queue entries", "g_default_cqe_num=20480\n", net_on<1>, 0, {}},
          {"a negative client thread count is held unsigned", "g_libclient_vozoriz_thread_num=-1\n", net_on<1>, -1,
           {"libclient_vozoriz_thread_num = -1,but min value=0,max value=6"}},
      });
}


// Switch pass functions: a pass-1 function only judges; a pass-2 function hands a word to its run-time
// switch only once it passed.
TEST_F(Check, PoolSwitchPasses) {
  // Covers both kinds of functions: for those that judge, the return code and lines are enough,
  // while those with setters are also read back through the run-time switches.
  auto other = nrv_global_pool_cache_other_config_post;
  auto dif = nrv_global_pool_dif_switch_config_post;
  auto crc = nrv_global_pool_crc_config_post;
  const std::string must = ", this value must be [open] or [close]";
  // The CRC rows start from a unit size of 4096, so a refused or ignored size can be recognised by
  // 4096 still being there, and an accepted 8192 by the change.
  auto reset = [] {
    g_crc_unit_size_single = 4096;
    g_p_support_trim_single = 0;
    g_bbu_mem_switch_single = 0;
    g_front_inst_switch_single = 0;
  };
  auto unit_is = [](nrv_u32 v) { return [v] { EXPECT_EQ(v, nrv_get_crc_unit_size()); }; };
  // Builds the single line expected for a DIF range. Some formats take the value as %llu although
  // it is passed as a signed long long; a variadic call allows that as long as the number is not
  // negative, and the values passed here are not.
  auto dif_range = [](const char *key, const char *fmt_tail, long long v, long long lo, long long hi) {
    char want[160];
    snprintf(want, sizeof want, fmt_tail, v, lo, hi);
    return std::vector<std::string>{std::string("DIF config, ") + key + want};
  };
  // Bodies with two bad values show the order of the rules, such as the idle-flush word before the
  // prefetch conflict, or the CRC mode before its cache switch. A closed CRC with a unit size of
  // 100 passes and leaves 4096 in force, while an active mode with 6144 fails.
  std::vector<Case> cases = {
      {"pass 1 defaults", "", [] {
         return nrv_global_pool_cache_switch_config_post() | nrv_global_pool_cache_write_through_switch_config_post() |
                nrv_global_pool_cache_other_config_post() | nrv_global_pool_fc_switch_config_post() |
                nrv_global_pool_crc_switch_config_post() | nrv_global_pool_dif_switch_config_post();
       },
       0, {}},
      {"the first cache switch that fails stops the rest", "p_write_hot_cache_switch=on\np_nvdimm_switch=on\n",
       nrv_global_pool_cache_switch_config_post, -1, {"write_hot_cache_switch = on" + must}},
      {"snapshot cache", "p_snapvdb_cache_switch=OPEN\n", nrv_global_pool_cache_switch_config_post, -1,
       {"snapcache_switch = OPEN" + must}},
      {"CRB write-through", "p_crb_write_through_switch=yes\n", nrv_global_pool_cache_write_through_switch_config_post,
       -1, {PITEMS "crb_write_through_switch = yes" + must}},
      {"idle flush is reported before the prefetch rule",
       "p_osd_idle_flush_switch=x\np_brief_cache_switch=close\np_cache_prefetch_switch=open\n", other, -1,
       {PITEMS "osd_idle_flush_switch = x" + must}},
      {"prefetch needs the brief cache", "p_brief_cache_switch=close\np_cache_prefetch_switch=open\n", other, -1,
       {"global pool attrib real value:cache_prefetch_switch=open.",
        "only when brief_cache_switch is open, cache_prefetch_switch can be open"},
       nullptr, true},
      {"prefetch with the brief cache", "p_brief_cache_switch=open\np_cache_prefetch_switch=open\n", other, 0, {}},
      {"write-back open without media", "p_writeback_cache_media_type=none\n", other, -1,
       {"writebache cache media is none, so writeback_cache_switch can't be open"}},
      {"no write-back media needs a memory hot cache",
       "p_writeback_cache_media_type=none\np_writeback_cache_switch=close\np_hot_cache_media_type=ssd_disk\n", other,
       -1, {"writebache cache media is none, so hot_cache_media_type must be mem"}},
      {"no write-back media, memory hot cache",
       "p_writeback_cache_media_type=none\np_writeback_cache_switch=close\n", other, 0, {}},
      {"read flow control", "p_rsm_read_fc_switch=1\n", nrv_global_pool_fc_switch_config_post, -1,
       {"rsm_read_fc_switch = 1" + must}},
      {"data CRC has its own spacing", "p_data_crc_switch=on\n", nrv_global_pool_crc_switch_config_post, -1,
       {"data_crc_switch = on,this value must be [open] or [close]"}},
      {"VBS metadata CRC", "p_vbs_metadata_crc_switch=on\n", nrv_global_pool_crc_switch_config_post, -1,
       {PITEMS "vbs_metadata_crc_switch = on" + must}},
      {"software DIF on an SSD write-back cache",
       "p_cache_dif_type=software\np_writeback_cache_media_type=ssd_card\n", dif, 0, {}},
      {"software DIF with no SSD is caught before the type",
       "p_cache_dif_type=software\np_writeback_cache_media_type=nvdimm\n", dif, -1,
       {"software dif only support ssdcache, cache_dif_type = software hot_cache_media_type = mem "
        "writeback_cache_media_type = nvdimm"}},
      {"atomic CRC before the DIF type", "p_cache_atomic_crc_switch=on\np_cache_dif_type=hardware\n", dif, -1,
       {"DIF config, cache_atomic_crc_switch = on, this value must be [open] or [close]"}},
      {"upper-case software is no software", "p_cache_dif_type=SOFTWARE\n", dif, -1,
       {"DIF config, cache_dif_type = SOFTWARE, this value must be [software] or [none]"}},
      {"a data size need not be a power of two", "p_cache_crc_data_size=1000\n", dif, 0, {}},
      {"DIF info line", "", dif, 0,
       {"DIF config, cache_dif_type = none cache_crc_data_size = 4096 cache_crc_meta_size = 1 "
        "cache_atomic_crc_switch:open dif_crc_error_threshold:1024,dif_crc_error_alarm_threshold:4"},
       nullptr, true},
      {"CRC closed leaves the unit size alone", "p_unit_crc_size=100\n", crc, 0, {}, unit_is(4096), false, reset},
      {"a CRC mode off the grain", "p_crc_switch=close_after_open\np_unit_crc_size=6144\n", crc, -1,
       {"crc switch is close_after_open, unit_crc_size 6144 is not 4096 align or small"}, unit_is(4096), false, reset},
      {"a CRC mode with no unit", "p_crc_switch=write_open_full\n", crc, -1,
       {"crc switch is write_open_full, unit_crc_size 0 is not 4096 align or small"}, nullptr, false, reset},
      {"a CRC mode on the grain", "p_crc_switch=close_after_open\np_unit_crc_size=8192\n", crc, 0, {}, unit_is(8192),
       false, reset},
      {"an unknown CRC mode is reported before the cache switch", "p_crc_switch=half\np_crc_cache_switch=on\n", crc,
       -1, {"crc switch not support cur_switch is half"}, nullptr, false, reset},
      {"the CRC cache switch", "p_crc_cache_switch=on\n", crc, -1,
       {"crc cache switch only support close/open, cur_switch is on"}},
      {"the periodic flush switch", "p_periodic_flush_meta_switch=on\n", crc, -1,
       {"periodic flush switch only support close/open, cur_switch is on"}},
      {"the CRC state read back", "p_crc_switch=write_open_sample\np_unit_crc_size=4096\n", crc, 0,
       {"crc_cache_switch :close", "periodic_flush_meta_switch :open",
        "crc_switch_type = write_open_sample unit_crc_size = 4096 cur_type = 5 cue_size=4096 write_switch 1 "
        "read_switch 0 sample_falg 1"},
       [] {
         // The mode write_open_sample is visible in two places: writes are at the partial level
         // and the sample flag is on. The info line above shows the matching write_switch 1 and
         // read_switch 0.
         EXPECT_EQ(CRC_SWITCH_LEVEL_OPEN_PARTIAL, g_crc_switch_write_single);
         EXPECT_TRUE(g_crc_sample_falg_single);
       },
       true, reset},
      {"a bad BBU switch stops the single switches after trim", "p_support_trim=open\np_bbu_mem_switch=on\n"
       "p_osd_front_instance_switch=open\n",
       [] {
         // Strings three switches together the way a pass would, stopping at the first failure.
         // The nested conditional reads as: return rc if trim failed, otherwise -1 if the BBU
         // switch failed, otherwise the result of the front-instance switch.
         nrv_int rc = nrv_global_pool_trim_config_post();
         return rc != 0 ? rc : nrv_global_pool_bbu_mem_config_post() != 0 ? -1 : nrv_global_pool_front_instance_config_post();
       },
       -1, {"support bbu mem switch only support close/open, cur_switch is on"},
       [] {
         // Trim was open and had passed, so it is set. The front-instance switch was open as well
         // but comes after the bad BBU word, so its 0 from the reset shows that it was not
         // reached.
         EXPECT_EQ(1, nrv_get_support_trim_switch());
         EXPECT_EQ(0, nrv_get_support_bbu_mem_switch());
         EXPECT_EQ(0, nrv_get_frontend_instance_switch());
       },
       false, reset},
  };
  // Each single switch: "open" sets it to 1, a wrong word leaves it and names the switch.
  struct Single {
    // A row names the key, the function that judges it, the getter, the variable behind the getter
    // and the start of the error line. A new single switch needs one row to get all three word
    // tests.
    const char *key;
    nrv_int (*fn)(void);
    nrv_int (*get)(void);
    // Gives the test direct access to the switch, so that it can plant a number that neither word
    // would produce.
    std::atomic<nrv_int> *var;
    const char *line;
  } singles[] = {
      {"p_support_trim", nrv_global_pool_trim_config_post, nrv_get_support_trim_switch, &g_p_support_trim_single,
       "support trim switch"},
      {"p_bbu_mem_switch", nrv_global_pool_bbu_mem_config_post, nrv_get_support_bbu_mem_switch,
       &g_bbu_mem_switch_single, "support bbu mem switch"},
      {"p_osd_front_instance_switch", nrv_global_pool_front_instance_config_post, nrv_get_frontend_instance_switch,
       &g_front_inst_switch_single, "support front instance (8k+4k) switch"},
      {"p_osd_global_4k_dif_switch", nrv_global_4k_dif_config_post, nrv_get_global_4k_dif_switch,
       &g_osd_4k_dif_switch_single, "global_4k_dif_switch"},
      {"p_plog_meta_8k_write_switch", nrv_plog_meta_8k_write_config_post, nrv_get_plog_meta_8k_write_switch,
       &g_plog_meta_8k_write_switch_single, "plog_meta_8k_write_switch"},
      {"p_ssd_cache_4k_dif_switch", nrv_ssd_cache_4k_dif_config_post, nrv_get_ssd_cache_4k_dif_switch,
       &g_ssd_cache_4k_dif_switch_single, "ssd_cache_4k_dif_switch"},
  };
  // Each switch is taken through open, Open and close with 7 planted before each run. The first
  // must give 1, the last 0, and the refused word must leave the 7, which proves that the setter
  // was not called.
  for (const Single &s : singles) {
    SCOPED_TRACE(s.key);
    for (const char *word : {"open", "Open", "close"}) {
      *s.var = 7;
      // Only the refused word starts with a capital O, so the first letter is enough to tell the
      // cases apart.
      const bool ok = word[0] != 'O';
      EXPECT_EQ(ok ? 0 : -1, run("NRV_POOL", std::string(s.key) + "=" + word + "\n", s.fn, false));
      EXPECT_EQ(ok ? std::vector<std::string>{}
                   : std::vector<std::string>{std::string(s.line) + " only support close/open, cur_switch is Open"},
                lines);
      // For open the inner test gives 1, for close 0; for Open the outer test picks 7. Starting
      // from 0 instead would not show whether close had really been applied.
      EXPECT_EQ(ok ? (word[0] == 'o' ? 1 : 0) : 7, s.get());
      *s.var = 0;
    }
  }
  run_cases("NRV_POOL", cases);
  // The DIF ranges: each bound passes, one past fails with its line.
  struct DifRange {
    // A row type of its own, because these thresholds are logged unsigned. The general walk prints
    // a value below zero with its sign and would expect -1 where the log says 4294967295.
    const char *key, *name, *fmt;
    long long lo, hi;
  } rows[] = {
      {"p_cache_crc_data_size", "cache_crc_data_size", " = %lld, this value must between %lld and %lld", 512, 4096},
      {"p_cache_crc_meta_size", "cache_crc_meta_size", " = %lld, this value must between %lld and %lld", 1, 64},
      {"p_dif_crc_error_threshold", "dif_crc_error_threshold", " = %llu, this value must between %lld and %lld", 0,
       4096},
      {"p_dif_crc_error_alarm_threshold", "dif_crc_error_alarm_threshold",
       " = %llu, this value must between %lld and %lld", 0, 4096},
  };
  for (const DifRange &r : rows) {
    // The same four values as in walk. For the data size they are 512, 4096, 511 and 4097.
    for (long long v : {r.lo, r.hi, r.lo - 1, r.hi + 1}) {
      SCOPED_TRACE(std::string(r.key) + "=" + std::to_string(v));
      const bool ok = v >= r.lo && v <= r.hi;
      // Runs the whole DIF step with one changed item, so the other items have to pass on their
      // defaults for the expected line to be the only one.
      EXPECT_EQ(ok ? 0 : -1, run("NRV_POOL", std::string(r.key) + "=" + std::to_string(v) + "\n", dif, false));
      // A negative threshold is held as its 32-bit pattern.
      const long long shown = v < 0 ? static_cast<long long>(static_cast<nrv_u32>(v)) : v;
      EXPECT_EQ(ok ? std::vector<std::string>{} : dif_range(r.name, r.fmt, shown, r.lo, r.hi), lines);
    }
  }
}

// The pool driver: a bad value fails with its rule line, then the summary lines of the steps that
// enclose it, and no later family runs (a per-server value of 9 would become 10 under the default
// write-back cache); what the driver corrects and applies reads back.
TEST_F(Check, PoolDriver) {
  // Marks the fixture's directory as a root and points NORVANE_ROOT at it, so the marker files
  // created below are found there and not on the machine that runs the tests. It is an ASSERT
  // because the marker cases depend on it.
  ASSERT_TRUE(NrvMarkRoot(dir));
  setenv("NORVANE_ROOT", dir.c_str(), 1);
  auto &p = g_global_pool_attrib_config_items_single;
  auto drv = nrv_global_pool_config_post;
  // Common start of the driver's summary lines. A failure in a nested step collects one for each
  // level that has a summary, with the innermost first.
  const std::string sum = "g_global_pool_attribe_config error,for ";
  const std::string nine = "p_max_osd_num_per_server=9\n";
  // The per-server maximum is adjusted in a later family, so a 9 that stays 9 shows that the
  // driver stopped before reaching it.
  auto not_raised = [&] { EXPECT_EQ(9, p.max_osd_num_per_server); };
  // Creates an empty file below the test directory, since the cases need the marker to exist and
  // not to hold anything. The parent directories are made first because opening an output file
  // does not create them.
  auto marker = [this](const char *rel) {
    std::filesystem::path f = dir + "/" + rel;
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f.string()) << "";
  };
  // Removes the whole tree that marker built. A marker left behind would still be there for the
  // following rows and could change their storage role or sector size.
  auto unmark = [this] { std::filesystem::remove_all(dir + "/opt"); };
  // Sets node type 2 and sector values of 4096 and 12. The default configuration gives 512 and 9,
  // so a case that expects those can tell that the step really set them. Rows that expect 4096
  // move the size to 512 after calling this.
  auto clear = [] {
    nrv_node_set_node_type(2);
    nrv_set_g_sector_size(4096);
    nrv_set_g_sector_shift(12);
    g_ssd_flag_single = 0;
    g_vdb_block_size_pow_single = 0;
  };
  // Size and shift describe the same thing and have to agree: 512 is 2 to the power 9, and 4096 is
  // 2 to the power 12.
  auto sector_is = [](nrv_u32 size, nrv_u32 shift) {
    EXPECT_EQ(size, g_sector_size_single);
    EXPECT_EQ(shift, g_sector_shift_single);
  };
  // Builds a row for the adjustment of the per-server maximum from the cache media, the cache size
  // and the configured number. The expected number is captured by value, because the check runs
  // after this function has returned.
  auto per_server = [&](const char *what, const char *media, int size, int v, int want) {
    return Case{what,
                "p_writeback_cache_media_type=" + std::string(media) + "\np_writeback_cache_size=" +
                    std::to_string(size) + "\np_max_osd_num_per_server=" + std::to_string(v) + "\n",
                nrv_global_pool_max_osd_num_per_svr_config_post, 0, {},
                [want] { EXPECT_EQ(want, p.max_osd_num_per_server); }};
  };
  // The early rows go through the driver in the order of its families, each adding the summary of
  // the steps around it; a bad sector size has three lines, for the rule, the sector step and the
  // disk step. IO limits and the pool type log their rule alone. The later rows call single steps
  // to look at markers and corrections.
  std::vector<Case> cases = {
      {"both drivers pass on the defaults", "p_vdb_block_size_pow=3\n",
       [] { return nrv_global_config_post() | nrv_global_pool_config_post(); }, 0,
       {"mdc_upgrade_nok_pt_ratio's min value=0 mdc_upgrade_nok_pt_ratio's max value=100"},
       [&] {
         // The sector values were 4096 and 12 before the run, so 512 and 9 come from the disk
         // step. The block-size power of 3 comes from the body and replaces the 0 left by clear.
         sector_is(512, 9);
         EXPECT_EQ(0, g_ssd_flag_single);
         EXPECT_EQ(3u, nrv_get_vdb_block_size_pow());
         EXPECT_EQ(48, p.max_osd_num_per_server);
       },
       false, clear},
      {"media nvme; the block-size power is copied first", nine + "p_media_type=nvme\np_vdb_block_size_pow=2\n", drv,
       -1,
       {PITEMS "media_type = nvme, this value must be [hdd] [ssd] [sas_disk] [sata_disk] [ssd_disk] or [ssd_card]",
        sum + "disk"},
       [&] {
         // The media word fails before the sector is applied, so 4096 and 12 from clear are still
         // in place. The block-size power is already 2, because it is copied ahead of the media
         // check.
         not_raised();
         sector_is(4096, 12);
         EXPECT_EQ(2u, nrv_get_vdb_block_size_pow());
       },
       false, clear},
      {"disk verification", nine + "p_disk_verification=yes\n", drv, -1,
       {"disk_verification = yes,this value must be [true] or [false]", sum + "disk"}, not_raised},
      {"disk maintenance", nine + "p_disk_maintainance=1\n", drv, -1,
       {"disk_maintainance = 1,this value must be [true] or [false]", sum + "disk"}, not_raised},
      {"disk IO sample", nine + "p_disk_io_sample=TRUE\n", drv, -1,
       {PITEMS "disk_io_sample = TRUE,this value must be [true] or [false]", sum + "disk"}, not_raised},
      {"sector 520", nine + "p_disk_sector_size=520\n", drv, -1,
       {PITEMS "disk_sector_size = 520,is neither 512 nor 4096", "nrv_global_pool_disk_sector_size_post error",
        sum + "disk"},
       not_raised},
      {"sector -1 shown unsigned", "p_disk_sector_size=-1\n", nrv_global_pool_disk_sector_size_post, -1,
       {PITEMS "disk_sector_size = 4294967295,is neither 512 nor 4096"}},
      {"replicas", nine + "p_max_replica_num=10\n", drv, -1,
       {PITEMS "max_replica_num = 10,but min value=1,max value=9", sum + "replica"}, not_raised},
      {"partitions", nine + "p_pri_partition_num=359\n", drv, -1,
       {PITEMS "pri_partition_num = 359,but min value=360,max value=204800", sum + "partion"}, not_raised},
      {"OSD numbers", nine + "p_min_osd_num=3\n", drv, -1,
       {PITEMS "min_osd_num = 3,but min value=4,max value=4608", sum + "osd num"}, not_raised},
      {"per server", "p_max_osd_num_per_server=121\n", drv, -1,
       {"max_osd_num_per_server = 121,but min value=1,max value=120", sum + "max_osd_num_per_server"}},
      {"snapshot sync", "p_snapvdb_meta_sync_disk=async\n", drv, -1,
       {"snapvdb_meta_sync_disk = async,this value must be in [sync, nosync]", sum + "snap vdb"}},
      {"snapshot segments", "p_snapvdb_seg_i_m_e=yes\n", drv, -1, {PITEMS "snapvdb_seg_i_m_e = yes", sum + "snap vdb"}},
      {"RSM common", "p_rsm_catchup_concurrent_num=0\n", drv, -1,
       {"rsm_catchup_concurrent_num = 0, but min value = 1, max value = 256", sum + "rsm common"}},
      {"capacity", "p_capacity_alarm=101\n", drv, -1,
       {PITEMS "capacity_alarm = 101, but min value=0, max value=100", sum + "capacity"}},
      {"switch pass 1", "kms_type=kms\n", drv, -1,
       {"osd_kms_type = kms, either internal_kms or external_kms", sum + "switch"}},
      {"switch pass 2 stops at its first bad switch", "p_bbu_mem_switch=on\np_osd_routing_mode=x\n", drv, -1,
       {"support bbu mem switch only support close/open, cur_switch is on", sum + "switch"}},
      {"the last rule of switch pass 2", "osd_cap_reduce_switch=2\n", drv, -1,
       {"osd_cap_reduce_switch = 2, either 0 or 1", sum + "switch"}},
      {"the cache pass", "p_cache_low_waterlevel=60\np_cache_high_waterlevel=50\n", drv, -1,
       {PITEMS "cache_low_waterlevel = 60, larger than " PITEMS "cache_high_waterlevel = 50", sum + "water level",
        sum + "switch"}},
      {"an unknown write-back media word reaches the cache pass",
       "p_writeback_cache_media_type=NVDIMM\np_writeback_cache_size=8\np_max_osd_num_per_server=10\n", drv, -1,
       {"writeback_cache_media_type = NVDIMM,this value must be [nvdimm,ssd_card,ssd_disk,nvram,mem_sim]",
        sum + "write back cache", sum + "switch"},
       [&] { EXPECT_EQ(10, p.max_osd_num_per_server); }},
      {"IO limits add no summary", "[NRV_GLOBAL]\ng_io_limit_alarm_time_threshold=3601\n", drv, -1,
       {ITEMS "io_limit_alarm_time_threshold = 3601"}},
      {"the pool type adds no summary", "p_az_property=zone\n", drv, -1, {PITEMS "az_property:zone is invalid"}},
      {"solid-state main storage", "p_media_type=ssd_card\n", drv, 0, {}, [] { EXPECT_EQ(1, g_ssd_flag_single); },
       false, clear},
      {"a container with a write cache takes the solid-state role", "p_media_type=ssd_card\n",
       nrv_global_pool_disk_config_post, 0,
       {"main storage ssd card, writecache open and docker mode,open smartcache",
        "[4K SECTOR]system config of disk sector is set to 512 ^_^"},
       [&] {
         // Main storage is a solid-state card, yet the flag stays 0, because the container marker
         // is present and the write cache is open. The row after this one closes the write cache
         // and gets 1 with the same marker.
         EXPECT_EQ(0, g_ssd_flag_single);
         unmark();
       },
       true,
       [&] {
         // clear comes first so that the flag starts at 0, then the marker is created. Hooks run
         // after the configuration was applied and before the step is called, which is when the
         // file has to be there.
         clear();
         marker("opt/nubix/docker/conf/run_as_docker_mode");
       }},
      {"a container without a write cache", "p_media_type=ssd\np_writeback_cache_switch=close\n",
       nrv_global_pool_disk_config_post, 0, {},
       [&] {
         // Here 0 from clear becomes 1, so the step has set the flag. The marker is removed as the
         // last action of the check, once the step can no longer look for it.
         EXPECT_EQ(1, g_ssd_flag_single);
         unmark();
       },
       false,
       [&] {
         clear();
         marker("opt/nubix/docker/conf/run_as_docker_mode");
       }},
      {"the 4K marker on an OSD replaces 520", "p_disk_sector_size=520\n", nrv_global_pool_disk_config_post, 0,
       {"[4K SECTOR]system config of disk sector is set to 4096 ^_^"},
       [&] {
         // The correction is written back to the pool store as well as to the run-time sector
         // size, so later readers of either one see 4096 and not the configured 520.
         EXPECT_EQ(4096, p.disk_sector_size);
         sector_is(4096, 12);
         unmark();
       },
       true,
       [&] {
         // clear leaves the size at 4096 and the node type at 2, so both are changed afterwards:
         // the size to 512, so that the 4096 read back has to come from the step, and the type to
         // 1, so that the marker counts.
         clear();
         nrv_set_g_sector_size(512);
         nrv_node_set_node_type(1);
         marker("opt/nubix/persistence_layer/osd/conf/4ksector");
       }},
      {"the 4K marker counts only on an OSD", "p_disk_sector_size=520\n", nrv_global_pool_disk_config_post, -1,
       {PITEMS "disk_sector_size = 520,is neither 512 nor 4096", "nrv_global_pool_disk_sector_size_post error"},
       unmark, false,
       [&] {
         // The same marker and the same 520 as in the row for an OSD, but clear leaves the node
         // type at 2. The marker is then ignored and 520 is refused.
         clear();
         marker("opt/nubix/persistence_layer/osd/conf/4ksector");
       }},
      {"sector 4096", "p_disk_sector_size=4096\n", nrv_global_pool_disk_config_post, 0, {},
       [&] { sector_is(4096, 12); }, false,
       [&] {
         // Size and shift are both moved away from the expected 4096 and 12, so the check proves
         // that the step set the two of them.
         clear();
         nrv_set_g_sector_size(512);
         nrv_set_g_sector_shift(9);
       }},
      {"replicas are not compared", "p_data_replica_num=9\np_max_replica_num=2\n", nrv_global_pool_replica_config_post,
       0, {}},
      per_server("10 rises to 12", "nvdimm", 8, 10, 12),
      per_server("12 stays", "nvdimm", 8, 12, 12),
      per_server("no raise on an SSD cache", "ssd_card", 8, 10, 10),
      per_server("no raise for a small cache", "nvdimm", 2, 10, 10),
      per_server("119 rises past 120 to 150", "mem_sim", 100, 119, 150),
      per_server("an unknown media word is left to the cache pass", "NVDIMM", 8, 10, 10),
  };
  run_cases("NRV_POOL", cases);
  {
    // Repeats the rise from 10 to 12 with info lines kept. The rows built by per_server run with
    // them off and expect no output, so the notice about the change is checked separately here.
    SCOPED_TRACE("the raise is logged");
    EXPECT_EQ(0, run("NRV_POOL", "p_writeback_cache_size=8\np_max_osd_num_per_server=10\n",
                     nrv_global_pool_max_osd_num_per_svr_config_post, true));
    EXPECT_EQ(std::vector<std::string>{"changed max_osd_num_per_server to 12"}, lines);
  }
  auto rep = nrv_global_pool_replica_config_post;
  auto osd = nrv_global_pool_osd_num_config_post;
  // Calls the single steps instead of the driver, so that a value past its bound logs one line
  // without a summary. The per-server row passes at 1 and at 120, with info output off.
  walk("NRV_POOL", {
                       {"p_max_replica_num", rep, 1, 9, PITEMS "max_replica_num" BOUNDS},
                       {"p_data_replica_num", rep, 1, 9, PITEMS "data_replica_num" BOUNDS},
                       {"p_pri_partition_num", nrv_global_pool_partion_config_post, 360, 204800,
                        PITEMS "pri_partition_num" BOUNDS},
                       {"p_osd_media_num", osd, 0, 36, PITEMS "osd_media_num" BOUNDS},
                       {"p_min_osd_num", osd, 4, 4608, PITEMS "min_osd_num" BOUNDS},
                       {"p_osd_io_depth", osd, 9, 1024, PITEMS "osd_io_depth" BOUNDS},
                       {"p_ssd_osd_size", osd, 0, 65535, PITEMS "ssd_osd_size" BOUNDS},
                       {"p_max_osd_num_per_server", nrv_global_pool_max_osd_num_per_svr_config_post, 1, 120,
                        "max_osd_num_per_server" BOUNDS},
                   });
  // Puts the run-time values and the environment back to a neutral state. Both outlive this test,
  // and the variable would otherwise go on pointing at a directory that belongs to this fixture.
  clear();
  unsetenv("NORVANE_ROOT");
}

}  // namespace
