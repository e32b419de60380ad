/*
 * Carries out two management requests: mounting the ZooKeeper disk through a script, and adding a
 * ZooKeeper server to the node. The add decodes the request, writes the agent configuration,
 * prepares the disk, writes zoo.cfg and runs the add_zk script, then puts the server under
 * supervision and marks the cluster info. A step runs only if the one before it succeeded, because
 * later steps build on the files written earlier. Callers get 0 or 1, while the detailed status
 * code travels in the response header.
 */
#include "zk_add.h"

#include <string.h>

#include <string>

#include "zoo_cfg.h"
#include "handlers/deploy_records.h"
#include "config/oru_conf_file.h"
#include "disk/write_cache.h"
#include "disk/zk_slot_file.h"
#include "handlers/cluster_info_entries.h"
#include "handlers/conf_writers.h"
#include "handlers/deploy_req_decode.h"
#include "supervision/monitor_ops.h"
#include "supervision/process_monitor.h"
#include "supervision/process_start.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kSlotNoDisk = 130;    // no ZooKeeper disk of its own
constexpr int kSlotDefault = 1024;  // the disk is found by the scripts
constexpr int kSlotM2 = 500;        // an M.2 disk: prepared, but recorded as 500

// The script's own outcomes, passed on as the management service knows them.
int map_add_zk_status(int status) {
  switch (status) {
    case 0: return 0;
    case 2: return DA_ERR_ADD_ZK_NEED_MOUNT_DISK;
    case 3: return DA_ERR_ZK_DISK_ABNORMAL;
    case 326: return DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED;
    // A script status without a case of its own, such as 1, becomes the general add failure.
    default: return DA_ERR_ADD_ZK;
  }
}

// Takes a function that fills in a file's path, then copies that file to the backup medium. A path
// that cannot be built counts as a failed copy.
int usb_copy(int (*dump)(char *, size_t)) {
  char file[ORU_DIR_LEN] = {0};
  if (dump(file, sizeof(file)) != 0) return 1;
  return refresh_file_to_usb(file);
}

}  // namespace

int norvane_agent_mount_zk_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle mount zk disk request");
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para error, p_req is null.");
    return 1;
  }
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para error, p_rsp is null.");
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  std::string cmd = std::string(g_uvi_agent_dir) + "/script/forCommonServer/mountZKDisk.sh";
  shell_rsp out{};
  shell_operate(cmd.c_str(), &out, 300);
  if (out.status == 0) return 0;
  rsp->status = DA_ERR_ZK_DISK_MOUNT_FAIL;
  return 1;
}

int zk_slot_process(const add_zk_req *p_zk) {
  // Slots 130 and 1024 come through unchanged, while any other slot differs from this value and so
  // takes the disk lookup below. With zk_slot 12, slot starts as 1024, 12 is not 1024, and the
  // slot of the disk found by serial, say 7, replaces it.
  int slot = p_zk->zk_slot == kSlotNoDisk ? kSlotNoDisk : kSlotDefault;
  ORU_LOG(ORU_LOG_INFO, "add zk get zk_slot=%d", p_zk->zk_slot);
  dm_disk_info_t disk{};
  if (p_zk->zk_slot != slot) {
    if (get_hdd_disk_info_by_sn(p_zk->disk_sn, &disk) != 0) return DA_ERR_INQUIRY_DISK_INFO;
    slot = p_zk->zk_slot == kSlotM2 ? kSlotM2 : disk.disk_slot_id;
    if (CloseDiskWriteCache(disk.disk_type, disk.disk_name, 0xFFFF, 1, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", disk.disk_name);
      return DA_ERR_CLOSE_CACHE;
    }
    ORU_LOG(ORU_LOG_INFO, "close zk disk(esn=%s, slot=%d) cache sucessful.....", p_zk->disk_sn, slot);
  }
  // The slot record and zoo.cfg have to be in place before the script runs, since the script
  // starts ZooKeeper from them.
  if (write_zk_disk_slot_old(slot, p_zk->disk_sn) != 0) return DA_ERR_WRITE_ZK_FILE;
  int ret = write_zk_cfg_file(p_zk);
  if (ret == 0) ret = get_zk_disk_slot(p_zk->disk_sn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk para to zoo.cfg file failed.");
    return ret;
  }
  // Serial and disk name reach the script as one argument each; the name keeps its "/dev/" prefix
  // (alone when no disk was looked up).
  std::string dev = std::string("/dev/") + std::string(disk.disk_name, strnlen(disk.disk_name, sizeof(disk.disk_name)));
  std::string sn = OruShellQuote(p_zk->disk_sn);
  std::string dev_q = OruShellQuote(dev);
  // An empty result would vanish from the command line and shift the arguments after it, so the
  // add stops before a command is built.
  if (sn.empty() || dev_q.empty()) return DA_ERR_PARA;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_ADD_ZK;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh add_zk " + std::to_string(slot) + " " + sn + " " + dev_q +
                    " " + std::to_string(p_zk->zk_id) + " 0";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  return map_add_zk_status(rsp.status);
}

int norvane_agent_add_zk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle add_zk request");
  // The response is checked first because later errors are reported through it.
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null buffer to save the response");
    return 1;
  }
  rsp->length = 0;
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null request");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  add_zk_req *p_zk = analyze_add_zk_req(req);
  if (p_zk == nullptr) {
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  int status = 0;
  // The serial is checked before anything is written, so a refused one leaves no file behind.
  // After that the first failing step sets the status and ends the chain, and what earlier steps
  // wrote stays.
  if (command_parameter_check(p_zk->disk_sn) != 0) {
    status = DA_ERR_PARA;
  } else if ((status = write_zk_conf_to_norvane_cfg_file(p_zk)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk, global, pool para to norvane cfg file failed.");
  } else if ((status = zk_slot_process(p_zk)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk slot process failure");
  } else if (add_monitor_process("ZK", p_zk->disk_sn, NO_POOL_ID, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s failed", "ZK");
    status = DA_ERR_PROCESS_MONITOR;
  } else if (usb_copy(DumpOruConfMonitorFilePath) == 1) {
    status = DA_ERR_PROCESS_MONITOR;
  } else if (set_norvane_cluster_zk_info(1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_zk_info failed, zk_status is %d", 1);
    status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  } else if (usb_copy(DumpOruConfClusterInfoFilePath) != 0) {
    status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  // Releases the decoded request for every outcome of the chain; nothing below reads it.
  free_add_zk_req(p_zk);
  if (status == 0 && restart_zk_disk_stat() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart_zk_disk_stat fail");
    status = DA_ERR_INNER_ERROR;
  }
  rsp->status = status;
  return status == 0 ? 0 : 1;
}
