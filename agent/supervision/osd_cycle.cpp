#include "osd_cycle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "monitor/agent_watchdog.h"
#include "monitor_file.h"
#include "node_address.h"
#include "osd_entries.h"
#include "osd_instance_start.h"
#include "out_reason.h"
#include "presence.h"
#include "process_alarm.h"
#include "process_check.h"
#include "script_line.h"
#include "supervision_seams.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

void osd_copy_monitor_file_to_usb() {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh agentMonitor to usb failed");
  }
}

// Takes an OSD told not to be watched out of the monitor file once; the record stays in memory.
void remove_osd_from_file_once(process_node_s *n) {
  if (n->process.write_conf_flag != 0) return;
  if (del_monitor_process_from_file("OSD", n->poolId, n->process.para, OSD_PROCESS_SECTION) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del_monitor_process_from_file failed.");
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "del_monitor_process_from_file success.");
  n->process.write_conf_flag = 1;
  osd_copy_monitor_file_to_usb();
}

}  // namespace

int release_slot_no_and_del_monitor(process_node_s *p_process) {
  if (p_process == nullptr) return 1;
  process_s &p = p_process->process;
  if (strcmp(p.name, "OSD") != 0 || p.is_monitor == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "the process is not osd or the osd is in monitor, no need check.");
    return 0;
  }
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(p_process->poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%d) info", p_process->poolId);
    return 1;
  }
  dm_disk_info_t disk{};
  if (separater_get_disk_info_by_sn(&pool, p.para, &disk) != 2) {
    ORU_LOG(ORU_LOG_DEBUG, "find the disk info by process para[%s]", p.para);
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "don't find the disk info by process para[%s]", p.para);
  if (get_disk_info_by_sn_from_mdc(p_process->poolId, p.para) != 2) {
    ORU_LOG(ORU_LOG_DEBUG, "the osd[%s] is not kicked by mdc", p.para);
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "check the osd[%s] not exist and kicked by mdc, need to del monitor", p.para);
  p.is_monitor = 1;
  p.out_reason = 0;
  p.start_flag = 1;
  p.update_flag = 1;
  process_send_alarm(p_process, 1);
  if (modify_monitor_process_from_file("OSD", p.para, "out_reason", 0, p_process->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write out_reason of osd(%s) failed", p.para);
  }
  return 0;
}

void del_osd_monitor_retcode1(deletion_list &del, process_node_s *n) {
  process_s &p = n->process;
  if (p.out_reason != 0) {
    remove_osd_from_file_once(n);
    return;
  }
  if (p.send_alarm_status == ALARM_CLEAR_SENT) {
    ORU_LOG(ORU_LOG_INFO, "start del process_name:%s, para=%s, to del_process_list", p.name, p.para);
    del.push_back({p.name, p.para, n->poolId});
  }
}

void del_osd_monitor_retcode3(process_node_s *n) {
  process_s &p = n->process;
  ORU_LOG(ORU_LOG_INFO, "process osd(%s) tell no need to monitor it", p.para);
  p.not_ready_start_time = 0;
  p.update_flag = 0;
  remove_osd_from_file_once(n);
  if (p.send_alarm_status != ALARM_RAISE_SENT) {
    ORU_LOG(ORU_LOG_ERROR, "not remove process osd(%s) from monitor, because send alarm(%d) not OK", p.para,
            p.send_alarm_status);
  }
}

