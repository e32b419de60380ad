/*
 * Builds disk lists from a fresh DIDO scan: entries are chosen by media type, copied into the
 * caller's fixed array and, for the filtered lists, stripped of system disks and then of entries
 * without a name or slot. The system disks come from an inquiry script that runs on each such
 * call. Lists with and without sector sizes share the removal templates through small accessor
 * overloads. SSD cards pass through a list of their own before they become disk records, and the
 * combined lists append the results of the simpler functions. Nothing is cached, so two calls can
 * return different disks or a different order.
 */
#include "disk/disk_lists.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/dido_media.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kSysDiskTimeoutS = 60;
// The sscanf format in QuerySysDisks repeats this text, so the two have to change together.
constexpr const char *kSysDiskPrefix = "sys_disk:";

// The classes overlap: M.2 SATA belongs to both kData and kSsdOrNvme, but not to kCards.
enum class Class { kData, kCards, kSsdOrNvme };

bool InClass(unsigned type, Class c) {
  switch (c) {
    case Class::kData:
      return type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD || dido_is_hdd(type) ||
             type == DIDO_MEDIA_TYPE_M2_SATA;
    case Class::kCards:
      return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD;
    case Class::kSsdOrNvme:
      return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD || type == DIDO_MEDIA_TYPE_M2_SATA;
  }
  return false;
}

// Copies a fixed field that may lack a NUL and always terminates the result, cutting it if needed:
// a 16-byte target takes at most 15 characters. max has to be at least 1, since max - 1 would wrap
// at 0. Bytes behind the NUL are not touched, so callers clear the record first.
void ListsCopyText(char *dst, size_t max, const char *src, size_t src_len) {
  size_t n = strnlen(src, src_len);
  if (n > max - 1) n = max - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Runs one scan into a zeroed heap buffer that the caller owns. Both failures are logged here and
// come back as null, so callers just return 1.
std::unique_ptr<dido_media_intf_req_t> ScanNow() {
  std::unique_ptr<dido_media_intf_req_t> scan(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) {
    ORU_LOG(ORU_LOG_ERROR, "malloc octl_scan_req failed");
    return nullptr;
  }
  if (ioctl_scan_media_new(scan.get()) != DIDO_OK) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "ioctl scan disk fail");
    return nullptr;
  }
  return scan;
}

// The disk record of a scan entry: the field copies, the slot and, for data disks, the SAS ids.
dm_disk_info_t DiskOf(const dido_media_intf_t &m, bool with_sas_ids) {
  // Zeroed first, so the SAS ids stay 0 when they are not asked for.
  dm_disk_info_t d{};
  dm_get_disk_esn(&m, &d);
  dm_get_disk_vendor(&m, &d);
  dm_get_disk_model(&m, &d);
  dm_get_disk_fw(&m, &d);
  (void)dm_get_disk_health_infor(&m, &d);
  // A 32-bit slot of all ones becomes -1 here, the value RemoveRaid takes as a reason to drop the
  // entry.
  d.disk_slot_id = static_cast<int32_t>(m.phy_slot);
  if (with_sas_ids) {
    d.expander_id = m.expander_id;
    d.controller_id = m.controller_id;
  }
  return d;
}

// Replaces the list's entries in scan order. When the scan fails the list is left as it was, so
// callers that want it empty in that case clear it beforehand.
int FillClass(dm_dev_lis_t *list, Class c) {
  auto scan = ScanNow();
  if (!scan) return 1;
  list->host_update = 1;
  list->host_idx = 0;
  int n = 0;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    if (!InClass(m.type, c)) continue;
    // Only data disks get their SAS ids; an M.2 SATA device listed under kSsdOrNvme keeps 0 in
    // both.
    list->dev_disk_info[n] = DiskOf(m, c == Class::kData);
    const dm_disk_info_t &d = list->dev_disk_info[n];
    ORU_LOG(ORU_LOG_DEBUG, "disk:esn=%s,slot=%d,vendor=%s model=%s type=%d,health=0x%llx", d.disk_serial,
            static_cast<int>(d.disk_slot_id), d.disk_vendor, d.disk_model, static_cast<int>(d.disk_type),
            static_cast<unsigned long long>(d.disk_health_state));
    ++n;
  }
  list->dev_disk_num = n;
  return 0;
}

