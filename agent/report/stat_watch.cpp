#include "report/stat_watch.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "report/stat_parse.h"
#include "report/stat_script.h"
#include "report/stat_state.h"
#include "supervision/process_info.h"
#include "supervision/supervision_seams.h"
#include "utility/oru_log.h"

namespace {

constexpr int kCacheScriptTimeoutS = 600;
constexpr size_t kNameLen = sizeof(device_path::device_name);
constexpr size_t kSnLen = sizeof(device_path::sn);

bool Running(const process_s &p) { return p.status == 0 && p.pid != 0; }
bool IsOsd(const process_s &p) { return strncmp(p.name, "OSD", 3) == 0; }

// The path as a disk entry keeps it: its first 31 characters.
std::string EntryName(const process_s &p) { return std::string(p.path, strnlen(p.path, sizeof p.path)).substr(0, kNameLen - 1); }

void CopyText(char *to, size_t size, const std::string &text) { snprintf(to, size, "%s", text.c_str()); }

// A copy of the parameter, terminated within its field.
std::string Para(const process_s &p) { return std::string(p.para, strnlen(p.para, sizeof p.para)); }

}  // namespace

int agent_get_real_esn_from_pool_info(const storage_param *pool, const char *para_sn, char *real_sn, size_t len) {
  if (pool == nullptr || para_sn == nullptr || real_sn == nullptr || len == 0) return -1;
  snprintf(real_sn, std::min<size_t>(len, kSnLen), "%s", para_sn);
  nrv_u32 n = std::min<nrv_u32>(pool->pool_param.ssd_media_num, POOL_SSD_ESN_MAX);
  for (nrv_u32 i = 0; i < n; ++i) {
    const char *serial = pool->pool_param.ssd_esns[i].card_sn;
    size_t serial_len = strnlen(serial, POOL_SSD_ESN_LEN);
    if (strncmp(para_sn, serial, serial_len) == 0) {
      snprintf(real_sn, std::min<size_t>(len, kSnLen), "%.*s", static_cast<int>(serial_len), serial);
      return 1;
    }
  }
  return 2;
}

int get_real_esn(const char *para_sn, char *real_sn, size_t len) {
  if (para_sn == nullptr || real_sn == nullptr || len == 0) return -1;
  nrv_u16 ids[POOL_OSD_SLOT_NUM];
  if (get_storage_pool_array("osd", 1, ids, POOL_OSD_SLOT_NUM) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get pool array: osd");
    return -1;
  }
  // An OSD in no known pool is an HDD OSD: its own parameter.
  snprintf(real_sn, std::min<size_t>(len, kSnLen), "%s", para_sn);
  for (int i = 0; i < POOL_OSD_SLOT_NUM && ids[i] != POOL_SLOT_END; ++i) {
    storage_param pool{};
    if (norvane_agent_qry_pool_stoarge_info(ids[i], &pool) != 0) {
      ORU_LOG(ORU_LOG_INFO, "no found storage pool(%d) info", ids[i]);
      continue;
    }
    int rc = agent_get_real_esn_from_pool_info(&pool, para_sn, real_sn, len);
    if (rc == 1) {
      ORU_LOG(ORU_LOG_INFO, "found the real_sn:%s in pool[%hu]", real_sn, ids[i]);
      return 1;
    }
    if (rc != 2) {
      ORU_LOG(ORU_LOG_ERROR, "get_real_esn error");
      return -1;
    }
    ORU_LOG(ORU_LOG_DEBUG, "not found the real_sn:%s in pool[%hu]", real_sn, ids[i]);
  }
  ORU_LOG(ORU_LOG_DEBUG, "the osd is hdd, real_sn is:%s", real_sn);
  return 1;
}

int compare_stat_topinfo(const process_s *list, size_t n) {
  const agent_stat_comm_list &l = g_stat_comm_list;
  size_t running = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!Running(list[i])) continue;
    ++running;
    if (std::find(l.top_pid_list, l.top_pid_list + l.top_num, list[i].pid) == l.top_pid_list + l.top_num) {
      ORU_LOG(ORU_LOG_DEBUG, "p_process_info is changed");
      return 1;
    }
  }
  if (running != l.top_num) {
    ORU_LOG(ORU_LOG_DEBUG, "top_num is changed");
    return 1;
  }
  return 0;
}

int coverage_stat_toppid(const process_s *list, size_t n) {
  agent_stat_comm_list &l = g_stat_comm_list;
  l.top_num = 0;
  std::fill(std::begin(l.top_pid_list), std::end(l.top_pid_list), 0);
  std::array<int, STAT_TOP_PID_MAX> pids{};
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (count >= STAT_TOP_PID_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "monitor_process_head's topnum is too much,topnum=%d .", static_cast<int>(count));
      return 1;
    }
    if (!Running(list[i])) continue;
    pids[count++] = list[i].pid;
  }
  std::sort(pids.begin(), pids.begin() + static_cast<long>(count));
  std::copy(pids.begin(), pids.begin() + static_cast<long>(count), l.top_pid_list);
  l.top_num = static_cast<nrv_u16>(count);
  std::string shown;
  for (size_t i = 0; i < count; ++i) {
    shown += ' ';
    shown += std::to_string(pids[i]);
  }
  ORU_LOG(ORU_LOG_DEBUG, "top pid list:%s", shown.c_str());
  return 0;
}