int calc_osd_num_need_pull(process_monitor_t *monitor, deletion_list &del, int *osd_process_need_alarm,
                           int *need_pull_osd_num) {
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  ORU_LOG(ORU_LOG_DEBUG, "got process_monitor_lock");
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    process_s &p = n->process;
    agent_process_specail_out_reason_handler(n);
    (void)release_slot_no_and_del_monitor(n);
    int ret = check_process(n);
    if (g_osd_process_be_killed) {
      ORU_LOG(ORU_LOG_INFO, "OSD process is killed, OSD instance para(%s)", p.para);
      break;
    }
    if (ret == 1) {
      ORU_LOG(ORU_LOG_ERROR, "check osd inner error, please check program");
      return 1;
    }
    if (ret != 0) ++*need_pull_osd_num;
    if (p.is_monitor == 1) {
      if (p.update_flag != 0) {
        p.update_flag = 0;
        ORU_LOG(ORU_LOG_INFO, "process not monitor(%s), send_alarm_status=%d", p.para, p.send_alarm_status);
        del_osd_monitor_retcode1(del, n);
      } else if (p.out_reason == 0) {
        ORU_LOG(ORU_LOG_ERROR, "process osd(%s)(update_flag=%d) had been update, set this process monitor again",
                p.para, p.update_flag);
        p.is_monitor = 0;
      }
    } else if (p.is_monitor == 3) {
      *osd_process_need_alarm = 1;
      del_osd_monitor_retcode3(n);
    } else {
      *osd_process_need_alarm = 1;
    }
  }
  refresh_osd_para_snapshot_in_lock();
  ORU_LOG(ORU_LOG_DEBUG, "start release process_monitor_lock");
  return 0;
}

void reset_process_when_osd_process_be_killed(process_monitor_t *monitor) {
  if (!g_osd_process_be_killed) return;
  {
    std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
    ORU_LOG(ORU_LOG_INFO, "got process_monitor_lock %p", static_cast<void *>(monitor));
    list_head_t *pos = nullptr;
    list_for_each(pos, &monitor->process_monitor_list) {
      process_s &p = list_entry(pos, process_node_s, head)->process;
      p.timeouts = 1;
      p.kill_times = 0;
      p.start_flag = 0;
      p.start_wait_times = 0;
      p.need_start_flag = 0;
    }
    ORU_LOG(ORU_LOG_INFO, "start release process_monitor_lock %p", static_cast<void *>(monitor));
  }
  g_osd_process_be_killed = false;
}

int check_bbu_memize_before_start() {
  std::string cmd = script_line("norvane_agent_handle.sh", {"check_pool_bbu_mem_size"});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed.");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  ORU_LOG(ORU_LOG_INFO, "check bbu memory size command status:%d value:%s", rsp.status, rsp.value);
  if (rsp.status == 1) {
    ORU_LOG(ORU_LOG_ERROR, "memory not 8 Gb for trelm pool or 0 Gb for block pool.");
    return 1;
  }
  return 0;
}

void nom_start_osd_process(nrv_u16 poolId, nrv_u16 vnodeId) {
  ORU_LOG(ORU_LOG_INFO, "nom_start_osd_process start.");
  char conf[128] = {0};
  norvane_agent_get_osd_conf(poolId, conf, sizeof(conf));
  std::string vnode = std::to_string(vnodeId);
  std::string cmd = script_line("norvane_agent_handle.sh", {"add_osd", "pull_osd_process", vnode, conf, "0"});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail, ret:%d", -1);
    return;
  }
  shell_rsp rsp{};
  shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add osd command:%s failed, status:%d", cmd.c_str(), rsp.status);
  } else {
    ORU_LOG(ORU_LOG_INFO, "nom_start_osd_process end, cmd:%s", cmd.c_str());
  }
}

