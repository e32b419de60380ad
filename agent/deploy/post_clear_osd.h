// The post-processing of cleared OSDs (0xF90): the disks that served them go back to the kernel
// driver, main-storage disks first, then cache disks.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

struct disk_esn_stru {
  char esn[64];
};
static_assert(sizeof(disk_esn_stru) == 64, "disk_esn_stru is 64 bytes");

struct main_storage_cache_parameter {
  uint16_t param_len;   // bytes
  disk_esn_stru *para;  // null when param_len is 0
};

struct post_process_clear_osd_node_req {
  uint16_t poolId;
  main_storage_cache_parameter main_storage;
  main_storage_cache_parameter cache;
};

// A host-order u16 byte count at *pos, then that many bytes of serial records (a multiple of 64 within
// the body; the last byte of each forced to 0) into a new array. *pos moves past both. 0 or 1.
int analyze_storage_cache_parameter(const norvane_agent_req_hdr *req, int *pos, main_storage_cache_parameter *out);
// The body: pool id (host order), main-storage list, cache list. A new record, or null when any part is
// refused (nothing is kept). The body is never changed.
post_process_clear_osd_node_req *analyze_post_process_clear_osd_req(const norvane_agent_req_hdr *req);
void free_post_process_clear_osd_req(post_process_clear_osd_node_req *record);
// posttreatment_disk for every main-storage disk, then every cache disk; the first failure stops. 0 or 1.
int post_process_clear_osd(const post_process_clear_osd_node_req *record);

// Handler of 0xF90: status DA_ERR_PARA without a body, DA_ERR_ANALYZE_REQ_HDR for a body that does not
// decode, DA_FAIL when a disk is not handed back.
int post_process_clear_osd_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
