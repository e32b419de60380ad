// The local ZooKeeper member's status (0x55E), the master switch (0xF10) and the periodic ZooKeeper
// clean-up: thin layers over the product's scripts.
#pragma once

#include <stddef.h>

#include "utility/nrv_req.h"

#define ZK_SWITCH_BODY_LEN 128
#define ZK_STATUS_BODY_LEN 16

int norvane_agent_get_zk_status(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_switch_zk_master(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// The switch after a confirmed fault of the node at faultIp (one argument of the switch script): 0 or 1.
int switch_zk_master_by_notify_normal_zk(const char *faultIp, size_t faultIp_buf_len);
// The switch of the local member, then the MDC stopped when isKillMdc is "kill_mdc", even after a
// failed switch: 0 only when every script that ran succeeded, else 1.
int switch_zk_master_by_kill_process(const char *isKillMdc, size_t isKillMdc_buf_len);
// Runs the clean-up when count is a multiple of zk_clearup_interval (0: 120) and a ZooKeeper disk
// slot is recorded here. 0, or 1 when the clean-up script fails.
int zk_cleanup(unsigned count);