// The entry's device name, for any list.
const char *NameOf(const dm_disk_info_t &d) { return d.disk_name; }
// The sector shape nests the common record. These overloads hide that, so one set of templates
// serves both lists.
const char *NameOf(const disk_info_with_sector_t &d) { return d.dm_disk_info.disk_name; }
int32_t SlotOf(const dm_disk_info_t &d) { return d.disk_slot_id; }
int32_t SlotOf(const disk_info_with_sector_t &d) { return d.dm_disk_info.disk_slot_id; }

// Removes entry i: the last entry takes its place.
template <typename List>
void RemoveAt(List *list, int i) {
  // Needs a list with at least one entry and i below the count. Removing entry 1 of A B C D leaves
  // A D C, so scan order is lost.
  int last = list->dev_disk_num - 1;
  if (i != last) list->dev_disk_info[i] = list->dev_disk_info[last];
  // The freed entry is cleared so that no stale disk remains behind the new count.
  memset(&list->dev_disk_info[last], 0, sizeof list->dev_disk_info[last]);
  list->dev_disk_num = last;
}

// The system-disk answer of the inquiry script into `names` ("" when the node has none). 0 or 1.
int QuerySysDisks(std::string *names) {
  char dir[ORU_DIR_LEN] = {0};
  // The command format joins directory and script name with nothing between them, so the path has
  // to end in a slash.
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  shell_rsp rsp{};
  int ret = ShellOperateCmdArgList(&rsp, kSysDiskTimeoutS, "%s%s %s %s", dir, "norvane_agent_handle_inquiry_disk.sh",
                                   "inquiry_disk", "get_sys_disk");
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd_rsp.status(%d)", ret);
    return 1;
  }
  // This has to come before the sscanf: %s needs at least one character, so the bare prefix would
  // otherwise count as a failed parse.
  if (strcmp(rsp.value, kSysDiskPrefix) == 0) {
    names->clear();
    return 0;
  }
  char list[256] = {0};
  // The width of 255 leaves room for the NUL in list. The names end at the first white space.
  if (sscanf(rsp.value, "sys_disk:%255s", list) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  *names = list;
  return 0;
}

// names is a list separated by '@', without the prefix. Each name is compared with the whole list,
// and every match is removed.
template <typename List>
void RemoveSysDisks(List *list, const std::string &names) {
  size_t pos = 0;
  // With "sda@sdb" the pieces start at 0 and 4, then pos becomes 8 and passes the size of 7. An
  // empty string gives one empty piece, which is skipped, so nothing is removed.
  while (pos <= names.size()) {
    size_t end = names.find('@', pos);
    if (end == std::string::npos) end = names.size();
    std::string sys = names.substr(pos, end - pos);
    pos = end + 1;
    if (sys.empty()) continue;
    // Checked for each name, because an earlier one may have removed the last entry.
    if (list->dev_disk_num == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "There is no data_disk in the system");
      return;
    }
    for (int i = 0; i < list->dev_disk_num;) {
      // Partitions match too, so a system disk given as a partition also removes its whole disk.
      // An entry without a name yields an error code, not 0, and stays for RemoveRaid to drop.
      if (strncmp_disk_name(NameOf(list->dev_disk_info[i]), sys.c_str(), 128) == 0) {
        RemoveAt(list, i);  // the last entry now sits at i: look at it again
      } else {
        ++i;
      }
    }
  }
}

// Takes an empty name or slot -1 as the mark of a RAID disk; no type or model is looked at. An
// empty list is no failure.
template <typename List>
int RemoveRaid(List *list) {
  if (list->dev_disk_num <= 0) {
    ORU_LOG(ORU_LOG_DEBUG, "There is no data_disk in the system, dev_disk_num is %d", list->dev_disk_num);
    return 0;
  }
  for (int i = 0; i < list->dev_disk_num;) {
    if (NameOf(list->dev_disk_info[i])[0] == '\0' || SlotOf(list->dev_disk_info[i]) == -1) {
      // i stays where it is, since the entry moved into the gap has not been checked yet.
      RemoveAt(list, i);
    } else {
      ++i;
    }
  }
  return 0;
}

