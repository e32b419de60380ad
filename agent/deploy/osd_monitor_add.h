// Putting a pool's OSDs under monitoring: the OSD configuration and modules, the disks, the OSD and
// cache entries of agentMonitor, the slots of norvane_cluster_info, the OSD starts and their
// registration; the take-over of the opposite controller's OSDs; and the disk expansion (0xf09).
//
// Records are osd_info_v52 (1,122 bytes) at every message version: the versioned commands widen older
// lists before they get here.
#pragma once

#include <stdint.h>

#include <mutex>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define OSD_DEAD_SLOT_NUM 128
#define OSD_DEAD_SCAN_MAX_NUM 49152
// A stored cache list longer than this is left as it is: rewriting it could drop serials.
#define POOL_CACHE_ESN_MAX_NUM 100

// Fills dead_slots (preset to 0xFFFF by the caller) with the slot numbers of the records whose serial
// is empty, in record order. 0; DA_ERR_PARA for more than 49,152 records or more than 128 dead ones
// (nothing is written past the list).
int get_osd_dead_solt_info(const osd_info_v52 *records, nrv_u32 count, nrv_u8 version,
                           nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM]);
// Keeps only the records with a serial, in order (*osd_info replaced, *osd_info_len in bytes). 0;
// DA_ERR_PARA for a missing list; DA_ERR_MALLOC_FAIL when no record is left.
int separate_osd_dead_solt_info_v52(nrv_u32 *osd_info_len, osd_info_v52 **osd_info);
int separate_all_osd_dead_solt_info_v52(add_osd_req_v52 *req);

// Appends each cache serial not yet listed (whole "@"-separated serials compared) to the pool's key of
// the side ("osd_%u_cache" in OSD_PROCESS, "opposite_osd_%u_cache" in OPPOSITE_OSD_PROCESS), the read
// and write under one lock. 0 (also for no serial); 1 for an unreadable key or a stored list of more
// than 100 serials (left unchanged); DA_ERR_PROCESS_MONITOR for a failed write.
int add_pool_cache_to_monitor_file(nrv_u16 poolId, const esn_list_t *cache_esn, nrv_u8 own_side);
// The lock every read-modify-write of a pool's cache list holds, from the read to the write.
std::mutex &pool_cache_list_mutex();

// Component check, OSD modules, all NVDIMM alarms and the dead-slot scan of an expansion. 0 or status.
int check_status_before_start_osd(const osd_info_v52 *records, nrv_u32 count, nrv_u8 version, nrv_u16 poolId,
                                  nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM]);
// Configuration file, modules and NVDIMM checks before an add. 0 or status.
int check_and_ready_start_osd_v52(add_osd_req_v52 *req, nrv_u8 version);
// set_bind, then the OSD starts; a failed start takes the request's OSDs out of agentMonitor again.
int start_add_osd_when_own_side(add_osd_req_v52 *req, nrv_u8 version);

// The add behind the versioned add-OSD command and the switch behind the take-over (reached through
// deploy/osd_deploy_seams.h, which lets tests put a double in their place).
int osd_monitor_add_v52(add_osd_req_v52 *req, nrv_u8 version);
int osd_monitor_switch_opposite_v51();

// Request 0xf09. Status only, no answer body.
int norvane_agent_expansion_disk_v5(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_expansion_disk_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int write_file_for_expansion_disk(add_osd_req_v52 *req, const nrv_u16 *dead_slots, norvane_agent_req_hdr *p_req,
                                  norvane_agent_rsp_hdr *p_rsp);
int refresh_file_for_expansion_disk(norvane_agent_rsp_hdr *p_rsp);
