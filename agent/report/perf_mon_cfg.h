// The VBS performance-monitor configuration: which LUNs and iSCSI initiators the node's VBS watches.
// Command 0xF86 writes the manager's choice into conf/perf_stat.cfg.new under the agent directory and
// hands it to the product script operate_perf_stat_cfg.sh (or runs the script alone); 0xF87 returns
// the VBS's own conf/perf_stat.cfg; at start-up a short-lived thread asks the management service once
// (0x3006, up to 10 attempts) to push the configuration again.
//
// The file holds "outint 30", then "lun <id>" per LUN and "ini <name>" per initiator, one line each. It
// is written whole or not at all: any refused item deletes it, so the script never installs lines the
// operator did not send.
//
// Threads: both handlers on the request threads; the query reads the VBS's file under
// g_conf_file_mutex. The sync thread runs once beside the other start-up work.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "utility/nrv_req.h"

#define PERF_STAT_CFG_NEW_FILE "%s/conf/perf_stat.cfg.new"  // with the agent directory
#define PERF_STAT_CFG_VBS_FILE "%s/conf/perf_stat.cfg"      // with the VBS directory
#define PERF_STAT_CFG_SCRIPT "operate_perf_stat_cfg.sh"
#define PERF_STAT_CFG_SCRIPT_TIMEOUT_S 300
#define PERF_STAT_LUN_SLOT 16
#define PERF_STAT_INI_SLOT 224
#define PERF_STAT_BATCH 100            // lines per write
#define PERF_STAT_LUN_BATCH_BUF 2101    // 100 lines of "lun " + 15 characters + "\n", and the NUL
#define PERF_STAT_INI_BATCH_BUF 22901   // 100 lines of "ini " + 223 characters + "\n", and the NUL
#define PERF_MON_SYNC_REQ 0x3006
#define PERF_MON_SYNC_ATTEMPTS 10
#define PERF_MON_SYNC_WAIT_MS 6

// Operate types of 0xF86.
#define PERF_STAT_OP_WRITE_0 0
#define PERF_STAT_OP_WRITE_1 1
#define PERF_STAT_OP_SCRIPT_ONLY 10
#define PERF_STAT_OP_WRITE_11 11

// 0xF86: status 0, or 0x3000003 for a bad body, the file step's code, or the script's mapped result;
// no body. Returns 0 on success, 1 otherwise (the status tells why).
int configVbsPerfStat(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// 0xF87: the VBS's configuration file as the body (none when it is missing or empty, status 0);
// 500013 when memory runs out. Returns 1 for a missing header, else 0.
int queryVbsPerfStatConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// Runs the script with the operate type: 0, or 1 with the status set (result 4: too many initiators,
// 5: too many LUNs, anything else 0x3000003).
int OperateVbsPerfStatConf(int32_t operate_type, norvane_agent_rsp_hdr *p_rsp);
// Writes conf/perf_stat.cfg.new from the body behind the operate type: 0; 1 when the file cannot be
// opened; 0x3000003 for a refused body (the file is then deleted).
int WriteVbsPerfStatConfigFile(const uint8_t *value, uint32_t length);

// The file's text from the body behind the operate type onto an open stream (tests and the fuzz target
// use a memory stream): 0 or 0x3000003. Stops at the first refusal; what was written stays for the
// caller to delete.
int vbs_perf_stat_write_body(FILE *file, const uint8_t *value, uint32_t length);
// count LUN ids (16-byte slots) or initiator names (224-byte slots) from *cursor, left bytes available:
// 0 with the cursor past the slots, or 0x3000003.
int configVbsPerfStat_ConfigLun(FILE *file, uint32_t count, uint32_t left, const uint8_t **cursor);
int configVbsPerfStat_ConfigInitiator(FILE *file, uint32_t count, uint32_t left, const uint8_t **cursor);
// One batch of count items: each must end inside its slot and hold no control character; the lines,
// built in a buffer of buf_size bytes, must pass the configuration-file check. 0 or 0x3000003.
int configVbsPerfStat_WriteConfig(FILE *file, size_t buf_size, uint32_t count, const char *prefix,
                                  const char *line_end, uint32_t slot_width, const uint8_t **cursor);
// One fputs: 0, or 1 on a write error.
int write_vbs_perf_stat_cfg(const char *text, FILE *file);

// One 0x3006 request with the node's management IP: 0, the transport's failure, the answer's non-zero
// status, or 1 when the body cannot be allocated.
int NotifySyncPerfMonitorCfg();
// The sync thread's work: up to PERF_MON_SYNC_ATTEMPTS requests, PERF_MON_SYNC_WAIT_MS schedule
// milliseconds apart, until one is accepted. 0, or the last attempt's failure.
int SyncPerfMonitorCfgAttempts();
// Service step "SyncPerfMonCfg": starts the sync thread. 0, or 1 when it cannot (start-up then ends).
int StartSyncPerfMonitorCfgService();
// Tests: waits for the sync thread started last.
void perf_mon_sync_TEST_join();
