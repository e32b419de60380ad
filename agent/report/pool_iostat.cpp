/*
 * Turns one cycle's volume figures into sums per pool and for the node, and publishes them for
 * other threads to read. get_pool_volume_iostat drives the cycle: it empties the working tables,
 * lets one VBS supply the volumes, then derives and publishes the pools and after them the node
 * entry. The working tables are filled and derived without a lock, while the published copies are
 * replaced whole under their mutexes. A quiet cycle leaves the old copy in place and moves the
 * counter inside that copy, so the counter starts again at 0 with the next publication.
 */
#include "report/pool_iostat.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "config/oru_sys_val.h"
#include "report/disk_iostat.h"
#include "report/iscsi_stat.h"
#include "report/stat_script.h"
#include "report/stat_state.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kVolumeScriptTimeoutS = 600;
constexpr nrv_u16 kHoldBack = 2;  // quiet cycles held back beyond the first

double Cut(double v) { return static_cast<double>(stat_to_u32(v)); }
// A pool entered by idle volumes alone has n = 0. Without the check 0/0 would give NaN, which
// would pass into all_data and make the quiet test (< 0.01) false.
double Avg(double sum, nrv_u32 n) { return n == 0 ? 0 : sum / n; }
// The rates are whole numbers by the time they arrive, so the limit catches a rate of 0; 30 over
// 10 operations gives 3.
double Size(double kbs, double iops) { return iops < 0.01 ? 0 : kbs / iops; }

std::string Fmt(const char *fmt, double v) {
  char text[64];
  snprintf(text, sizeof text, fmt, v);
  return text;
}

void Add(quato_info &to, const stat_iostat &v) {
  ++to.volume_num;
  to.r_iops += v.r_iops;
  to.w_iops += v.w_iops;
  to.r_mbps += v.r_mbps;
  to.w_mbps += v.w_mbps;
  to.await += v.await;
  to.r_await += v.r_await;
  to.w_await += v.w_await;
}

// Cuts the four rates and sets the totals.
void CutRates(quato_info &q) {
  // The sum is cut, not each volume: 10.7 + 20.6 = 31.3 becomes 31, where cutting first would give
  // 30. The totals are built from the cut rates, so they equal the read and write figures logged
  // beside them.
  q.r_iops = Cut(q.r_iops);
  q.w_iops = Cut(q.w_iops);
  q.r_mbps = Cut(q.r_mbps);
  q.w_mbps = Cut(q.w_mbps);
  q.total_iops = q.r_iops + q.w_iops;
  q.total_mbps = q.r_mbps + q.w_mbps;
}

// Cuts the rates, sets the totals and all_data (a pool's with its average sizes), and logs the summary
// rows in the order of their keys; the waits stay sums.
void Derive(quato_info &q, bool pool) {
  // Must come first: the sizes and all_data below use the cut rates and the totals.
  CutRates(q);
  nrv_u32 n = q.volume_num;
  // Only these locals are averages. Two volumes with waits 2 and 4 leave 6 in q.await and log
  // 3.00.
  double r_await = Avg(q.r_await, n), w_await = Avg(q.w_await, n), await = Avg(q.await, n);
  double r_size = Size(q.r_mbps, q.r_iops), w_size = Size(q.w_mbps, q.w_iops);
  // The totals repeat the rates, so each rate weighs twice. That does no harm to the quiet test,
  // which only compares the result with 0.01.
  q.all_data = q.r_iops + q.w_iops + q.r_mbps + q.w_mbps + r_await + w_await + q.total_iops + q.total_mbps + await +
               (pool ? r_size + w_size : 0);
  const std::string prefix = pool ? "pool_" : "cluster_";
  std::vector<std::pair<std::string, std::string>> rows = {{"time", g_sztime}};
  if (pool) rows.emplace_back("pool_id", std::to_string(q.pool_id));
  const std::pair<const char *, std::string> values[] = {
      {"riops", Fmt("%.0lf", q.r_iops)},      {"wiops", Fmt("%.0lf", q.w_iops)},  {"rkbs", Fmt("%.2lf", q.r_mbps)},
      {"wkbs", Fmt("%.2lf", q.w_mbps)},       {"rawait", Fmt("%.2lf", r_await)},  {"wawait", Fmt("%.2lf", w_await)},
      {"await", Fmt("%.2lf", await)},         {"iops", Fmt("%.0lf", q.total_iops)}, {"kbps", Fmt("%.2lf", q.total_mbps)}};
  for (const auto &[key, value] : values) rows.emplace_back(prefix + key, value);
  if (pool) {
    rows.emplace_back("pool_rszie", Fmt("%.2lf", r_size));
    rows.emplace_back("pool_wsize", Fmt("%.2lf", w_size));
  }
  for (const auto &[key, value] : rows) ORU_LOG(ORU_LOG_DEBUG, "%s=%s", key.c_str(), value.c_str());
}