// The card list of the wanted types.
int FillCards(dm_ssd_list *list, bool pcie, bool nvme, bool with_vendor) {
  if (list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "MID:%u,ERROR: isomer_dm_get_dev_infor inpara is null", DISK_MODULE_ID);
    return 1;
  }
  // Cleared before the scan and set again only at the end, so a caller sees an empty list after
  // any failure, even if some entries were already written.
  list->dev_disk_num = 0;
  auto scan = ScanNow();
  if (!scan) return 1;
  int n = 0;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    bool wanted = (pcie && m.type == DIDO_MEDIA_TYPE_PCIE_SSD) || (nvme && m.type == DIDO_MEDIA_TYPE_NVME_SSD);
    if (!wanted) continue;
    // Only wanted cards count towards the limit: 24 are accepted, and the 25th fails the whole
    // list instead of being dropped.
    if (n >= DM_MAX_SSD_CARD_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "ssd card num out of range.");
      return 1;
    }
    dm_ssd_kernel_info_t &c = list->dev_disk_info[n++];
    // Clears what the caller's buffer held. The temperature, battery and other fields not set
    // below stay 0, as do vendor and model when with_vendor is false.
    c = dm_ssd_kernel_info_t{};
    ListsCopyText(c.ssd_serial, sizeof c.ssd_serial, m.esn, sizeof m.esn);
    ListsCopyText(c.ssd_dev_name, sizeof c.ssd_dev_name, m.name, sizeof m.name);
    if (with_vendor) {
      ListsCopyText(c.ssd_vendor, sizeof c.ssd_vendor, m.vendor, sizeof m.vendor);
      ListsCopyText(c.ssd_model, sizeof c.ssd_model, m.model, sizeof m.model);
    }
    c.ssd_size = m.capacity;
    c.ssd_slot = m.phy_slot;
    // Just the exact value DIDO_MEDIA_FAULT marks the card as failed; any other nonzero status is
    // logged and otherwise lost.
    c.ssd_seu_status = m.hw_status == DIDO_MEDIA_FAULT ? 1 : 0;
    if (m.hw_status != 0) {
      ORU_LOG(ORU_LOG_INFO, "ssd card meybe no health,esn=%s,health=0x%llx", c.ssd_serial,
              static_cast<unsigned long long>(m.hw_status));
    }
  }
  list->dev_disk_num = n;
  return 0;
}

// Turns a card record into a disk record. The type comes from the caller because the card record
// has none, and the detailed health is reduced to two states.
dm_disk_info_t CardDisk(const dm_ssd_kernel_info_t &c, dido_media_type_t type) {
  dm_disk_info_t d{};
  d.disk_size = c.ssd_size;
  d.disk_slot_id = static_cast<int32_t>(c.ssd_slot);
  // For cards host_id repeats the slot number, so don't read it as a host index.
  d.host_id = static_cast<int32_t>(c.ssd_slot);
  d.disk_type = type;
  d.disk_health_state = c.ssd_seu_status != 0 ? DEV_DISK_SSD_SEU_STATUS_IS_UNOK : DEV_DISK_GOOD_DISK;
  ListsCopyText(d.disk_serial, sizeof d.disk_serial, c.ssd_serial, sizeof c.ssd_serial);
  ListsCopyText(d.disk_name, sizeof d.disk_name, c.ssd_dev_name, sizeof c.ssd_dev_name);
  ListsCopyText(d.disk_vendor, sizeof d.disk_vendor, c.ssd_vendor, sizeof c.ssd_vendor);
  ListsCopyText(d.disk_model, sizeof d.disk_model, c.ssd_model, sizeof c.ssd_model);
  return d;
}

