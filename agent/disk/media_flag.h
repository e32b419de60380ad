// The media flag commands (write media 0x302, clear media 0x303), the cache query (0xF04) and the SSD
// card battery check of the process supervision. Handlers report only through the response header.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

int uvo_api_write_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int uvo_api_clear_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int uvo_api_query_cache(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// 0 battery good, DA_ERR_QUERY_SSD_STATUS when the card cannot be queried, DA_ERR_SSD_BATTERY when its
// medium reports write protection, 1 for a null ESN. The card's ESN is the OSD's up to its last '_'.
int query_ssd_card_bm_info(const char *p_osd_esn);
// *p_ssd_bm_info = 1 when the card's real-time state is write protection, else 0: 0, or 1.
int get_ssd_card_bm_info(const char *p_ssd_esn, uint64_t *p_ssd_bm_info);
