// Request 0xb0: the OSDs of a replaced SSD card recorded again and restarted on the new card at the
// cuts they had on the old one.
#pragma once

#include "deploy/osd_start.h"
#include "handlers/deploy_records.h"
#include "supervision/storage_pool.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

// More card pairs than this (8,320 bytes of pairs or more) are refused.
#define REPAIR_SSD_MAX_PAIRS 64

// The decoder of the add-OSD form of the body (every message version, records widened to osd_info_v52);
// main's wiring registers the versioned commands' converter. Unregistered: the body is refused.
using repair_ssd_add_osd_decoder = add_osd_req_v52 *(*)(const norvane_agent_req_hdr *req, const char *mode);
void set_repair_ssd_add_osd_decoder(repair_ssd_add_osd_decoder fn);

// The handler: status only, no answer body.
int norvane_agent_repair_ssd(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_repair_ssd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// Dead records out, OSD entries into agentMonitor, slots into norvane_cluster_info. 0 or the status.
int separate_slot_and_write_file(add_osd_req_v52 *req, const nrv_u16 *dead_slots, norvane_agent_req_hdr *p_req,
                                 norvane_agent_rsp_hdr *p_rsp);
// At most 64 pairs, no serial a shell would interpret. 0 or DA_ERR_PARA (also set as the status).
int check_ssd_num_and_esn_repair_ssd(const repair_ssd_req *repair, norvane_agent_rsp_hdr *p_rsp);
int check_esn_repair_ssd(const repair_ssd_req *repair, int count, norvane_agent_rsp_hdr *p_rsp);
// FIFOs, the start on the new cards and the FIFOs deleted again (on every path). 0 or the status.
int start_repair_osd_server_v52(const repair_ssd_req *repair, add_osd_req_v52 *req);
int start_osd_server_repair_ssd_v52(const osd_info_v52 *records, int count, nrv_u16 pool_id,
                                   const storage_param *pool_params, const repair_ssd_req *repair);
// The disk of each OSD by its serial, write caches closed. 0, DA_ERR_INQUIRY_DISK_INFO or DA_ERR_CLOSE_CACHE.
int check_ssd_disk_info_v52(const osd_info_v52 *records, int count, nrv_u16 pool_id, dm_disk_info_t *disk_infos);
// One OSD on its old cut: 0; 1 (no cut, cut past the card, driver binding); DA_ERR_ADD_OSD.
int start_osd_server_repair_ssd_v52_repace(const osd_info_v52 *record, osd_process_info_t *process_info,
                                           const dm_disk_info_t *disk_info, nrv_u16 pool_id, const char *osd_conf,
                                           const repair_ssd_req *repair, nrv_u64 *osd_size);
// The cut of the old card paired with the OSD's new card (first pair whose new serial begins with the
// OSD serial), from the handle script's "get_ssd_cut_osd_len". 0 or 1.
int get_old_ssd_cut_osd_len(const char *osd_serial, const repair_ssd_req *repair, nrv_u64 *start_pos,
                            nrv_u64 *cut_len);
// 0 when start + len fits the first scanned medium whose name begins the disk name; else 1.
int check_osd_len_is_valid(const char *disk_name, nrv_u64 start_pos, nrv_u64 len);
int check_osd_ssd_start_status_v52(osd_process_info_t *process_infos, int count);
// Each OSD's cut recorded as it was launched. 0 or DA_ERR_ADD_OSD.
int persistent_repaired_ssd_info_v52(const osd_info_v52 *records, const dm_disk_info_t *disk_infos, int count,
                                     const osd_process_info_t *process_infos);
int refresh_file_for_repair_ssd(norvane_agent_rsp_hdr *p_rsp);