// Builds one list in a zeroed scratch list and appends its entries to the caller's.
using ListFn = int (*)(dm_dev_lis_t *);
// Each part builds a complete list of its own, so functions that overwrite their argument can be
// chained. The host_update and host_idx fields of out are not set.
int Combine(dm_dev_lis_t *out, std::initializer_list<ListFn> parts) {
  if (out == nullptr) return 1;
  std::unique_ptr<dm_dev_lis_t> tmp(new (std::nothrow) dm_dev_lis_t());
  if (!tmp) return 1;
  // A null argument or a failed allocation returns before this, leaving out untouched.
  out->dev_disk_num = 0;
  for (ListFn fn : parts) {
    // Some parts write only the entries and the count, so the rest of the previous part has to be
    // wiped.
    memset(tmp.get(), 0, sizeof *tmp);
    // One failing part fails the whole call, but out keeps what earlier parts added, so its
    // content counts only when the result is 0.
    if (fn(tmp.get()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get disk list failed");
      return 1;
    }
    // Entries past the limit are dropped without an error: 500 data disks and 24 cards give 512
    // entries, and the last 12 cards are left out.
    for (int i = 0; i < tmp->dev_disk_num && out->dev_disk_num < DM_MAX_DISK_NUM; ++i) {
      out->dev_disk_info[out->dev_disk_num++] = tmp->dev_disk_info[i];
    }
  }
  return 0;
}

}  // namespace

// Does not clear the list, so entries behind the new count keep their old content;
// try_get_hdd_disk_handle clears it first.
int isomer_dm_get_dev_infor(dm_dev_lis_t *dev_list) {
  if (dev_list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "MID:%u,ERROR: isomer_dm_get_dev_infor inpara is null", DISK_MODULE_ID);
    return 1;
  }
  return FillClass(dev_list, Class::kData);
}

int try_get_hdd_disk_handle(dm_dev_lis_t *p_disk_info) {
  if (p_disk_info == nullptr) return 1;
  // Clearing before the scan means a failed scan leaves a list with count 0.
  memset(p_disk_info, 0, sizeof *p_disk_info);
  if (isomer_dm_get_dev_infor(p_disk_info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "try_get_hdd_disk_handle: get disk info fail.");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "try_get_hdd_disk_handle: get disk info successfully.");
  return 0;
}

int aio_dm_get_all_hdd_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  int ret = try_get_hdd_disk_handle(get_dm_disk_info);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "try_get_hdd_disk_handle is failed :%d", ret);
  return ret;
}

// The script is asked before the list is touched, so a failed inquiry leaves the list complete.
int detect_dev_list_info(dm_dev_lis_t *dev_list) {
  if (dev_list == nullptr) return 1;
  std::string names;
  if (QuerySysDisks(&names) != 0) return 1;
  RemoveSysDisks(dev_list, names);
  return 0;
}

int remove_raid_disk(dm_dev_lis_t *dev_list) { return dev_list == nullptr ? 1 : RemoveRaid(dev_list); }

namespace {
// Shared by the data disk and SSD variants, which differ only in build. The list is cleared,
// built, and then filtered in two steps.
int WithoutSysAndRaid(dm_dev_lis_t *list, int (*build)(dm_dev_lis_t *)) {
  if (list == nullptr) return 1;
  memset(list, 0, sizeof *list);
  int ret = build(list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "try_get_hdd_disk_handle is failed :%d", ret);
    return 1;
  }
  // On failure here the list still holds all disks, system disks included, so a caller must not
  // use it after a nonzero result.
  if (detect_dev_list_info(list) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "detect_dev_list_info is failed");
    return 1;
  }
  if (remove_raid_disk(list) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove_raid_disk is failed");
    return 1;
  }
  for (int i = 0; i < list->dev_disk_num; ++i) {
    const dm_disk_info_t &d = list->dev_disk_info[i];
    ORU_LOG(ORU_LOG_DEBUG, "num=%d,sn=%s,type=%d,slot=%d,size=%llu, version=%s, vendor=%s model=%s", i, d.disk_serial,
            static_cast<int>(d.disk_type), static_cast<int>(d.disk_slot_id),
            static_cast<unsigned long long>(d.disk_size >> 21), d.disk_version, d.disk_vendor, d.disk_model);
  }
  return 0;
}
}  // namespace

