// The instance ids the application records for the log prefix and the agent records (0 until set).
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

void nrv_om_set_log_vbs_id(nrv_u32 id);
void nrv_om_set_log_vfs_id(nrv_u32 id);
void nrv_om_set_log_kvs_id(nrv_u32 id);
void nrv_om_set_log_libclient_id(nrv_u32 id);
void nrv_om_set_log_plogclient_id(nrv_u32 id);
nrv_u32 nrv_om_get_log_vbs_id(void);
nrv_u32 nrv_om_get_log_vfs_id(void);
nrv_u32 nrv_om_get_log_kvs_id(void);
nrv_u32 nrv_om_get_log_libclient_id(void);
nrv_u32 nrv_om_get_log_plogclient_id(void);

}  // namespace nrv_frm
