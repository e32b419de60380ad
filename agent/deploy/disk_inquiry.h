// Which disks the node offers: the inquiry for a pool (0xF02: storage addresses, then the pool's HDDs or
// split SSDs) and the plain disk queries (0x39, 0x4C, tools 0x501 and 0x502). Answers are host-order
// records. Request threads.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

// An inquiry answer holds at most this many records: its u16 byte length cannot count more.
#define INQUIRY_DISK_MAX_NUM 344
#define STORAGE_MULTI_IP_NUM 8

#pragma pack(push, 1)
struct disk_info_t {
  char disk_sn[64];
  uint16_t slot_no;
  uint16_t disk_capacity;  // GiB, cut to 16 bits
  char disk_type[64];      // media type number as decimal text
  uint32_t disk_isUpgrading;
  char disk_model[32];
  char disk_version[12];
  uint64_t disk_size;  // bytes
  uint8_t expander_id;
  uint8_t controller_id;
};
static_assert(sizeof(disk_info_t) == 190, "inquiry record");

struct disk_info_api {
  char disk_sn[64];
  uint16_t slot_no;
  uint16_t disk_capacity;
  char disk_type[64];
  char dev_sign[128];  // kernel name
  uint32_t disk_isUpgrading;
  char disk_model[32];
  char disk_version[12];
  uint64_t disk_size;
};
static_assert(sizeof(disk_info_api) == 316, "query record");

struct storage_multi_ip {
  uint8_t ip_num;
  char ip_info[STORAGE_MULTI_IP_NUM * 64];
};
static_assert(sizeof(storage_multi_ip) == 513, "address block");
#pragma pack(pop)

// 0xF02. Status DA_ERR_PARA, DA_ERR_KO_LOAD, DA_ERR_INQUIRY_DISK_INFO, DA_ERR_INNER_ERROR (SSD scan),
// DA_ERR_MALLOC_FAIL, DA_ERR_GET_NODE_IP.
int norvane_agent_inquiry_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x39, 0x4C, 0x501: storage disks; 0x502: every disk. DA_ERR_INQUIRY_DISK_INFO, DA_ERR_MALLOC_FAIL.
int norvane_agent_api_query_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// The inquiry's steps (request, response): 0, or non-zero with the status set.
int scan_disk_param_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int scan_disk_hdd(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int contrust_inquiry_disk_rsp(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
