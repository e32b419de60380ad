#include "osd_dual_ctrl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "config/oru_ini.h"
#include "node_address.h"
#include "osd_instance_start.h"
#include "osd_threads.h"
#include "presence.h"
#include "process_monitor.h"
#include "script_line.h"
#include "storage_pool.h"
#include "storage_pool_conf.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "supervision_helpers.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr unsigned long kDiskSettleMs = 10000;
constexpr int kVnodeFlags = 256;
constexpr const char *kOwnSection = "OSD_PROCESS";
constexpr const char *kPeerSection = "OPPOSITE_OSD_PROCESS";

struct Side {
  const char *section;
  const char *prefix;  // "" own, "opposite_" peer
  const char *tag;     // log prefix
};
constexpr Side kOwn = {kOwnSection, "", "[fault_handle]"};
constexpr Side kPeer = {kPeerSection, "opposite_", ""};

using supervision_helpers::monitor_file;

std::string script_dir() {
  char dir[256] = {0};
  (void)DumpOruScriptDirPath(dir, sizeof(dir));
  return dir;
}

std::string para_key(const Side &s, nrv_u16 pool, int index) {
  return std::string(s.prefix) + "osd_" + std::to_string(pool) + "_" + std::to_string(index) + "_para";
}

// The para of one index, or empty (logged) when it cannot be read.
std::string read_para(const Side &s, nrv_u16 pool, int index, const std::string &file) {
  const std::string key = para_key(s, pool, index);
  char value[1024] = {0};
  if (read_profile_string(s.section, key.c_str(), value, sizeof(value), "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sread_profile_string failed, key=%s", s.tag, key.c_str());
    return "";
  }
  return value;
}

// The OSD count of a pool in a section: 0 and *num, or 1 (unreadable, or outside 0 to 512).
int read_count(const Side &s, nrv_u16 pool, int *num) {
  const std::string key = std::string(s.prefix) + "osd_" + std::to_string(pool) + "_num";
  char value[32] = {0};
  const std::string file = monitor_file();
  if (read_profile_string(s.section, key.c_str(), value, sizeof(value), "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sread_profile_string failed, key=%s", s.tag, key.c_str());
    return 1;
  }
  char *end = nullptr;
  long n = strtol(value, &end, 10);
  if (end == value || n < 0 || n > DUAL_CTRL_OSD_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "%sRead osd_num is error, osd_num is %ld.", s.tag, n);
    return 1;
  }
  *num = static_cast<int>(n);
  return 0;
}

const dm_disk_info_t *find_disk(const dm_dev_lis_t *disks, const std::string &esn) {
  int n = disks->dev_disk_num;
  if (n < 0) n = 0;
  if (n > DM_MAX_DISK_NUM) n = DM_MAX_DISK_NUM;
  for (int i = 0; i < n; ++i) {
    if (strncmp(disks->dev_disk_info[i].disk_serial, esn.c_str(), 64) == 0) return &disks->dev_disk_info[i];
  }
  ORU_LOG(ORU_LOG_ERROR, "[fault_handle]cannot find disk in dido, esn=%s", esn.c_str());
  return nullptr;
}

void log_errno(int err) {
  char text[512] = {0};
  const char *s = strerror_r(err, text, sizeof(text));
  if (s == nullptr || s[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, s);
  }
}

void start_process(const Side &s, nrv_u16 pool_id, int osd_num, const dm_dev_lis_t *disks) {
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]tavirn_start_osd_process start.");
  if (disks == nullptr) return;
  char conf[128] = {0};
  norvane_agent_get_osd_conf(pool_id, conf, sizeof(conf));
  const std::string file = monitor_file();
  bool pulled[kVnodeFlags] = {false};
  for (int i = 1; i <= osd_num; ++i) {
    const std::string esn = read_para(s, pool_id, i, file);
    if (esn.empty()) continue;
    const dm_disk_info_t *disk = find_disk(disks, esn);
    if (disk == nullptr) continue;
    const unsigned vnode = static_cast<unsigned>(disk->expander_id) % kVnodeFlags;
    if (pulled[vnode]) {
      ORU_LOG(ORU_LOG_DEBUG, "osd of vnode id(%u) has bean added.", vnode);
      continue;
    }
    const std::string cmd =
        script_line("norvane_agent_handle.sh", {"add_osd", "pull_osd_process", std::to_string(vnode), conf, "1"});
    if (cmd.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s error %d", 0);
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "fast add osd process command = %s", cmd.c_str());
    shell_rsp rsp{};
    shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, kScriptTimeout);
    if (rsp.status == 0) {
      pulled[vnode] = true;
    } else {
      ORU_LOG(ORU_LOG_ERROR, "run fast add osd process command failed, vnode_id = %u", vnode);
    }
  }
}

