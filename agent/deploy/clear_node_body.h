// The clear-node request body: the record (83 bytes), the cluster serial (32) and, in the long form,
// the ZooKeeper type (64).
#pragma once

#include <stddef.h>

#include "node_clear.h"
#include "utility/nrv_req.h"
#include "utility/request_layouts.h"

// The body's two forms (the table's).
#define CLEAR_NODE_BODY_LEN 115
#define CLEAR_NODE_BODY_ZK_LEN 179
static_assert(BodyLayoutSize(kClearNodeBody, 0) == CLEAR_NODE_BODY_LEN &&
              BodyLayoutSize(kClearNodeZkBody, 0) == CLEAR_NODE_BODY_ZK_LEN);
// The record's fields lie at the body's offsets.
static_assert(BodyFieldAt(kClearNodeBody, 0, offsetof(clear_node_v51_t, manager_ip),
                          sizeof(clear_node_v51_t::manager_ip)) &&
              BodyFieldAt(kClearNodeBody, 1, offsetof(clear_node_v51_t, type), sizeof(clear_node_v51_t::type)) &&
              BodyFieldAt(kClearNodeBody, 2, offsetof(clear_node_v51_t, poolId), sizeof(clear_node_v51_t::poolId)) &&
              BodyFieldAt(kClearNodeBody, 3, offsetof(clear_node_v51_t, own_side),
                          sizeof(clear_node_v51_t::own_side)));

// Reads the body into record and zk_type (zk_len >= 64; empty in a 115-byte body). Nothing is changed
// outside the outputs. 0; DA_ERR_PARA for a null or wrongly sized body, a manager address or a
// ZooKeeper type holding shell text; DA_ERR_NODE_ESN_NOT_SAME when, from message version 43 on, the
// serial is another cluster's and the type is not "vbs".
int analyze_clear_node_req(const norvane_agent_req_hdr *req, clear_node_v51_t *record, char *zk_type, size_t zk_len);
// The serial check alone: 0 or DA_ERR_NODE_ESN_NOT_SAME.
int ParseAndCheckEsn(const clear_node_v51_t *clear, const norvane_agent_req_hdr *req);
