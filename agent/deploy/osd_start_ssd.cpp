// OSD starts on SSD slices: several OSDs share one SSD, each on its own slice (start offset and size).
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "deploy/deploy_util.h"
#include "disk/disk_treat.h"
#include "disk/media_scan.h"
#include "disk/ssd_slots.h"
#include "disk/write_cache.h"
#include "osd_start.h"
#include "supervision/process_monitor.h"
#include "supervision/script_line.h"
#include "supervision/ssd_split.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// The mask kMiB - 1 clears the low 20 bits, which works only because this is a power of two.
constexpr unsigned long long kMiB = 1ULL << 20;
constexpr unsigned long long kDecimalGb = 1000000000ULL;
constexpr unsigned long long kBinaryGb = 1ULL << 30;
// Seconds given to the shell helpers as time-out: 60 for writing the slice information, 600 for a
// launch.
constexpr int kSsdInfoTimeoutS = 60;
constexpr int kLaunchTimeoutS = 600;
constexpr unsigned long kSsdLaunchSpacingMs = 1000;

using deploy_util::field;

// Bytes per unit of the sizes in the pool record and the media list. A size of 100 is 100000000000
// bytes in a PCIe or NVMe pool and 107374182400 bytes in the others.
unsigned long long pool_unit(const storage_param *pool) {
  const int type = pool->pool_param.stoarge_type;
  return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD ? kDecimalGb : kBinaryGb;
}

// The SSD's current kernel name with "/dev/", or empty.
std::string ssd_device(const char *osd_sn) {
  char disk[128] = {0};
  int ret = get_diskname(osd_sn, disk, sizeof(disk));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get disk name by osd sn(%s) failed %d", osd_sn, ret);
    // A failed lookup becomes an empty string, which both callers test before they build a
    // command.
    return "";
  }
  return std::string("/dev/") + disk;
}

}  // namespace

// Traced with 100000000000 bytes and 3 OSDs per SSD: version 4 gives 3 * 8138020 * 4096 =
// 99999989760, version 5 gives 95367 MiB = 99999547392. Both ways round down, so the result never
// exceeds phy_osd_byte.
nrv_u64 get_fixed_osd_size(nrv_u8 version, nrv_u64 phy_osd_byte, nrv_u32 per_ssd_num_osd) {
  if (version <= 4) {
    if (per_ssd_num_osd == 0) return 0;
    return per_ssd_num_osd * (phy_osd_byte / (static_cast<nrv_u64>(per_ssd_num_osd) * 4096)) * 4096;
  }
  return phy_osd_byte & ~(kMiB - 1);
}

// Looks the device up by serial at each call instead of taking a name from the caller.
// do_repace_osd runs this before the launch and skips the launch when it returns non-zero.
int norvane_agent_write_ssd_disk_info(const char *osd_sn, nrv_u16 slot_no, nrv_u64 start_pos, nrv_u64 osd_size,
                                      const char *osd_conf, nrv_s32 host_id) {
  const std::string dev = ssd_device(osd_sn);
  if (dev.empty()) return 1;
  // The script gets its arguments by position, so this order has to stay in step with it.
  const std::string cmd =
      script_line("norvane_agent_handle.sh", {"write_ssd_disk_info", osd_sn, dev, std::to_string(slot_no),
                                              std::to_string(start_pos), std::to_string(osd_size), osd_conf,
                                              std::to_string(host_id)});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format the shell command failed");
    return 1;
  }
  shell_rsp rsp{};
  {
    // Held only while the script runs, so that runs under this mutex cannot overlap.
    PthreadLock lock(&g_ssd_disk_info_mutex);
    shell_operate_without_return(cmd.c_str(), &rsp, kSsdInfoTimeoutS);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write disk info failed, cmd=%s, status=%d, result=%s", cmd.c_str(), rsp.status, rsp.value);
    return 1;
  }
  return 0;
}

// A return of 0 says only that the launch script ended with status 0. Whether the OSD came up is
// learned later, from its heartbeat in check_osd_start_status.
int norvane_agent_async_add_ssd(const char *osd_sn, nrv_u16 slot_no, nrv_u64 start_pos, nrv_u64 osd_size,
                                const char *osd_conf, nrv_s32 host_id, int is_moiniter, nrv_u32 flag,
                                nrv_u16 vnode_id) {
  const std::string dev = ssd_device(osd_sn);
  if (dev.empty()) return 1;
  const std::string cmd = script_line(
      "norvane_agent_handle.sh",
      {"add_osd", "async_ssd_add", osd_sn, dev, std::to_string(slot_no), std::to_string(start_pos),
       std::to_string(osd_size), osd_conf, std::to_string(host_id), std::to_string(is_moiniter),
       std::to_string(flag), std::to_string(vnode_id)});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed %d", -1);
    return DA_ERR_ADD_OSD;
  }
  shell_rsp rsp{};
  shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, kLaunchTimeoutS);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pull osd process fail, osd_esn = %s", osd_sn);
    return DA_ERR_ADD_OSD;
  }
  return 0;
}

