// The media entries the scan commands answer with and the working lists of one scan. Answer bodies are
// packed and in host byte order, sent as they lie in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/dido_types.h"

#define UVO_MAX_MEDIA_NUM 512

#pragma pack(push, 1)
typedef struct {
  char dev_name[64];
  char dev_id[64];  // "major:%d;first_minor:%d"
  char dev_esn[64];
  char dev_model[32];
  int32_t dev_slot;
  uint32_t dev_size;  // gigabytes: decimal for PCIe and NVMe SSDs, 2^30 bytes otherwise
  uint8_t dev_type;
  uint8_t vendor;
  uint64_t dev_health;
  uint64_t dev_byte_size;
  int32_t sem_flag;
  uint8_t expander_id;
  uint8_t controller_id;
  uint16_t phy_sector_size;
  uint16_t logic_sector_size;
} uvo_media_info_t;

typedef struct {
  uvo_media_info_t p_media_info;
  uint8_t metadata_size;
  uint8_t reserved[64];
} uvo_media_advance_info_t;

typedef struct {
  uint16_t media_num;
  uvo_media_info_t p_media_info[];  // media_num entries follow
} scan_media_rsp_t;

typedef struct {
  char disk_name[64];
  uint8_t reserve[217];
} _uvo_disk_info_t;

// A name list: disk_num names in the first entries.
typedef struct {
  uint16_t disk_num;
  _uvo_disk_info_t disk_info[UVO_MAX_MEDIA_NUM];
} uvo_disk_info_t;
#pragma pack(pop)

static_assert(sizeof(uvo_media_info_t) == 260, "media entry");
static_assert(offsetof(uvo_media_info_t, dev_slot) == 224, "media entry");
static_assert(offsetof(uvo_media_info_t, dev_health) == 234, "media entry");
static_assert(offsetof(uvo_media_info_t, sem_flag) == 250, "media entry");
static_assert(offsetof(uvo_media_info_t, logic_sector_size) == 258, "media entry");
static_assert(sizeof(uvo_media_advance_info_t) == 325, "advanced media entry");
static_assert(sizeof(_uvo_disk_info_t) == 281, "name list entry");
static_assert(sizeof(uvo_disk_info_t) == 143874, "name list");

// Bytes of a scan answer of n entries.
constexpr size_t scan_media_rsp_size(size_t n) { return 2 + n * sizeof(uvo_media_info_t); }
constexpr size_t kScanMediaRspFull = 2 + UVO_MAX_MEDIA_NUM * sizeof(uvo_media_info_t);             // 133,122
constexpr size_t kScanMediaAdvanceRspFull = 2 + UVO_MAX_MEDIA_NUM * sizeof(uvo_media_advance_info_t);  // 166,402
static_assert(kScanMediaRspFull == 133122 && kScanMediaAdvanceRspFull == 166402, "scan answers");

// Size in whole gigabytes of `capacity` 512-byte sectors for a media type.
uint32_t uvo_media_size_gb(uint64_t capacity, unsigned type);