// The hold-back of a published copy: true (counted and logged) when this quiet cycle keeps it.
bool HoldBack(nrv_u16 *sync_silence) {
  // Counter values 0, 1 and 2 hold the copy back, which makes three cycles. At 3 the caller
  // publishes, and the working table it copies brings a counter of 0. The caller holds the mutex
  // of the copy the counter belongs to.
  if (*sync_silence > kHoldBack) return false;
  ++*sync_silence;
  ORU_LOG(ORU_LOG_INFO, "all data is 0, sync count is %hu, not sync...", *sync_silence);
  return true;
}

}  // namespace

void stat_clear_working_tables() {
  // This also zeroes the working sync_silence, the value that resets the published counter when
  // the table is copied.
  g_pool_stat_info = pool_statistics{};
  g_cluster_stat_info = cluster_statistics{};
}

int get_pool_id_index(nrv_u16 pool_id) {
  pool_statistics &t = g_pool_stat_info;
  for (int i = 0; i < t.pool_num; ++i) {
    if (t.iostat_info[i].pool_id == pool_id) return i;
  }
  // Checked after the search, so a pool already entered still gets its index when the table is
  // full.
  if (t.pool_num >= STAT_POOL_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "get_pool_id_index failed.");
    return -1;
  }
  int at = t.pool_num++;
  t.iostat_info[at] = quato_info{};
  t.iostat_info[at].pool_id = pool_id;
  g_stat_comm_list.pool_change_flag = 1;
  return at;
}

int get_scsi_volume_iostat_all(const vbs_attach_info *volume, const stat_iostat *values) {
  if (volume == nullptr || values == nullptr) return DA_ERR_PARA;
  const stat_iostat &v = *values;
  // Comes before the pool lookup, so a volume with rejected values doesn't enter its pool.
  if (judge_iostat_value_valid(v.r_iops, v.w_iops, v.r_mbps, v.w_mbps, v.await) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid scsi volume iostat value");
    return 1;
  }
  // Pool ids are kept in 16 bits: 0x10009 is entered as pool 9.
  int index = get_pool_id_index(static_cast<nrv_u16>(volume->pool_id));
  if (index < 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_pool_id_index failed.");
    return 1;
  }
  // An idle volume adds neither its rates nor a count, so it doesn't pull the average wait down.
  // The negated test takes NaN as idle too.
  if (!(v.await > 0)) return 0;  // an idle volume counts for its pool's presence only
  Add(g_pool_stat_info.iostat_info[index], v);
  Add(g_cluster_stat_info.iostat_info, v);
  return 0;
}

void stat_add_volume_answer(std::string_view value, const std::vector<vbs_attach_info> &volumes) {
  // The first attached volume of each device name, as a walk of the list in order finds it.
  std::unordered_map<std::string_view, const vbs_attach_info *> by_dev;
  // The keys are views into the dev_name fields of the list, so the list must not change while the
  // map is in use.
  by_dev.reserve(volumes.size());
  for (const vbs_attach_info &v : volumes) {
    // emplace keeps the entry already there, which makes the first volume of a name win. strnlen
    // stops at the field's end when the name fills it without a NUL.
    by_dev.emplace(std::string_view(v.dev_name, strnlen(v.dev_name, sizeof v.dev_name)), &v);
  }
  for (const volume_stat_entry &e : stat_parse_volume_iostat(value)) {
    auto it = by_dev.find(e.dev_path);
    // A device in the answer that the VBS didn't attach is skipped without a log line.
    if (it == by_dev.end()) continue;
    const vbs_attach_info *vol = it->second;
    // A rejected volume is only logged; the rest of the answer is still added.
    if (get_scsi_volume_iostat_all(vol, &e.values) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "failed to get_volume_iostat, vol_name[%.*s], dev_name[%.*s]",
              static_cast<int>(strnlen(vol->vol_name, sizeof vol->vol_name)), vol->vol_name,
              static_cast<int>(strnlen(vol->dev_name, sizeof vol->dev_name)), vol->dev_name);
    }
  }
}

