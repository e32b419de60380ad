// The check of the node's solid-state OSD and cache disks against the approved vendors and models of
// conf/ssd_white_list.cfg. It raises nothing: the disks it finds unapproved show in the run log only.
// Disk monitor thread; private lists.
#pragma once

#include <stdint.h>

#include "disk/dido_types.h"

#define POOL_DISK_LIST_MAX 24
#define OWN_DISK_VENDOR "zentho"

typedef struct {
  int disk_slot_id;
  char disk_name[64];
  char disk_esn[64];
  char disk_vendor[16];
  char disk_model[32];
  char disk_version[16];
  uint8_t disk_type;    // dido_media_type_t
  uint8_t disk_status;  // 1 found among the media
} pool_disk_info_t;

typedef struct {
  pool_disk_info_t disk_info[POOL_DISK_LIST_MAX];
  int disk_num;
} pool_disk_list_t;

// 0 when the check ran, 1 when the media or the OSD ESNs cannot be read.
int agent_check_media_white_list();
// The media of the node into dm_disk_info, their number into *disk_num. 0 or 1.
int get_all_disk_info(dido_media_intf_req_t *dm_disk_info, int *disk_num);
// The OSD disk ESNs of the monitor file (through the handle script). 0 or 1.
int get_pool_osd_disk_esn(pool_disk_list_t *osd_esn_list);
// Fills the OSD entries from the media and lists the cache disks of the HDD-style OSD disks.
void get_cache_disk_list(pool_disk_list_t *osd_esn_list, pool_disk_list_t *cache_esn_list,
                         dido_media_intf_req_t *dm_disk_info, int disk_num);
// The foreign SSDs that no white-list entry approves, into the alarm list (the cache rule appends).
void check_mainstorage_white_list(pool_disk_list_t *osd_esn_list, pool_disk_list_t *osd_alarm_list);
void check_cache_white_list(pool_disk_list_t *cache_esn_list, pool_disk_list_t *cache_alarm_list);
// True when one of the first esn_num entries has the ESN.
bool remove_repeat(const char *esn, pool_disk_list_t *esn_list, int esn_num);
// Receives the unapproved disks (category 0, or 1 for none); raises nothing.
void send_white_list_alarm(pool_disk_list_t *dev_disk_info, int category);
// The ESN of a disk's cache device (at most 63 characters, into 64 bytes). 0 or 1.
int get_cache_esn_info(const char *media_type, const char *device, unsigned long start_block, char *cache_esn);
