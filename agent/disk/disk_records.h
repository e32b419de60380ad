// The records of the disks whose health the agent watches beyond the data disks: the three metadata
// disks (ZooKeeper, DAZ CCDB, replication CCDB), the system disks and the M.2 boot disks, with the disk
// type kept in them.
//
// Threads: each record is read and written only under its own mutex, never while another record's
// mutex is held; readers copy the fields out. The locks are made by the start-up step "MetaDiskInfo"
// (InitUvoMetadiskInfo); the records start zeroed.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "disk/dido_types.h"

#define DS_DISK_TEXT_LEN 64
#define DS_MAX_DISK_NUM 512

// One metadata disk: slot (-1 none), ESN, device path or "unknown", disk type (GetDiskType).
typedef struct {
  pthread_mutex_t ds_disk_info_lock;
  int dev_slot;
  char dev_esn[DS_DISK_TEXT_LEN];
  char dev_name[DS_DISK_TEXT_LEN];
  int dev_type;
} ds_disk_info_t;

// Fault bits of a system disk, kept by the system-disk checks.
enum ds_sys_disk_status_bits {
  DS_SYS_DISK_SLOW = 1,
  DS_SYS_DISK_IO_BLOCK = 2,
  DS_SYS_DISK_FAULT = 4,
  DS_SYS_DISK_RAID_DEGRADED = 8,
};

typedef struct {
  int dev_slot;
  char dev_esn[DS_DISK_TEXT_LEN];
  char dev_name[DS_DISK_TEXT_LEN];  // "/dev/" and the device name
  int dev_type;
  int status;  // ds_sys_disk_status_bits
} _ds_sys_disk_info_t;

// The system disks: 0, 1 or 2 of them; raid_type 1 with two disks is a software RAID pair.
typedef struct {
  pthread_mutex_t ds_sys_disk_info_lock;
  int raid_type;
  uint16_t disk_num;
  _ds_sys_disk_info_t sys_disk_info[DS_MAX_DISK_NUM];
} ds_sys_disk_info_t;
static_assert(sizeof(_ds_sys_disk_info_t) == 140, "system disk entry");
static_assert(sizeof(ds_sys_disk_info_t) == sizeof(pthread_mutex_t) + 8 + 512 * 140, "system disk table");

typedef struct {
  int dev_slot;
  char dev_esn[DS_DISK_TEXT_LEN];
  char dev_name[DS_DISK_TEXT_LEN];
  int notify_flag;
  uint32_t notify_count;
} _ds_m2_disk_info_t;

typedef struct {
  pthread_mutex_t ds_m2_disk_info_lock;
  int disk_num;
  _ds_m2_disk_info_t m2_disk_info[DS_MAX_DISK_NUM];
} ds_m2_disk_info_t;

extern ds_disk_info_t g_ds_metadisk_info_zk;
extern ds_disk_info_t g_ds_metadisk_info_daz_ccdb;
extern ds_disk_info_t g_ds_metadisk_info_rep_ccdb;
extern ds_sys_disk_info_t g_ds_sys_disk_info;
extern ds_m2_disk_info_t g_ds_m2_disk_info;

// Set by the paths that remove the ZooKeeper, DAZ CCDB or replication CCDB process, so that their
// metadata-disk alarms are cleared once.
extern bool g_ds_need_resume_zk;
extern bool g_ds_need_resume_daz_ccdb;
// g_ds_need_resume_rep_ccdb: component_monitor/component_service.h.
extern bool g_ds_zk_subhealth_check;  // whether the ZooKeeper disk's health is examined
// g_ds_ccdb_ok (whether a DR CCDB server runs here) is the component monitor's.

// Disk type of a DIDO media type (low 8 bits): 1 PCIe, SAS and NVMe SSD; 2 SATA SSD and M.2 SATA;
// 0 SAS and SATA HDD; -1 any other.
int GetDiskType(uint32_t type);

// Step "MetaDiskInfo": the five records' locks, in the order ZooKeeper, DAZ CCDB, replication CCDB,
// system, M.2. 0, or 590003 after a line naming the lock that failed.
int InitUvoMetadiskInfo();

// Refreshes the ZooKeeper and DAZ CCDB records from their slot files (conf/zk_slot_info and
// conf/daz_ccdb_slot_info); the replication CCDB record keeps its values while no process volume
// names its disk.
void ds_update_metadisk_info();
// Refreshes the M.2 record from a full scan: 0, or 1 when the scan fails or finds no M.2 disk.
int ds_update_m2disk_info();
// Empties the M.2 record: count 0, the first ten entries unknown with notify_flag -1.
void ds_init_m2_disk_notify_flag();
// Copies the system-disk record (its lock excluded) into *out under the record's lock: 0, or
// DA_ERR_PARA for a null out.
int OruDumpAllSysDiskInfo(ds_sys_disk_info_t *out);
// Copies one metadata record's fields (not its lock) out under its lock.
void ds_copy_metadisk_info(ds_disk_info_t *record, int *slot, char *esn, char *name, int *type);

void SetZkSubhealthCheckSwitch(bool switchValue);
// A physical slot (0 .. 4999, not 129, 130 or 1024) while the ZooKeeper check is on.
bool IsCheckDiskHealthCheck(int slot);
// A physical slot (0 .. 4999, not 129, 130 or 1024).
bool IsCheckCcdbDiskHealthCheck(int slot);
// GetDiskType of the first entry of the detailed DIDO list whose slot is `slot`; -1 when the list
// fails or no entry has the slot.
int ds_get_disk_type_by_slot_from_dido(int slot);
