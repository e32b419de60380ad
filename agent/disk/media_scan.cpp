/*
 * Builds the media lists that the scan requests and the OSD deployment receive. Each scan creates
 * a MediaScanWorkSet, fills it through check_and_load_smartko, drops media that fail a legality
 * test or sit in the RAID slot, and converts the rest into a zeroed body that starts with a 16-bit
 * count. FixedScan answers with room for the maximum number of entries, ExactScan with just the
 * listed ones. The preparation must come first, because the legality tests compare names with the
 * system-disk and ZooKeeper data it collects.
 */
#include "disk/media_scan.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/agent_node.h"
#include "disk/component_disk_hooks.h"
#include "disk/dido_media.h"
#include "disk/sys_disk.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kKoTimeoutS = 600;

// The handle script's "ko_operate <word>" result: the script's status (the component runner for a
// driver load).
int KoOperate(const char *word, bool component) {
  char handler[ORU_DIR_LEN] = {0};
  // Without a handler path the result is 1, which callers treat like a failed script: DIDO counts
  // as unusable or the driver as not loaded.
  if (DumpOruScriptHandlerPath(handler, sizeof handler) != 0) return 1;
  std::string cmd = std::string(handler) + " ko_operate " + word;
  shell_rsp rsp{};
  if (component) {
    shell_operate_by_component(cmd.c_str(), &rsp, kKoTimeoutS);
  } else {
    shell_operate(cmd.c_str(), &rsp, kKoTimeoutS);
  }
  return rsp.status;
}

// The length is bounded because a name that fills the whole field has no NUL.
std::string NameOf(const dido_media_intf_t &m) { return std::string(m.name, strnlen(m.name, sizeof m.name)); }

bool Listable(const dido_media_intf_t &m) { return m.phy_slot != DIDO_RAID_SLOT; }

// Steps 1 to 3 shared by the handlers: 0 with the working set prepared, else the status to answer.
int Prepare(MediaScanWorkSet *w, const char *who) {
  // The buffers come from a non-throwing new, so a shortage of memory shows up here as null
  // pointers and has to be caught before the preparation uses them.
  if (!w->scan) {
    ORU_LOG(ORU_LOG_ERROR, "%s malloc media_req failed", who);
    return DA_ERR_MALLOC_FAIL;
  }
  if (!w->sys || !w->zk) {
    ORU_LOG(ORU_LOG_ERROR, "%s malloc sys_disk failed", who);
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = check_and_load_smartko(w->scan.get(), w->sys.get(), w->zk.get());
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "%s check_and_load_smartko failed.", who);
  return ret;
}

void ResetRsp(norvane_agent_rsp_hdr *p_rsp) {
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
}

// The size of an answer with i entries is also the offset of entry i: 2 for the first, 262 for the
// second.
uvo_media_info_t *Entry(uint8_t *body, size_t i) {
  return reinterpret_cast<uvo_media_info_t *>(body + scan_media_rsp_size(i));
}

// The fixed-size scans: 0x300 with plain entries, 0xB300 with advanced ones.
template <typename EntryT, void (*Convert)(EntryT *, const dido_media_intf_t *)>
int FixedScan(norvane_agent_rsp_hdr *p_rsp, const char *who) {
  // Without a response header there is nowhere to put a status, so the return value is the sole
  // sign of failure.
  if (p_rsp == nullptr) return 1;
  ResetRsp(p_rsp);
  MediaScanWorkSet w;
  int ret = Prepare(&w, who);
  if (ret != 0) {
    p_rsp->status = ret;
    return 1;
  }
  component_refresh_metadata_dev_name();
  // The size does not depend on how many media are found: 2 + 512 x 260 = 133,122 bytes for plain
  // entries and 2 + 512 x 325 = 166,402 for advanced ones.
  constexpr size_t kSize = 2 + UVO_MAX_MEDIA_NUM * sizeof(EntryT);
  auto *body = static_cast<uint8_t *>(calloc(1, kSize));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s malloc p_uvo_rsp failed", who);
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  uint16_t num = 0;
  for (const dido_media_intf_t &m : w.scan->p_media_info) {
    // A record left zero has an empty name, which the legality test refuses, so the loop needs no
    // record count. Refused media leave no gap, because num advances only after a conversion.
    if (check_disk_is_legal(NameOf(m).c_str(), w.sys.get(), w.zk.get()) != 0 || !Listable(m)) continue;
    Convert(reinterpret_cast<EntryT *>(body + 2 + num * sizeof(EntryT)), &m);
    ++num;
  }
  memcpy(body, &num, sizeof num);
  ORU_LOG(ORU_LOG_INFO, "%s, media_num = %u", who, num);
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(kSize);
  return 0;
}

