#include "deploy/ssd_repair.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "deploy/deploy_util.h"
#include "deploy/osd_conf_check.h"
#include "deploy/osd_monitor_add.h"
#include "disk/dido_media.h"
#include "disk/dido_types.h"
#include "disk/write_cache.h"
#include "handlers/deploy_req_decode.h"
#include "supervision/heartbeat_fifo.h"
#include "supervision/monitor_ops.h"
#include "supervision/monitor_thread.h"
#include "supervision/osd_entries.h"
#include "supervision/script_line.h"
#include "supervision/ssd_split.h"
#include "supervision/storage_pool_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kRepairScriptTimeout = 600;
constexpr int kRepairPoolParamMissing = 543013;  // DA_ERR_NO_HAVE_POOL_INFO
constexpr unsigned long kRepairLaunchSpacingMs = 1000;

std::atomic<repair_ssd_add_osd_decoder> g_add_osd_decoder{nullptr};

using deploy_util::field;

int pair_count(const repair_ssd_req *repair) {
  return repair->esn_info == nullptr ? 0 : static_cast<int>(repair->ssd_info_len / sizeof(ssd_card_esn));
}

using deploy_util::record_count;

using deploy_util::copy_to_usb;

bool parse_u64(const char *text, nrv_u64 *out) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

void set_repair_ssd_add_osd_decoder(repair_ssd_add_osd_decoder fn) { g_add_osd_decoder = fn; }

int get_old_ssd_cut_osd_len(const char *osd_serial, const repair_ssd_req *repair, nrv_u64 *start_pos,
                            nrv_u64 *cut_len) {
  const int pairs = pair_count(repair);
  if (pairs <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_ssd_card_num error");
    return 1;
  }
  const size_t sn_len = strlen(osd_serial);
  std::string old_esn;
  for (int i = 0; i < pairs && sn_len != 0; ++i) {
    if (strncmp(repair->esn_info[i].new_ssd_esn, osd_serial, sn_len) == 0) {
      old_esn = field(repair->esn_info[i].old_ssd_esn, sizeof(repair->esn_info[i].old_ssd_esn));
      ORU_LOG(ORU_LOG_INFO, "find the osd[%s] old ssd card esn:%s", osd_serial, old_esn.c_str());
      break;
    }
  }
  if (old_esn.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "don't get old ssd_card_esn by new ssd_card_esn:%s", osd_serial);
    return 1;
  }
  const std::string cmd = script_line("norvane_agent_handle.sh", {"get_ssd_cut_osd_len", old_esn});
  shell_rsp rsp{};
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, kRepairScriptTimeout);
  if (cmd.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_osd_process failed, result=%s", cmd.empty() ? "" : rsp.value);
    return 1;
  }
  char start_text[32] = {0};
  char len_text[32] = {0};
  if (sscanf(rsp.value, "start_location=%31[^@]@len=%31s", start_text, len_text) != 2 ||
      !parse_u64(start_text, start_pos) || !parse_u64(len_text, cut_len)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get_old_ssd_cut_osd_len, old_ssd_esn:%s, start_pos:%llu, cut_osd_len:%llu", old_esn.c_str(),
          static_cast<unsigned long long>(*start_pos), static_cast<unsigned long long>(*cut_len));
  return 0;
}

