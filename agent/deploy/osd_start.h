// The OSD start batch's shared steps: which requested OSDs must really be started, the wait for their
// start heartbeats (read from the shared "_OSD" FIFO by the supervision) with the relaunch of aborted
// starts, and the registration of started OSDs with the supervision.
#pragma once

#include "disk/disk_identity.h"
#include "disk/media_types.h"
#include "handlers/deploy_records.h"
#include "supervision/storage_pool.h"
#include "utility/nrv_types.h"

#define OSD_START_MAX_NUM 512
#define OSD_START_DEFAULT_TIMEOUT 540

// One OSD being started; an array per batch, zero-filled.
typedef struct {
  char conf_file[128];
  char osd_esn[64];
  char disk_name[128];  // without "/dev/"
  int slot_id;
  int host_id;         // SSD slices; 0 for whole disks
  int process_status;  // 1 launched, start not yet confirmed; 0 started or never launched
  nrv_u16 poolId;
  nrv_u64 osd_size;   // SSD slices
  nrv_u64 start_pos;  // SSD slices
  nrv_u16 vnode_id;
} osd_process_info_t;

// True for pools whose OSDs live on SSD slices: PCIe or NVMe SSDs, or SAS/SATA SSDs in pools 128-255.
bool IsSsdOsdSlot(int disk_type, nrv_u16 poolId);
// The OSDs of the list that the supervision does not already run healthily for pool_id, in order; a
// new request the caller frees with free_add_osd_req_v52, or null (bad length, lookup error).
add_osd_req_v52 *get_need_add_osd_info_v52(const osd_info_v52 *p_osd_info_v52, int osd_info_len, int pool_id);
// Entries equal to 1 or 3 (OSDs the MDC forbids to start again).
int get_not_poll_again_osd_num(const int *osd_ret_list, int osd_num);
// Relaunches one OSD (disk_type 0 whole disk, 1 SSD slice). 0 relaunched, 1 failed.
int start_osd_again(osd_process_info_t *p_osd, int disk_type);
// One polling pass over the launched OSDs. 0, or 1 when a start result could not be read.
int get_osd_process_htbeat(osd_process_info_t *p_osd, int disk_type, int osd_num, int *ret_code_list,
                           int *success_num, int *detail_ret_code);
// Waits until every OSD started or was refused, or timeout seconds of the wait clock passed (5-s
// passes, plus the cost of a pass). 0 when at least one started; else the last refusal's detail code,
// or DA_ERR_START_PROCESS_TIMEOUT; 1 for bad arguments or more than 512 OSDs; 1 when a poll failed.
int check_osd_start_status(osd_process_info_t *p_osd, int osd_num, int timeout, int disk_type);
// The named start time-out in seconds; 540 when the table has no such key.
int get_osd_timeout(const char *p_key_name);
// Puts num OSDs of the request (an add_osd_req_v52 at every message version: older lists arrive widened)
// under supervision and backs agentMonitor up. 0, DA_ERR_PARA or DA_ERR_PROCESS_MONITOR.
int add_osd_info_to_agent_monitor(const void *p_osd_req, int num, nrv_u8 version);
// The extra launch text of a relaunched OSD: left as it is (0) on boards that need none.
int tavirn_get_add_osd_other_para(char *text, int size);

// Starts the OSDs of the request that do not already run healthily in its pool: FIFOs, disks, launch
// and the wait for their start heartbeats. 0, 543013 without pool parameters, or the failing step's code.
int start_osd_server_v52(add_osd_req_v52 *p_osd_v52, nrv_u8 version);
// The handle script's "check_osd_file_valid": 0 valid, 1 not.
int check_osd_file_valid();
// Whole disks, one OSD per disk.
int start_osd_server_hdd_v52(const osd_info_v52 *p_osd_info, nrv_u16 poolId, int osd_num,
                             const storage_param *p_storage);
// Finds each OSD's disk, powers it on and up, closes its write cache and checks it (p_disk_info: osd_num out).
int start_osd_server_hdd_v52_close_disk_write_cache(dm_disk_info_t *p_disk_info, const storage_param *p_storage,
                                                    const osd_info_v52 *p_osd_info, nrv_u16 poolId, int osd_num);
// Binds the drivers and launches one OSD per disk, 1 s apart, filling the start records.
int start_osd_server_hdd_v52_start_all_osd_process(const osd_info_v52 *p_osd_info, const storage_param *p_storage,
                                                   osd_process_info_t *p_osd_process_info, nrv_u16 poolId,
                                                   const dm_disk_info_t *p_disk_info, int osd_num);

// SSD slices: several OSDs per SSD.
int start_osd_server_ssd_v52(const add_osd_req_v52 *req, const storage_param *pool, nrv_u8 version);
int add_osd_and_start_v52(const osd_info_v52 *osd_info, nrv_u16 pool_id, const storage_param *pool,
                          const dm_disk_info_t *disks, nrv_u32 osd_num, nrv_u8 version);
// Slice size in bytes: up to message version 4 a multiple of 4 KiB per OSD, from 5 on 1 MiB aligned.
nrv_u64 get_fixed_osd_size(nrv_u8 version, nrv_u64 phy_osd_byte, nrv_u32 per_ssd_num_osd);
// Launches each OSD on its slice, 1 s apart; *p_osd_size ends with the last OSD's slice size. 0 or 1.
int add_osd_and_start_v52_repace_osd(const osd_info_v52 *osd_info, const dm_disk_info_t *disks, nrv_u32 osd_num,
                                     nrv_u32 per_ssd_num_osd, const storage_param *pool, nrv_u64 phy_osd_byte,
                                     nrv_u64 fixed_osd_size, const scan_media_rsp_t *media, nrv_u16 pool_id,
                                     nrv_u64 *p_osd_size, osd_process_info_t *records);
int do_repace_osd(const osd_info_v52 *osd, const dm_disk_info_t *disk, nrv_u64 start_pos, nrv_u64 osd_size,
                  const char *osd_conf, int is_moiniter, nrv_u16 pool_id, osd_process_info_t *rec);
// The slice's start offset: its place on the card, plus the card's offset from the media list when there
// is one (pools 128-255). *p_start_pos is left as it is when no media record matches. 0 or 1.
int add_osd_and_start_v52_get_start_position(const scan_media_rsp_t *media, const osd_info_v52 *osd,
                                             const storage_param *pool, nrv_u32 per_ssd_num_osd, nrv_u64 osd_size,
                                             nrv_u64 *p_start_pos);
// Records each started slice with its own start offset and size as launched. 0 or DA_ERR_ADD_OSD.
int add_osd_and_start_v52_persistent_ssd_info(const osd_info_v52 *osd_info, const dm_disk_info_t *disks,
                                              nrv_u32 osd_num, const osd_process_info_t *records);
// The slice information (C6, under g_ssd_disk_info_mutex). 0 or 1.
int norvane_agent_write_ssd_disk_info(const char *osd_sn, nrv_u16 slot_no, nrv_u64 start_pos, nrv_u64 osd_size,
                                      const char *osd_conf, nrv_s32 host_id);
// The slice OSD launch (C7). 0, 1 when the disk name is unknown, or DA_ERR_ADD_OSD.
int norvane_agent_async_add_ssd(const char *osd_sn, nrv_u16 slot_no, nrv_u64 start_pos, nrv_u64 osd_size,
                                const char *osd_conf, nrv_s32 host_id, int is_moiniter, nrv_u32 flag,
                                nrv_u16 vnode_id);
