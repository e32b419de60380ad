// The clear-node request (0xF00): the node forgets the storage components of one cluster.
#pragma once

#include "utility/nrv_req.h"

int norvane_agent_clear_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_clear_node_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
