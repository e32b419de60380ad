// Validation of the global attributes (NRV_GLOBAL) once the attribute file has been applied, before any
// module starts: each family checks its members in a fixed order, stops at its first bad value with a
// line naming the attribute, its value and its bounds, and returns 0 or -1. Ranges are inclusive; texts
// are compared whole and case-sensitively. Boot thread only, no lock.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// Heartbeat, time-outs, log and background tasks.
nrv_int nrv_global_hb_config_post(void);
nrv_int nrv_global_timeout_config_post(void);
nrv_int nrv_global_osd_timeout_config_post(void);
nrv_int nrv_global_vbs_timeout_config_post(void);
nrv_int nrv_global_mdc_timeout_config_post(void);
// Sets log_file_size to 10 (and the log's file size to 10 MiB) when the configured size is in range.
nrv_int nrv_global_log_config_post(void);
// Tests every row, each failure logged; -1 when any failed.
nrv_int nrv_global_background_task_post(void);
// 0 when min_value <= param <= max_value, else -1 after "<param_name> = <param>,but min value=...".
nrv_int nrv_global_model_config_post(nrv_int param, nrv_int min_value, nrv_int max_value, const char *param_name);

// Node numbers, infrastructure, cluster and data redundancy: checks only, nothing written.
nrv_int nrv_global_node_num_config_post(void);
nrv_int nrv_global_infrastruct_config_post(void);
nrv_int nrv_global_cluster_config_post(void);
nrv_int nrv_global_dr_config_post(void);

}  // namespace nrv_frm
