// Loading indexed entries of the monitored-process file, and the OSD retry list.
#include "monitor_load.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <string>

#include "disk/node_ip.h"
#include "disk_alarm.h"
#include "handlers/deploy_records.h"
#include "mdc_lookup.h"
#include "monitor_file.h"
#include "storage_pool.h"
#include "supervision_seams.h"
#include "config/oru_ini.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

refresh_osd_process_t g_wait_refresh_osd;

namespace {

constexpr nrv_u8 kSsdCardPool = 1;

using supervision_helpers::monitor_file;

// Reads a key; 0 found, 1 absent, -1 error.
int read_key(const char *section, const std::string &key, char *buf, size_t len) {
  return read_profile_string(section, key.c_str(), buf, static_cast<int>(len), "0", monitor_file().c_str());
}

// A decimal count within 0..MAX_MONITOR_INDEX, else -1.
bool parse_count(const char *text, int *count) {
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -0x7fffffffL || v > 0x7fffffffL) return false;
  *count = static_cast<int>(v);
  return true;
}

// Removes entry i, moving the later ones down. Caller holds g_refresh_osd_list_mutex.
void remove_entry(int i) {
  refresh_osd_process_t &w = g_wait_refresh_osd;
  int later = w.refresh_num - i - 1;
  if (later > 0) {
    memmove(&w.proc_refresh_list[i], &w.proc_refresh_list[i + 1], sizeof(wait_osd_process_t) * later);
  }
  memset(&w.proc_refresh_list[w.refresh_num - 1], 0, sizeof(wait_osd_process_t));
  --w.refresh_num;
}

// The disk alarm of an entry the MDC still owns but that cannot be built.
// The MDC's record of a failing retry entry, completed with this node's storage addresses (and for an
// SSD-card pool its physical number and the card's serial), raises the disk-missing alarm.
void get_disk_slot_and_send_alarm(const wait_osd_process_t &entry, osd_info_v52 *rec) {
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the disk_info is null.");
    return;
  }
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(entry.poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%d) info", entry.poolId);
    return;
  }
  query_node_ip_rsp ips{};
  if (get_multi_storage_ip(&ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_storage_ip failed");
    return;
  }
  memset(rec->osd_storage_be_ips, 0, sizeof(rec->osd_storage_be_ips));
  for (int i = 0; i < ips.ip_num && i < OSD_IP_LIST_MAX; ++i) {
    snprintf(rec->osd_storage_be_ips[i], sizeof(rec->osd_storage_be_ips[i]), "%.63s", ips.ip_info[i].ip);
  }
  if (pool.pool_param.stoarge_type != kSsdCardPool) {
    disk_alarm_send(rec);
    ORU_LOG(ORU_LOG_WARN, "do_refresh_osd_process_to_mem fail, send_alarm esn=%s", entry.proc_para);
    return;
  }
  ORU_LOG(ORU_LOG_WARN, "do_refresh_osd_process_to_mem fail,storage_type is ssd card, esn=%s", entry.proc_para);
  int phy_no = get_ssd_phy_no_from_conf(entry.proc_para);
  if (phy_no == 1) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd disk phy_no failed");
    return;
  }
  rec->slot_no = static_cast<nrv_u16>(phy_no);
  char real_sn[sizeof(rec->osd_sn)] = {0};
  if (get_ssd_real_sn(entry.proc_para, real_sn, sizeof(real_sn)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd real_sn failed, osd_sn:%s ", entry.proc_para);
    return;
  }
  memcpy(rec->osd_sn, real_sn, sizeof(rec->osd_sn));
  disk_alarm_send(rec);
}

}  // namespace