int aio_dm_get_hdd_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  return WithoutSysAndRaid(get_dm_disk_info, try_get_hdd_disk_handle);
}

int try_get_ssd_or_nvme_disk_handle(dm_dev_lis_t *p_disk_info) {
  if (p_disk_info == nullptr) return 1;
  memset(p_disk_info, 0, sizeof *p_disk_info);
  if (FillClass(p_disk_info, Class::kSsdOrNvme) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "try_get_ssd_or_nvme_disk_handle: get disk info successfully.");
  return 0;
}

int aio_dm_get_ssd_or_nvme_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  return WithoutSysAndRaid(get_dm_disk_info, try_get_ssd_or_nvme_disk_handle);
}

// Appends behind the entries already present, so dev_disk_num has to be valid on entry.
int fill_dev_list_disk_info(const dido_media_intf_req_t *ioctl_scan_req, dev_list_with_sector_t *dev_list) {
  if (ioctl_scan_req == nullptr || dev_list == nullptr) return 1;
  int n = dev_list->dev_disk_num;
  for (const dido_media_intf_t &m : ioctl_scan_req->p_media_info) {
    // Data disks past entry 512 are skipped without an error.
    if (!InClass(m.type, Class::kData) || n >= DM_MAX_DISK_NUM) continue;
    disk_info_with_sector_t &e = dev_list->dev_disk_info[n++];
    e.dm_disk_info = DiskOf(m, true);
    // The physical size is narrowed to 16 bits; 512 and 4096 fit.
    e.sector_size = static_cast<uint16_t>(m.phy_sector_size);
    e.logic_sector_size = m.logic_sector_size;
  }
  dev_list->dev_disk_num = n;
  return 0;
}

int get_hdd_disk_with_sector_handle(dev_list_with_sector_t *dev_list) {
  if (dev_list == nullptr) return 1;
  dev_list->host_idx = 0;
  // fill_dev_list_disk_info starts at this count, so it has to be 0 before the scan is copied in.
  dev_list->dev_disk_num = 0;
  dev_list->host_update = 1;
  std::unique_ptr<dido_media_intf_req_t> scan(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) return 1;
  int ret = ioctl_scan_media_new(scan.get());
  if (ret != DIDO_OK) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "ioctl scan disk fail(%d) %s", ret, dido_result_name(ret));
    return 1;
  }
  return fill_dev_list_disk_info(scan.get(), dev_list);
}

// Expects the names without the "sys_disk:" prefix, for example "sda@sdb". An empty string removes
// nothing and is not an error.
int filter_sys_disk_in_dev_list(dev_list_with_sector_t *dev_list, const char *sys_disks) {
  if (dev_list == nullptr || sys_disks == nullptr) return 1;
  RemoveSysDisks(dev_list, sys_disks);
  return 0;
}

int remove_sys_disk_from_dev_list_info_with_sector(dev_list_with_sector_t *dev_list) {
  if (dev_list == nullptr) return 1;
  // The bare "sys_disk:" answer means no system disk here too, as for the plain list.
  std::string names;
  if (QuerySysDisks(&names) != 0) return 1;
  return filter_sys_disk_in_dev_list(dev_list, names.c_str());
}

int remove_raid_disk_with_sector(dev_list_with_sector_t *dev_list) {
  return dev_list == nullptr ? 1 : RemoveRaid(dev_list);
}

