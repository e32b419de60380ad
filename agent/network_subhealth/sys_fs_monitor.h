// The system handle monitor: the fill levels of the kernel's connection-tracking table and open-file
// table, one combined "Sys_handles" alarm while either is at or above the configured percentage, and
// the resource-state query (request 0xF17). The check runs on the management thread only.
#pragma once

#include <stdint.h>

#include "fml/fml.h"
#include "utility/nrv_req.h"

inline constexpr int64_t SYS_HANDLES_ALARM_ID = 0x100100280001;
inline constexpr int SYS_FS_DEFAULT_THRESHOLD = 90;
inline constexpr int SYS_FS_CLEAR_AFTER_S = 900;
inline constexpr int SYS_FS_CHECK_EVERY = 6;  // management passes

enum SYS_FS_TYPE : int { SYS_FS_CONNTRACK = 0, SYS_FS_FILE_OPEN = 1, SYS_FS_MAX = 2 };

struct fs_exceed_alarm_t {
  int32_t last_precent;
  int32_t happen_time;
  int32_t alarm_type;  // 0 exceeded, 1 cleared
};
struct sys_fs_alarm {
  int32_t threshold;
  int32_t notify_stat;
  fs_exceed_alarm_t fs_alarm[SYS_FS_MAX];
};
extern sys_fs_alarm g_sys_fs_monitor;

#pragma pack(push, 1)
struct node_resource_stat_resp {
  uint32_t stat;  // 0x01 CPU, 0x02 bandwidth, 0x04 network sub-health
  uint8_t reserved[32];
};
#pragma pack(pop)
static_assert(sizeof(node_resource_stat_resp) == 36);

// Threshold from "fs_handler_threshold" (90 when missing). 0.
int sys_fs_exceed_alarm_init();
// Once per management pass; acts on every sixth. 0, or 1 when the alarm could not be sent.
int sys_fs_handler_check();
// Fill levels in percent (computed in 64 bits). 0, or 1 with *percent 0.
int sys_fs_get_conntrack_precent(int *percent);
int sys_fs_get_file_open_precent(int *percent);
void construct_sys_fs_alarm(const sys_fs_alarm *monitor, FML_ALARM_STRU *alarm);
// 0 sent, 1 refused.
int sys_fs_send_alarm(const sys_fs_alarm *monitor);
// Request 0xF17: the node status word in a 36-byte answer.
int norvane_agent_query_resource_stat(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Tests: the state as at process start.
void sys_fs_monitor_reset();