int add_refresh_osd_process(const char *name, nrv_u16 poolId, const char *para, const osd_process_healthy *healthy) {
  PthreadLock lock(&g_refresh_osd_list_mutex);
  refresh_osd_process_t &w = g_wait_refresh_osd;
  if (w.refresh_num >= MAX_REFRESH_OSD_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "error, space not eough(%d)", w.refresh_num);
    return 1;
  }
  if (name == nullptr || para == nullptr || healthy == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null.");
    return 1;
  }
  wait_osd_process_t &e = w.proc_refresh_list[w.refresh_num];
  memset(&e, 0, sizeof(e));
  snprintf(e.proc_name, sizeof(e.proc_name), "%s", name);
  snprintf(e.proc_para, sizeof(e.proc_para), "%s", para);
  e.poolId = poolId;
  e.osd_healthy.is_monitor = healthy->is_monitor;
  e.osd_healthy.out_reason = healthy->out_reason;
  e.osd_healthy.vnode_id = healthy->vnode_id;
  e.osd_healthy.add_flag = healthy->add_flag;
  ++w.refresh_num;
  return 0;
}

void init_refresh_osd_process(nrv_u16 poolId) {
  PthreadLock lock(&g_refresh_osd_list_mutex);
  refresh_osd_process_t &w = g_wait_refresh_osd;
  if (poolId == NO_POOL_ID) {
    memset(&w, 0, sizeof(w));
    return;
  }
  int examined = w.refresh_num;
  int i = 0;
  for (int n = 0; n < examined && i < w.refresh_num; ++n) {
    if (w.proc_refresh_list[i].poolId == poolId) {
      ORU_LOG(ORU_LOG_WARN, "memmove, ret:%d, index:%d", 0, i);
      remove_entry(i);
    } else {
      ++i;
    }
  }
}

int get_osd_add_flag_from_file(nrv_u16 pool_id, const char *para, nrv_u16 *flag) {
  if (para == nullptr || flag == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[osd_monitor] para is NULL.");
    return -1;
  }
  // The peer side's entries stand under the "opposite_" keys the file writer gives them.
  const std::string stem = "opposite_osd_" + std::to_string(pool_id);
  char buf[MONITOR_KEY_LEN] = {0};
  if (read_key(OPPOSITE_OSD_PROCESS_SECTION, stem + "_num", buf, sizeof(buf)) != 0) {
    ORU_LOG(ORU_LOG_INFO, "[osd_monitor] read opposite osd_num from %s failed.", monitor_file().c_str());
    return 0;
  }
  int count = 0;
  if (!parse_count(buf, &count) || count <= 0 || count > MAX_MONITOR_INDEX) {
    ORU_LOG(ORU_LOG_ERROR, "[osd_monitor] read opposite osd_num error, osd_num is %d.", count);
    return -1;
  }
  for (int i = 1; i <= count; ++i) {
    std::string key = stem + "_" + std::to_string(i) + "_para";
    if (read_key(OPPOSITE_OSD_PROCESS_SECTION, key, buf, sizeof(buf)) != 0) {
      ORU_LOG(ORU_LOG_WARN, "[osd_monitor] get opposite osd_para(%s) failed.", key.c_str());
      continue;
    }
    ORU_LOG(ORU_LOG_DEBUG, "[osd_monitor] opposite osd_para(%s) is %s.", key.c_str(), buf);
    if (strncmp(buf, para, MONITOR_KEY_LEN) == 0) {
      ORU_LOG(ORU_LOG_INFO, "[osd_monitor] osd(%s) is opposite.", para);
      *flag = ASYNC_ADD_FLAG_TAKE_OVER;
      break;
    }
  }
  return 0;
}

