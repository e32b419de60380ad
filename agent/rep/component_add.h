// 0xF25 "component add process": writes a process type's configuration, records its processes in the
// monitor files, sets them up, starts them and hands them to the component monitor; a failure past the
// install path rolls everything of the process type back.
#pragma once

#include "rep/process_list.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"
#include "utility/oru_util.h"

#pragma pack(push, 1)
// The request head; process_num process_info entries (69 bytes each) and tlv_len bytes of parameter
// records follow it.
struct component_add_process_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;
  char process_type[32];
  char reserved[64];
  nrv_u16 process_num;
  char section[64];
  nrv_u8 onlyWriteCfg;
  nrv_u16 tlv_len;
};
#pragma pack(pop)
static_assert(sizeof(component_add_process_req_t) == 233, "component add head is 233 bytes");
static_assert(sizeof(process_info) == 69, "process entry is 69 bytes");

// The temporary file each add builds its process configuration in before moving it into place.
#define COMPONENT_PROCESS_CFG_TMP "/opt/norvane/agent/conf/process_config_tmp_dr"

// The dms.cfg port keys of the data-service EBS control processes ("daz" with "EBSCtrl" or
// "EBSCtrl_F"); nothing for any other process.
void write_cpu_bind_optimize_conf(const component_add_process_req_t *add_req, nrv_u32 params_len, parameter *params);

// The process type's configuration file: 0, 1, or the start pretreatment's failure status.
int write_process_cfg(const component_add_process_req_t *add_req, parameter *params, nrv_u32 params_len,
                      const char *install_path);
// Records, sets up, starts and monitors each process: 0 with *start_error_code possibly set by a
// script, or non-zero at the first failing process.
int start_component_process(const component_add_process_req_t *add_req, const process_info *process_array,
                            int num, const char *install_path, int *start_error_code);
// Configuration, start and answer of the non-data-service types; sets the response.
int WriteConfigAndStartProcess(const component_add_process_req_t *add_req, norvane_agent_rsp_hdr *p_rsp,
                               const process_info *process_array, parameter *params);
// The 0xF25 handler.
int norvane_agent_add_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