int start_to_handle_scsi_volume_info(const std::vector<vbs_attach_info> &volumes) {
  // Zeroed, so that an answer nothing was written to reads as an empty string.
  std::unique_ptr<char[]> value(new (std::nothrow) char[STAT_VOLUME_ANSWER_LEN]());
  if (!value) {
    ORU_LOG(ORU_LOG_ERROR, "malloc error");
    return -1;
  }
  std::string cmd = stat_handle_cmd("stat_operate get_volume_iostat_all");
  // Starts as an error, so an empty command takes the same failure path as a script that failed.
  nrv_s32 status = DA_ERR_INNER_ERROR;
  if (!cmd.empty()) {
    shell_operate_with_size_do_read(cmd.c_str(), &status, value.get(), STAT_VOLUME_ANSWER_LEN, kVolumeScriptTimeoutS);
  }
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get_volume_iostat from shell_operate: result[%d] ", status);
    if (status == 2 || status == 3 || status == 4) new_sys_agent_interval_flag = 1;
    return -1;
  }
  stat_add_volume_answer(std::string_view(value.get(), strnlen(value.get(), STAT_VOLUME_ANSWER_LEN)), volumes);
  return 0;
}

int start_to_handle_volume_info(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port) {
  if (vbs == nullptr) return -1;
  std::vector<vbs_attach_info> volumes;
  // A failure here or in the script doesn't end the step: the iSCSI pools and the pool list below
  // are still tried, and the result is 0.
  if (get_scsi_volume_attach_info(vbs, vbs_nid, vbs_port, &volumes) == 0 && !volumes.empty()) {
    if (start_to_handle_scsi_volume_info(volumes) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "failed to start_to_handle_scsi_volume_info: attach_num[%u]",
              static_cast<nrv_u32>(volumes.size()));
    }
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "failed to get_scsi_volume_attach_info, vbs_nid[%u] vbs_port[%hu]", vbs_nid, vbs_port);
  }
  if (OruPerfStatIsVbsIscsiSwitchOpen()) (void)start_to_handle_iscsi_volume_info();
  // Reached with 0 when neither source entered a pool. Pools taken from the list carry no volumes,
  // so they are published with zero sums.
  if (g_pool_stat_info.pool_num == 0) {
    std::vector<vbs_pool_capacity_info> pools;
    if (get_all_pool_from_vbs(vbs, vbs_nid, vbs_port, &pools) != 0 || pools.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "failed to get_all_pool_info, vbs_nid[%u] vbs_port[%hu]", vbs_nid, vbs_port);
    }
    for (const vbs_pool_capacity_info &p : pools) (void)get_pool_id_index(static_cast<nrv_u16>(p.pool_id));
  }
  return 0;
}

void handle_volume_info(const vbs_op_info_s_m *vbs) {
  int n = std::min<int>(vbs->vbs_num, CLIENT_POOL_MAX_INSTANCES);
  for (int i = 0; i < n; ++i) {
    const vbs_id_port_info_t &id = vbs->vbs_sock_info[i].vbs_id_port_info;
    if (vbs->vbs_sock_info[i].vbs_status != 0) {
      ORU_LOG(ORU_LOG_INFO, "vbs status is not ok, vbs_nid[%u] vbs_port[%hu]", id.vbs_nid, id.vbs_port);
      continue;
    }
    ORU_LOG(ORU_LOG_DEBUG, "start to get volume info by vbs_nid[%u] vbs_port[%hu]", id.vbs_nid, id.vbs_port);
    (void)start_to_handle_volume_info(vbs, id.vbs_nid, id.vbs_port);
    // The first VBS with status 0 is the one asked, even if its queries fail; no other is tried in
    // this cycle. With none, the working tables stay empty.
    return;
  }
}

