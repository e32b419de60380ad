// Component configuration files: the writers that turn the parameter records of management requests
// into ini keys (process configuration, deployment file, componentInfo) and the 0xF27 handler.
#pragma once

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"
#include "utility/oru_util.h"

#define COMPONENT_NAME_LEN 64

#pragma pack(push, 1)
// Body of 0xF27 and 0xF42: name, record length, then tlv_len bytes of parameter records (host order).
struct deploy_param {
  char component_name[COMPONENT_NAME_LEN];
  nrv_u16 tlv_len;
  char tlv[];
};
#pragma pack(pop)
static_assert(sizeof(deploy_param) == 66, "deploy_param head is 66 bytes");

// Writes the records into file starting in section; "new_section_identifier" switches the section.
// Failures are logged and the record skipped. Record values of secret keys never reach the log.
void write_cfg(const char *section, nrv_u32 params_len, parameter *params, const char *file);
// The data-service variant: CCDB keys go to their writers first, and are kept as plain keys when the
// writer refuses them.
void write_daz_cfg(const char *section, nrv_u32 params_len, parameter *params, const char *file);

// Deployment file writer: 0; 1 (no records, no file/section, file not creatable, a key not written);
// DA_ERR_PARA for malformed records.
int write_cluster_cfg(parameter *params, nrv_u32 params_len, const char *file, const char *section);

// 0 when every record with a check row passes ("installDir": check_service_install_path); else 1.
int check_service_global_param(parameter *params, nrv_u32 params_len);
int check_service_global_param_by_key(const char *key, const char *value, nrv_u16 value_len);

// 0xF27 "set component param": writes the records into section <component name> of componentInfo.
int norvane_agent_set_component_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
