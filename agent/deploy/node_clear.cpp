/*
 * Removes deployed processes from the node: supervision, monitor file records, cluster information
 * entries, pool and disk records, and the processes themselves through the script. clear_node and
 * clear_node_v51 read the record, sort its type into whole node, main kinds and other kinds, and
 * format the script command into a local buffer early, so a refused word stops the clear before
 * state changes. The records are then reset, and do_clear_for_cfg backs up the files around the
 * script run. VBS runs its script first, and OSDs are cleared pool by pool under
 * g_delete_pool_flag. The rollback functions undo a single process and log failures instead of
 * returning them.
 */
#include "node_clear.h"

#include <string.h>

#include <string>

#include "clear_seams.h"
#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_cluster_entries.h"
#include "config/oru_conf_file.h"
#include "deploy/deploy_util.h"
#include "disk/disk_records.h"
#include "disk/ssd_slots.h"
#include "disk/write_cache.h"
#include "disk/zk_slot_file.h"
#include "handlers/cluster_info_entries.h"
#include "rep/lvm_flow.h"
#include "supervision/monitor_clear.h"
#include "supervision/monitor_file.h"
#include "supervision/monitor_load.h"
#include "supervision/process_monitor.h"
#include "supervision/supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kClearCmdLen = 512;
constexpr int kClearScriptTimeout = 600;
constexpr int kClearOsdWaits = 7;
constexpr unsigned long kClearOsdWaitMs = 10 * 1000;
constexpr int kPoolListLen = 128;

// A fixed-size text field of a record, up to its terminator or its end.
using deploy_util::field;

// "<script dir><script> <sub-command>[ <word>]...": every word quoted as one argument. False (command
// emptied) when a word is refused or the line does not fit in size bytes.
bool format_cmd(char *command, int size, const char *script, const char *sub, std::initializer_list<std::string> words) {
  if (command == nullptr || size <= 0) return false;
  // Emptied first, so a failure below leaves an empty command, which do_clear_for_cfg and
  // rollback_shell_operate refuse to run.
  command[0] = '\0';
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return false;
  std::string line = std::string(dir) + script + " " + sub;
  for (const std::string &w : words) {
    // An empty quoting result means the word was refused; the whole command is then dropped rather
    // than run with an argument short.
    std::string q = OruShellQuote(w);
    if (q.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "command word refused for %s", sub);
      return false;
    }
    line += " " + q;
  }
  // The terminator needs a place too: a buffer of 512 takes a line of at most 511 characters.
  if (line.size() >= static_cast<size_t>(size)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf fail,ret:%d", -1);
    return false;
  }
  memcpy(command, line.c_str(), line.size() + 1);
  return true;
}

bool handle_cmd(char *command, int size, const char *sub, std::initializer_list<std::string> words) {
  return format_cmd(command, size, "norvane_agent_handle.sh", sub, words);
}

// Only the script's status counts; what it printed is not looked at.
bool run_by_component(const char *command) {
  shell_rsp rsp{};
  shell_operate_by_component(command, &rsp, kClearScriptTimeout);
  return rsp.status == 0;
}

// 0 when the file was copied to the backup medium.
using deploy_util::copy_to_usb;

void set_delete_pool_flag(int value) {
  PthreadLock lock(&g_clear_osd_mutex);
  g_delete_pool_flag = value;
}

}  // namespace

