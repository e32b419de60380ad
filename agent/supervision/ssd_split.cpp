// Disk lookups and the split of a pool's SSD cards into one virtual disk per OSD.
#include "ssd_split.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "disk/disk_identity.h"
#include "disk/media_scan.h"
#include "disk/ssd_slots.h"
#include "handlers/deploy_records.h"
#include "monitor_ops.h"
#include "utility/oru_log.h"

namespace {

constexpr uint64_t kGb10 = 1000000000ULL;
constexpr uint64_t kGb2 = 1ULL << 30;
constexpr uint64_t kSsdSeuBit = 0x20000;

// PCIe and NVMe SSD sizes count in decimal gigabytes, every other medium in 2^30 bytes.
uint64_t gb_unit(uint8_t type) {
  return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD ? kGb10 : kGb2;
}

bool is_hdd_lookup_type(uint8_t type) {
  return type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD || type == DIDO_MEDIA_TYPE_SAS_HDD ||
         type == DIDO_MEDIA_TYPE_SATA_HDD || type == DIDO_MEDIA_TYPE_M2_SATA;
}

bool is_split_card_type(uint8_t type) { return type == DIDO_MEDIA_TYPE_PCIE_SSD || type == DIDO_MEDIA_TYPE_NVME_SSD; }

int find_in_list(const dm_dev_lis_t &list, const char *disk_sn, dm_disk_info_t *out) {
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    if (strncmp(list.dev_disk_info[i].disk_serial, disk_sn, sizeof(list.dev_disk_info[i].disk_serial)) == 0) {
      *out = list.dev_disk_info[i];
      return 0;
    }
  }
  return 2;
}

}  // namespace

