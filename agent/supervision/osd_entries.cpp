#include "osd_entries.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

namespace {

std::mutex g_para_snapshot_lock;
std::vector<std::string> g_para_snapshot;

const char *section_of(nrv_u8 own_side) { return own_side != 0 ? OSD_PROCESS_SECTION : OPPOSITE_OSD_PROCESS_SECTION; }

using supervision_helpers::monitor_file_checked;

// A peer key of [OPPOSITE_OSD_PROCESS] ("0" when absent): false on a read failure.
bool read_peer_key(const std::string &key, char *value, int size) {
  std::string file = monitor_file_checked();
  return !file.empty() &&
         read_profile_string(OPPOSITE_OSD_PROCESS_SECTION, key.c_str(), value, size, "0", file.c_str()) >= 0;
}

std::string peer_key(nrv_u16 pool, int i, const char *field) {
  char key[128];
  if (i == 0) {
    snprintf(key, sizeof(key), "opposite_%s_%hu_num", "osd", pool);
  } else {
    snprintf(key, sizeof(key), "opposite_%s_%hu_%d_%s", "osd", pool, i, field);
  }
  return key;
}

// The peer count of a pool: 0..512, or -1 after its log line.
int peer_count(nrv_u16 pool) {
  std::string key = peer_key(pool, 0, nullptr);
  char value[32] = {0};
  if (!read_peer_key(key, value, sizeof(value))) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s", key.c_str());
    return -1;
  }
  char *end = nullptr;
  long n = strtol(value, &end, 10);
  if (end == value || *end != '\0' || n < 0 || n > OPPOSITE_OSD_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "Read osd_num is error, osd_num is %d.", static_cast<int>(n));
    return -1;
  }
  return static_cast<int>(n);
}

nrv_u32 entries_of(nrv_u32 len) { return len / sizeof(osd_info_v52); }

std::string sn_of(const osd_info_v52 &e) { return std::string(e.osd_sn, strnlen(e.osd_sn, sizeof(e.osd_sn))); }

}  // namespace

int add_monitor_osd_to_file(nrv_u32 osd_info_len, const osd_info_v52 *osd_info, nrv_u16 pool_id, const char *section,
                            nrv_u32 own_side) {
  for (nrv_u32 i = 0; osd_info != nullptr && i < entries_of(osd_info_len); ++i) {
    std::string sn = sn_of(osd_info[i]);
    if (command_parameter_check(sn.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "osd esn is invalid");
      return DA_ERR_PARA;
    }
    nrv_u16 vnode = osd_info[i].vnode_id;
    if (add_monitor_process_to_file("OSD", sn.c_str(), pool_id, section, vnode, own_side) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add monitor process to file failed.");
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  return 0;
}

int add_all_monitor_osd_to_file(const add_osd_req_v52 *request) {
  if (request == nullptr) return DA_ERR_PARA;
  int ret = add_monitor_osd_to_file(request->osd_info_len, request->osd_info, request->poolId,
                                    section_of(request->own_side), request->own_side != 0 ? 1 : 0);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "add side(%u) conf failed.", request->own_side);
  return ret;
}

int del_monitor_osd_from_file(nrv_u32 osd_info_len, const osd_info_v52 *osd_info, nrv_u16 pool_id,
                              const char *section) {
  for (nrv_u32 i = 0; osd_info != nullptr && i < entries_of(osd_info_len); ++i) {
    std::string sn = sn_of(osd_info[i]);
    (void)del_monitor_process_from_file("OSD", pool_id, sn.c_str(), section);
    (void)stop_one_osd_by_esn(sn.c_str());
  }
  return 0;
}

int del_all_monitor_osd_from_file(const add_osd_req_v52 *request) {
  if (request == nullptr) return 0;
  return del_monitor_osd_from_file(request->osd_info_len, request->osd_info, request->poolId,
                                   section_of(request->own_side));
}

int add_opposite_conf_to_own(nrv_u16 pool_id) {
  if (peer_count(pool_id) < 0) return 1;
  // The count is read again for the walk, as the file may have changed meanwhile.
  int num = peer_count(pool_id);
  for (int i = 1; i <= num; ++i) {
    std::string monitor_key = peer_key(pool_id, i, "is_monitor");
    char is_monitor[32] = {0};
    if (!read_peer_key(monitor_key, is_monitor, sizeof(is_monitor))) ORU_LOG(ORU_LOG_ERROR, "read_profile_string error");
    if (strcmp(is_monitor, "True") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s is %s", monitor_key.c_str(), is_monitor);
      continue;
    }
    std::string para_key = peer_key(pool_id, i, "para");
    std::string vnode_key = peer_key(pool_id, i, "vnode_id");
    char para[PROCESS_PARA_LEN] = {0};
    char vnode[32] = {0};
    if (!read_peer_key(para_key, para, sizeof(para))) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s", para_key.c_str());
      continue;
    }
    if (!read_peer_key(vnode_key, vnode, sizeof(vnode))) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s", vnode_key.c_str());
      continue;
    }
    ORU_LOG(ORU_LOG_DEBUG, "esn: %s=%s, vnode: %s=%s", para_key.c_str(), para, vnode_key.c_str(), vnode);
    auto vnode_id = static_cast<nrv_u16>(strtoul(vnode, nullptr, 10));
    if (add_monitor_process_to_file("OSD", para, pool_id, OSD_PROCESS_SECTION, vnode_id, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process_to_file failed, key=%s", peer_key(pool_id, 0, nullptr).c_str());
    }
  }
  return 0;
}

