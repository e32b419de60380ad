// The global validation, driven the way the start does it: a few lines under NRV_GLOBAL, read by the
// attribute reader and applied, then one family run. A case names the result, the lines expected in
// order (after the framework prefix) and the values to read back.
#include <functional>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_test_support.h"
#include "core/nrv_frm_hooks.h"

using namespace nrv_frm;

namespace {

// The info line the time-out family writes on every run; a case lists it only where it matters.
constexpr const char *kWaitInfo = "mdc_handle_osd_fault_wait_time = ";

struct Case {
  const char *what;
  std::string body;
  nrv_int (*fn)(void);
  nrv_int rc;
  std::vector<std::string> lines;
  std::function<void()> check = nullptr;
  bool keep_info = false;
};

// One range rule: the key, the family that judges it, the bounds and the line's format.
struct Range {
  const char *key;
  nrv_int (*fn)(void);
  long long lo, hi;
  std::string fmt;
};

#define ITEMS "g_global_attrib_config_items."
#define BOUNDS " = %lld,but min value=%lld,max value=%lld"

class Check : public nrv_attrib_test::AttribFixture {
 protected:
  // Reads body under section, applies it and runs fn; the lines it wrote, prefix removed.
  nrv_int run(const std::string &section, const std::string &body, nrv_int (*fn)(void), bool keep_info) {
    EXPECT_EQ(0, nrv_attrib_init());
    EXPECT_EQ(0, nrv_attrib_read_config(file("[" + section + "]\n" + body).c_str()));
    EXPECT_EQ(0, nrv_attrib_assign_to_module());
    fresh_log();
    nrv_int rc = fn();
    lines.clear();
    for (const std::string &t : log.texts()) {
      std::string s = t.substr(t.find(']', t.find(']') + 1) + 1);
      if (!keep_info && s.find(kWaitInfo) != std::string::npos && s.find(",min value") != std::string::npos) continue;
      lines.push_back(s);
    }
    return rc;
  }
  void run_cases(const std::string &section, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.rc, run(section, c.body, c.fn, c.keep_info));
      EXPECT_EQ(c.lines, lines);
      if (c.check) c.check();
    }
  }
  // Each bound passes, one past each fails with the rule's line.
  void walk(const std::string &section, const std::vector<Range> &rows) {
    for (const Range &r : rows) {
      for (long long v : {r.lo, r.hi, r.lo - 1, r.hi + 1}) {
        SCOPED_TRACE(std::string(r.key) + "=" + std::to_string(v));
        const bool ok = v >= r.lo && v <= r.hi;
        EXPECT_EQ(ok ? 0 : -1, run(section, std::string(r.key) + "=" + std::to_string(v) + "\n", r.fn, false));
        char want[256];
        // A negative value of an unsigned member is held as its 32-bit pattern and shown back by %d.
        snprintf(want, sizeof want, r.fmt.c_str(), v, r.lo, r.hi);
        EXPECT_EQ(ok ? std::vector<std::string>{} : std::vector<std::string>{want}, lines);
      }
    }
  }
  std::vector<std::string> lines;
};

nrv_int (*const kGlobalFamilies[])(void) = {
    nrv_global_hb_config_post,      nrv_global_timeout_config_post,     nrv_global_node_num_config_post,
    nrv_global_infrastruct_config_post, nrv_global_cluster_config_post, nrv_global_dr_config_post,
    nrv_global_log_config_post,     nrv_global_background_task_post,
};

TEST_F(Check, DefaultsPassEveryGlobalFamily) {
  for (auto fn : kGlobalFamilies) {
    EXPECT_EQ(0, run("NRV_GLOBAL", "", fn, false));
    EXPECT_EQ(std::vector<std::string>{}, lines);
  }
}

TEST_F(Check, GlobalRangeRows) {
  auto osd = nrv_global_osd_timeout_config_post;
  auto vbs = nrv_global_vbs_timeout_config_post;
  auto mdc = nrv_global_mdc_timeout_config_post;
  auto bg = nrv_global_background_task_post;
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
       });
}

TEST_F(Check, GlobalFamilyEdges) {
  auto &g = g_global_attrib_config_items_single;
  run_cases(
      "NRV_GLOBAL",
      {
          {"a valid log size is replaced by 10 MiB", "g_log_file_max_size=50\n", nrv_global_log_config_post, 0, {},
           [&] {
             EXPECT_EQ(10, g.log_file_size);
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
          {"256 is held as 0", "g_osd_scsi3_lock_cache_switch=256\n", nrv_global_node_num_config_post, 0, {}},
          {"257 is held as 1", "g_osd_scsi3_lock_cache_switch=257\n", nrv_global_node_num_config_post, 0, {}},
          {"the lock switch is 0 or 1", "g_osd_scsi3_lock_cache_switch=2\n", nrv_global_node_num_config_post, -1,
           {"osd_scsi3_lock_cache_switch = 2,this value must be [0] or [1]"}},
          {"the per-server OSD maximum has no key", "", [] {
             g_global_attrib_config_items_single.max_osd_num_per_server = 121;
             return nrv_global_infrastruct_config_post();
           },
           -1, {ITEMS "max_osd_num_per_server=121, but min value=1, max value=120"}},
          {"the DR switch is a whole word", "g_dr_feature_switch=opened\n", nrv_global_dr_config_post, -1,
           {ITEMS "dr_feature_switch = opened,this value must be [open] or [close"}},
          {"the DR switch open", "g_dr_feature_switch=open\n", nrv_global_dr_config_post, 0, {}},
      });
}

}  // namespace
