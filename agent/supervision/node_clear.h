// Clearing a storage process off the node (supervision, cluster information and the clearing script).
// Only the MDC-only clear that the monitor cycle needs is here; the other types are the deployment
// handlers' and answer DA_ERR_CLEAR_NODE.
#pragma once

#include "utility/nrv_types.h"

typedef struct {
  char manager_ip[16];
  char type[16];  // "only_mdc", ...
  nrv_u16 poolId;
} clear_node_t;

// 0, or DA_ERR_CLEAR_NODE (501002).
int clear_node(clear_node_t *p_clear_t);