int del_opposite_memory_from_own(nrv_u16 pool_id) {
  int num = peer_count(pool_id);
  if (num < 0) return 1;
  for (int i = 1; i <= num; ++i) {
    std::string para_key = peer_key(pool_id, i, "para");
    char para[PROCESS_PARA_LEN] = {0};
    if (!read_peer_key(para_key, para, sizeof(para))) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s", para_key.c_str());
      continue;
    }
    ORU_LOG(ORU_LOG_DEBUG, "esn: %s=%s", para_key.c_str(), para);
    if (del_monitor_process_from_memory("OSD", para) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_monitor_process_from_memory failed, para=%s", para);
    }
  }
  return 0;
}

int del_opposite_conf_from_own(nrv_u16 pool_id) {
  std::string cmd = script_line("tavirn_handle.sh", {"del_opposite_conf_from_own", std::to_string(pool_id)});
  shell_rsp rsp{};
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, 600);
  if (cmd.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd: %s execute fail", cmd.c_str());
    return 1;
  }
  return 0;
}

int stop_one_osd_by_esn(const char *disk_sn) {
  if (disk_sn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is NULL");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start to stop one osd, osd_esn[%s]", disk_sn);
  std::string cmd = script_line("norvane_agent_handle.sh", {"stop_one_osd", disk_sn});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent stop one osd[%s] failed", disk_sn);
    return 1;
  }
  return 0;
}

int check_esn_is_in_memory_in_lock(const char *esn, size_t len) {
  if (esn == nullptr) return 0;
  size_t n = strnlen(esn, len);
  if (n == 0) return 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, &g_process_monitor_lists.osd_process_monitor.process_monitor_list) {
    if (strncmp(list_entry(pos, process_node_s, head)->process.para, esn, n) == 0) return 1;
  }
  return 0;
}

void refresh_osd_para_snapshot_in_lock() {
  std::vector<std::string> paras;
  list_head_t *pos = nullptr;
  list_for_each(pos, &g_process_monitor_lists.osd_process_monitor.process_monitor_list) {
    paras.emplace_back(list_entry(pos, process_node_s, head)->process.para);
  }
  std::lock_guard<std::mutex> lock(g_para_snapshot_lock);
  g_para_snapshot.swap(paras);
}

int check_esn_is_in_memory(const char *esn, size_t len) {
  if (esn == nullptr) return 0;
  std::mutex &m = g_process_monitor_lists.osd_process_monitor.process_monitor_lock;
  bool got = m.try_lock();
  ORU_LOG(ORU_LOG_INFO, "pthread_mutex_trylock ret = %d", got ? 0 : 16);
  if (got) {
    int r = check_esn_is_in_memory_in_lock(esn, len);
    m.unlock();
    return r;
  }
  size_t n = strnlen(esn, len);
  if (n == 0) return 0;
  std::lock_guard<std::mutex> lock(g_para_snapshot_lock);
  for (const std::string &p : g_para_snapshot) {
    if (p.compare(0, n, esn, n) == 0) return 1;
  }
  return 0;
}