int check_osd_len_is_valid(const char *disk_name, nrv_u64 start_pos, nrv_u64 len) {
  auto media = std::make_unique<dido_media_intf_req_t>();
  if (ioctl_scan_media_new(media.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_len_is_valid ioctl scan disk fail");
    return 1;
  }
  for (const dido_media_intf_t &m : media->p_media_info) {
    const size_t name_len = strnlen(m.name, sizeof(m.name));
    if (m.type == 0 || name_len == 0 || strncmp(disk_name, m.name, name_len) != 0) continue;
    const nrv_u64 dev_size = m.capacity * 512ULL;
    ORU_LOG(ORU_LOG_INFO, "disk_name=%s, dev_size=%llu, start_offset=%llu, length=%llu", disk_name,
            static_cast<unsigned long long>(dev_size), static_cast<unsigned long long>(start_pos),
            static_cast<unsigned long long>(len));
    // Compared without the sum, which could wrap.
    if (start_pos > dev_size || len > dev_size - start_pos) {
      ORU_LOG(ORU_LOG_ERROR, "scan_media_disk_size[%llu] is smaller than osd len.",
              static_cast<unsigned long long>(dev_size));
      return 1;
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "not find the disk_name[%s] from dido.", disk_name);
  return 1;
}

int check_ssd_disk_info_v52(const osd_info_v52 *records, int count, nrv_u16 pool_id, dm_disk_info_t *disk_infos) {
  int found = 0;
  if (check_and_get_ssd_disk_list_v52(records, count, disk_infos, &found) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call check_and_get_disk_by_esn fail, check osd num=%d", count);
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  if (found < count) {
    ORU_LOG(ORU_LOG_ERROR, "to be start osd num not equals disk num, osd_num = %d, osd_num_exist = %d", count, found);
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  for (int i = 0; i < count; ++i) {
    char name[sizeof(disk_infos[i].disk_name) + 1] = {0};
    memcpy(name, disk_infos[i].disk_name, sizeof(disk_infos[i].disk_name));
    if (close_disk_write_cache(disk_infos[i].disk_type, name, pool_id, 1, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", name);
      return DA_ERR_CLOSE_CACHE;
    }
  }
  return 0;
}

int start_osd_server_repair_ssd_v52_repace(const osd_info_v52 *record, osd_process_info_t *process_info,
                                           const dm_disk_info_t *disk_info, nrv_u16 pool_id, const char *osd_conf,
                                           const repair_ssd_req *repair, nrv_u64 *osd_size) {
  const std::string sn = field(record->osd_sn, sizeof(record->osd_sn));
  nrv_u64 start = 0, len = 0;
  if (get_old_ssd_cut_osd_len(sn.c_str(), repair, &start, &len) != 0) return DA_ERR_ADD_OSD;
  const std::string disk = field(disk_info->disk_name, sizeof(disk_info->disk_name));
  if (check_osd_len_is_valid(disk.c_str(), start, len) != 0) return DA_ERR_ADD_OSD;
  *osd_size = len;
  // Driver binding, disk description, launch and the start record, at this OSD's own cut.
  const int ret = do_repace_osd(record, disk_info, start, len, osd_conf, 0, pool_id, process_info);
  if (ret == 1) return 1;
  if (ret != 0) return DA_ERR_ADD_OSD;
  ORU_LOG(ORU_LOG_INFO, "p_osd_process_info[%s].poolId=%u", sn.c_str(), static_cast<unsigned>(process_info->poolId));
  return 0;
}

int check_osd_ssd_start_status_v52(osd_process_info_t *process_infos, int count) {
  const int ret = check_osd_start_status(process_infos, count, get_osd_timeout("start_osd_time_out"), 1);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "check osd start status fail.");
  return ret;
}

int persistent_repaired_ssd_info_v52(const osd_info_v52 *records, const dm_disk_info_t *disk_infos, int count,
                                     const osd_process_info_t *process_infos) {
  return add_osd_and_start_v52_persistent_ssd_info(records, disk_infos, static_cast<nrv_u32>(count), process_infos);
}

int start_osd_server_repair_ssd_v52(const osd_info_v52 *records, int count, nrv_u16 pool_id,
                                   const storage_param *pool_params, const repair_ssd_req *repair) {
  if (records == nullptr || count <= 0 || pool_params == nullptr || repair == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param %s", "records");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "start osd server repair ssd begin.");
  char osd_conf[128] = {0};
  norvane_agent_get_osd_conf(pool_id, osd_conf, sizeof(osd_conf));
  std::vector<dm_disk_info_t> disks(static_cast<size_t>(count));
  int ret = check_ssd_disk_info_v52(records, count, pool_id, disks.data());
  if (ret != 0) return ret;
  std::vector<osd_process_info_t> process(static_cast<size_t>(count));
  nrv_u64 osd_size = 0;
  for (int i = 0; i < count; ++i) {
    ret = start_osd_server_repair_ssd_v52_repace(&records[i], &process[i], &disks[i], pool_id, osd_conf, repair,
                                                 &osd_size);
    if (ret != 0) return ret;
    nrv_wait_sleep_ms(kRepairLaunchSpacingMs);
  }
  ret = check_osd_ssd_start_status_v52(process.data(), count);
  if (ret != 0) return ret;
  // Each OSD keeps the start and length of its own cut: cuts of an old card need not be equal.
  ret = persistent_repaired_ssd_info_v52(records, disks.data(), count, process.data());
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_INFO, "over. osd num %d, pool id %hu, osd size %llu", count, pool_id,
          static_cast<unsigned long long>(osd_size));
  return 0;
}

int start_repair_osd_server_v52(const repair_ssd_req *repair, add_osd_req_v52 *req) {
  if (clear_osd_flush_cfg() != 0) ORU_LOG(ORU_LOG_ERROR, "clear_osd_flush_cfg failed");
  storage_param pool{};
  if (norvane_agent_qry_pool_stoarge_info(req->poolId, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "meybe not storage pool(%d) param?", req->poolId);
    return kRepairPoolParamMissing;
  }
  std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)> need(
      get_need_add_osd_info_v52(req->osd_info, static_cast<int>(req->osd_info_len), req->poolId),
      &free_add_osd_req_v52);
  if (!need) {
    ORU_LOG(ORU_LOG_ERROR, "get_need_add_osd_info failed.");
    return DA_ERR_ADD_OSD;
  }
  const int n = static_cast<int>(record_count(need.get()));
  if (n == 0) {
    ORU_LOG(ORU_LOG_INFO, "all osd is ok in memory, no need to start again.");
    return 0;
  }
  // Every FIFO made here is deleted again, also those made before a failure in this loop.
  std::vector<std::pair<std::string, int>> fifos;
  int ret = 0;
  for (int i = 0; i < n; ++i) {
    const std::string sn = field(need->osd_info[i].osd_sn, sizeof(need->osd_info[i].osd_sn));
    if (del_same_esn_monitor_process("OSD", sn.c_str(), need->poolId, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_same_esn_monitor_process failed.");
      ret = DA_ERR_ADD_OSD;
      break;
    }
    (void)da_clean_process_start_heartbeat("OSD", sn.c_str());
    const int fd = create_fifo_for_process("OSD", sn.c_str());
    if (fd < 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, create fifo(%s,%s) fifo=%d, fail", "OSD", sn.c_str(), fd);
      ret = DA_ERR_ADD_OSD;
      break;
    }
    fifos.emplace_back(sn, fd);
  }
  if (ret == 0) ret = start_osd_server_repair_ssd_v52(need->osd_info, n, need->poolId, &pool, repair);
  bool deleted = true;
  for (const auto &[sn, fd] : fifos) {
    if (delete_fifo_for_only("OSD", sn.c_str(), fd) != 0) {
      if (deleted) ORU_LOG(ORU_LOG_ERROR, "error, delete fifo(%s,%s) fifo=%d, fail", "OSD", sn.c_str(), fd);
      deleted = false;
    }
  }
  if (!deleted && ret == 0) ret = DA_ERR_ADD_OSD;
  return ret;
}

int check_esn_repair_ssd(const repair_ssd_req *repair, int count, norvane_agent_rsp_hdr *p_rsp) {
  for (int i = 0; i < count; ++i) {
    const std::string old_esn = field(repair->esn_info[i].old_ssd_esn, sizeof(repair->esn_info[i].old_ssd_esn));
    const std::string new_esn = field(repair->esn_info[i].new_ssd_esn, sizeof(repair->esn_info[i].new_ssd_esn));
    if (command_parameter_check(old_esn.c_str()) != 0 || command_parameter_check(new_esn.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "esn %s or %s is invalid", old_esn.c_str(), new_esn.c_str());
      p_rsp->status = DA_ERR_PARA;
      return DA_ERR_PARA;
    }
    ORU_LOG(ORU_LOG_INFO, "old_ssd_esn[%s], new_ssd_esn[%s]", old_esn.c_str(), new_esn.c_str());
  }
  return 0;
}

int check_ssd_num_and_esn_repair_ssd(const repair_ssd_req *repair, norvane_agent_rsp_hdr *p_rsp) {
  const int count = pair_count(repair);
  if (repair->ssd_info_len >= (REPAIR_SSD_MAX_PAIRS + 1) * sizeof(ssd_card_esn)) {
    ORU_LOG(ORU_LOG_ERROR, "ssd num %d is invalid", count);
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  return check_esn_repair_ssd(repair, count, p_rsp);
}

int separate_slot_and_write_file(add_osd_req_v52 *req, const nrv_u16 *dead_slots, norvane_agent_req_hdr *p_req,
                                 norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  int ret = separate_all_osd_dead_solt_info_v52(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "separate_all_osd_dead_solt_info_v52 failed");
    p_rsp->status = ret;
    return ret;
  }
  ret = add_all_monitor_osd_to_file(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_all_monitor_osd_to_file failed");
    p_rsp->status = ret;
    return ret;
  }
  if (set_norvane_cluster_osd_info(req->poolId, req->osd_info, record_count(req), dead_slots, req->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_osd_info failed");
    p_rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
    return p_rsp->status;
  }
  return 0;
}

int refresh_file_for_repair_ssd(norvane_agent_rsp_hdr *p_rsp) {
  if (copy_to_usb(DumpOruConfMonitorFilePath) != 0 || copy_to_usb(DumpOruConfClusterInfoFilePath) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file to usb failed");
    p_rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
    return p_rsp->status;
  }
  return 0;
}

namespace {

// Steps 3 to 9 on the add-OSD form; sets p_rsp->status.
void repair_ssd_steps(add_osd_req_v52 *req, norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM];
  for (nrv_u16 &s : dead_slots) s = POOL_SLOT_END;
  int ret = check_status_before_start_osd(req->osd_info, record_count(req), p_req->version, req->poolId, dead_slots);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_status_before_start_osd not ready");
    p_rsp->status = ret;
    return;
  }
  if (separate_slot_and_write_file(req, dead_slots, p_req, p_rsp) != 0) return;
  std::unique_ptr<repair_ssd_req, decltype(&free_repair_ssd_req)> repair(analyze_repair_ssd_req(p_req),
                                                                         &free_repair_ssd_req);
  if (!repair) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return;
  }
  if (check_ssd_num_and_esn_repair_ssd(repair.get(), p_rsp) != 0) return;
  ret = start_repair_osd_server_v52(repair.get(), req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd start osd server failed");
    (void)del_all_monitor_osd_from_file(req);
    p_rsp->status = ret;
    return;
  }
  if (refresh_file_for_repair_ssd(p_rsp) != 0) return;
  if (add_osd_info_to_agent_monitor(req, static_cast<int>(record_count(req)), p_req->version) != 0) {
    p_rsp->status = DA_ERR_PROCESS_MONITOR;
  }
}

}  // namespace

int norvane_agent_repair_ssd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_repair_ssd input para failed");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  const repair_ssd_add_osd_decoder decode = g_add_osd_decoder.load();
  if (decode == nullptr) ORU_LOG(ORU_LOG_ERROR, "no decoder of the add osd form registered");
  std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)> req(
      decode == nullptr ? nullptr : decode(p_req, "expansion_disk"), &free_add_osd_req_v52);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "repair_ssd input para failed");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  repair_ssd_steps(req.get(), p_req, p_rsp);
  return p_rsp->status;
}

int norvane_agent_repair_ssd(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return norvane_agent_repair_ssd_v52(p_req, p_rsp);
}