// Same steps as WithoutSysAndRaid, for the sector shape. If the inquiry fails, the buffer still
// holds the unfiltered disks next to the result 1.
int aio_dm_get_hdd_disk_info_with_sector(dev_list_with_sector_t *hdd_disk_info) {
  if (hdd_disk_info == nullptr) return 1;
  memset(hdd_disk_info, 0, sizeof *hdd_disk_info);
  int ret = get_hdd_disk_with_sector_handle(hdd_disk_info);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "try_get_hdd_disk_handle is failed :%d", ret);
    return 1;
  }
  ret = remove_sys_disk_from_dev_list_info_with_sector(hdd_disk_info);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove sys disk info from disk info failed(%d).", ret);
    return 1;
  }
  ret = remove_raid_disk_with_sector(hdd_disk_info);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove_raid_disk is failed(%d)", ret);
    return 1;
  }
  return 0;
}

// Uses the detailed scan and copies its health mask and alarm type as they are. An unknown
// disk_type, such as 7, still runs the scan and returns 0 with an empty list.
int ds_get_disk_info_from_dido(ds_dm_dev_lis_t *dm_disk_info, int disk_type) {
  if (dm_disk_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ds_get_disk_info_from_dido input para is NULL");
    return 1;
  }
  memset(dm_disk_info, 0, sizeof *dm_disk_info);
  dm_disk_info->host_update = 1;
  std::unique_ptr<dido_media_intf_req_t> scan(new (std::nothrow) dido_media_intf_req_t());
  if (!scan) {
    ORU_LOG(ORU_LOG_ERROR, "malloc octl_scan_req failed");
    return 1;
  }
  if (ds_ioctl_scan_media_new(scan.get(), true) != DIDO_OK) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "ioctl scan disk fail");
    return 1;
  }
  int n = 0;
  for (const dido_media_intf_t &m : scan->p_media_info) {
    // Type 3 passes through both tests and so keeps both classes. Type 2 leaves out M.2 SATA,
    // which counts as a data disk here.
    bool keep = (disk_type == 1 || disk_type == 3) ? InClass(m.type, Class::kData) : false;
    if (disk_type == 2 || disk_type == 3) keep = keep || InClass(m.type, Class::kCards);
    if (!keep) continue;
    ds_dm_disk_info_t &d = dm_disk_info->dev_disk_info[n++];
    ListsCopyText(d.disk_serial, sizeof d.disk_serial, m.esn, sizeof m.esn);
    // Bounded by the field size, because the name may fill the field without a NUL.
    std::string name(m.name, strnlen(m.name, sizeof m.name));
    // "sda" becomes "/dev/sda", and a name that already contains the directory is kept. An empty
    // name stays empty, so a nameless entry can still be told apart.
    if (!name.empty() && name.find("/dev/") == std::string::npos) name = "/dev/" + name;
    ListsCopyText(d.disk_name, sizeof d.disk_name, name.c_str(), name.size() + 1);
    d.disk_size = m.capacity;
    d.disk_type = static_cast<dido_media_type_t>(m.type);
    ListsCopyText(d.disk_vendor, sizeof d.disk_vendor, m.vendor, sizeof m.vendor);
    ListsCopyText(d.disk_model, sizeof d.disk_model, m.model, sizeof m.model);
    ListsCopyText(d.disk_version, sizeof d.disk_version, m.rev, sizeof m.rev);
    d.disk_health_state = m.hw_status;
    d.disk_alarm_type = m.alarm_type;
    d.disk_slot_id = static_cast<int32_t>(m.phy_slot);
  }
  dm_disk_info->dev_disk_num = n;
  ORU_LOG(ORU_LOG_DEBUG, "ds_get_disk_info_from_dido: get disk info successfully.");
  return 0;
}

// The one card list without vendor and model; both strings come back empty.
int dm_get_cache_disk_information(dm_ssd_list *dev_list) { return FillCards(dev_list, true, true, false); }
int dm_get_ssd_info(dm_ssd_list *dev_list) { return FillCards(dev_list, true, false, true); }
int dm_get_nvme_info(dm_ssd_list *dev_list) { return FillCards(dev_list, false, true, true); }

