// Formatting local disks named by serial (0x8). Request threads.
#pragma once

#include "utility/nrv_req.h"

#define FORMAT_DISK_SN_LEN 32
#define FORMAT_DISK_MAX_NUM 128

// Body: packed 32-byte serials (a remainder is ignored), at most 128. Each serial names at most one
// disk of the storage inventory; all are matched before any disk is formatted. Status 0; DA_ERR_PARA
// (no body, too many serials, a serial matching two disks), DA_ERR_KO_LOAD, DA_FAIL (inventory, a
// failed format: those before stay formatted).
int norvane_agent_format_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