void start_instances(const Side &s, nrv_u16 pool_id, int osd_num, int add_flag, const dm_dev_lis_t *disks) {
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]tavirn_start_osd_instance start.");
  if (disks == nullptr) return;
  char conf[128] = {0};
  norvane_agent_get_osd_conf(pool_id, conf, sizeof(conf));
  char server_id[64] = {0};
  if (get_local_server_id(server_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local server id.");
    return;
  }
  char cluster_ips[NODE_IP_LIST_LEN] = {0};
  if (get_local_cluster_ip(cluster_ips, sizeof(cluster_ips)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local cluster ip.");
    return;
  }
  char storage_ips[NODE_IP_LIST_LEN] = {0};
  if (get_local_storage_ip(storage_ips, sizeof(storage_ips)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local storage ip.");
    return;
  }
  // The pool's slot bookkeeping for the thread's slot test (empty list, any slot: no record).
  auto pool = std::make_unique<storage_param>();
  for (nrv_u16 &slot : pool->osd_slot_list) slot = POOL_SLOT_END;
  pool->osd_min_slot = 0;
  pool->osd_max_slot = UINT32_MAX;
  (void)norvane_agent_qry_pool_stoarge_info(pool_id, pool.get());
  const std::string file = monitor_file();
  const std::string dir = script_dir();
  for (int i = 1; i <= osd_num; ++i) {
    const std::string esn = read_para(s, pool_id, i, file);
    if (esn.empty()) continue;
    const dm_disk_info_t *disk = find_disk(disks, esn);
    if (disk == nullptr) continue;
    auto *p = new (std::nothrow) fast_add_osd_service_params_t();
    if (p == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "[fault_handle]malloc need_osd_info failed");
      continue;
    }
    snprintf(p->path_name, sizeof(p->path_name), "%s", dir.c_str());
    snprintf(p->osd_sn, sizeof(p->osd_sn), "%s", esn.c_str());
    snprintf(p->disk_name, sizeof(p->disk_name), "%s", disk->disk_name);
    p->disk_slot_id = disk->disk_slot_id;
    snprintf(p->osd_conf, sizeof(p->osd_conf), "%s", conf);
    p->stoarge_type = 5;
    p->add_flag = add_flag;
    p->disk_vnode_id = static_cast<nrv_u8>(disk->expander_id);
    p->server_id = atoi(server_id);
    snprintf(p->cluster_ip_list, sizeof(p->cluster_ip_list), "%s", cluster_ips);
    snprintf(p->storage_ip_list, sizeof(p->storage_ip_list), "%s", storage_ips);
    p->pool_id = pool_id;
    memcpy(p->osd_slot_list, pool->osd_slot_list, sizeof(p->osd_slot_list));
    p->osd_min_slot = pool->osd_min_slot;
    p->osd_max_slot = pool->osd_max_slot;
    int err = osd_thread_start(fast_add_osd_service_hdd, p);
    if (err != 0) {
      delete p;
      log_errno(err);
      ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to create fast-add-osd-thread.");
    }
  }
}

// Count, settle, disk list, processes, instances.
int start_server(const Side &s, nrv_u16 pool_id, int add_flag) {
  int num = 0;
  if (read_count(s, pool_id, &num) != 0) return 1;
  nrv_wait_sleep_ms(kDiskSettleMs);
  auto disks = std::make_unique<dm_dev_lis_t>();
  memset(disks.get(), 0, sizeof(dm_dev_lis_t));
  if (try_get_hdd_disk_handle(disks.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sfailed to get disk info.", s.tag);
    return 1;
  }
  start_process(s, pool_id, num, disks.get());
  start_instances(s, pool_id, num, add_flag, disks.get());
  return 0;
}

}  // namespace

void tavirn_start_osd_process(nrv_u16 pool_id, int osd_num, const dm_dev_lis_t *disks) {
  start_process(kOwn, pool_id, osd_num, disks);
}

void tavirn_start_osd_instance(nrv_u16 pool_id, int osd_num, int add_flag, const dm_dev_lis_t *disks) {
  start_instances(kOwn, pool_id, osd_num, add_flag, disks);
}

int tavirn_start_osd_server_hdd_v51(nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_INFO, "tavirn_refresh_opposite_osd_to_memory start.");
  // The peer's entries: count and paras both from the peer section, read before they are moved.
  return start_server(kPeer, pool_id, ASYNC_ADD_FLAG_TAKE_OVER);
}