int clear_process_monitor(const char *process_name, const char *p_ip, nrv_u16 poolId, nrv_u8 own_side) {
  // With own_side 0 the running monitor is left alone and just the file record is removed.
  // Otherwise the monitor is stopped first, and if that fails the file stays untouched.
  if (own_side != 0 && stop_monitor(process_name, p_ip, poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_node stop monitor failed, process name is %s", process_name);
    return 1;
  }
  if (clear_monitor_process_from_file(process_name, p_ip, poolId, own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_node stop monitor process from file failed, process name is %s", process_name);
    return 1;
  }
  return 0;
}

void rollback_shell_operate(const char *command, const char *process_name, const char *para) {
  // VBS is left out because rollback_process_server has already run its command. For the others an
  // empty command is logged as a failed stop and not run.
  if (strcmp(process_name, "VBS") != 0) {
    shell_rsp rsp{};
    if (command[0] != '\0') shell_operate(command, &rsp, kClearScriptTimeout);
    if (command[0] == '\0' || rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "stop process failed, process name is %s, para is %s", process_name, para);
    }
  }
  // Runs for VBS as well, and after a failed stop too, so the backup follows whatever the rollback
  // did to the monitor file.
  if (copy_to_usb(DumpOruConfMonitorFilePath) != 0) ORU_LOG(ORU_LOG_ERROR, "refresh agentMonitor to usb failed");
}

// Goes on after a failed step, since a rollback should remove as much as it can; failures appear
// in the log alone. The branches fill command, and the shared call at the end runs it, except for
// VBS.
void rollback_process_server(const char *process_name, nrv_u16 poolId, const char *para, const char *p_ip) {
  if (para == nullptr || process_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, " input para error");
    return;
  }
  const std::string ip = p_ip == nullptr ? "" : p_ip;
  char command[256] = {0};
  if (strcmp(process_name, "OSD") == 0) {
    if (del_monitor_process(process_name, para, poolId, "OSD_PROCESS") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_monitor_process, process name is %s, para is %s", process_name, para);
    }
    (void)handle_cmd(command, sizeof(command), "stop_one_osd", {para});
  } else if (strcmp(process_name, "VBS") == 0) {
    // Run here and not at the end, so the script has finished before the VBS records are reset.
    if (!handle_cmd(command, sizeof(command), "clear_vbs", {ip}) || !run_by_component(command)) {
      ORU_LOG(ORU_LOG_ERROR, "stop process failed, process name is %s, para is %s", process_name, para);
    }
    (void)clear_vbs_info(p_ip);
    if (refresh_norvane_cluster_vbs(0, "null", p_ip) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_vbs failed, vbs_status is %d, manager_ip is %s", 0, ip.c_str());
    }
  } else if (strcmp(process_name, "VFS") == 0 || strcmp(process_name, "KVS") == 0) {
    // Just VFS and KVS reach this branch, so the first letter is enough to tell them apart.
    bool vfs = process_name[0] == 'V';
    if (clear_process_monitor(process_name, p_ip, CLEAR_NODE_ALL_POOLS, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear_process_monitor failed, process name is %s", process_name);
    }
    (void)handle_cmd(command, sizeof(command), vfs ? "clear_vfs" : "clear_kvs", {ip});
    // The comma drops the result of the first call in each pair; r is the result of refreshing the
    // cluster information.
    int r = vfs ? (clear_vfs_info(p_ip), refresh_norvane_cluster_vfs(0, "null", p_ip))
                : (clear_process_info(p_ip, 4), refresh_norvane_cluster_process(0, "null", p_ip, "kvs"));
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "refresh cluster info failed, process name is %s", process_name);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "process name error , name is %s", process_name);
  }
  // An unknown process name arrives here with an empty command, so nothing is run but the monitor
  // file is still backed up.
  rollback_shell_operate(command, process_name, para);
}

