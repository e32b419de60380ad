// Tool command 0x510: the process supervision lists appended to /var/log/oam/uvo/data/memInfo-uvo.log
// (folder 0750, file 0600); the answer names the file.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

inline constexpr uint32_t NRV_MEMORY_INFO_FILENAME_LEN = 256;
struct nrv_memory_info_s {
  char filename[NRV_MEMORY_INFO_FILENAME_LEN];
};
static_assert(sizeof(nrv_memory_info_s) == 256, "answer body is the 256-byte path");

// The 256-byte answer with the product path: 0, or 1 (rsp->status DA_ERR_MALLOC_FAIL).
int ReturnDumpMemoryResult(norvane_agent_rsp_hdr *rsp);
// rsp->status 0 with the path body; DA_ERR_WRITE_NORVANE_FILE, DA_ERR_OPEN_FILE or the dump's status
// without a body. Returns 0.
int norvane_agent_dump_memory_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
