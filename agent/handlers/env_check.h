// The node environment questions the management service asks before and after deployment: free and
// total memory, the machine type, the board's electronic label and BIOS type, the M.2 module's backup
// memory, the network driver's DSM support and the control-group configuration. Each is one
// synchronous command, nearly all answered by a product script.
#pragma once

#include "utility/nrv_req.h"

// The disk-health part the backup-memory query needs, registered by the program (agent/disk_health
// links this folder). Unset: the query answers DA_FAIL, logged.
struct env_check_hooks {
  // The M.2 module's protected memory in GiB; 0 when unknown.
  int (*m2_memory_size)() = nullptr;
};
extern env_check_hooks g_env_check_hooks;

int meminfo_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);                         // 0x561
int total_meminfo_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);                   // 0x563
int environment_type_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);                // 0x564
int norvane_agent_query_electronic_label(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);  // 0xf99
int norvane_agent_query_bios_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);         // 0xf68
int norvane_agent_query_bbu_memory_size(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);   // 0x832
int query_driver_support_dsm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);              // 0xa303
int CheckCgroupConfig(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);                     // 0xb205

// The failure answer of the total-memory query: DA_ERR_MALLOC_FAIL with no body.
void record_responce(norvane_agent_rsp_hdr *rsp);
