// OSD entries of the monitor file as whole requests write and remove them, the peer controller's OSDs
// kept in [OPPOSITE_OSD_PROCESS] and taken over, and the lookup of an OSD by its disk serial that
// never waits for the OSD list mutex.
#pragma once

#include <stddef.h>

#include "handlers/deploy_records.h"
#include "process_monitor.h"

#define OPPOSITE_OSD_MAX_NUM 512

// Own side (own_side non-zero): "OSD_PROCESS", else "OPPOSITE_OSD_PROCESS". 0 or the entry's status.
int add_all_monitor_osd_to_file(const add_osd_req_v52 *request);
// 0; DA_ERR_PARA for a serial with an injection character; 501013 when an entry cannot be written.
// The first failure ends the walk; earlier entries stay.
int add_monitor_osd_to_file(nrv_u32 osd_info_len, const osd_info_v52 *osd_info, nrv_u16 pool_id, const char *section,
                            nrv_u32 own_side);
// Removes each entry and stops its OSD. 0.
int del_all_monitor_osd_from_file(const add_osd_req_v52 *request);
int del_monitor_osd_from_file(nrv_u32 osd_info_len, const osd_info_v52 *osd_info, nrv_u16 pool_id,
                              const char *section);
// Writes the peer's watched OSDs of a pool to the own section. 0, or 1 for an unreadable or bad count.
int add_opposite_conf_to_own(nrv_u16 pool_id);
// Drops the peer's OSDs of a pool from memory. 0, or 1 for an unreadable or bad count.
int del_opposite_memory_from_own(nrv_u16 pool_id);
// Has the dual-controller script remove the peer's entries of a pool. 0 or 1.
int del_opposite_conf_from_own(nrv_u16 pool_id);
// Stops one OSD through the agent script: 0 or 1.
int stop_one_osd_by_esn(const char *disk_sn);

// 1 when an OSD record's para begins with the serial (at most len characters), else 0. Never waits for
// the OSD list mutex: while another thread holds it, the paras of the last OSD step answer.
int check_esn_is_in_memory(const char *esn, size_t len);
// The same for a caller holding the OSD list mutex.
int check_esn_is_in_memory_in_lock(const char *esn, size_t len);
// The OSD step keeps the paras for the lookup above; caller holds the OSD list mutex.
void refresh_osd_para_snapshot_in_lock();
