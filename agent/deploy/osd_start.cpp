#include "osd_start.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_time_out.h"
#include "core/agent_node.h"
#include "deploy/deploy_util.h"
#include "deploy/osd_conf_check.h"
#include "disk/board_identity.h"
#include "disk/dido_types.h"
#include "disk/disk_fw_verify.h"
#include "disk/disk_lists.h"
#include "disk/disk_treat.h"
#include "disk/write_cache.h"
#include "handlers/deploy_req_decode.h"
#include "network_subhealth/network_subhealth.h"
#include "supervision/heartbeat_fifo.h"
#include "supervision/monitor_ops.h"
#include "supervision/node_address.h"
#include "supervision/presence.h"
#include "supervision/monitor_thread.h"
#include "supervision/osd_cycle.h"
#include "supervision/process_monitor.h"
#include "supervision/ssd_split.h"
#include "supervision/storage_pool.h"
#include "supervision/supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOsdPollSeconds = 5;
constexpr int kOsdCostCap = 500;
constexpr int kOsdCmdLen = 512;
constexpr int kOsdLaunchTimeout = 600;
constexpr int kSsdInfoTimeout = 60;
constexpr int kRetStarted = 0;
constexpr int kRetStarting = -1;
constexpr int kStartPoolParamMissing = 543013;
constexpr unsigned long kLaunchSpacingMs = 1000;

bool refused(int ret) { return ret == 1 || ret == 3; }

using deploy_util::field;

// "<script dir>norvane_agent_handle.sh <words>": each word quoted as one argument; empty when a word
// is refused or the line is over 511 bytes.
std::string handle_line(std::initializer_list<std::string> words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  std::string line = std::string(dir) + "norvane_agent_handle.sh";
  for (const std::string &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return "";
    line += " " + q;
  }
  return line.size() < static_cast<size_t>(kOsdCmdLen) ? line : "";
}

// The extra launch text: one more argument when there is one.
std::string with_extra(std::string line, const char *extra) {
  if (line.empty() || extra[0] == '\0') return line;
  std::string q = OruShellQuote(extra);
  if (q.empty()) return "";
  line += " " + q;
  return line.size() < static_cast<size_t>(kOsdCmdLen) ? line : "";
}

int relaunch_ssd(osd_process_info_t *p) {
  char disk[128] = {0};
  if (get_diskname(p->osd_esn, disk, sizeof(disk)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk name of osd(%s) failed", p->osd_esn);
    return 1;
  }
  const std::string esn = field(p->osd_esn, sizeof(p->osd_esn));
  const std::string conf = field(p->conf_file, sizeof(p->conf_file));
  const std::string dev = std::string("/dev/") + disk;
  std::string info = handle_line({"write_ssd_disk_info", esn, dev, std::to_string(p->slot_id),
                                  std::to_string(p->start_pos), std::to_string(p->osd_size), conf,
                                  std::to_string(p->host_id)});
  shell_rsp rsp{};
  if (info.empty()) {
    rsp.status = 1;
  } else {
    PthreadLock lock(&g_ssd_disk_info_mutex);
    shell_operate_without_return(info.c_str(), &rsp, kSsdInfoTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_ssd_disk_info failed, result=%s cmd=%s", rsp.value, info.c_str());
    return 1;
  }
  char extra[kOsdCmdLen] = {0};
  if (tavirn_get_add_osd_other_para(extra, sizeof(extra)) != 0) return 1;
  std::string cmd = with_extra(handle_line({"add_osd", "async_ssd_add", esn, dev, std::to_string(p->slot_id),
                                            std::to_string(p->start_pos), std::to_string(p->osd_size), conf,
                                            std::to_string(p->host_id), "0", "0", std::to_string(p->vnode_id)}),
                               extra);
  shell_rsp launch{};
  if (cmd.empty()) {
    launch.status = 1;
  } else {
    shell_operate_without_return_reset_sigchld(cmd.c_str(), &launch, kOsdLaunchTimeout);
  }
  if (launch.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pull ssd osd process fail, osd_esn = %s", p->osd_esn);
    return 1;
  }
  return 0;
}

// The whole-disk launch line (C2, or C3 with the extra text of a relaunch).
std::string hdd_launch_line(const std::string &esn, const std::string &disk, int slot, const std::string &conf,
                            unsigned stoarge_type, unsigned vnode_id, const char *extra) {
  return with_extra(handle_line({"add_osd", "async_hdd_add", esn, "/dev/" + disk, std::to_string(slot), conf, "0",
                                 std::to_string(stoarge_type), "0", std::to_string(vnode_id)}),
                    extra);
}

std::string osd_conf_of(nrv_u16 poolId) {
  char conf[128] = {0};
  norvane_agent_get_osd_conf(poolId, conf, sizeof(conf));
  return conf;
}

int relaunch_hdd(osd_process_info_t *p) {
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(p->poolId, &pool) != 0) return 1;
  char extra[kOsdCmdLen] = {0};
  if (tavirn_get_add_osd_other_para(extra, sizeof(extra)) != 0) return 1;
  const std::string cmd =
      hdd_launch_line(field(p->osd_esn, sizeof(p->osd_esn)), field(p->disk_name, sizeof(p->disk_name)), p->slot_id,
                      field(p->conf_file, sizeof(p->conf_file)), pool.pool_param.stoarge_type, p->vnode_id, extra);
  shell_rsp launch{};
  if (cmd.empty()) {
    launch.status = 1;
  } else {
    shell_operate_without_return_reset_sigchld(cmd.c_str(), &launch, kOsdLaunchTimeout);
  }
  if (launch.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pull hdd osd process fail, osd_esn = %s", p->osd_esn);
    return 1;
  }
  return 0;
}

}  // namespace

