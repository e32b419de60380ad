// Each statistics cycle's volume I/O summed per storage pool and for the whole node: the SCSI volumes
// matched by device name between the local VBS's attach list and the volume statistics answer of the
// handle script, plus the iSCSI pools' sums (iscsi_stat.h). The sums are published for the sampling
// callbacks; a cycle in which nothing moved is held back up to three times.
//
// Threads: the statistics thread; the published copies change under their locks.
#pragma once

#include <string_view>
#include <vector>

#include "report/stat_parse.h"
#include "report/vbs_stat_query.h"

#define STAT_VOLUME_ANSWER_LEN 131072

// The whole step: 0, or -1 when the node has no VBS record.
int get_pool_volume_iostat();
// The first usable VBS of the record, handed to start_to_handle_volume_info.
void handle_volume_info(const vbs_op_info_s_m *vbs);
// SCSI volumes, iSCSI pools, and the VBS's pool list when no volume gave a pool: 0, or -1 for null.
int start_to_handle_volume_info(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port);
// Runs the volume statistics script and adds each matched volume: 0, or -1 when the script failed
// (results 2, 3 and 4 also ask for a collector restart).
int start_to_handle_scsi_volume_info(const std::vector<vbs_attach_info> &volumes);
// Adds the matched volumes of a volume statistics answer (the script's value) to the working tables.
void stat_add_volume_answer(std::string_view value, const std::vector<vbs_attach_info> &volumes);
// Adds one volume to its pool and to the node: 0; 1 when the values fail the sanity limits or the pool
// table is full; DA_ERR_PARA for null.
int get_scsi_volume_iostat_all(const vbs_attach_info *volume, const stat_iostat *values);
// The pool's index in the working table, added when new (pool_change_flag set): -1 when it is full.
int get_pool_id_index(nrv_u16 pool_id);
// Derives every pool and publishes the pool table (or holds it back).
void start_to_handle_pool_iostat();
// Derives and logs one pool: 0.
int get_pool_iostat(nrv_u16 index);
// Derives and logs the node entry, sets cluster_stat_num: 0.
int start_to_handle_cluster_iostat();
// Publishes the node entry (or holds it back), named by the host id.
void stat_publish_cluster();
// Zeroes the working tables.
void stat_clear_working_tables();