// Example with 3 OSDs per SSD and slices of 1000 bytes: slot 7 is slice 7 % 3 = 1 and starts at
// 1000. If the media list gives its card a dev_size of 2 in a pool counted in 2^30-byte units,
// 2147483648 is added and the slice starts at 2147484648.
int add_osd_and_start_v52_get_start_position(const scan_media_rsp_t *media, const osd_info_v52 *osd,
                                             const storage_param *pool, nrv_u32 per_ssd_num_osd, nrv_u64 osd_size,
                                             nrv_u64 *p_start_pos) {
  if (per_ssd_num_osd == 0) {
    ORU_LOG(ORU_LOG_ERROR, "per_ssd_num_osd is 0");
    return 1;
  }
  const nrv_u64 in_card = static_cast<nrv_u64>(osd->slot_no % per_ssd_num_osd) * osd_size;
  if (media == nullptr) {
    *p_start_pos = in_card;
    return 0;
  }
  const std::string sn = field(osd->osd_sn, sizeof(osd->osd_sn));
  for (uint16_t k = 0; k < media->media_num; ++k) {
    char card[64] = {0};
    // Takes the card's serial out of the OSD's, as CARD9 from CARD9_7, because the media records
    // are matched by the card's serial alone.
    if (get_esn_from_osd_para(sn.c_str(), 1, card, sizeof(card)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get_esn_from_osd_para osd_para(%s) failed", sn.c_str());
      return 1;
    }
    // Copied to a local, so the fields are read from aligned storage wherever the record lies in
    // the list.
    uvo_media_info_t rec;
    memcpy(&rec, &media->p_media_info[k], sizeof(rec));
    // The precision here and the bounded compare below keep the reads inside dev_esn even when it
    // has no terminator.
    ORU_LOG(ORU_LOG_INFO, "scan media esn %.*s, split osd sn %s", static_cast<int>(sizeof(rec.dev_esn)), rec.dev_esn,
            card);
    if (strncmp(rec.dev_esn, card, sizeof(rec.dev_esn)) != 0) continue;
    const nrv_u64 offset = static_cast<nrv_u64>(rec.dev_size) * pool_unit(pool);
    *p_start_pos = in_card + offset;
    ORU_LOG(ORU_LOG_INFO, "offset %llu,start_pos %llu", static_cast<unsigned long long>(offset),
            static_cast<unsigned long long>(*p_start_pos));
  }
  return 0;
}

// Takes one OSD through the driver step, the slice information and the launch, and fills its
// record only after all three succeeded.
int do_repace_osd(const osd_info_v52 *osd, const dm_disk_info_t *disk, nrv_u64 start_pos, nrv_u64 osd_size,
                  const char *osd_conf, int is_moiniter, nrv_u16 pool_id, osd_process_info_t *rec) {
  // The extra byte ends the serial with a zero even when osd_sn uses its full width.
  char sn[sizeof(osd->osd_sn) + 1] = {0};
  memcpy(sn, osd->osd_sn, sizeof(osd->osd_sn));
  int ret = repace_osd_and_cache_disk_driver(sn, osd->pool_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "repace_osd_and_cache_disk_driver osd_sn(%s), pool_id(%u) failed %d", sn,
            static_cast<unsigned>(osd->pool_id), ret);
    return 1;
  }
  // The || stops at the first failure, so no OSD is launched on a slice whose information could
  // not be written.
  if (norvane_agent_write_ssd_disk_info(sn, osd->slot_no, start_pos, osd_size, osd_conf, disk->host_id) != 0 ||
      norvane_agent_async_add_ssd(sn, osd->slot_no, start_pos, osd_size, osd_conf, disk->host_id, is_moiniter, 0,
                                  osd->vnode_id) != 0) {
    return DA_ERR_ADD_OSD;
  }
  snprintf(rec->conf_file, sizeof(rec->conf_file), "%s", osd_conf);
  memcpy(rec->osd_esn, sn, sizeof(rec->osd_esn) - 1);
  rec->osd_esn[sizeof(rec->osd_esn) - 1] = '\0';
  snprintf(rec->disk_name, sizeof(rec->disk_name), "%.*s", static_cast<int>(sizeof(rec->disk_name) - 1),
           field(disk->disk_name, sizeof(disk->disk_name)).c_str());
  rec->slot_id = osd->slot_no;
  // Marks a start that check_osd_start_status has to wait for; records left at 0 are not polled.
  rec->process_status = 1;
  // A relaunch repeats the slice write and the launch from this record, and the offset and size
  // are also what is persisted after the wait.
  rec->start_pos = start_pos;
  rec->osd_size = osd_size;
  rec->host_id = disk->host_id;
  rec->poolId = pool_id;
  rec->vnode_id = osd->vnode_id;
  ORU_LOG(ORU_LOG_INFO, "p_osd_process_info.poolId=%u,esn=%s", static_cast<unsigned>(pool_id), sn);
  return 0;
}