bool IsSsdOsdSlot(int disk_type, nrv_u16 poolId) {
  if (disk_type == DIDO_MEDIA_TYPE_PCIE_SSD || disk_type == DIDO_MEDIA_TYPE_NVME_SSD) return true;
  return (poolId >> 7) == 1 && (disk_type == DIDO_MEDIA_TYPE_SAS_SSD || disk_type == DIDO_MEDIA_TYPE_SATA_SSD);
}

add_osd_req_v52 *get_need_add_osd_info_v52(const osd_info_v52 *p_osd_info_v52, int osd_info_len, int pool_id) {
  int count = osd_info_len / static_cast<int>(sizeof(osd_info_v52));
  if (p_osd_info_v52 == nullptr || count <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "to be starting osd num is wrong");
    return nullptr;
  }
  auto *out = static_cast<add_osd_req_v52 *>(calloc(1, sizeof(add_osd_req_v52)));
  if (out == nullptr) return nullptr;
  out->poolId = static_cast<nrv_u16>(pool_id);
  out->osd_info = static_cast<osd_info_v52 *>(calloc(static_cast<size_t>(count), sizeof(osd_info_v52)));
  if (out->osd_info == nullptr) {
    free(out);
    return nullptr;
  }
  int copied = 0;
  for (int i = 0; i < count; ++i) {
    const osd_info_v52 &osd = p_osd_info_v52[i];
    char sn[sizeof(osd.osd_sn) + 1] = {0};
    memcpy(sn, osd.osd_sn, sizeof(osd.osd_sn));
    process_node_s *node = nullptr;
    int found = check_process_in_memory("OSD", sn, &node);
    if (found == -1) {
      ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
      free_add_osd_req_v52(out);
      return nullptr;
    }
    if (found == 0 && node->poolId == pool_id && node->process.is_monitor == 0 && node->process.status == 0) {
      ORU_LOG(ORU_LOG_INFO, "check the osd[%s] status ok in memory, no need to add again.", sn);
      continue;
    }
    if (found == 0) {
      ORU_LOG(ORU_LOG_WARN, "osd[%s] is_monitor=%d status=%d pool=%hu in memory, add again.", sn,
              node->process.is_monitor, node->process.status, node->poolId);
    } else {
      ORU_LOG(ORU_LOG_INFO, "osd[%s] not in memory, add it.", sn);
    }
    out->osd_info[copied++] = osd;
  }
  out->osd_info_len = static_cast<nrv_u32>(copied) * sizeof(osd_info_v52);
  ORU_LOG(ORU_LOG_INFO, "total_osd_num:%d, get_need_add_osd_num:%d", count, copied);
  return out;
}

