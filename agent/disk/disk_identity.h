// The agent's disk record, its conversion from a DIDO media record, and the lookups between device
// names and ESNs. Every lookup runs a fresh full scan (dido_media.h); nothing is cached, so any thread
// may call them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "disk/dido_types.h"

typedef enum {
  DEV_DISK_RUN = 0x10010,
  DEV_DISK_OFFLINE = 0x10011,
  DEV_DISK_PUT_OUT = 0x10012,
} dm_disk_state_e;

typedef enum {
  DEV_DISK_GOOD_DISK = 0,
  DEV_DISK_INIT_DISK = 0x10020,
  DEV_DISK_BAD_DISK = 0x10021,
  DEV_DISK_SLOW_DISK = 0x10022,
  DEV_DISK_SMART_EXCEED_DISK = 0x10023,
  DEV_DISK_NOT_EXIST = 0x10024,
  DEV_DISK_SSD_SEU_STATUS_IS_UNOK = 0x10025,
  DEV_DISK_HIGH_TEMP = 0x10026,
  DEV_DISK_BLOCK_IO = 0x10027,
} dm_disk_health_state_e;

#pragma pack(push, 1)
typedef struct {
  int32_t host_id;  // the SSD-card lists keep the physical slot here
  int32_t disk_slot_id;
  char disk_name[128];
  dido_media_type_t disk_type;
  dm_disk_state_e disk_run_status;
  dm_disk_health_state_e disk_health_state;
  time_t disk_put_out_time;
  uint64_t disk_size;  // 512-byte sectors when taken from a DIDO record
  char disk_vendor[16];
  char disk_model[32];
  char disk_version[12];
  char disk_serial[64];
  uint8_t expander_id;
  uint8_t controller_id;
} dm_disk_info_t;
#pragma pack(pop)
static_assert(sizeof(dm_disk_info_t) == 290, "disk record");

#define DISK_DEFAULT_ESN "default_esn"
#define DISK_MODULE_ID 15

// Field copies from a media record into a zeroed disk record; a missing pointer is logged and nothing
// is copied.
void dm_get_disk_esn(const dido_media_intf_t *m, dm_disk_info_t *d);     // esn, name, capacity, type
void dm_get_disk_vendor(const dido_media_intf_t *m, dm_disk_info_t *d);  // at most 15 characters
void dm_get_disk_model(const dido_media_intf_t *m, dm_disk_info_t *d);   // at most 31 characters
void dm_get_disk_fw(const dido_media_intf_t *m, dm_disk_info_t *d);      // at most 11 characters
// The health state of the record's hw_status, stored and returned; 1 for a missing argument.
int32_t dm_get_disk_health_infor(const dido_media_intf_t *m, dm_disk_info_t *d);
// The translation itself.
dm_disk_health_state_e dm_disk_health_of(uint32_t hw_status);

// 2 when the driver knows a medium for the ESN: its own non-empty ESN equals the text, or the text is
// that ESN followed by '_' (a logical SSD of the card); 0 when none; 1 for a missing argument or no
// memory; the scan's code when the scan fails (16 included).
int check_disk_exist_by_esn(const char *disk_sn);
// The ESN of a device into disk_esn (64 bytes). A device without a physical slot entry is taken for a
// RAID-1 volume and asked of the handle script ("get_raid1_scsi_id <operation> <zk_path>"), "default_esn"
// when that fails. 0; DA_ERR_INNER_ERROR, DA_ERR_MALLOC_FAIL, DA_ERR_IOCTL_FAIL.
int get_disk_esn_by_dev_name(const char *dev_name, char *disk_esn, int operation, const char *zk_path);
// The device name of the medium whose ESN equals disk_esn: 0, or 1.
int get_dev_name_by_disk_esn(const char *disk_esn, char *dev_name, size_t buf_size);
// The same over a scan the caller holds, for an OSD ESN (the whole ESN or its card part): 0 or 1.
int get_dev_name_by_osd_esn(const char *disk_esn, const dido_media_intf_req_t *media_req, char *dev_name,
                            size_t buf_size);
// Ends the text at its last '_' within maxStrLen bytes.
void find_str_line_replace(char *str, int maxStrLen);