int refresh_osd_monitor_process_to_memory_for_batch(int index, nrv_u16 pool_id, const char *para,
                                                    int need_start_flag, const dm_dev_lis_t *disk_list) {
  if (para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter null.");
    return 1;
  }
  osd_process_healthy healthy{};
  int vnode_id = 0;
  (void)get_osd_monitor_process_info_from_file(index, "is_monitor", pool_id, &healthy.is_monitor);
  (void)get_osd_monitor_process_info_from_file(index, "out_reason", pool_id, &healthy.out_reason);
  (void)get_osd_monitor_process_info_from_file(index, "out_sys_resource", pool_id, &healthy.out_sys_resource);
  if (healthy.is_monitor == 1 && healthy.out_reason == 0) return 0;  // removed without fault
  (void)get_osd_monitor_process_info_from_file(index, "vnode_id", pool_id, &vnode_id);
  healthy.vnode_id = static_cast<nrv_u16>(vnode_id);
  (void)get_osd_add_flag_from_file(pool_id, para, &healthy.add_flag);
  ORU_LOG(ORU_LOG_INFO,
          "[osd_monitor] start to refresh osd_process_healthy value to memory, osd_para:%s is_monitor:%d, "
          "out_reason:%d vnode_id:%d add_flag:%d",
          para, healthy.is_monitor, healthy.out_reason, healthy.vnode_id, healthy.add_flag);
  monitor_flag_t flag{0, need_start_flag, 0};
  int r = add_monitor_process_to_memory_for_batch("OSD", para, pool_id, &flag, disk_list, healthy.vnode_id,
                                                  healthy.add_flag);
  if (r != 0) {
    (void)add_refresh_osd_process("OSD", pool_id, para, &healthy);
    ORU_LOG(ORU_LOG_ERROR, "[osd_monitor] add_monitor_process_to_memory failed. process_name=%s, poolId=%d, para=%s",
            "OSD", pool_id, para);
    return r;
  }
  r = modify_monitor_process_from_memory_all_type("OSD", para, &healthy);
  if (r != 0) ORU_LOG(ORU_LOG_ERROR, "refresh osd_process_healthy value to memory failed");
  return r;
}

int add_one_process_to_memory_for_batch(const char *name, const char *para, int index, nrv_u16 poolId,
                                        int need_start_flag, const dm_dev_lis_t *disk_list) {
  if (name == nullptr) return 0;
  int r = 0;
  if (strcmp(name, "OSD") == 0) {
    r = refresh_osd_monitor_process_to_memory_for_batch(index, poolId, para, need_start_flag, disk_list);
  } else {
    monitor_flag_t flag{0, need_start_flag, 0};
    r = add_monitor_process_to_memory(name, para, poolId, &flag, 0, 0);
  }
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "add_monitor_process_to_memory failed. process_name=%s, poolId=%d, para=%s, need_start_flag=%d", name,
            poolId, para == nullptr ? "null" : para, need_start_flag);
  }
  return 0;
}