// The exact-size scans: 0x305 (metadata legality, full conversion) and scan_media_info (full legality,
// no model, expander, controller or sector sizes). Null with the status in *status on failure.
uint8_t *ExactScan(bool metadata, int *status, size_t *size, const char *who) {
  // The list below points into this working set, which therefore has to live until the last entry
  // is converted.
  MediaScanWorkSet w;
  *status = Prepare(&w, who);
  if (*status != 0) return nullptr;
  // The metadata scan skips the refresh; its legality test compares names with the system disks
  // and asks no component.
  if (!metadata) component_refresh_metadata_dev_name();
  // The legality test may run scripts (the platform check): decide each medium once.
  std::vector<const dido_media_intf_t *> listed;
  for (const dido_media_intf_t &m : w.scan->p_media_info) {
    std::string name = NameOf(m);
    int illegal = metadata ? check_disk_is_legal_for_metadata(name.c_str(), w.sys.get())
                           : check_disk_is_legal(name.c_str(), w.sys.get(), w.zk.get());
    if (illegal == 0 && Listable(m)) listed.push_back(&m);
  }
  *size = scan_media_rsp_size(listed.size());
  // With nothing listed the size is still 2, so the caller gets a body with count 0 and a null
  // return always means failure.
  auto *body = static_cast<uint8_t *>(calloc(1, *size));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s malloc p_uvo_rsp failed", who);
    *status = DA_ERR_MALLOC_FAIL;
    return nullptr;
  }
  uint16_t media_num = static_cast<uint16_t>(listed.size());
  memcpy(body, &media_num, sizeof media_num);
  for (size_t j = 0; j < listed.size(); ++j) {
    uvo_media_info_t *e = Entry(body, j);
    if (metadata) {
      ConvertScanResultDido2Uvo(e, listed[j]);
    } else {
      uvo_media_fill_common(e, listed[j]);
      // The common fill writes the model too, so it can be cleared only afterwards, and before the
      // entry is printed.
      memset(e->dev_model, 0, sizeof e->dev_model);
      PrintMediaInfo(e);
    }
  }
  return body;
}

}  // namespace

// Tries DIDO first and loads the driver only when the status check fails and the smart-data path
// is present. The system-disk list and the ZooKeeper partition disk are then fetched even if no
// scan was made; a failure of either ends the preparation with DA_ERR_IOCTL_FAIL.
int check_and_load_smartko_new(dido_media_intf_req_t *dido_req, uvo_disk_info_t *sys_disk,
                               _uvo_disk_info_t *zk_partition_disk, uint32_t ds_flag) {
  if (dido_req == nullptr || sys_disk == nullptr || zk_partition_disk == nullptr) return DA_ERR_IOCTL_FAIL;
  // A flag of 1 means the path was missing so far, so it is checked again on each call; once the
  // flag is 0 this check is skipped. The result is dropped because the branches below read the
  // flag itself.
  if (g_smartdata_ko_path_exist == 1) (void)check_dido_path_exist();
  // Starts as failed, so a path that never reaches the ioctl is judged below like a scan that went
  // wrong.
  int scan = 1;
  if (KoOperate("check_dido_status", false) == 0) {
    scan = ioctl_scan_media_new(dido_req);
  } else if (g_smartdata_ko_path_exist != 0) {
    ORU_LOG(ORU_LOG_INFO, "DIDO PATH not exist");
  } else {
    if (KoOperate("load_inquiry_disk_ko", true) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "INQUIRY_DISK, load ko failed.");
      return DA_ERR_KO_LOAD;
    }
    // A successful load does not prove that DIDO works, so the status is asked again. If it is
    // still bad, scan stays 1 and, with the path present, the call ends in DA_ERR_IOCTL_FAIL.
    if (KoOperate("check_dido_status", false) == 0) scan = ioctl_scan_media_new(dido_req);
  }
  // A missing path excuses the failure: with the status check failing and the flag at 1, scan is
  // still 1 here, yet the preparation goes on with an untouched dido_req.
  if (scan != 0 && g_smartdata_ko_path_exist == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan media fail");
    return DA_ERR_IOCTL_FAIL;
  }
  // Cleared so that names from an earlier use of the caller's buffer cannot count as system disks.
  memset(sys_disk, 0, sizeof *sys_disk);
  int ret = ds_flag == 1 ? get_sys_disk_new_prefer_cache(sys_disk) : get_sys_disk_old_prefer_cache(sys_disk);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call get_sys_disk fail.");
    return DA_ERR_IOCTL_FAIL;
  }
  if (get_zk_partition_disk(zk_partition_disk) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call get_zk_partition_disk fail.");
    return DA_ERR_IOCTL_FAIL;
  }
  return 0;
}