int tavirn_start_osd_server_for_recover() {
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]tavirn_start_osd_server_for_recover start.");
  nrv_u16 pool[1] = {POOL_SLOT_END};
  (void)read_storage_pool_param_slot_list("osd_pool_list", pool, 1);
  return start_server(kOwn, pool[0], ASYNC_ADD_FLAG_NORMAL);
}

void *fast_stop_osd_service(void *params) {
  ORU_LOG(ORU_LOG_INFO, "fast_stop_osd_service start.");
  std::unique_ptr<fast_stop_osd_service_params_t> p(static_cast<fast_stop_osd_service_params_t *>(params));
  if (!p) {
    ORU_LOG(ORU_LOG_ERROR, "NULL pointer.");
    return nullptr;
  }
  ORU_LOG(ORU_LOG_INFO, "start to stop one osd, osd_esn[%s]", p->osd_sn);
  const std::string q = OruShellQuote(p->osd_sn);
  if (q.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return nullptr;
  }
  const std::string cmd = std::string(p->path_name) + "norvane_agent_handle.sh stop_one_osd " + q;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "fast_stop_osd_service failed, cmd = %s", cmd.c_str());
  ORU_LOG(ORU_LOG_INFO, "fast_stop_osd_service end.");
  return nullptr;
}

int tavirn_stop_osd_instance_by_esn(nrv_u16 pool_id, int index, const char *file, const char *script_folder) {
  ORU_LOG(ORU_LOG_INFO, "tavirn_stop_osd_instance_by_esn start.");
  if (file == nullptr || script_folder == nullptr) return 1;
  const std::string key = para_key(kPeer, pool_id, index);
  char value[1024] = {0};
  if (read_profile_string(kPeerSection, key.c_str(), value, sizeof(value), "0", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s", key.c_str());
    return 1;
  }
  auto *p = new (std::nothrow) fast_stop_osd_service_params_t();
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc need_osd_info failed");
    return 1;
  }
  const size_t sn_len = strnlen(value, sizeof(value));
  if (sn_len >= sizeof(p->osd_sn) || strnlen(script_folder, sizeof(p->path_name)) >= sizeof(p->path_name)) {
    delete p;
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed");
    return 1;
  }
  memcpy(p->osd_sn, value, sn_len);
  snprintf(p->path_name, sizeof(p->path_name), "%s", script_folder);
  int err = osd_thread_start(fast_stop_osd_service, p);
  if (err != 0) {
    delete p;
    log_errno(err);
    ORU_LOG(ORU_LOG_ERROR, "failed to create fast-stop-osd-thread.");
    return 1;
  }
  return 0;
}

int tavirn_stop_opposite_osd_server(nrv_u16 pool_id) {
  ORU_LOG(ORU_LOG_INFO, "tavirn_stop_opposite_osd_server start.");
  int num = 0;
  if (read_count(kPeer, pool_id, &num) != 0) return 1;
  const std::string file = monitor_file();
  const std::string dir = script_dir();
  for (int i = 1; i <= num; ++i) {
    if (tavirn_stop_osd_instance_by_esn(pool_id, i, file.c_str(), dir.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "tavirn_stop_osd_instance_by_esn failed");
      return 1;
    }
  }
  return 0;
}