int get_not_poll_again_osd_num(const int *osd_ret_list, int osd_num) {
  int n = 0;
  for (int i = 0; i < osd_num; ++i) n += refused(osd_ret_list[i]);
  return n;
}

int tavirn_get_add_osd_other_para(char *text, int size) {
  if (text == nullptr || size <= 0) return 1;
  int board = GetCtrlBoardType();
  if (board != 1 && board != 4) return 0;
  char server_id[64] = {0};
  if (get_local_server_id(server_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local server id.");
    return 1;
  }
  char cluster_ips[NODE_IP_LIST_LEN] = {0};
  if (get_local_cluster_ip(cluster_ips, sizeof(cluster_ips)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local cluster ip.");
    return 1;
  }
  char storage_ips[NODE_IP_LIST_LEN] = {0};
  if (get_local_storage_ip(storage_ips, sizeof(storage_ips)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]failed to get local storage ip.");
    return 1;
  }
  snprintf(text, static_cast<size_t>(size), "%d %s %s", atoi(server_id), cluster_ips, storage_ips);
  return 0;
}

int start_osd_again(osd_process_info_t *p_osd, int disk_type) {
  if (p_osd == nullptr) return 1;
  if (repace_osd_and_cache_disk_driver(p_osd->osd_esn, p_osd->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "repace osd(%s) and cache disk driver failed", p_osd->osd_esn);
    return 1;
  }
  if (disk_type == 0) return relaunch_hdd(p_osd);
  if (disk_type == 1) return relaunch_ssd(p_osd);
  ORU_LOG(ORU_LOG_ERROR, "not expect disk_type(%d)", disk_type);
  return 1;
}

int get_osd_process_htbeat(osd_process_info_t *p_osd, int disk_type, int osd_num, int *ret_code_list,
                           int *success_num, int *detail_ret_code) {
  for (int i = 0; i < osd_num; ++i) {
    osd_process_info_t &rec = p_osd[i];
    if (rec.process_status == 0 || refused(ret_code_list[i])) continue;
    int retcode = 0;
    int detail = 0;
    if (get_process_start_return("OSD", rec.osd_esn, &retcode, &detail) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, check osd start status fail, osd_esn= %s", rec.osd_esn);
      return 1;
    }
    if (retcode == kRetStarted) {
      rec.process_status = 0;
      ++*success_num;
    } else if (retcode == kRetStarting) {
      ORU_LOG(ORU_LOG_INFO, "error, wait osd(osd_esn=%s) starting......", rec.osd_esn);
    } else if (refused(retcode)) {
      ORU_LOG(ORU_LOG_ERROR, "error, mdc tell me not pull again retcode=%d, detail_retcode=%d", retcode, detail);
      ret_code_list[i] = retcode;
      *detail_ret_code = detail;
    } else {
      (void)start_osd_again(&rec, disk_type);
    }
  }
  return 0;
}

int check_osd_start_status(osd_process_info_t *p_osd, int osd_num, int timeout, int disk_type) {
  if (p_osd == nullptr || osd_num <= 0 || timeout <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd start status parameter is wrong");
    return 1;
  }
  if (osd_num > OSD_START_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "osd num too more,(osd_num=%d,max=%d)", osd_num, OSD_START_MAX_NUM);
    return 1;
  }
  int ret_list[OSD_START_MAX_NUM] = {0};
  int success = 0;
  int detail = 0;
  for (int elapsed = 0; elapsed < timeout;) {
    elapsed += kOsdPollSeconds;
    nrv_wait_sleep_ms(kOsdPollSeconds * 1000UL);
    ORU_LOG(ORU_LOG_INFO, "start osd success %d in %d at time %d", success, osd_num, elapsed);
    unsigned long begin = nrv_wait_clock_ms();
    if (success == osd_num) {
      ORU_LOG(ORU_LOG_INFO, "start all(%d) osd process success.", osd_num);
      break;
    }
    int fail = get_not_poll_again_osd_num(ret_list, osd_num);
    if (success + fail == osd_num) {
      ORU_LOG(ORU_LOG_INFO, "start osd success %d, refused %d of %d.", success, fail, osd_num);
      break;
    }
    int ret = get_osd_process_htbeat(p_osd, disk_type, osd_num, ret_list, &success, &detail);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start_osd_process failed, out_reason:%d", ret);
      return ret;
    }
    long cost = static_cast<long>((nrv_wait_clock_ms() - begin) / 1000);
    if (cost > 0 && cost < kOsdCostCap) elapsed += static_cast<int>(cost);
  }
  if (success > 0) {
    ORU_LOG(ORU_LOG_INFO, "start osd process success_num=%d,need start osd_num=%d.", success, osd_num);
    return 0;
  }
  return detail != 0 ? detail : DA_ERR_START_PROCESS_TIMEOUT;
}

