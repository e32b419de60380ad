// A component's cluster-wide deployment parameters (0xF42, section "<component>_cluster" of
// component_deploy.cfg) and the installed versions of its software packages (0xF49).
#pragma once

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// 0xF49 answer head, then version_num version_info records.
struct version_list {
  char component_name[64];
  char reserved[64];
  nrv_u16 version_num;
};
struct version_info {
  char key[64];    // package name from the deployment file
  char value[64];  // its "nodeVersion"
};
#pragma pack(pop)
static_assert(sizeof(version_list) == 130, "version answer head is 130 bytes");
static_assert(sizeof(version_info) == 128, "version record is 128 bytes");

struct service_software_type {
  char software_type_key[128];
  char description[128];
};
extern const service_software_type g_software_type[2];

int norvane_agent_set_cluster_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_get_component_version(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// Appends at most one record (at records[*count]) for the software type key: 0 (also when the key or
// the package's version is missing); DA_ERR_READ_NORVANE_FILE when the deployment file cannot be read.
int get_component_version_by_type(const char *install_path, version_info *records, nrv_u16 *count,
                                  const char *software_type_key, const char *component_name);