// Overwrites the list from entry 0 and sets the count, but leaves host_update and host_idx alone.
void aio_dm_set_disk_info(dm_dev_lis_t *get_dm_disk_info, dm_ssd_list ssd_block, dido_media_type_t disk_type) {
  if (get_dm_disk_info == nullptr) return;
  // The count is clamped to the card array: -1 gives 0 and 30 gives 24.
  int n = ssd_block.dev_disk_num < 0 ? 0 : ssd_block.dev_disk_num;
  if (n > DM_MAX_SSD_CARD_NUM) n = DM_MAX_SSD_CARD_NUM;
  for (int i = 0; i < n; ++i) get_dm_disk_info->dev_disk_info[i] = CardDisk(ssd_block.dev_disk_info[i], disk_type);
  get_dm_disk_info->dev_disk_num = n;
}

namespace {
// Reads the cards into a local list first, so a failed read leaves out unchanged. The count is
// then replaced, not added to, which is why combined lists go through Combine.
int QueryCards(dm_dev_lis_t *out, int (*cards)(dm_ssd_list *), dido_media_type_t type, const char *failure) {
  if (out == nullptr) return 1;
  dm_ssd_list list{};
  int ret = cards(&list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", failure);
    return ret;
  }
  aio_dm_set_disk_info(out, list, type);
  return 0;
}
}  // namespace

int aio_dm_query_ssd_card_info(dm_dev_lis_t *get_dm_disk_info) {
  return QueryCards(get_dm_disk_info, dm_get_ssd_info, DIDO_MEDIA_TYPE_PCIE_SSD, "get ssd info fail");
}

int aio_dm_query_nvme_card_info(dm_dev_lis_t *get_dm_disk_info) {
  return QueryCards(get_dm_disk_info, dm_get_nvme_info, DIDO_MEDIA_TYPE_NVME_SSD, "get nvme ssd card info fail");
}

// Sets nvme_status to 1 for each drive found and leaves check_status to the caller. The list is
// unchanged when the read fails.
int query_nvme_info_for_auto_in(nvme_dev_lis_t *get_dm_disk_info) {
  if (get_dm_disk_info == nullptr) return 1;
  dm_ssd_list list{};
  if (dm_get_nvme_info(&list) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get nvme_info fail");
    return 1;
  }
  for (int i = 0; i < list.dev_disk_num; ++i) {
    get_dm_disk_info->dev_disk_info[i] = CardDisk(list.dev_disk_info[i], DIDO_MEDIA_TYPE_NVME_SSD);
    get_dm_disk_info->nvme_status[i] = 1;
  }
  get_dm_disk_info->dev_disk_num = list.dev_disk_num;
  return 0;
}

int aio_dm_query_ssd_card_and_nvme_info(dm_dev_lis_t *get_dm_disk_info) {
  return Combine(get_dm_disk_info, {aio_dm_query_ssd_card_info, aio_dm_query_nvme_card_info});
}

// Takes the filtered data disks, so it depends on the inquiry script and fails when that does.
int aio_dm_get_storage_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  return Combine(get_dm_disk_info, {aio_dm_get_hdd_disk_info, aio_dm_query_ssd_card_info, aio_dm_query_nvme_card_info});
}

// Takes the unfiltered data disks, so it keeps system and RAID disks and does not need the inquiry
// script.
int aio_dm_get_all_disk_info(dm_dev_lis_t *get_dm_disk_info) {
  return Combine(get_dm_disk_info,
                 {aio_dm_get_all_hdd_disk_info, aio_dm_query_ssd_card_info, aio_dm_query_nvme_card_info});
}

int GetNvmeDiskInfoBySlot(int32_t slot, dm_disk_info_t *diskInfo) {
  if (diskInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is NULL");
    return 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  // Covers a failed system disk inquiry too, not just a failed scan.
  if (aio_dm_get_ssd_or_nvme_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to get disk_info, disk slot is %d", slot);
    return 1;
  }
  for (int i = 0; i < list->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    // The first match wins, and the whole number is compared: an entry with slot 517 is not found
    // by asking for 5.
    if (list->dev_disk_info[i].disk_slot_id == slot) {
      *diskInfo = list->dev_disk_info[i];
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_WARN, "do not find matching disk by slot, disk slot is %d.", slot);
  return 2;
}