int get_osd_timeout(const char *p_key_name) {
  char key[TIME_OUT_KEY_LEN] = {0};
  if (p_key_name != nullptr) strncpy(key, p_key_name, sizeof(key) - 1);
  int value = 0;
  if (p_key_name != nullptr && agent_time_out_get(key, &value) == 0) {
    ORU_LOG(ORU_LOG_INFO, "start osd time out %d", value);
    return value;
  }
  ORU_LOG(ORU_LOG_ERROR, "get start osd time out from conf fail.");
  return OSD_START_DEFAULT_TIMEOUT;
}

int add_osd_info_to_agent_monitor(const void *p_osd_req, int num, nrv_u8 version) {
  if (p_osd_req == nullptr || num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "add osd info to agent monitor input para error, num=%d", num);
    return DA_ERR_PARA;
  }
  // The versioned commands widen older lists: the records are osd_info_v52 at every message version.
  (void)version;
  const auto *req = static_cast<const add_osd_req_v52 *>(p_osd_req);
  if (req->osd_info == nullptr || static_cast<nrv_u32>(num) > req->osd_info_len / sizeof(osd_info_v52)) {
    ORU_LOG(ORU_LOG_ERROR, "add osd info to agent monitor: %d osd over the list", num);
    return DA_ERR_PARA;
  }
  auto hdd = std::make_unique<dm_dev_lis_t>();
  const dm_dev_lis_t *disks = hdd.get();
  if (aio_dm_get_hdd_disk_info(hdd.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " failed to get disk_info");
    disks = nullptr;
  }
  {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    for (int i = 0; i < num; ++i) {
      const osd_info_v52 &osd = req->osd_info[i];
      char sn[sizeof(osd.osd_sn) + 1] = {0};
      memcpy(sn, osd.osd_sn, sizeof(osd.osd_sn));
      if (add_monitor_process_for_osd_batch("OSD", sn, req->poolId, 1, 0, disks, "OSD_PROCESS", osd.vnode_id,
                                            0) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s SN=%s failed", "OSD", sn);
        return DA_ERR_PROCESS_MONITOR;
      }
    }
  }
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) return DA_ERR_PROCESS_MONITOR;
  return 0;
}

int check_osd_file_valid() {
  const std::string cmd = handle_line({"check_osd_file_valid"});
  shell_rsp rsp{};
  if (cmd.empty()) return 1;
  shell_operate(cmd.c_str(), &rsp, kOsdLaunchTimeout);
  return rsp.status != 0 ? 1 : 0;
}