void nom_loop_start_osd_inst_in_lock(process_monitor_t *monitor) {
  char server[LOCAL_SERVER_ID_LEN] = {0};
  (void)get_local_server_id(server);
  int server_id = atoi(server);
  char cluster_ips[NODE_IP_LIST_LEN] = {0};
  char storage_ips[NODE_IP_LIST_LEN] = {0};
  (void)get_local_cluster_ip(cluster_ips, sizeof(cluster_ips));
  (void)get_local_storage_ip(storage_ips, sizeof(storage_ips));
  long noted = nrv_gate_time_s();
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    if (n->process.need_start_flag != 1) continue;
    storage_param pool{};
    if (norvane_agent_qry_pool_stoarge_info(n->poolId, &pool) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start osd:%s fail, not find pool:%hu", n->process.para, n->poolId);
      continue;
    }
    switch (pool.pool_param.stoarge_type) {
      case 2: case 3: case 4: case 5: case 11:
        nom_start_osd_instance_hdd(&pool, n, server_id, cluster_ips, storage_ips);
        break;
      case 1: case 8:
        nom_start_osd_instance_ssd(&pool, n, server_id, cluster_ips, storage_ips);
        break;
      default:
        ORU_LOG(ORU_LOG_ERROR, "current disk type(%d) not support", pool.pool_param.stoarge_type);
        break;
    }
    if (nrv_gate_time_s() - noted >= OSD_PULL_HB_INTERVAL_S) {
      agent_thread_set_hb(0);
      noted = nrv_gate_time_s();
    }
  }
}

int nom_pull_osd_instance(process_monitor_t *monitor, int need_pull_osd_num) {
  if (need_pull_osd_num == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "need pull osd num is 0, return");
    return 0;
  }
  int ret = check_bbu_memize_before_start();
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd monitor start osd process fail ! check bbu failed.");
    return ret;
  }
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  // Pool and vnode ids of any value: sets instead of fixed tables.
  std::set<nrv_u16> pools_loaded;
  std::set<nrv_u16> vnodes_started;
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    if (n->process.need_start_flag != 1) continue;
    if (pools_loaded.insert(n->poolId).second) {
      ret = norvane_agent_load_ko("osd_load_ko", n->poolId);
      if (ret != 0) {
        ORU_LOG(ORU_LOG_ERROR, "monitor start osd fail, OSD load ko fail, pool id:%d", n->poolId);
        return ret;
      }
    }
    if (vnodes_started.insert(n->process.vnode_id).second) nom_start_osd_process(n->poolId, n->process.vnode_id);
  }
  nom_loop_start_osd_inst_in_lock(monitor);
  ORU_LOG(ORU_LOG_DEBUG, "start release process_monitor_lock");
  return 0;
}

void nom_process_operation_osd(deletion_list &del) {
  agent_thread_set_hb(0);
  process_monitor_t *monitor = &g_process_monitor_lists.osd_process_monitor;
  int need_alarm = 0;
  int need_pull = 0;
  if (calc_osd_num_need_pull(monitor, del, &need_alarm, &need_pull) != 0) return;
  reset_process_when_osd_process_be_killed(monitor);
  osd_check_alarm_send(need_alarm);
  int ret = nom_pull_osd_instance(monitor, need_pull);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "nom pull osd inst fail, ret:%d", ret);
}

int osd_power_on_and_turn_up(const char *disk_name, int slot) {
  if (disk_name == nullptr || disk_name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "dm_disk_info is NULL.");
    return 1;
  }
  std::string cmd = script_line("norvane_agent_handle.sh", {"power_on_and_turn_up", disk_name, std::to_string(slot)});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate(cmd.c_str(), &rsp, 60);
  }
  ORU_LOG(ORU_LOG_DEBUG, "osd_power_on_and_turn_up, value=%s cmd=%s", rsp.value, cmd.c_str());
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd_power_on_and_turn_up failed, result=%s cmd=%s", rsp.value, cmd.c_str());
    return 1;
  }
  return 0;
}

int osd_power_on_and_turn_up_all(const char *diskNameSlot) {
  if (diskNameSlot == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dm_disk_info is NULL.");
    return 1;
  }
  std::string cmd = script_line("osdMonitor/osd_monitor_operate.sh", {"power_on_and_turn_up_all", diskNameSlot});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate cmd fail, ret:%d", -1);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  ORU_LOG(ORU_LOG_INFO, "osd_power_on_and_turn_up, value=%s cmd=%s", rsp.value, cmd.c_str());
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd:%s fail, status:%d", cmd.c_str(), rsp.status);
    return 1;
  }
  return 0;
}
