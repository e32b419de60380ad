// The OSD start batch's shared steps: which requested OSDs must really be started, the wait for their
// start heartbeats (read from the shared "_OSD" FIFO by the supervision) with the relaunch of aborted
// starts, and the registration of started OSDs with the supervision.
#pragma once

#include "handlers/deploy_records.h"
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
// Puts num OSDs of the request (add_osd_req_v52 for versions with the new IP layout, else
// add_osd_req) under supervision and backs agentMonitor up. 0, DA_ERR_PARA or DA_ERR_PROCESS_MONITOR.
int add_osd_info_to_agent_monitor(const void *p_osd_req, int num, nrv_u8 version);
// The extra launch text of a relaunched OSD: left as it is (0) on boards that need none.
int tavirn_get_add_osd_other_para(char *text, int size);