int start_osd_server_hdd_v52_close_disk_write_cache(dm_disk_info_t *p_disk_info, const storage_param *p_storage,
                                                    const osd_info_v52 *p_osd_info, nrv_u16 poolId, int osd_num) {
  auto inventory = std::make_unique<dm_dev_lis_t>();
  if (aio_dm_get_hdd_disk_info(inventory.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get hdd disk info failed");
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  for (int i = 0; i < osd_num; ++i) {
    const std::string sn = field(p_osd_info[i].osd_sn, sizeof(p_osd_info[i].osd_sn));
    dm_disk_info_t &disk = p_disk_info[i];
    if (separater_get_disk_info_by_sn_for_batch(p_storage, sn.c_str(), &disk, inventory.get()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get disk info by sn fail, osd_sn = %s", sn.c_str());
      return DA_ERR_INQUIRY_DISK_INFO;
    }
    char name[sizeof(disk.disk_name) + 1] = {0};
    memcpy(name, disk.disk_name, sizeof(disk.disk_name));
    if (osd_power_on_and_turn_up(name, disk.disk_slot_id) != 0) return DA_ERR_ADD_OSD;
    if (CloseDiskWriteCache(disk.disk_type, name, poolId, 1, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", name);
      return DA_ERR_CLOSE_CACHE;
    }
    int ret = disk_verification_fw_check(&disk, poolId);
    if (ret != 0) return ret;
  }
  return 0;
}

int start_osd_server_hdd_v52_start_all_osd_process(const osd_info_v52 *p_osd_info, const storage_param *p_storage,
                                                   osd_process_info_t *p_osd_process_info, nrv_u16 poolId,
                                                   const dm_disk_info_t *p_disk_info, int osd_num) {
  const std::string conf = osd_conf_of(p_storage->pool_param.poolId);
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(poolId, &pool) != 0) return DA_FAIL;
  for (int i = 0; i < osd_num; ++i) {
    char sn[sizeof(p_osd_info[i].osd_sn) + 1] = {0};
    memcpy(sn, p_osd_info[i].osd_sn, sizeof(p_osd_info[i].osd_sn));
    if (repace_osd_and_cache_disk_driver(sn, poolId) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "repace osd(%s) and cache disk driver failed", sn);
      return DA_FAIL;
    }
    const dm_disk_info_t &disk = p_disk_info[i];
    const std::string name = field(disk.disk_name, sizeof(disk.disk_name));
    const std::string cmd =
        hdd_launch_line(sn, name, disk.disk_slot_id, conf, pool.pool_param.stoarge_type, p_osd_info[i].vnode_id, "");
    if (cmd.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed, osd_esn = %s", sn);
      return DA_ERR_ADD_OSD;
    }
    ORU_LOG(ORU_LOG_INFO, "cmd(%s) stoarge_type(%u)", cmd.c_str(), static_cast<unsigned>(pool.pool_param.stoarge_type));
    shell_rsp rsp{};
    shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, kOsdLaunchTimeout);
    if (rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "pull osd process fail, osd_esn = %s", sn);
      return DA_ERR_ADD_OSD;
    }
    osd_process_info_t &rec = p_osd_process_info[i];
    snprintf(rec.conf_file, sizeof(rec.conf_file), "%s", conf.c_str());
    memcpy(rec.osd_esn, sn, sizeof(rec.osd_esn) - 1);  // the record is zeroed: NUL-ended
    snprintf(rec.disk_name, sizeof(rec.disk_name), "%.*s", static_cast<int>(sizeof(rec.disk_name) - 1), name.c_str());
    rec.slot_id = disk.disk_slot_id;
    rec.process_status = 1;
    rec.poolId = poolId;
    rec.vnode_id = p_osd_info[i].vnode_id;
    nrv_wait_sleep_ms(kLaunchSpacingMs);
  }
  return 0;
}

