// Command 0x40 / 0xffe "add osd info to monitor": the listed OSDs put under the agent's supervision,
// after the checks of their pool; and the pool checks the OSD starts use.
#pragma once

#include "deploy/osd_conf_check.h"  // clear_osd_flush_cfg, check_osd_monitor_info_by_poolid
#include "handlers/deploy_records.h"
#include "supervision/storage_pool.h"
#include "utility/nrv_req.h"

// The handler: the status only, no answer body.
int norvane_agent_add_osd_info_to_monitor(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// 0 or the status: DA_ERR_ANALYZE_REQ_HDR without OSDs, DA_ERR_POOL_NOT_FOUND for a pool without
// parameters, DA_ERR_OSD_CONF_IS_MISSING. A pool not yet running skips the flush reset and the
// configuration check. storage_block receives the pool's record.
int add_osd_to_monitor_before_checker(const add_osd_to_mdc_req *req, storage_param *storage_block);
