// Registration of a node process kind's instances from an add-process request: the body's basic
// fields and instance list, the instance and parameter sections of its configuration file, the
// id/port conflict check against the process table and the cluster entry of its manager IP.
#pragma once

#include <stdint.h>

#include "client_pool/agent_client_pool.h"
#include "utility/nrv_req.h"
#include "utility/oru_util.h"

#pragma pack(push, 1)
struct add_process_req {
  char process_type[32];
  char manager_ip[64];
  char *process_ip;
  char reserved[64];
  uint16_t process_parameter_len;
  parameter *process_parameter;
  uint16_t global_parameter_len;
  parameter *global_parameter;
  uint16_t pool_parameter_len;
  parameter *pool_parameter;
  uint16_t process_info_len;  // bytes: 6 per instance
  process_id_port_info_t *process_info;
  uint16_t mdc_info_len;
  char *mdc_info;
};
struct check_process_id_and_port_s {
  uint32_t process_id;
  uint32_t process_port;
};
#pragma pack(pop)
static_assert(sizeof(add_process_req) == 218, "add-process request record is 218 packed bytes");
static_assert(sizeof(process_id_port_info_t) == 6, "instance record is 6 packed bytes");

#define PROCESS_NID_USED 501301
#define PROCESS_PORT_USED 501302
#define PROCESS_ID_PORT_CONFLICT 501303

// A zeroed request of that kind (at most 31 characters), or null. free_add_process_req frees the
// request with every list it holds; null is ignored.
add_process_req *init_add_process_req(const char *type);
void free_add_process_req(add_process_req *req);
// Reads the manager IP and the process IP (each of the message version's width) and 64 reserved bytes
// at *pos and moves *pos past them: 0, or 1 when the body is too short (the request stays the caller's).
int analyze_basic_info_by_type(const norvane_agent_req_hdr *req, add_process_req *add_req, int *pos);
// A host-order copy of len bytes of 6-byte instance records at pos (free()), or null when the list does
// not fit in the body, is empty or is not a whole number of records.
process_id_port_info_t *analyze_process_id_port_info(const norvane_agent_req_hdr *req, int pos, uint16_t len);
// Writes "id:port,...,id:port" as key of section of file: 0; 0x3000003 for a null list, key, section or
// file; 501009 when the text does not fit in 1023 characters or the write fails.
int write_process_id_port_cfg_file(const process_id_port_info_t *list, int n, const char *key, const char *section,
                                   const char *file);
// Writes the request's parameters as key=value: process parameters into NRV_MID_<KIND>, global ones into
// NRV_GLOBAL and, with version 0 only, pool ones into DA_POOL_<KIND>. 0; 0x3000003 for null arguments;
// 501009 for a failed write or a record running past its list.
int write_process_param_list(const add_process_req *add_req, const char *file, int version);
// 0; PROCESS_NID_USED or PROCESS_PORT_USED when a candidate slot meets a slot of the table (node id
// compared first); 1 for null. Callers hold g_process_mutex.
int check_process_id_and_port_exists(const process_op_info_s_m *candidate, int node_process);
// Checks the 8-byte body {id, port} against the table under g_process_mutex: rsp status 0 or
// PROCESS_ID_PORT_CONFLICT, result 0; a body of another length: rsp status 0x3000003, result 1.
int norvane_agent_check_process_id_and_port(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp,
                                            int node_process);
// Records the request's instances in the cluster record of its manager IP (created when missing) and
// writes the cluster entry with status 1: 0 or 1.
int set_norvane_cluster_process_info(const add_process_req *add_req);
