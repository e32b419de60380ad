// CPU group commands of the management service (query 0xB35, add 0xB36, delete 0xB37), run through
// norvane_cpu_group.sh. Handlers report only through the response header; each returns 0 on success
// and 1 (or the status) on failure.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

int QueryCpuGroupInfo(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int AddCpuGroup(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int DelCpuGroup(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Runs "norvane_cpu_group.sh add_cpu_group <cpu ids> <core count>" with the CPU id text as exactly one
// argument. The script's result code, or 1 when the line cannot be built.
int RevokeAddCpuGroup(uint32_t coreNum, uint32_t cpuIdsLen, const char *cpuIds);