// Supervision and the cluster entry decide the result. The flow control and slot steps are tried
// afterwards and their results ignored, whereas clear_mdc_and_zk counts them.
int clear_zk() {
  if (clear_process_monitor("ZK", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0 || set_norvane_cluster_zk_info(0) != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  (void)clear_lvm_flow_control("zk");
  (void)clear_zk_slot_info();
  return 0;
}

int clear_only_mdc() {
  if (clear_process_monitor("MDC", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0 || set_norvane_cluster_mdc_info(0) != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

// Stops at the first step that fails, and the steps already done are not undone. ZooKeeper leaves
// supervision before the MDC does.
int clear_mdc_and_zk() {
  if (clear_process_monitor("ZK", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0 ||
      clear_process_monitor("MDC", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0 || clear_lvm_flow_control("zk") != 0 ||
      set_norvane_cluster_zk_info(0) != 0 || set_norvane_cluster_mdc_info(0) != 0 || clear_zk_slot_info() != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

// Resets records only; clear_main_kind has run the clear_vbs script by the time it calls this.
int clear_vbs(const char *ip) {
  if (refresh_norvane_cluster_vbs(0, "null", ip) != 0 || clear_vbs_info(ip) != 0) return DA_ERR_CLEAR_NODE;
  return 0;
}

// Supervision goes first, then the cluster entry and the stored VFS information. The process
// itself is stopped later, when do_clear_for_cfg runs the command.
int clear_vfs(const char *ip) {
  if (clear_process_monitor("VFS", ip, CLEAR_NODE_ALL_POOLS, 1) != 0 || refresh_norvane_cluster_vfs(0, "null", ip) != 0 ||
      clear_vfs_info(ip) != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

int clear_kvs(const char *ip) {
  if (clear_process_monitor("KVS", ip, CLEAR_NODE_ALL_POOLS, 1) != 0 ||
      refresh_norvane_cluster_process(0, "null", ip, "kvs") != 0 || clear_process_info(ip, 4) != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

// The first group decides the result and stops at its first failure. The second group, from
// clear_vbs_info on, runs only after all of the first succeeded, and its results are ignored.
int clear_all(const char *ip, nrv_u8 own_side) {
  if (clear_monitor(ip, own_side) != 0 || set_norvane_cluster_zk_info(0) != 0 || set_norvane_cluster_mdc_info(0) != 0 ||
      clear_opensm_instance() != 0 || refresh_norvane_cluster_vbs(0, "null", ip) != 0 ||
      refresh_norvane_cluster_vfs(0, "null", ip) != 0 || refresh_norvane_cluster_process(0, "null", ip, "kvs") != 0 ||
      norvane_agent_clear_all_pool_osd(own_side) != 0) {
    return DA_ERR_CLEAR_NODE;
  }
  (void)clear_vbs_info(ip);
  (void)clear_vfs_info(ip);
  (void)clear_process_info(ip, 4);
  (void)clear_zk_slot_info();
  // The SSD and OSD state in memory is reset and disk monitoring stopped once the records are
  // gone.
  ssd_osd_info_init();
  stop_disk_monitor_service();
  init_refresh_osd_process(CLEAR_NODE_ALL_POOLS);
  return 0;
}

int clear_osd_monitor_by_poolId(nrv_u16 poolId, nrv_u8 own_side) {
  if (own_side != 0) {
    // Without a pool record there is no OSD state of the pool to reset: the pool counts as cleared.
    if (norvane_agent_qry_pool_stoarge_info(poolId) != 0) {
      ORU_LOG(ORU_LOG_INFO, "no have storage pool(%hu) info", poolId);
      return 0;
    }
    // Resets the refresh state of this pool alone; clear_all passes CLEAR_NODE_ALL_POOLS instead.
    init_refresh_osd_process(poolId);
  }
  if (clear_process_monitor("OSD", nullptr, poolId, own_side) != 0) return DA_ERR_CLEAR_NODE;
  return 0;
}

// Ends supervision, runs the script, then drops the pool record. A pool without a record passes
// the first step when own_side is set, and the script still runs for it.
int clear_osd_by_poolId(nrv_u16 poolid, nrv_u8 own_side) {
  if (clear_osd_monitor_by_poolId(poolid, own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_osd_monitor_by_poolId fail,poolid=%hu", poolid);
    return 1;
  }
  char command[kClearCmdLen] = {0};
  // For pool 3 on the own side the script gets "osd_clear_single_pool" with the arguments 3 and 1.
  if (!handle_cmd(command, sizeof(command), "osd_clear_single_pool", {std::to_string(poolid), std::to_string(own_side)}) ||
      do_clear_for_cfg(command, sizeof(command)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "do_clear_for_cfg fail,command=%s", command);
    return 1;
  }
  // Last on purpose: while the script can still fail the record stays, and a repeated clear finds
  // the pool and resets its state again.
  if (clear_storage_pool_info(poolid, own_side) != 0) return DA_ERR_CLEAR_NODE;
  return 0;
}

int clear_osd(nrv_u16 poolId, nrv_u8 controller_side) {
  ORU_LOG(ORU_LOG_INFO, "controller_side=%d", controller_side);
  {
    PthreadLock lock(&g_clear_osd_mutex);
    for (int wait = 1; g_delete_pool_flag != 0 && wait <= kClearOsdWaits; ++wait) {
      ORU_LOG(ORU_LOG_INFO, "check mdc map running, delay clear osd time:%d", wait);
      nrv_wait_sleep_ms(kClearOsdWaitMs);
    }
    g_delete_pool_flag = 1;
  }
  // Done once, ahead of the first pool, and only when the controller side is set.
  if (controller_side != 0) close_readonly();
  int ret = 0;
  if (poolId == CLEAR_NODE_ALL_POOLS) {
    // The list ends at the first CLEAR_NODE_ALL_POOLS entry or after 128 pools, so that value
    // cannot stand for a real pool.
    nrv_u16 pools[kPoolListLen];
    ret = get_storage_pool_array("osd", controller_side, pools, kPoolListLen);
    // Result 2 counts as success with no pool cleared; other non-zero results are returned as they
    // are.
    if (ret == 2) {
      ret = 0;
    } else if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get pool list fail");
    } else {
      for (int i = 0; i < kPoolListLen; ++i) ORU_LOG(ORU_LOG_DEBUG, "index: %d get pool from conf(%u).", i, pools[i]);
      for (nrv_u16 pool : pools) {
        if (pool == CLEAR_NODE_ALL_POOLS) break;
        // The first pool that fails ends the loop, so later pools in the list stay as they are and
        // the caller gets that failure.
        ret = clear_osd_by_poolId(pool, controller_side);
        if (ret != 0) {
          ORU_LOG(ORU_LOG_ERROR, "clear_osd_by_poolId fail,poolid=%hu", pool);
          break;
        }
      }
    }
  } else {
    ret = clear_osd_by_poolId(poolId, controller_side);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "clear_osd_by_poolId fail,poolid=%hu", poolId);
  }
  // No path returns between taking the flag and this line, so it is released after a failed clear
  // as well.
  set_delete_pool_flag(0);
  return ret;
}

// Backs up the cluster information, runs the command, then backs up the monitor file.
// commandBufSize is only tested for 0.
int do_clear_for_cfg(const char *command, int commandBufSize) {
  if (command == nullptr || commandBufSize == 0) {
    ORU_LOG(ORU_LOG_ERROR, "para command input error");
    return DA_ERR_PARA;
  }
  // The callers have already reset their cluster entries, so the copy holds the cleared state. If
  // it fails, the script is not run.
  if (copy_to_usb(DumpOruConfClusterInfoFilePath) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error run cmd: %s", command);
    return DA_ERR_CLEAR_NODE;
  }
  // A clear_vbs command was already run by clear_main_kind and must not run twice. For other
  // commands an empty text, left by a failed formatting, is an error.
  if (strstr(command, "clear_vbs") == nullptr && (command[0] == '\0' || !run_by_component(command))) {
    ORU_LOG(ORU_LOG_ERROR, "error run cmd: %s", command);
    return DA_ERR_CLEAR_NODE;
  }
  // Fails on result 1 alone, while the cluster information copy above fails on any non-zero
  // result.
  if (copy_to_usb(DumpOruConfMonitorFilePath) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "error run cmd: %s", command);
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

namespace {

// The main kinds of both forms. zk_type null: the 16-byte form, whose commands carry no ZooKeeper type.
int clear_main_kind(const std::string &type, const std::string &ip, char *command, int size, const char *zk_type) {
  std::initializer_list<std::string> none = {};
  std::string zk = zk_type == nullptr ? "" : zk_type;
  // Adds the ZooKeeper type as an argument only when there is one, so an empty type gives the same
  // command as the 16-byte form.
  auto zk_cmd = [&](const char *sub) {
    return zk.empty() ? handle_cmd(command, size, sub, none) : handle_cmd(command, size, sub, {zk});
  };
  if (type == "mdc" || type == "zk") {
    bool mdc = type == "mdc";
    // Formatted before anything is cleared and only left in command: the caller runs it through
    // do_clear_for_cfg.
    if (!zk_cmd(mdc ? "clear_mdc_zk" : "clear_zk")) return DA_ERR_CLEAR_NODE;
    if ((mdc ? clear_mdc_and_zk() : clear_zk()) != 0) return DA_ERR_CLEAR_NODE;
    // Set only after the records were cleared without a failure.
    g_ds_need_resume_zk = true;
    // The test is for null, not for empty: a v51 clear without a ZooKeeper type still switches the
    // check off, and the 16-byte form leaves it alone.
    if (zk_type != nullptr) SetZkSubhealthCheckSwitch(false);
    return 0;
  }
  if (type == "only_mdc") {
    if (!handle_cmd(command, size, "clear_only_mdc", none) || clear_only_mdc() != 0) return DA_ERR_CLEAR_NODE;
    return 0;
  }
  if (type == "vbs") {
    // Unlike the other main kinds, the script runs here, before the records are reset, and
    // do_clear_for_cfg later skips it.
    if (!handle_cmd(command, size, "clear_vbs", {ip}) || !run_by_component(command)) return DA_ERR_CLEAR_NODE;
    return clear_vbs(ip.c_str()) != 0 ? DA_ERR_CLEAR_NODE : 0;
  }
  return 0;
}

// Exact for both forms. "mdcx" is therefore no main kind, even in the 16-byte form that compares
// the other kinds by prefix.
bool is_main_kind(const std::string &type) {
  return type == "mdc" || type == "only_mdc" || type == "zk" || type == "vbs";
}

// The kinds after the main ones; prefix: the 16-byte form's comparison over the kind's length.
int clear_other_kind(const std::string &type, const std::string &ip, nrv_u16 poolId, nrv_u8 side, bool prefix,
                     char *command, int size) {
  // With prefix set, "osd1" counts as osd; without it only "osd" does.
  auto is = [&](const char *kind) { return prefix ? type.rfind(kind, 0) == 0 : type == kind; };
  if (is("vfs") || is("kvs")) {
    bool vfs = is("vfs");
    if (!handle_cmd(command, size, vfs ? "clear_vfs" : "clear_kvs", {ip})) return DA_ERR_CLEAR_NODE;
    if ((vfs ? clear_vfs(ip.c_str()) : clear_kvs(ip.c_str())) != 0) return DA_ERR_CLEAR_NODE;
  } else if (is("opensm")) {
    // The one command here that uses network_command.sh instead of the common script.
    if (!format_cmd(command, size, "network_command.sh", "opensm_op", {"clear_opensm"}) || clear_opensm() != 0) {
      return DA_ERR_CLEAR_NODE;
    }
  } else if (is("osd")) {
    // Returns without the shared tail, because clear_osd_by_poolId has run its own command and
    // backups for each pool; command stays empty.
    return clear_osd(poolId, side) != 0 ? DA_ERR_CLEAR_NODE : 0;
  } else {
    // Whatever matched no kind is offered to clearDazProcess under its full name, and a non-zero
    // answer makes the type an input error.
    if (clearDazProcess(type.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear_node input para error, type=%s", type.c_str());
      return DA_ERR_CLEAR_NODE;
    }
    return 0;
  }
  return do_clear_for_cfg(command, size);
}

// The tail of a whole-node clear after its command is formatted.
int clear_whole_node(const std::string &ip, nrv_u8 side, const char *command) {
  // Records first, script second: if clear_all fails, the clear_node command is not run.
  if (clear_all(ip.c_str(), side) != 0) return DA_ERR_CLEAR_NODE;
  int ret = do_clear_for_cfg(command, kClearCmdLen);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error run cmd: %s", command);
    return ret;
  }
  // Comes last, after the script and both backups have succeeded.
  return clearDazProcess("all") != 0 ? DA_ERR_CLEAR_NODE : 0;
}

}  // namespace

int check_main_node_type(const clear_node_t *record) {
  // 0 means yes and 1 means no, the reverse of is_main_kind.
  return is_main_kind(field(record->type, sizeof(record->type))) ? 0 : 1;
}

int check_main_node_type_v51(const clear_node_v51_t *record) {
  return is_main_kind(field(record->type, sizeof(record->type))) ? 0 : 1;
}

// Passes a null ZooKeeper type, which marks the 16-byte form for clear_main_kind.
int clear_main_process_node(const clear_node_t *record, char *command, int size) {
  return clear_main_kind(field(record->type, sizeof(record->type)), field(record->manager_ip, sizeof(record->manager_ip)),
                         command, size, nullptr);
}

// command must hold at least 512 bytes, since no size is passed. A null zkType becomes empty,
// never null, so the call is still treated as the v51 form.
int clear_main_process_node_v51(const clear_node_v51_t *record, char *command, const char *zkType) {
  return clear_main_kind(field(record->type, sizeof(record->type)), field(record->manager_ip, sizeof(record->manager_ip)),
                         command, kClearCmdLen, zkType == nullptr ? "" : zkType);
}

int clear_node_when_all(const clear_node_t *record) {
  char command[kClearCmdLen] = {0};
  std::string ip = field(record->manager_ip, sizeof(record->manager_ip));
  if (!handle_cmd(command, sizeof(command), "clear_node", {ip})) return DA_ERR_CLEAR_NODE;
  // The 16-byte path passes the own side as 1, so monitors are stopped as well as removed from the
  // file.
  return clear_whole_node(ip, 1, command);
}

int clear_node_v51_all(const clear_node_v51_t *record, const char *zkType) {
  char command[kClearCmdLen] = {0};
  std::string ip = field(record->manager_ip, sizeof(record->manager_ip));
  std::string zk = zkType == nullptr ? "" : zkType;
  // The ZooKeeper type is a second argument after the address and is left out when empty.
  bool ok = zk.empty() ? handle_cmd(command, sizeof(command), "clear_node", {ip})
                       : handle_cmd(command, sizeof(command), "clear_node", {ip, zk});
  if (!ok) return DA_ERR_CLEAR_NODE;
  return clear_whole_node(ip, record->own_side, command);
}

int clear_node(const clear_node_t *record) {
  if (record == nullptr) return DA_ERR_PARA;
  std::string type = field(record->type, sizeof(record->type));
  ORU_LOG(ORU_LOG_INFO, "clear type is: %s", type.c_str());
  // Prefix comparison, so "all1" clears the whole node too; clear_node_v51 takes exactly "all".
  if (type.rfind("all", 0) == 0) return clear_node_when_all(record);
  char command[kClearCmdLen] = {0};
  if (is_main_kind(type)) {
    int ret = clear_main_process_node(record, command, sizeof(command));
    // The records are reset by now and the command is waiting in the buffer; for VBS this call
    // only renews the two backups.
    return ret != 0 ? ret : do_clear_for_cfg(command, sizeof(command));
  }
  return clear_other_kind(type, field(record->manager_ip, sizeof(record->manager_ip)), record->poolId, 1, true, command,
                          sizeof(command));
}

// Differs from clear_node in three ways: types are compared in full, own_side comes from the
// record, and a ZooKeeper type can reach the script.
int clear_node_v51(const clear_node_v51_t *record, const char *zkType) {
  if (record == nullptr) return DA_ERR_PARA;
  std::string type = field(record->type, sizeof(record->type));
  const char *zk = zkType == nullptr ? "" : zkType;
  ORU_LOG(ORU_LOG_INFO, "clear type is: %s, zk type %s.", type.c_str(), zk);
  if (type == "all") return clear_node_v51_all(record, zk);
  char command[kClearCmdLen] = {0};
  if (is_main_kind(type)) {
    int ret = clear_main_process_node_v51(record, command, zk);
    return ret != 0 ? ret : do_clear_for_cfg(command, sizeof(command));
  }
  // own_side also picks the controller side for an OSD clear, where 0 skips stopping monitors and
  // resetting OSD state.
  return clear_other_kind(type, field(record->manager_ip, sizeof(record->manager_ip)), record->poolId,
                          record->own_side, false, command, sizeof(command));
}