int get_pool_iostat(nrv_u16 index) {
  // index must be below pool_num; it isn't checked. Deriving the same entry twice gives the same
  // figures, because the waits stay sums.
  Derive(g_pool_stat_info.iostat_info[index], true);
  return 0;
}

void start_to_handle_pool_iostat() {
  pool_statistics &t = g_pool_stat_info;
  double sum = 0;
  for (nrv_u16 i = 0; i < t.pool_num; ++i) {
    (void)get_pool_iostat(i);
    snprintf(t.iostat_info[i].objchar, sizeof t.iostat_info[i].objchar, "%u", t.iostat_info[i].pool_id);
    sum += t.iostat_info[i].all_data;
  }
  // Taken after the deriving, so readers wait for the copy alone.
  std::lock_guard<std::mutex> g(g_pool_result_mutex);
  // The order of the tests matters: HoldBack moves the counter, so it runs last, for a quiet cycle
  // over a copy that already holds a pool. An empty copy is replaced at once.
  if (sum < 0.01 && g_pool_result_info.pool_num >= 1 && HoldBack(&g_pool_result_info.sync_silence)) return;
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat]pool all data is %lf", sum);
  g_pool_result_info = t;
}

int start_to_handle_cluster_iostat() {
  quato_info &q = g_cluster_stat_info.iostat_info;
  if (g_pool_stat_info.pool_num == 0) {
    std::lock_guard<std::mutex> g(g_cluster_result_mutex);
    g_agent_stat_info.cluster_stat_num = 0;
    ORU_LOG(ORU_LOG_INFO, "pool num is 0.");
    return 0;
  }
  Derive(q, false);
  std::lock_guard<std::mutex> g(g_cluster_result_mutex);
  g_agent_stat_info.cluster_stat_num = 1;
  return 0;
}

void stat_publish_cluster() {
  std::lock_guard<std::mutex> g(g_cluster_result_mutex);
  cluster_statistics &pub = g_cluster_result_info;
  if (g_cluster_stat_info.iostat_info.all_data < 0.01 && pub.iostat_info.objchar[0] != '\0' &&
      HoldBack(&pub.sync_silence)) {
    return;
  }
  pub = g_cluster_stat_info;
  // Must follow the copy, which overwrites objchar with the working entry's text.
  snprintf(pub.iostat_info.objchar, sizeof pub.iostat_info.objchar, "%s", stat_host_id());
}

int get_pool_volume_iostat() {
  vbs_op_info_s_m vbs{};
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(g_agent_sys_val.manager_ip, &vbs) != 0) {
    {
      std::scoped_lock g(g_pool_result_mutex, g_cluster_result_mutex);
      // Cycles without a record share the node's counter with quiet cycles. After two quiet cycles
      // the counter is 2, so one cycle without a record is still held back and the next one zeroes
      // both copies, the counter included.
      if (g_cluster_result_info.sync_silence > kHoldBack) {
        ORU_LOG(ORU_LOG_INFO, "all data is 0, sync count is %hu, sync", g_cluster_result_info.sync_silence);
        g_pool_result_info = pool_statistics{};
        g_cluster_result_info = cluster_statistics{};
      } else {
        ++g_cluster_result_info.sync_silence;
        ORU_LOG(ORU_LOG_INFO, "all data is 0, sync count is %hu, not sync...", g_cluster_result_info.sync_silence);
      }
    }
    ORU_LOG(ORU_LOG_ERROR, "get vbs op info by manager_ip[%s] fail.", g_agent_sys_val.manager_ip);
    return -1;
  }
  // Stays 0 while the tables are refilled; the new count is set once the volumes are in.
  g_stat_comm_list.pool_stat_num = 0;
  stat_clear_working_tables();
  handle_volume_info(&vbs);
  g_stat_comm_list.pool_stat_num = g_pool_stat_info.pool_num;
  start_to_handle_pool_iostat();
  (void)start_to_handle_cluster_iostat();
  stat_publish_cluster();
  return 0;
}