int find_disk_info_by_sn(int (*list_disks)(dm_dev_lis_t *), const char *disk_sn, dm_disk_info_t *dm_disk_info) {
  if (list_disks == nullptr || disk_sn == nullptr || dm_disk_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is NULL");
    return 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  if (list_disks(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " failed to get disk_info,disl_sn is %s", disk_sn);
    return 1;
  }
  if (find_in_list(*list, disk_sn, dm_disk_info) == 0) return 0;
  ORU_LOG(ORU_LOG_WARN, "do not find Matching disk by sn,disk_sn is %s", disk_sn);
  return 2;
}

int get_hdd_disk_info_by_sn(const char *disk_sn, dm_disk_info_t *dm_disk_info) {
  return find_disk_info_by_sn(aio_dm_get_hdd_disk_info, disk_sn, dm_disk_info);
}

int get_hdd_disk_info_by_sn_for_batch(const char *disk_sn, dm_disk_info_t *dm_disk_info,
                                      const dm_dev_lis_t *dm_disk_info_local) {
  if (disk_sn == nullptr || dm_disk_info == nullptr || dm_disk_info_local == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is NULL");
    return 1;
  }
  if (find_in_list(*dm_disk_info_local, disk_sn, dm_disk_info) == 0) return 0;
  ORU_LOG(ORU_LOG_WARN, "do not find Matching disk by sn,disk_sn is %s", disk_sn);
  return 2;
}

int storage_pool_get_ssd_health(uint64_t health) {
  return (health & kSsdSeuBit) != 0 ? DEV_DISK_SSD_SEU_STATUS_IS_UNOK : DEV_DISK_GOOD_DISK;
}

int dm_ssd_pool_per_median_osd_num(nrv_u16 poolId, nrv_u32 *osd_num) {
  if (osd_num == nullptr) return 1;
  auto pool = std::make_unique<storage_param>();
  if (norvane_agent_qry_pool_stoarge_info(poolId, pool.get()) != 0) return 1;
  const pool_param_t &pp = pool->pool_param;
  if (pp.stoarge_type == DIDO_MEDIA_TYPE_SAS_HDD || pp.stoarge_type == DIDO_MEDIA_TYPE_SATA_HDD) {
    ORU_LOG(ORU_LOG_ERROR, "current median type is hdd");
    return 1;
  }
  // A pool without an OSD size (a type the parameter check does not verify, or an edited file) has no
  // OSD count rather than a division by zero.
  if (pp.storageMinOsdSize == 0) {
    ORU_LOG(ORU_LOG_ERROR, "pool(%hu) storageMinOsdSize is 0", poolId);
    return 1;
  }
  *osd_num = (pp.storageMinSsdSize + pp.storageMinOsdSize / 2 - 1) / pp.storageMinOsdSize;
  return 0;
}

void dm_ssd_filter_invalid_ssd(const storage_param *pool, scan_media_rsp_t *all_media) {
  if (pool == nullptr || all_media == nullptr) return;
  const nrv_u32 cards = pool->pool_param.ssd_media_num < POOL_SSD_ESN_MAX ? pool->pool_param.ssd_media_num
                                                                           : POOL_SSD_ESN_MAX;
  uint16_t kept = 0;
  for (uint16_t i = 0; i < all_media->media_num; ++i) {
    const uvo_media_info_t &m = all_media->p_media_info[i];
    bool ours = false;
    for (nrv_u32 k = 0; k < cards && !ours; ++k) {
      ours = strncmp(m.dev_esn, pool->pool_param.ssd_esns[k].card_sn, sizeof(m.dev_esn)) == 0;
    }
    if (!ours) {
      ORU_LOG(ORU_LOG_INFO, "media (%s) not belong pool(%hu)", m.dev_esn, pool->pool_param.poolId);
      continue;
    }
    if (kept != i) memmove(&all_media->p_media_info[kept], &m, sizeof(m));
    ++kept;
  }
  all_media->media_num = kept;
}

int scan_storage_pool_ssd(const storage_param *pool, scan_media_rsp_t **rsp) {
  if (pool == nullptr || rsp == nullptr) return 1;
  *rsp = nullptr;
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> all(scan_media_info(), &free);
  if (!all) {
    ORU_LOG(ORU_LOG_ERROR, "scan media fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "dm_ssd_filter_invalid_ssd begin");
  dm_ssd_filter_invalid_ssd(pool, all.get());
  ORU_LOG(ORU_LOG_DEBUG, "dm_ssd_filter_invalid_ssd end");
  const size_t size = sizeof(scan_media_rsp_t) + sizeof(uvo_media_info_t) * all->media_num;
  auto *out = static_cast<scan_media_rsp_t *>(malloc(size));
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc (%d) fail", static_cast<int>(size));
    return 1;
  }
  memcpy(out, all.get(), size);
  *rsp = out;
  return 0;
}

int scan_storage_pool_separate_ssd_2_dm_dev(const storage_param *pool, const scan_media_rsp_t *cards,
                                            dm_dev_lis_t *list) {
  if (pool == nullptr || cards == nullptr || list == nullptr) return 1;
  nrv_u32 n = 0;
  if (dm_ssd_pool_per_median_osd_num(pool->pool_param.poolId, &n) != 0 || n == 0) {
    ORU_LOG(ORU_LOG_ERROR, "please first set storage parameter");
    return DA_ERR_POOL_NOT_FOUND;
  }
  if (n > SSD_OSD_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "pool(%hu) %u osds per card exceed the slot table", pool->pool_param.poolId, n);
    return 1;
  }
  for (uint16_t k = 0; k < cards->media_num; ++k) {
    uvo_media_info_t card;
    memcpy(&card, &cards->p_media_info[k], sizeof(card));
    uint32_t slots[SSD_OSD_MAX_NUM] = {0};
    int r = dm_ssd_alloc_slot_no(card.dev_esn, static_cast<uint32_t>(card.dev_slot), slots, n);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "media(%s,%d) alloc slot fail", card.dev_esn, card.dev_slot);
      return r;
    }
    const uint64_t unit = gb_unit(card.dev_type);
    const uint64_t threshold = static_cast<uint64_t>(pool->pool_param.storageMinSsdSize) * unit;
    if (card.dev_health != 0) {
      ORU_LOG(ORU_LOG_WARN, "ssd card meybe no health,esn=%s,health=%llx", card.dev_esn,
              static_cast<unsigned long long>(card.dev_health));
    }
    for (nrv_u32 j = 0; j < n; ++j) {
      const size_t at = static_cast<size_t>(n) * k + j;
      if (at >= DM_MAX_DISK_NUM) return 1;
      dm_disk_info_t &d = list->dev_disk_info[at];
      d = dm_disk_info_t{};
      d.disk_slot_id = static_cast<int32_t>(slots[j]);
      char esn[128] = {0};
      r = find_ssd_alloc_esn_by_slot(slots[j], esn);
      if (r != 0) {
        ORU_LOG(ORU_LOG_ERROR, "find alloc_esn failed by alloc ssd_no[%d]", static_cast<int>(slots[j]));
        return r;
      }
      snprintf(d.disk_serial, sizeof(d.disk_serial), "%.*s", static_cast<int>(sizeof(d.disk_serial) - 1), esn);
      d.disk_size = card.dev_byte_size < threshold ? card.dev_byte_size / n
                                                   : static_cast<uint64_t>(pool->pool_param.storageMinOsdSize) * unit;
      d.disk_type = static_cast<dido_media_type_t>(card.dev_type);
      snprintf(d.disk_name, sizeof(d.disk_name), "%.*s", static_cast<int>(sizeof(card.dev_name)), card.dev_name);
      d.host_id = card.dev_slot;
      d.expander_id = card.expander_id;
      d.controller_id = card.controller_id;
      d.disk_health_state = static_cast<dm_disk_health_state_e>(storage_pool_get_ssd_health(card.dev_health));
    }
  }
  list->dev_disk_num = static_cast<int32_t>(n * cards->media_num);
  return 0;
}

