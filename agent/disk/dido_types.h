// The records that cross the DIDO driver boundary (the device /dev/dido-dm and the user-mode DIDO
// service) and the NVDIMM register command. Packed, host byte order, exchanged as raw bytes: the sizes
// are fixed by the driver and checked below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DIDO_NAME_LEN 64
#define DIDO_ESN_LEN 64
#define DIDO_MAX_MEDIA_NUM 512
#define DIDO_WRITE_FLAG_NUM 64
#define DIDO_NO_PHY_SLOT 5000u          // slots from here on are not physical
#define DIDO_RAID_SLOT 0xFFFFFFFFu      // a RAID logical disk

// Results of every DIDO operation.
enum dido_result : int {
  DIDO_OK = 0,
  DIDO_FAIL = 1,
  DIDO_NOT_FOUND = 3,
  DIDO_BUSY = 16,
};

// A result's name, for a log line that gives one.
constexpr const char *dido_result_name(int r) {
  switch (r) {
    case DIDO_OK: return "DIDO_OK";
    case DIDO_FAIL: return "DIDO_FAIL";
    case DIDO_NOT_FOUND: return "DIDO_NOT_FOUND";
    case DIDO_BUSY: return "DIDO_BUSY";
    default: return "an unlisted result";
  }
}

typedef enum {
  DIDO_MEDIA_TYPE_UNKNOWN = 0,  // an unused entry
  DIDO_MEDIA_TYPE_PCIE_SSD = 1,
  DIDO_MEDIA_TYPE_SAS_SSD = 2,
  DIDO_MEDIA_TYPE_SATA_SSD = 3,
  DIDO_MEDIA_TYPE_SAS_HDD = 4,
  DIDO_MEDIA_TYPE_SATA_HDD = 5,
  DIDO_MEDIA_TYPE_NVDIMM = 6,
  DIDO_MEDIA_TYPE_NVRAM = 7,
  DIDO_MEDIA_TYPE_NVME_SSD = 8,
  DIDO_MEDIA_TYPE_SCM = 9,
  DIDO_MEDIA_TYPE_DRAM = 10,
  DIDO_MEDIA_TYPE_M2_SATA = 11,
  DIDO_MEDIA_TYPE_BUTT = 12,
} dido_media_type_t;

enum dido_media_health {
  DIDO_MEDIA_HEALTH_OK = 0,
  DIDO_MEDIA_RECOVERY = 1,
  DIDO_TEMP_IO_SLOW = 2,
  DIDO_MEDIA_MULTI_BLOCK_IO = 3,
  DIDO_MEDIA_RESPAWN = 4,
  DIDO_MEDIA_TEMPER_WRN = 5,
  DIDO_MEDIA_NOT_HEALTH = 6,
  DIDO_MEDIA_SMART_EXCEED = 7,
  DIDO_MEDIA_EC_FAULT = 8,
  DIDO_MEDIA_BB_FAULT = 9,
  DIDO_MEDIA_TEMPER_SERIOUS = 10,
  DIDO_MEDIA_IO_SLOW = 11,
  DIDO_MEDIA_WP = 12,
  DIDO_MEDIA_TEMPER_FATAL = 13,
  DIDO_MEDIA_NOT_READY = 14,
  DIDO_MEDIA_BLOCK_IO = 15,
  DIDO_MEDIA_FAULT = 16,
  DIDO_MEDIA_WRITE_DISK_DECLINE = 17,
};

inline bool dido_is_hdd(unsigned type) {
  return type == DIDO_MEDIA_TYPE_SAS_HDD || type == DIDO_MEDIA_TYPE_SATA_HDD;
}

#pragma pack(push, 1)

typedef struct {
  char name[DIDO_NAME_LEN];  // kernel block-device name
  char esn[DIDO_ESN_LEN];
  char vendor[16];
  char model[32];
  char rev[16];
  char fault_info[64];
  uint64_t identify;
  uint64_t capacity;  // 512-byte sectors
  uint32_t hw_status;  // dido_media_health; a bit mask in the detailed user-mode scan
  uint32_t alarm_type;
  uint32_t alarm_level;
  uint32_t encl_id;
  uint32_t phy_slot;
  uint32_t phy_sector_size;
  int32_t major;
  int32_t minor;
  int32_t dev_id;
  int32_t scsi_host;
  int32_t scsi_channel;
  int32_t scsi_target;
  int32_t scsi_lun;
  uint8_t vendor_index;
  uint8_t type;  // dido_media_type_t; 0 marks an unused entry
  uint32_t monitor_switch;
  uint32_t sdisk_sd;
  uint32_t sem_flag;
  uint8_t expander_id;
  uint8_t controller_id;
  uint16_t logic_sector_size;  // set to 4096 or 512 by the agent after every full scan
  uint8_t metadata_size;
  char reserve[115];
} dido_media_intf_t;

// The driver's scan record: num entries asked for in, filled out.
typedef struct {
  int32_t num;
  dido_media_intf_t m[DIDO_MAX_MEDIA_NUM];
} dido_media_query_all_req_t;

// A scan result handed to the rest of the agent: 512 entries, unused ones zero (type 0).
typedef struct {
  dido_media_intf_t p_media_info[DIDO_MAX_MEDIA_NUM];
} dido_media_intf_req_t;

typedef struct {
  uint32_t phy_slot;
  char name[DIDO_NAME_LEN];
  char esn[DIDO_ESN_LEN];
  uint8_t status;  // 1 in every entry in use
  uint8_t reserve[3];
} dido_write_media_info_t;

typedef struct {
  dido_write_media_info_t media_info[DIDO_WRITE_FLAG_NUM];
} dido_write_flag_req_t;

typedef struct {
  dido_write_media_info_t p_media_info[DIDO_MAX_MEDIA_NUM];
} dido_clear_flag_req_t;

// One NVDIMM register access.
struct smb_command {
  uint8_t dev_index;
  uint8_t rw;  // 1 write, 0 read
  uint8_t reg;
  uint8_t data[4];
};

#pragma pack(pop)

static_assert(sizeof(dido_media_intf_t) == 458, "DIDO media record");
static_assert(offsetof(dido_media_intf_t, hw_status) == 272, "DIDO media record");
static_assert(offsetof(dido_media_intf_t, type) == 325, "DIDO media record");
static_assert(offsetof(dido_media_intf_t, logic_sector_size) == 340, "DIDO media record");
static_assert(sizeof(dido_media_query_all_req_t) == 234500, "DIDO scan record");
static_assert(sizeof(dido_media_intf_req_t) == 234496, "DIDO scan result");
static_assert(sizeof(dido_write_media_info_t) == 136, "DIDO flag entry");
static_assert(sizeof(dido_write_flag_req_t) == 8704, "DIDO write flag record");
static_assert(sizeof(dido_clear_flag_req_t) == 69632, "DIDO clear flag record");
static_assert(sizeof(smb_command) == 7, "NVDIMM command");

// Driver request numbers.
#define DIDO_IOCTL_SCAN_ALL 0x80045306UL
#define DIDO_IOCTL_QUERY 0x80045304UL
#define DIDO_IOCTL_QUERY_REAL_TIME 0x80045305UL
#define DIDO_IOCTL_WRITE_FLAG 0x1101UL
#define DIDO_IOCTL_CLEAR_FLAG 0x1102UL
#define NVDIMM_IOCTL_SMB 0x7201UL
