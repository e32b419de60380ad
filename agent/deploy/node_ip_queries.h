// Node queries that read the disk layer and supervision: the storage and cluster addresses (0xD, 0xA),
// the first storage address for the tool (0x516), the supervised processes of a management address
// (0x24, tool 0x50E) and the check whether the node may take a role (0xF07 at version 0).
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#pragma pack(push, 1)
struct process_info_new {
  char name[32];
  char para[32];    // the first 32 bytes of the parameter text
  char status[32];  // "OK" or "NOK"
  int32_t pid;
};
static_assert(sizeof(process_info_new) == 100, "process record");
#pragma pack(pop)

// Answer: u16 ip_num, then ip_num 80-byte entries. DA_ERR_GET_NODE_IP.
int norvane_agent_query_storage_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_query_cluster_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Answer: the first storage address, 16 or 64 bytes by version, kept after the first successful
// lookup. DA_ERR_GET_NODE_IP (nothing kept: the next call tries again).
int norvane_insight_query_storage_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Forgets the kept address (tests).
void TEST_forget_insight_storage_ip();
// Body: manager address (16 or 64 bytes by version), kind text (8 bytes). Answer: u32 count, records.
int norvane_agent_query_progress_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: manager address (16 or 64 bytes), type char[16], pool id (BE u16). Status: check_node's.
int norvane_agent_check_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
