// The logical slots of split SSD cards: each piece of a card is a logical SSD with a slot of 64 .. 127
// and an ESN "<card ESN>_<slot>" of its own. The table (at most 64 pieces, slots unique, pieces of one
// card alike in card ESN and physical slot) outlives the agent in conf/ssd_disk_info, which only the
// product script rewrites.
//
// Threads: g_ssd_list_mutex guards the table; allocation, lookup, recording, release and loading take
// it themselves unless said. g_ssd_disk_info_mutex (core) serialises the script runs that rewrite the
// file and is never taken while the table lock is held.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "disk/disk_lists.h"

#define SSD_OSD_MAX_NUM 64
#define SSD_SLOT_BASE 64
#define SSD_SLOT_END 128  // first slot past the range

typedef struct {
  char esn[128];      // "%s_%02d" of the card ESN and the slot
  char phy_esn[128];  // the card's ESN
  int32_t phy_no;     // the card's physical slot
  int32_t slot_no;    // 64 .. 127
  uint64_t start_location;
  uint64_t disk_len;
} ssd_osd_info_t;

typedef struct {
  ssd_osd_info_t ssd_osd_info[SSD_OSD_MAX_NUM];
  int32_t ssd_osd_num;
} ssd_osd_info_list_t;

extern ssd_osd_info_list_t ssd_osd_info_list;
extern pthread_mutex_t g_ssd_list_mutex;

// Empties the table and makes its lock (no locking: start-up and node clear only).
void ssd_osd_info_init();
// Logs the table, and the device list when given (no locking: may run under the lock).
void ssd_osd_print_disk_info(dm_dev_lis_t *get_dm_disk_info);
// need_slot_num consecutive slots for the card into slot_array, reusing its own when they already
// run on. 0 or 1 (or the release's code).
int dm_ssd_alloc_slot_no(char *phy_esn, uint32_t phy_no, uint32_t *slot_array, uint32_t need_slot_num);
// The logical ESN (at most 63 characters) of the piece in the slot. 0, or 1.
int find_ssd_alloc_esn_by_slot(uint32_t slot_no, char *ssd_alloc_esn);
// Start and length of the piece with that ESN and slot, then the monitor and slot files copied to the
// backup medium. 0 or 1.
int add_ssd_osd_info(char *esn, int phy_no, uint16_t slot_no, uint64_t start_location, uint64_t disk_len);
// Removes the card's pieces, keeping the others' order. 0 or 1.
int dm_ssd_release_slot_no(char *phy_esn);
// Removes the card's lines from the slot file through the handle script (card ESN as one argument),
// then copies the file to the backup medium. 0 or 1.
int release_ssd_no_from_conf(char *phy_esn);
// Loads conf/ssd_disk_info into the table: 0 (also without the file), 1 for an unreadable file, a 65th
// valid line or a logical ESN without '_'.
int load_ssd_data();

// Search helpers; the caller holds g_ssd_list_mutex.
int dm_ssd_check_slot_available(ssd_osd_info_list_t *ssd_list, uint32_t slot_no);
int dm_ssd_get_avalidable_slot(ssd_osd_info_list_t *ssd_list, uint32_t *new_slot_no);
int dm_ssd_get_avail_series_slot(ssd_osd_info_list_t *ssd_list, uint32_t slot_num, uint32_t *start_no);
int dm_ssd_alloc_slot_no_by_need_num(const char *phy_esn, uint32_t phy_no, uint32_t *slot_array,
                                     uint32_t need_slot_num);
int dm_ssd_slot_no_check_series(uint32_t *slot_array, uint32_t slot_num);
