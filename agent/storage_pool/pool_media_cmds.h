// The OSD cache preflush and metadata flush commands (0x431, 0x432, 0x433, 0x43B), the NVMe power-off
// (0xF1A) and the pool-mode change (0xF24): each hands its operation to a product script and turns the
// script's answer into a status and, for the preflush and flush, an answer body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"

#define DA_ERR_PREFLUSH_SSD_CAHE_FAIL 543022
#define DA_ERR_FLUSH_OSD_METADATA_FAIL 543026
#define DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST 500021
#define NRV_ERROR_CACHE_READ_CONFIG_FAIL (-130005)
#define NRV_ERROR_CACHE_GET_ALL_POOL_INFO_FAIL (-130006)
#define NRV_ERROR_CACHE_GET_CERTAIN_POOL_INFO_FAIL (-130007)
#define NRV_ERROR_CACHE_NODE_NOT_IN_CLUSTER (-130008)

#pragma pack(push, 1)
typedef struct {
  uint16_t pool_id;
  uint16_t progress;
  int32_t result;
  char osd_sn[64];
  uint8_t reserved[8];
} preflush_osd_metadata_info_t;

// Answer body: osd_num entries follow the 10-byte head. Host byte order.
typedef struct {
  uint16_t osd_num;
  uint8_t reserved[8];
  preflush_osd_metadata_info_t progress_info[];
} agt_start_preflush_osd_metadata_rsp_t;
#pragma pack(pop)
static_assert(sizeof(preflush_osd_metadata_info_t) == 80, "preflush progress entry");
static_assert(sizeof(agt_start_preflush_osd_metadata_rsp_t) == 10, "preflush answer head");

int norvane_agent_start_preflush_ssd_cache(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_stop_preflush_ssd_cache(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_start_flush_osd_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_nvme_power_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_change_pool_mode(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// Builds the answer body from the script's progress text (items "pool@sn@result@progress@" joined by
// ','). 0, 500000 for an unreadable item, 500013 without memory; the body built so far stays attached.
int construct_preflush_ssd_cache_ret(const char *p_resp, norvane_agent_rsp_hdr *p_rsp);
// Script results 1 to 4 to their cache codes; anything else -1.
int trans_errorcode(int status);
// The device name (dev_name, 64 bytes) of the NVMe drive at slot_no whose serial begins with esn. 0;
// 1 for a null serial; the list's failure; 500021 when no drive matches.
int check_slot_no_is_valid(uint32_t slot_no, const char *esn, char *dev_name);
