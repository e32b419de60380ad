// The node's disks in the shapes its users need, built from a full DIDO scan: data disks, SSD cards,
// both, with sector sizes, or with health bit masks. Lists are filled into buffers the caller owns
// (they are large: keep them on the heap). All functions return 0 on success and 1 on failure unless
// said otherwise; a scan failure, a busy driver included, is 1. No state; any thread may call.
#pragma once

#include <stdint.h>
#include <time.h>

#include "disk/disk_identity.h"

#define DM_MAX_DISK_NUM 512
#define DM_MAX_SSD_CARD_NUM 24

#pragma pack(push, 1)
typedef struct {
  int32_t host_update;
  int32_t host_idx;
  int32_t dev_disk_num;
  dm_disk_info_t dev_disk_info[DM_MAX_DISK_NUM];
} dm_dev_lis_t;

typedef struct {
  dm_disk_info_t dm_disk_info;
  uint16_t sector_size;  // physical
  uint16_t logic_sector_size;
} disk_info_with_sector_t;

typedef struct {
  int32_t host_update;
  int32_t host_idx;
  int32_t dev_disk_num;
  disk_info_with_sector_t dev_disk_info[DM_MAX_DISK_NUM];
} dev_list_with_sector_t;

typedef struct {
  int32_t host_id;
  int32_t disk_slot_id;
  char disk_name[128];
  dido_media_type_t disk_type;
  dm_disk_state_e disk_run_status;
  uint32_t disk_health_state;  // the health bit mask of the detailed scan
  uint32_t disk_alarm_type;
  time_t disk_put_out_time;
  uint64_t disk_size;
  char disk_vendor[16];
  char disk_model[32];
  char disk_version[12];
  char disk_serial[64];
} ds_dm_disk_info_t;

typedef struct {
  int32_t host_update;
  int32_t host_idx;
  int32_t dev_disk_num;
  ds_dm_disk_info_t dev_disk_info[DM_MAX_DISK_NUM];
} ds_dm_dev_lis_t;

typedef struct {
  char ssd_dev_name[64];
  char ssd_vendor[16];
  char ssd_model[32];
  char ssd_serial[64];
  uint32_t ssd_slot;
  uint64_t ssd_size;
  uint32_t ssd_status;
  int32_t ssd_temp_status;
  int32_t ssd_temp_value;
  int32_t ssd_battery_status;
  int32_t ssd_bb_status;
  int32_t ssd_ec_status;
  int32_t ssd_seu_status;  // 1 when the card reports DIDO_MEDIA_FAULT
} dm_ssd_kernel_info_t;

typedef struct {
  int32_t dev_disk_num;
  dm_ssd_kernel_info_t dev_disk_info[DM_MAX_SSD_CARD_NUM];
} dm_ssd_list;

typedef struct {
  int32_t host_update;
  int32_t host_idx;
  int32_t dev_disk_num;
  int32_t check_status[DM_MAX_DISK_NUM];
  int32_t nvme_status[DM_MAX_DISK_NUM];
  dm_disk_info_t dev_disk_info[DM_MAX_DISK_NUM];
} nvme_dev_lis_t;
#pragma pack(pop)

static_assert(sizeof(dm_dev_lis_t) == 148492, "disk list");
static_assert(sizeof(disk_info_with_sector_t) == 294, "disk entry with sector sizes");
static_assert(sizeof(dev_list_with_sector_t) == 150540, "disk list with sector sizes");
static_assert(sizeof(ds_dm_disk_info_t) == 292, "detailed disk entry");
static_assert(sizeof(ds_dm_dev_lis_t) == 149516, "detailed disk list");
static_assert(sizeof(dm_ssd_kernel_info_t) == 216, "SSD card entry");
static_assert(sizeof(dm_ssd_list) == 5188, "SSD card list");
static_assert(sizeof(nvme_dev_lis_t) == 152588, "NVMe list");

// Data disks (SAS/SATA SSD and HDD, M.2 SATA), in scan order.
int isomer_dm_get_dev_infor(dm_dev_lis_t *dev_list);
int try_get_hdd_disk_handle(dm_dev_lis_t *p_disk_info);
// All data disks, system and RAID disks included.
int aio_dm_get_all_hdd_disk_info(dm_dev_lis_t *get_dm_disk_info);
// Data disks without system disks and RAID logical disks.
int aio_dm_get_hdd_disk_info(dm_dev_lis_t *get_dm_disk_info);
// Removes the disks the inquiry script names as system disks ("sys_disk:" alone: none).
int detect_dev_list_info(dm_dev_lis_t *dev_list);
// Removes the entries without a name or with slot -1. Removal puts the last entry in the gap.
int remove_raid_disk(dm_dev_lis_t *dev_list);

// PCIe SSDs, NVMe SSDs and M.2 SATA devices, in scan order; and the same without system and RAID disks.
int try_get_ssd_or_nvme_disk_handle(dm_dev_lis_t *p_disk_info);
int aio_dm_get_ssd_or_nvme_disk_info(dm_dev_lis_t *get_dm_disk_info);
// The SSD card or NVMe drive in slot: 0 found (copied out), 2 not found, 1 for a null argument or a
// failed device read.
int GetNvmeDiskInfoBySlot(int32_t slot, dm_disk_info_t *diskInfo);

// Data disks with their sector sizes.
int fill_dev_list_disk_info(const dido_media_intf_req_t *ioctl_scan_req, dev_list_with_sector_t *dev_list);
int get_hdd_disk_with_sector_handle(dev_list_with_sector_t *dev_list);
int aio_dm_get_hdd_disk_info_with_sector(dev_list_with_sector_t *hdd_disk_info);
int remove_sys_disk_from_dev_list_info_with_sector(dev_list_with_sector_t *dev_list);
int filter_sys_disk_in_dev_list(dev_list_with_sector_t *dev_list, const char *sys_disks);
int remove_raid_disk_with_sector(dev_list_with_sector_t *dev_list);

// The detailed scan: disk_type 1 data disks, 2 SSD cards, 3 both; any other keeps nothing.
int ds_get_disk_info_from_dido(ds_dm_dev_lis_t *dm_disk_info, int disk_type);

// SSD cards, at most 24 (a 25th fails the list).
int dm_get_cache_disk_information(dm_ssd_list *dev_list);  // PCIe and NVMe
int dm_get_ssd_info(dm_ssd_list *dev_list);                // PCIe
int dm_get_nvme_info(dm_ssd_list *dev_list);               // NVMe
void aio_dm_set_disk_info(dm_dev_lis_t *get_dm_disk_info, dm_ssd_list ssd_block, dido_media_type_t disk_type);
int aio_dm_query_ssd_card_info(dm_dev_lis_t *get_dm_disk_info);
int aio_dm_query_nvme_card_info(dm_dev_lis_t *get_dm_disk_info);
int query_nvme_info_for_auto_in(nvme_dev_lis_t *get_dm_disk_info);

// Combined lists, appended in order: cards (PCIe, NVMe); data disks then cards.
int aio_dm_query_ssd_card_and_nvme_info(dm_dev_lis_t *get_dm_disk_info);
int aio_dm_get_storage_disk_info(dm_dev_lis_t *get_dm_disk_info);
int aio_dm_get_all_disk_info(dm_dev_lis_t *get_dm_disk_info);

// Whether two device names denote the same disk (equal, or a disk and one of its partitions): 0 when
// they do, 1 when not, DA_ERR_PARA for a missing or empty name or num <= 0.
int strncmp_disk_name(const char *dev_a, const char *dev_b, int num);