int start_osd_server_hdd_v52(const osd_info_v52 *p_osd_info, nrv_u16 poolId, int osd_num,
                             const storage_param *p_storage) {
  if (p_osd_info == nullptr || p_storage == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_osd_info == nullptr ? "p_osd_info" : "p_storage");
    return DA_ERR_PARA;
  }
  if (osd_num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "to be starting osd num is wrong");
    return DA_ERR_PARA;
  }
  if (check_osd_file_valid() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd file error");
    return DA_ERR_ADD_OSD;
  }
  std::vector<dm_disk_info_t> disks(static_cast<size_t>(osd_num));
  int ret = start_osd_server_hdd_v52_close_disk_write_cache(disks.data(), p_storage, p_osd_info, poolId, osd_num);
  if (ret != 0) return ret;
  std::vector<osd_process_info_t> records(static_cast<size_t>(osd_num));
  ret = start_osd_server_hdd_v52_start_all_osd_process(p_osd_info, p_storage, records.data(), poolId, disks.data(),
                                                       osd_num);
  if (ret != 0) return ret;
  const int timeout = get_osd_timeout("start_osd_time_out");
  ret = check_osd_start_status(records.data(), osd_num, timeout, 0);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd start status fail.");
    return ret;
  }
  return 0;
}

int start_osd_server_v52(add_osd_req_v52 *p_osd_v52, nrv_u8 version) {
  if (p_osd_v52 == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "start_osd_server input para is null");
    return DA_ERR_PARA;
  }
  net_sub_health_up_nic();
  if (clear_osd_flush_cfg() != 0) ORU_LOG(ORU_LOG_ERROR, "clear_osd_flush_cfg failed");
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(p_osd_v52->poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "meybe not storage pool(%d) param?", p_osd_v52->poolId);
    return kStartPoolParamMissing;
  }
  add_osd_req_v52 *need =
      get_need_add_osd_info_v52(p_osd_v52->osd_info, static_cast<int>(p_osd_v52->osd_info_len), p_osd_v52->poolId);
  if (need == nullptr) return DA_ERR_ADD_OSD;
  std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)> list(need, &free_add_osd_req_v52);
  const int n = static_cast<int>(list->osd_info_len / sizeof(osd_info_v52));
  if (n == 0) {
    ORU_LOG(ORU_LOG_INFO, "all osd is ok in memory, no need to start again.");
    return 0;
  }
  // Each FIFO made here is deleted again on every path: a failure part-way leaves no FIFO or descriptor.
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(n));
  std::vector<std::string> sns;
  sns.reserve(static_cast<size_t>(n));
  int ret = 0;
  for (int i = 0; i < n; ++i) {
    const std::string sn = field(list->osd_info[i].osd_sn, sizeof(list->osd_info[i].osd_sn));
    if (del_same_esn_monitor_process("OSD", sn.c_str(), list->poolId, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_same_esn_monitor_process failed.");
      ret = DA_ERR_ADD_OSD;
      break;
    }
    (void)da_clean_process_start_heartbeat("OSD", sn.c_str());
    int fd = create_fifo_for_process("OSD", sn.c_str());
    if (fd < 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, create fifo(%s,%s) fifo=%d, fail", "OSD", sn.c_str(), fd);
      ret = DA_ERR_ADD_OSD;
      break;
    }
    fds.push_back(fd);
    sns.push_back(sn);
  }
  if (ret == 0) {
    const int type = pool.pool_param.stoarge_type;
    if (IsSsdOsdSlot(type, pool.pool_param.poolId)) {
      ret = start_osd_server_ssd_v52(list.get(), &pool, version);
    } else if (type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD ||
               type == DIDO_MEDIA_TYPE_SAS_HDD || type == DIDO_MEDIA_TYPE_SATA_HDD ||
               type == DIDO_MEDIA_TYPE_M2_SATA) {
      ret = start_osd_server_hdd_v52(list->osd_info, list->poolId, n, &pool);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "current disk type(%d) not support", type);
      ret = DA_ERR_ILLEGAL_DISK_TYPE;
    }
  }
  bool deleted = true;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (delete_fifo_for_only("OSD", sns[i].c_str(), fds[i]) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, delete fifo(%s,%s) fifo=%d, fail", "OSD", sns[i].c_str(), fds[i]);
      deleted = false;
    }
  }
  return deleted ? ret : DA_ERR_ADD_OSD;
}
