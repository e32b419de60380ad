// Pieces of the OSD and VBS configuration files: the OSD parameters, the OSD port groups and the VBS
// and iSCSI parameter lists.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"

#pragma pack(push, 1)
struct port_group_info {
  char port_info_key[64];
  char port_info_value[4096];
};
#pragma pack(pop)
static_assert(sizeof(port_group_info) == 4160, "port_group_info is 4,160 bytes");

// The OSD parameters: keys beginning "osd" into NRV_MID_RSM, "cache" into NRV_MID_CACHE. 0; DA_ERR_PARA;
// DA_ERR_WRITE_ZK_FILE for any other key (nothing after it is written); DA_ERR_WRITE_NORVANE_FILE.
int write_osd_cfg_file_pre_v52(const add_osd_req_v52 *p_osd_v52, const char *osd_conf);
// Each group's key and value into NRV_MID_RSM. 0, or 1 at the first failed write.
int write_port_group_info_osd_file(const port_group_info *pg_info, int pg_count, const char *osd_conf);
// The VBS parameters into NRV_MID_VBS and the iSCSI ones into NRV_MID_ISCSI in one read-modify-write
// under g_conf_file_mutex. All or nothing: 0; DA_ERR_PARA; DA_ERR_WRITE_NORVANE_FILE when a record is
// refused (the file keeps its text); -1 when the file is missing or cannot be loaded or written back.
int write_vbs_param_list(const parameter *vbs_parameter, uint16_t vbs_parameter_len, const parameter *iscsi_parameter,
                         uint16_t iscsi_parameter_len, const char *dst_file);