int get_storage_pool_disk_2_dm_dev(nrv_u16 poolId, dm_dev_lis_t *list) {
  auto pool = std::make_unique<storage_param>();
  if (norvane_agent_qry_pool_stoarge_info(poolId, pool.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no set storage pool(%hu)  info", poolId);
    return 1;
  }
  scan_media_rsp_t *cards = nullptr;
  int r = scan_storage_pool_ssd(pool.get(), &cards);
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> hold(cards, &free);
  if (r != 0 || cards == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "scan storage pool(%hu) sdd fail", poolId);
    return r != 0 ? r : 1;
  }
  return scan_storage_pool_separate_ssd_2_dm_dev(pool.get(), cards, list);
}

int check_osd_input_param(const void *osd_list, const void *osd_chk, const void *osd_chk_num) {
  if (osd_list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "osd_list input para is null");
    return 1;
  }
  if (osd_chk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "osd_chk input para is null");
    return 1;
  }
  if (osd_chk_num == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "osd_chk_num input para is null");
    return 1;
  }
  return 0;
}

namespace {

// Both OSD record forms carry osd_sn, pool_id and slot_no under the same names.
template <typename Osd>
int check_and_get_ssd_disks(const Osd *osd_list, int osd_num, dm_disk_info_t *osd_chk, int *osd_chk_num) {
  if (check_osd_input_param(osd_list, osd_chk, osd_chk_num) != 0) return 1;
  *osd_chk_num = 0;
  if (osd_num <= 0) return 1;
  auto list = std::make_unique<dm_dev_lis_t>();
  if (get_storage_pool_disk_2_dm_dev(osd_list[0].pool_id, list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call aio_dm_get_disk_info fail!");
    return 1;
  }
  for (int i = 0; i < osd_num; ++i) {
    char sn[sizeof(osd_list[i].osd_sn) + 1] = {0};
    memcpy(sn, osd_list[i].osd_sn, sizeof(osd_list[i].osd_sn));
    const int want_slot = static_cast<int>(osd_list[i].slot_no);
    dm_disk_info_t disk{};
    if (find_in_list(*list, sn, &disk) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "from manager osd list not find disk:  esn=%s, slot_no=%d", sn, want_slot);
      ssd_osd_print_disk_info(list.get());
      return 1;
    }
    if (disk.disk_slot_id != osd_list[i].slot_no) {
      ORU_LOG(ORU_LOG_ERROR, "for esn:esn=%s, from manager osd list:  slot_no=%d, from scan osd list: slot_no=%d", sn,
              want_slot, static_cast<int>(disk.disk_slot_id));
      ssd_osd_print_disk_info(list.get());
      return 1;
    }
    osd_chk[i] = dm_disk_info_t{};
    osd_chk[i].host_id = disk.host_id;
    memcpy(osd_chk[i].disk_serial, disk.disk_serial, sizeof(disk.disk_serial));
    osd_chk[i].disk_slot_id = disk.disk_slot_id;
    memcpy(osd_chk[i].disk_name, disk.disk_name, sizeof(disk.disk_name));
    osd_chk[i].disk_size = disk.disk_size;
    osd_chk[i].disk_type = disk.disk_type;
    ++*osd_chk_num;
  }
  return 0;
}

}  // namespace

