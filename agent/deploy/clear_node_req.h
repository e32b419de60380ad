// The clear-node request (0xF00): the node forgets the storage components of one cluster.
#pragma once

#include "node_clear.h"
#include "utility/nrv_req.h"

#define CLEAR_NODE_BODY_LEN 115       // the record (83 bytes) and the 32-byte cluster serial
#define CLEAR_NODE_BODY_ZK_LEN 179    // followed by the 64-byte ZooKeeper type

int norvane_agent_clear_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_clear_node_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// From message version 43 on, the request's cluster serial must be the node's ("vbs" clears all the
// same). 0, DA_ERR_INNER_ERROR or DA_ERR_NODE_ESN_NOT_SAME.
int ParseAndCheckEsn(const clear_node_v51_t *clear, const norvane_agent_req_hdr *req);
