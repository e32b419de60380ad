// What the management service asks of the node's place in the cluster: the master MDC (0x5, tool
// 0x504) and which storage processes the node runs (0x2F).
#pragma once

#include "utility/nrv_req.h"

int norvane_agent_inquiry_primary_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Answer: the management address (16 or 64 bytes by version), then five u32 flags in host order:
// MDC, ZooKeeper, OSD, VBS, KVS.
int norvane_agent_query_node_env_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