int check_and_load_smartko(dido_media_intf_req_t *dido_req, uvo_disk_info_t *sys_disk,
                           _uvo_disk_info_t *zk_partition_disk) {
  return check_and_load_smartko_new(dido_req, sys_disk, zk_partition_disk, 0);
}

int check_media_use_for_zk(const char *dev_name) {
  // An empty name counts as unused here, whereas the legality tests refuse it before they get this
  // far.
  if (dev_name == nullptr || dev_name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "zk name error");
    return 0;
  }
  char path[64] = {0};
  snprintf(path, sizeof path, "/dev/%s", dev_name);
  if (component_check_dev_exist_for_scan(path) != 0) {
    ORU_LOG(ORU_LOG_INFO, "%s is component zk disk", dev_name);
    return 1;
  }
  return 0;
}

// The comparisons with the prepared lists come first. The component hook and the platform question
// follow, so a disk already refused costs no script run.
int check_disk_is_legal(const char *disk_name, const uvo_disk_info_t *sys_disk, const _uvo_disk_info_t *zk_partition_disk) {
  if (disk_name == nullptr || disk_name[0] == '\0') return 1;
  ORU_LOG(ORU_LOG_DEBUG, "check disk(%s) is legal", disk_name);
  if (is_sys_disk(disk_name, sys_disk) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "%s is sys disk", disk_name);
    return 1;
  }
  if (is_zk_partition_disk(disk_name, zk_partition_disk) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "%s is local zk disk", disk_name);
    return 1;
  }
  if (check_media_use_for_zk(disk_name) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "%s is component zk disk", disk_name);
    return 1;
  }
  // The scenario flag is tested first, so outside that scenario the platform is never asked. A
  // result other than 1 leaves the disk legal.
  if (g_is_hx_scenario == 1 && harrowby_in_use(disk_name, 1) == 1) {
    ORU_LOG(ORU_LOG_INFO, "[Harrowby][check_disk]%s is used by Harrowby, will be filtered out.", disk_name);
    return 1;
  }
  return 0;
}

// A ZooKeeper disk passes this test, so the metadata scan lists media that the other scans leave
// out.
int check_disk_is_legal_for_metadata(const char *disk_name, const uvo_disk_info_t *sys_disk) {
  if (disk_name == nullptr || disk_name[0] == '\0') return 1;
  if (is_sys_disk(disk_name, sys_disk) == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "%s is sys disk", disk_name);
    return 1;
  }
  return 0;
}

int uvo_api_scan_media(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  return FixedScan<uvo_media_info_t, HandleAndPrintScanMediaInfo>(p_rsp, "uvo_api_scan_media");
}

int uvo_api_scan_media_advance(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  return FixedScan<uvo_media_advance_info_t, HandleAndPrintScanMediaInfoAdvance>(p_rsp, "uvo_api_scan_media_advance");
}

int uvo_api_scan_media_for_metadata(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  ResetRsp(p_rsp);
  int status = 0;
  size_t size = 0;
  uint8_t *body = ExactScan(true, &status, &size, "uvo_api_scan_media_for_metadata");
  if (body == nullptr) {
    p_rsp->status = status;
    return 1;
  }
  // From here on the body belongs to the response, and nothing in this function may free it.
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(size);
  return 0;
}

scan_media_rsp_t *scan_media_info() {
  int status = 0;
  size_t size = 0;
  uint8_t *body = ExactScan(false, &status, &size, "scan_media_info");
  // The size need not be returned, because media_num at the start of the body tells how many
  // entries follow.
  return reinterpret_cast<scan_media_rsp_t *>(body);
}
