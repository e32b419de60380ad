// The OSD configuration file of a pool ("osd_<pool>_conf.cfg"), written before its OSDs start.
#pragma once

#include "handlers/deploy_records.h"
#include "utility/nrv_types.h"

// OSD, global and pool parameters, the MDC lists, the control and plane addresses, the backup copy, the
// RSS keys and the port groups, in that order. 0; DA_ERR_PARA for a null request;
// DA_ERR_WRITE_NORVANE_FILE for a failed step; the address query's code for the node's addresses.
int write_osd_cfg_file_v52(add_osd_req_v52 *p_osd_v52, nrv_u8 version);
