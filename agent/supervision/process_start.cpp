#include "process_start.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "disk/disk_records.h"
#include "disk/write_cache.h"
#include "disk/zk_slot_file.h"
#include "disk_alarm.h"
#include "nrv_root.h"
#include "presence.h"
#include "script_line.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "zk_disk_path.h"

namespace {

constexpr int kRestartTimeout = 60;
constexpr int kClientStartTimeout = 600;
constexpr int kStatTimeout = 120;
constexpr int kDiskTypeM2Sata = 11;
constexpr int kDiskTypeSasHdd = 4;
constexpr const char *kVfsDir = "/opt/norvane/vfs";
constexpr const char *kKvsDir = "/opt/norvane/kvs";

void run(const std::string &cmd, shell_rsp *rsp, int timeout, bool component = false) {
  if (cmd.empty()) {
    rsp->status = 1;
    return;
  }
  if (component) {
    shell_operate_by_component(cmd.c_str(), rsp, timeout);
  } else {
    shell_operate(cmd.c_str(), rsp, timeout);
  }
}

// Switches the ZooKeeper disk's write cache off; a disk whose cache stays on is alarmed and not used.
bool close_zk_cache(const process_s &p, const char *path) {
  dm_disk_info_t disk{};
  disk.disk_slot_id = get_zk_slot();
  if (sscanf(path, "/dev/%127s", disk.disk_name) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze zk_disk_name failed");
    return false;
  }
  int slot = 0;
  char esn[DS_DISK_TEXT_LEN] = {0};
  char name[DS_DISK_TEXT_LEN] = {0};
  int type = 0;
  ds_copy_metadisk_info(&g_ds_metadisk_info_zk, &slot, esn, name, &type);
  snprintf(disk.disk_serial, sizeof(disk.disk_serial), "%s", esn);
  int disk_type = p.slot == ZK_SLOT_M2 ? kDiskTypeM2Sata : kDiskTypeSasHdd;
  int ret = close_disk_write_cache(disk_type, disk.disk_name, -1, 0, 0);
  if (ret == 0) return true;
  int code = ret;
  if (ret != 500000 && ret != 500005 && ret != 500003) {
    ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s, ret=%d", disk.disk_name, ret);
    if (ret == 1) code = CLOSE_CACHE_ALARM_CODE;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", disk.disk_name);
  }
  close_cache_alarm_send(&disk, 2, code);
  return false;
}

std::string zk_start_line(const process_s &p, const char *action) {
  char path[ZK_PATH_LEN] = {0};
  if (check_zk_start_parameter(p.para, p.slot, path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error, start zk: g_zk_slot=%d, process.para=%s is not equal then config", get_zk_slot(),
            p.para);
    return {};
  }
  if (p.slot == ZK_SLOT_DIR_A || p.slot == ZK_SLOT_DIR_B) {
    snprintf(path, sizeof(path), "/dev/null");
  } else if (!close_zk_cache(p, path)) {
    return {};
  }
  const char *disk = p.slot == ZK_SLOT_M2 ? "m2_disk" : p.para;
  return script_line("norvane_agent_handle_monitor_process.sh", {"monitor_process", action, disk, path});
}

// VFS and KVS: add_<kind> <id> <conf of the manager> 1, 600 s; the record is marked starting on success.
void start_client(process_node_s *node, const char *kind, const char *dir, bool vfs) {
  process_s &p = node->process;
  char ip[64] = {0};
  int found = vfs ? find_manager_ip_by_vfs_id(ip, p.para) : find_manager_ip_by_kvs_id(ip, sizeof(ip), p.para);
  if (found != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call find_manager_ip_by_%s_id fail, para=%s", kind, p.para);
    return;
  }
  std::string conf = nrv_rooted(dir) + "/conf/" + kind + "_" + ip + "_conf.cfg";
  std::string cmd = script_line("norvane_agent_handle.sh", {std::string("add_") + kind, p.para, conf, "1"});
  shell_rsp rsp{};
  run(cmd, &rsp, kClientStartTimeout);
  p.start_wait_times = 0;
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_process failed, command=%s", cmd.c_str());
    p.start_flag = 0;
    return;
  }
  p.start_flag = 1;
  ORU_LOG(ORU_LOG_INFO, "process_monitor is starting..., process is %s, para is %s", p.name, p.para);
}

}  // namespace

void start_process(process_node_s *p_process, const char *p_para) {
  if (p_process == nullptr || p_para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "start_process input para is null");
    return;
  }
  const process_s &p = p_process->process;
  ORU_LOG(ORU_LOG_INFO, "process_monitor start_process, process is %s, para is %s", p.name, p.para);
  std::string cmd;
  if (strcmp(p.name, "ZK") == 0) {
    cmd = zk_start_line(p, p_para);
    if (cmd.empty()) return;
  } else if (strcmp(p.name, "OPENSM") == 0) {
    cmd = script_line("network_command.sh", {"opensm_op", p_para, p.para});
  } else {
    cmd = script_line("norvane_agent_handle_monitor_process.sh", {"monitor_process", p_para});
  }
  shell_rsp rsp{};
  run(cmd, &rsp, kRestartTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_process failed by cmd: %s", cmd.c_str());
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "process_monitor start process successfully, process is %s, para is %s", p.name, p.para);
}

void start_mdc_process(process_node_s *p_process) {
  if (p_process == nullptr) return;
  process_s &p = p_process->process;
  std::string conf = std::string(g_uvo_p_dir) + "/mdc/conf/mdc_conf.cfg";
  std::string cmd = script_line("norvane_agent_handle.sh", {"add_mdc", conf, "1"});
  ORU_LOG(ORU_LOG_INFO, "start_mdc_process, command=%s", cmd.c_str());
  shell_rsp rsp{};
  run(cmd, &rsp, kRestartTimeout, true);
  p.start_wait_times = 0;
  if (rsp.status != 0) {
    p.start_flag = 0;
    return;
  }
  p.start_flag = 1;
  ORU_LOG(ORU_LOG_INFO, "process_monitor is starting..., process is %s, para is %s", p.name, p.para);
}

void start_vfs_process(process_node_s *p_process) {
  if (p_process != nullptr) start_client(p_process, "vfs", kVfsDir, true);
}

void start_kvs_process(process_node_s *p_process) {
  if (p_process != nullptr) start_client(p_process, "kvs", kKvsDir, false);
}

namespace {

int stat_op(const char *action) {
  shell_rsp rsp{};
  run(script_line("norvane_agent_handle.sh", {"stat_operate", action, "zk_disk_io_stat"}), &rsp, kStatTimeout);
  return rsp.status;
}

}  // namespace

void stop_zk_disk_stat() {
  if (stat_op("stop_zk_stat") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop zk disk stat service failed");
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "OK, stop zk slow disk monitor sucessfull......");
}

int restart_zk_disk_stat() {
  if (stat_op("stop_zk_stat") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop zk disk stat service failed");
    return 1;
  }
  if (stat_op("start_zk_stat") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start zk disk stat service failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "OK, restart zk slow disk monitor sucessfull......");
  return 0;
}
