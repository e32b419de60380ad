// Tuning parameters changed in the node's running storage processes (the change tool) and in their
// configuration files (so that a restart keeps them): command 3865 by section "global", "pool" or
// "vbs", command 3864 for the local ZooKeeper (online only).
#pragma once

#include <stdint.h>

#include <string>

#include "utility/nrv_req.h"
#include "utility/oru_util.h"

#define DA_ERR_DYNAMIC_MOD_PARA_NOT_SUPPORT 500019  // the process does not take the parameter online
#define DA_ERR_DYNAMIC_MOD_PARA_ERROR 500020

// Process types of the change (the configuration change types).
#define DYN_PROC_OSD 0
#define DYN_PROC_MDC 1
#define DYN_PROC_VBS 2
#define DYN_PROC_VFS 3
#define DYN_PROC_ZK 4
#define DYN_PROC_KVS 7
#define DYN_PROC_PLOG_CLIENT 8

#define DYN_CHANGE_TEXT_LEN 1024
#define DYN_TOOL_CMD_LEN 512

struct dynamic_mod_para_req {
  char type[16];
  char seg[16];
  uint16_t pool_id;
  char manager_ip[64];
  uint16_t parameter_len;
  struct parameter *parameter;  // parameter_len bytes of checked records (host order)
};

// Handlers of 3865 and 3864: 0, or 1 with the reason in p_rsp status; no reply body.
int norvane_agent_dynamic_modify_parameter(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_dynamic_modify_parameter_in_zk(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The body (host-order integers; the address field 16 or 64 bytes by version), or null.
dynamic_mod_para_req *analyze_dynamic_modify_parameter(const norvane_agent_req_hdr *p_req);
void free_dynamic_modify_parameter(dynamic_mod_para_req *p_para);

// The change text: "key=value" pieces (each cut to 255 characters) joined by "@", a piece that would
// pass 1,023 characters left out.
std::string dynamic_change_text(const parameter *params, uint16_t len);

// The change applied by section: 0, or the failing step's status (500020 for an unknown section).
int check_seg_to_dynamic_modify_parameter(dynamic_mod_para_req *p_para, const char *text);
int ModifyGlobalParameter(dynamic_mod_para_req *p_para, const char *text);
int dynamic_modify_parameter_by_process_type(uint16_t type, dynamic_mod_para_req *p_para, const char *text);
int dynamic_modify_parameter_by_osd(uint16_t type, dynamic_mod_para_req *p_para, const char *text);
int dynamic_modify_vbs_conf(dynamic_mod_para_req *p_para);

// The online change through the change tool: 0, the tool's non-zero status, or 500020 when the
// command cannot be formed within its 512 bytes (nothing runs then).
int dynamic_conf_notity_process_by_norvane_insight(const char *type, const char *seg, uint16_t pool_id,
                                                   const char *manager_ip, uint16_t process_type, const char *text);
// 1 when no running process of the type concerns the request, 0 otherwise.
int need_dynamic_modify_parameter(uint16_t type, const dynamic_mod_para_req *p_para);
// The file change of every parameter (and for the persistence-layer client its signal and check). 0/1.
int dynamic_modify_parameter(uint16_t type, const dynamic_mod_para_req *p_para, const char *text);
int getModParaErrorCode(int result, uint16_t type);