// Works on one OSD at a time; disks[i] and records[i] belong to osd_info[i]. The first failure
// ends the loop with 1, whatever code the failing step gave.
int add_osd_and_start_v52_repace_osd(const osd_info_v52 *osd_info, const dm_disk_info_t *disks, nrv_u32 osd_num,
                                     nrv_u32 per_ssd_num_osd, const storage_param *pool, nrv_u64 phy_osd_byte,
                                     nrv_u64 fixed_osd_size, const scan_media_rsp_t *media, nrv_u16 pool_id,
                                     nrv_u64 *p_osd_size, osd_process_info_t *records) {
  char conf[128] = {0};
  norvane_agent_get_osd_conf(pool->pool_param.poolId, conf, sizeof(conf));
  for (nrv_u32 i = 0; i < osd_num; ++i) {
    const nrv_u64 disk_size = disks[i].disk_size;
    // A disk smaller than the pool's size gets its own size rounded down to a whole MiB:
    // 50000000000 bytes become 47683 MiB = 49999249408. The others get fixed_osd_size.
    const nrv_u64 size = disk_size < phy_osd_byte ? (disk_size & ~(kMiB - 1)) : fixed_osd_size;
    *p_osd_size = size;
    ORU_LOG(ORU_LOG_INFO, "new_ssd_card_size:%llu, phy_osd_byte:%llu, fixed_osd_size:%llu, osd_size:%llu",
            static_cast<unsigned long long>(disk_size), static_cast<unsigned long long>(phy_osd_byte),
            static_cast<unsigned long long>(fixed_osd_size), static_cast<unsigned long long>(size));
    nrv_u64 start = 0;
    if (add_osd_and_start_v52_get_start_position(media, &osd_info[i], pool, per_ssd_num_osd, size, &start) != 0) {
      return 1;
    }
    if (do_repace_osd(&osd_info[i], &disks[i], start, size, conf, 0, pool_id, &records[i]) != 0) return 1;
    ORU_LOG(ORU_LOG_INFO, "p_osd_process_info[%u].poolId=%u", i, static_cast<unsigned>(records[i].poolId));
    // Runs after the last launch too, so a batch of two spends 2 s here before the wait for
    // heartbeats begins.
    nrv_wait_sleep_ms(kSsdLaunchSpacingMs);
  }
  ORU_LOG(ORU_LOG_INFO, "loop to pull osd process end, osd_num = %u", osd_num);
  return 0;
}

// Takes offset and size from the records, because the size can differ between OSDs when a disk is
// smaller than the pool's size.
int add_osd_and_start_v52_persistent_ssd_info(const osd_info_v52 *osd_info, const dm_disk_info_t *disks,
                                              nrv_u32 osd_num, const osd_process_info_t *records) {
  for (nrv_u32 i = 0; i < osd_num; ++i) {
    char sn[sizeof(osd_info[i].osd_sn) + 1] = {0};
    memcpy(sn, osd_info[i].osd_sn, sizeof(osd_info[i].osd_sn));
    // Each slice as it was launched: its own start offset and size.
    if (add_ssd_osd_info(sn, disks[i].host_id, osd_info[i].slot_no, records[i].start_pos, records[i].osd_size) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "persistent ssd info fail, esn=%s, slot_no=%d, i=%u", sn,
              static_cast<int>(osd_info[i].slot_no), i);
      return DA_ERR_ADD_OSD;
    }
  }
  return 0;
}