int refresh_multi_process_to_memory(const char *section, const char *name, const char *type, nrv_u16 poolId,
                                    int need_start_flag) {
  ORU_LOG(ORU_LOG_INFO, "refresh_multi_process_to_memory start.");
  if (section == nullptr || name == nullptr || type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s",
            section == nullptr ? "process_section" : (name == nullptr ? "process_name" : "p_type"));
    return DA_ERR_PARA;
  }
  monitor_flag_t flag{0, need_start_flag, 0};
  std::string stem = poolId == NO_POOL_ID ? std::string(type) : std::string(type) + "_" + std::to_string(poolId);
  char buf[MONITOR_KEY_LEN] = {0};
  if (read_key(section, stem + "_num", buf, sizeof(buf)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Read %s_num from %s failed.", stem.c_str(), section);
    return -1;
  }
  auto hdd = std::make_unique<dm_dev_lis_t>();
  const dm_dev_lis_t *disks = hdd.get();
  if (aio_dm_get_hdd_disk_info(hdd.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get disk info");
    disks = nullptr;
  }
  int count = -1;
  if (!parse_count(buf, &count) || count < 0 || count > MAX_MONITOR_INDEX) {
    ORU_LOG(ORU_LOG_ERROR, "Read process_num is error ,process_num is %d.", count);
    return -1;
  }
  for (int i = 1; i <= count; ++i) {
    char key[MONITOR_KEY_LEN] = {0};
    char para_key[MONITOR_KEY_LEN] = {0};
    if (format_read_profile_key(key, para_key, type, i, poolId) != 0) continue;
    if (read_key(section, key, buf, sizeof(buf)) != 0) {
      ORU_LOG(ORU_LOG_INFO, "read_profile_string failed, key=%s", key);
      continue;
    }
    if (strcmp(buf, "True") != 0 && strcmp(name, "OSD") != 0) {
      ORU_LOG(ORU_LOG_INFO, "process is not monitor, key=%s", buf);
      continue;
    }
    char para[MONITOR_KEY_LEN] = {0};
    int r = read_key(section, para_key, para, sizeof(para));
    if (r == 0) {
      (void)add_one_process_to_memory_for_batch(name, para, i, poolId, need_start_flag, disks);
    } else if (r == 1) {
      if (add_monitor_process_to_memory(name, "", poolId, &flag, 0, 0) == -4 && strncmp(name, "MDC", 3) == 0) {
        ORU_LOG(ORU_LOG_ERROR, "MDC add monitor error: %s", name);
        return -4;
      }
    } else {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, para=%s", para_key);
    }
  }
  return 0;
}

void do_refresh_osd_process_to_mem() {
  PthreadLock list_lock(&g_refresh_osd_list_mutex);
  refresh_osd_process_t &w = g_wait_refresh_osd;
  if (w.refresh_num == 0) return;
  PthreadLock osd_lock(&g_monitor_op_osd_mutex);
  int i = 0;
  while (i < w.refresh_num) {
    const wait_osd_process_t e = w.proc_refresh_list[i];
    monitor_flag_t flag{0, 0, 0};
    if (add_monitor_process_to_memory(e.proc_name, e.proc_para, e.poolId, &flag, e.osd_healthy.vnode_id,
                                      e.osd_healthy.add_flag) == 0) {
      ORU_LOG(ORU_LOG_INFO, "OK, do_refresh_osd_process_to_mem success, esn=%s", e.proc_para);
      if (e.osd_healthy.out_reason != 0) {
        ORU_LOG(ORU_LOG_INFO, "start to refresh osd_process_healthy value to memory, is_monitor:%d, out_reason:%d",
                e.osd_healthy.is_monitor, e.osd_healthy.out_reason);
        (void)modify_monitor_process_from_memory(e.proc_name, e.proc_para, "is_monitor", e.osd_healthy.is_monitor);
        (void)modify_monitor_process_from_memory(e.proc_name, e.proc_para, "out_reason", e.osd_healthy.out_reason);
      }
      remove_entry(i);
      continue;
    }
    osd_info_v52 rec{};
    int mdc = get_disk_info_by_sn_from_mdc(e.poolId, e.proc_para, &rec);
    if (mdc == 2) {
      ORU_LOG(ORU_LOG_WARN, "add_osd_monitor failed, the osd is kicked by MDC, need del monitor file.");
      (void)del_monitor_process_from_file("OSD", e.poolId, e.proc_para, OSD_PROCESS_SECTION);
      (void)modify_monitor_process_from_file("OSD", e.proc_para, "out_reason", 0, e.poolId);
      remove_entry(i);
      continue;
    }
    if (mdc == 1) {
      ORU_LOG(ORU_LOG_ERROR, "do_refresh_osd_process_to_mem fail, and link mdc fail, esn=%s", e.proc_para);
    } else {
      get_disk_slot_and_send_alarm(e, &rec);
    }
    ++i;
  }
}

int get_ssd_phy_no_from_conf(const char *serial) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = serial == nullptr ? std::string() : OruShellQuote(serial);
  if (quoted.empty() || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh get_ssd_disk_info " + quoted + " ";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_osd_process failed, result=%d", rsp.status);
    return 1;
  }
  char sn[64] = {0};
  int phy_no = 0;
  unsigned long slot_no = 0;
  unsigned long long start = 0, len = 0;
  if (sscanf(rsp.value, "disk_sn=%63[^@]@phy_no=%10d@slot_no=%10lu@start_location=%19llu@len=%19llu", sn, &phy_no,
             &slot_no, &start, &len) != 5) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed- disk_info=%s", rsp.value);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get ssd_disk phy_no is: %d", phy_no);
  return phy_no;
}