int compare_stat_ioinfo(const process_s *list, size_t n) {
  const agent_stat_comm_list &l = g_stat_comm_list;
  std::vector<std::string> noted;
  for (size_t i = 0; i < n; ++i) {
    const process_s &p = list[i];
    if (!Running(p) || !IsOsd(p)) continue;
    char real_sn[kSnLen] = {0};
    std::string para = Para(p);
    if (get_real_esn(para.c_str(), real_sn, sizeof real_sn) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "failed to get real_sn[%s] by process_para[%s].", real_sn, para.c_str());
      return 1;
    }
    std::string name = EntryName(p);
    bool found = false;
    for (int k = 0; k < l.io_num && k < STAT_IO_DEV_MAX && !found; ++k) {
      found = strncmp(l.io_dev_list[k].device_name, name.c_str(), kNameLen) == 0 &&
              strncmp(l.io_dev_list[k].sn, real_sn, kSnLen) == 0;
    }
    if (!found) {
      ORU_LOG(ORU_LOG_INFO, "p_process_info is changed");
      return 1;
    }
    if (std::find(noted.begin(), noted.end(), name) == noted.end() && noted.size() < STAT_IO_DEV_MAX) {
      noted.push_back(name);
    }
  }
  if (noted.size() != l.io_num) {
    ORU_LOG(ORU_LOG_DEBUG, "io_num is changed");
    return 1;
  }
  return 0;
}

int coverage_stat_iodev(const process_s *list, size_t n) {
  std::vector<device_path> disks;
  int rc = 0;
  for (size_t i = 0; i < n; ++i) {
    const process_s &p = list[i];
    if (p.status != 0) {
      ORU_LOG(ORU_LOG_DEBUG, "p_tmp_process is wrong");
      continue;
    }
    if (p.pid == 0 || !IsOsd(p)) continue;
    std::string name = EntryName(p);
    if (std::any_of(disks.begin(), disks.end(),
                    [&](const device_path &d) { return strncmp(d.device_name, name.c_str(), kNameLen) == 0; })) {
      ORU_LOG(ORU_LOG_DEBUG, "dev(%s) is monitored", name.c_str());
      continue;
    }
    if (disks.size() >= STAT_IO_DEV_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "monitor_process_head's devicenum is too much,devicenum=%d.",
              static_cast<int>(disks.size()));
      disks.clear();
      rc = 1;
      break;
    }
    device_path d{};
    CopyText(d.device_name, sizeof d.device_name, name);
    std::string para = Para(p);
    if (get_real_esn(para.c_str(), d.sn, sizeof d.sn) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "failed to get real_sn[%s] by process_para[%s].", d.sn, para.c_str());
      continue;
    }
    disks.push_back(d);
  }
  agent_stat_comm_list &l = g_stat_comm_list;
  {
    std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
    std::fill(std::begin(l.io_dev_list), std::end(l.io_dev_list), device_path{});
    std::copy(disks.begin(), disks.end(), l.io_dev_list);
    l.io_num = static_cast<nrv_u16>(disks.size());
    l.include_cache_io_num = l.io_num;  // nothing behind the OSD disks until the cache devices are read
  }
  for (const device_path &d : disks) ORU_LOG(ORU_LOG_DEBUG, "io dev: %s, sn: %s", d.device_name, d.sn);
  return rc;
}

int get_cache_dev_info() {
  shell_rsp rsp{};
  if (stat_run_handle("stat_operate get_cache_disk_info", kCacheScriptTimeoutS, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] query : command=%s, result:%s.", "stat_operate get_cache_disk_info",
            rsp.value);
    return 1;
  }
  stat_parse_cache_disks(std::string_view(rsp.value, strnlen(rsp.value, sizeof rsp.value)), &g_cache_disk_list);
  return 0;
}

void update_cache_dev_info() {
  agent_stat_comm_list &l = g_stat_comm_list;
  if (get_cache_dev_info() != 0) {
    std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
    l.include_cache_io_num = l.io_num;
    return;
  }
  std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
  int at = l.io_num;
  for (int i = 0; i < g_cache_disk_list.cache_io_num; ++i) {
    const device_path &c = g_cache_disk_list.io_dev_list[i];
    if (at >= STAT_IO_DEV_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "no room for cache media %s (%s): %d disks watched", c.device_name, c.sn,
              STAT_IO_DEV_MAX);
      continue;
    }
    device_path &d = l.io_dev_list[at++];
    d = device_path{};
    memcpy(d.device_name, c.device_name, sizeof d.device_name);
    memcpy(d.sn, c.sn, sizeof d.sn);
  }
  l.include_cache_io_num = static_cast<nrv_u16>(at);
}

int update_agent_stat() {
  g_bchanged = 0;
  std::vector<process_s> list;
  if (get_all_process_info(&list) != 0) {
    ORU_LOG(ORU_LOG_INFO, "get_all_process_info failed");
    return 0;
  }
  if (compare_stat_topinfo(list.data(), list.size()) != 0) {
    if (coverage_stat_toppid(list.data(), list.size()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "coverage stat toppid failed");
      return 1;
    }
    g_bchanged = 1;
  }
  if (compare_stat_ioinfo(list.data(), list.size()) != 0) {
    if (coverage_stat_iodev(list.data(), list.size()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "coverage stat iodev failed");
      return 1;
    }
    update_cache_dev_info();
    g_stat_comm_list.disk_change_flag = 1;
    g_bchanged = 1;
  }
  return 0;
}