// Works out the sizes, launches the OSDs, waits for their heartbeats and then persists the slices.
// The wait succeeds once at least one OSD started, so 0 does not mean that all of them did.
int add_osd_and_start_v52(const osd_info_v52 *osd_info, nrv_u16 pool_id, const storage_param *pool,
                          const dm_disk_info_t *disks, nrv_u32 osd_num, nrv_u8 version) {
  nrv_u32 per_ssd_num_osd = 0;
  // The count is used as a divisor later, so 0 is refused even when the lookup itself succeeds.
  if (dm_ssd_pool_per_median_osd_num(pool->pool_param.poolId, &per_ssd_num_osd) != 0 || per_ssd_num_osd == 0) {
    ORU_LOG(ORU_LOG_ERROR, "per_ssd_num_osd is 0.");
    return DA_ERR_ADD_OSD;
  }
  std::vector<osd_process_info_t> records(osd_num);
  ORU_LOG(ORU_LOG_INFO, "loop to pull osd process begin, osd_num = %u", osd_num);
  const nrv_u64 phy_osd_byte = static_cast<nrv_u64>(pool->pool_param.storageMinOsdSize) * pool_unit(pool);
  const nrv_u64 fixed_osd_size = get_fixed_osd_size(version, phy_osd_byte, per_ssd_num_osd);
  // Owns the media list and releases it with free on every return path; the launch loop only
  // borrows it.
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> media(nullptr, &free);
  // True for pools 128-255 only: 127 >> 7 is 0, 130 >> 7 is 1 and 256 >> 7 is 2.
  if ((pool->pool_param.poolId >> 7) == 1) {
    media.reset(scan_media_info());
    if (!media) {
      ORU_LOG(ORU_LOG_ERROR, "fetch media info failed, poolId %d", pool->pool_param.poolId);
      return DA_ERR_ADD_OSD;
    }
  }
  nrv_u64 osd_size = 0;
  int ret = add_osd_and_start_v52_repace_osd(osd_info, disks, osd_num, per_ssd_num_osd, pool, phy_osd_byte,
                                             fixed_osd_size, media.get(), pool_id, &osd_size, records.data());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "repace osd failed %d", ret);
    return ret;
  }
  // The last argument, 1, selects the SSD slice relaunch for aborted starts.
  ret = check_osd_start_status(records.data(), static_cast<int>(osd_num), get_osd_timeout("start_osd_time_out"), 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd start status fail.");
    return ret;
  }
  if (add_osd_and_start_v52_persistent_ssd_info(osd_info, disks, osd_num, records.data()) != 0) return DA_FAIL;
  ORU_LOG(ORU_LOG_INFO, "add_osd_and_start_v52 over, osd size %llu, phy_osd_byte %llu, fixed_osd_size %llu, ",
          static_cast<unsigned long long>(osd_size), static_cast<unsigned long long>(phy_osd_byte),
          static_cast<unsigned long long>(fixed_osd_size));
  return 0;
}

// Matches every OSD to a disk and closes the write caches before the first launch, so a failure up
// to that point ends the batch with nothing started.
int start_osd_server_ssd_v52(const add_osd_req_v52 *req, const storage_param *pool, nrv_u8 version) {
  ORU_LOG(ORU_LOG_INFO, "start osd server ssd begin.");
  if (req == nullptr || pool == nullptr || req->osd_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "start_osd_server input para is null");
    return DA_ERR_PARA;
  }
  // Integer division: a trailing part of a record is ignored, and a length below one record gives
  // 0 and is refused.
  const nrv_u32 count = req->osd_info_len / static_cast<nrv_u32>(sizeof(osd_info_v52));
  if (count == 0) {
    ORU_LOG(ORU_LOG_ERROR, "to be starting osd num is wrong");
    return DA_ERR_PARA;
  }
  std::vector<dm_disk_info_t> disks(count);
  int found = 0;
  if (check_and_get_ssd_disk_list_v52(req->osd_info, static_cast<int>(count), disks.data(), &found) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call check_and_get_disk_by_esn fail, check osd num=%u", count);
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  // One missing disk refuses the whole batch, since the later steps pair disks[i] with
  // osd_info[i].
  if (found != static_cast<int>(count)) {
    ORU_LOG(ORU_LOG_ERROR, "to be start osd num not equals disk num, osd_num = %u, osd_num_exist = %d", count, found);
    return DA_ERR_INQUIRY_DISK_INFO;
  }
  for (dm_disk_info_t &disk : disks) {
    char name[sizeof(disk.disk_name) + 1] = {0};
    memcpy(name, disk.disk_name, sizeof(disk.disk_name));
    if (close_disk_write_cache(disk.disk_type, name, req->poolId, 1, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", name);
      return DA_ERR_CLOSE_CACHE;
    }
  }
  return add_osd_and_start_v52(req->osd_info, req->poolId, pool, disks.data(), count, version);
}
