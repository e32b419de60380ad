// The storage pools of the node as far as supervision needs them: the pool ids of the cluster
// information file and the in-memory pool list.
#include "storage_pool.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "process_monitor.h"
#include "supervision_seams.h"
#include "config/oru_ini.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {
std::mutex g_storage_info_lock;
std::vector<storage_param> g_storage_info;
}  // namespace

int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id, storage_param *out) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  if (g_storage_info.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "no have stoarge pool");
    return 1;
  }
  for (const storage_param &p : g_storage_info) {
    if (p.pool_param.poolId != pool_id) continue;
    if (out != nullptr) *out = p;
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "can't found pool(%hu) info", pool_id);
  return 1;
}

int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id) { return norvane_agent_qry_pool_stoarge_info(pool_id, nullptr); }

int save_pool_storage_info_2_mem(const storage_param *param) {
  if (param == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  for (storage_param &p : g_storage_info) {
    if (p.pool_param.poolId == param->pool_param.poolId) {
      p = *param;
      return 0;
    }
  }
  g_storage_info.push_back(*param);
  return 0;
}

int del_pool_storage_info_from_mem(nrv_u16 pool_id) {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  std::erase_if(g_storage_info, [pool_id](const storage_param &p) { return p.pool_param.poolId == pool_id; });
  return 0;
}

void clear_all_pool_storage_info() {
  std::lock_guard<std::mutex> lock(g_storage_info_lock);
  g_storage_info.clear();
}

int get_storage_pool_array(const char *process_name, int controller_side, nrv_u16 *ids, int len) {
  if (process_name == nullptr || ids == nullptr || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "process name is null");
    return 1;
  }
  for (int i = 0; i < len; ++i) ids[i] = NO_POOL_ID;
  bool peer = strncmp(process_name, "OSD", 3) == 0 && controller_side == 0;
  std::string key = peer ? "opposite_osd_pool_list" : std::string(process_name) + "_pool_list";
  const char *section = peer ? "OPPOSITE_NORVANE_CLUSTER_INFO" : "NORVANE_CLUSTER_INFO";
  char file[ORU_DIR_LEN] = {0};
  (void)DumpOruConfClusterInfoFilePath(file, sizeof(file));
  char value[1024] = {0};
  int r = read_profile_string(section, key.c_str(), value, sizeof(value), "", file);
  if (r != 0) {
    ORU_LOG(ORU_LOG_INFO, "get (%s) conf(%s) fail,meybe not have", key.c_str(), file);
    return r == 1 ? 2 : 1;
  }
  if (value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "%s_pool_list gei fail", process_name);
    return 1;
  }
  // "3@5@": ids in order; a trailing '@' adds an entry 0.
  const char *p = value;
  for (int i = 0; i < len; ++i) {
    ids[i] = static_cast<nrv_u16>(atoi(p));
    const char *at = strchr(p, '@');
    if (at == nullptr) break;
    p = at + 1;
  }
  return 0;
}