int check_and_get_ssd_disk_list(const osd_info *osd_list, int osd_num, dm_disk_info_t *osd_chk, int *osd_chk_num) {
  return check_and_get_ssd_disks(osd_list, osd_num, osd_chk, osd_chk_num);
}

int check_and_get_ssd_disk_list_v52(const osd_info_v52 *osd_list, int osd_num, dm_disk_info_t *osd_chk,
                                    int *osd_chk_num) {
  return check_and_get_ssd_disks(osd_list, osd_num, osd_chk, osd_chk_num);
}

int separater_get_ssd_disk_info_by_sn(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk) {
  if (pool == nullptr || disk_sn == nullptr || disk == nullptr) return 1;
  const nrv_u16 id = pool->pool_param.poolId;
  scan_media_rsp_t *cards = nullptr;
  int r = scan_storage_pool_ssd(pool, &cards);
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> hold(cards, &free);
  if (r != 0 || cards == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "scan storage pool(%hu) sdd fail", id);
    return r != 0 ? r : 1;
  }
  auto list = std::make_unique<dm_dev_lis_t>();
  r = scan_storage_pool_separate_ssd_2_dm_dev(pool, cards, list.get());
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "separater storage pool(%hu) ssd fail", id);
    return r;
  }
  if (find_in_list(*list, disk_sn, disk) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "no found esn(%s)", disk_sn);
  std::string all;
  for (int i = 0; i < list->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    all += list->dev_disk_info[i].disk_serial;
    all += ' ';
  }
  ORU_LOG(ORU_LOG_INFO, "scan pool(%d) esn list:%s", id, all.c_str());
  return 2;
}

int separater_get_disk_info_by_sn(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk) {
  if (pool == nullptr || disk_sn == nullptr || disk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is NULL");
    return 1;
  }
  const uint8_t type = pool->pool_param.stoarge_type;
  const bool ssd_pool_range = (pool->pool_param.poolId >> 7) == 1;
  if (is_split_card_type(type) ||
      (ssd_pool_range && (type == DIDO_MEDIA_TYPE_SAS_SSD || type == DIDO_MEDIA_TYPE_SATA_SSD))) {
    return separater_get_ssd_disk_info_by_sn(pool, disk_sn, disk);
  }
  if (is_hdd_lookup_type(type)) return get_hdd_disk_info_by_sn(disk_sn, disk);
  ORU_LOG(ORU_LOG_ERROR, "current disk type(%d) not support", type);
  return 1;
}

int separater_get_disk_info_by_sn_for_batch(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk,
                                            const dm_dev_lis_t *dm_disk_info_local) {
  if (pool == nullptr || disk_sn == nullptr || disk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is NULL");
    return 1;
  }
  const uint8_t type = pool->pool_param.stoarge_type;
  if (is_split_card_type(type)) return separater_get_ssd_disk_info_by_sn(pool, disk_sn, disk);
  if (is_hdd_lookup_type(type)) return get_hdd_disk_info_by_sn_for_batch(disk_sn, disk, dm_disk_info_local);
  ORU_LOG(ORU_LOG_ERROR, "current disk type(%d) not support", type);
  return 1;
}
