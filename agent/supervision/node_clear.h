// Clearing a storage process off the node is the deployment's (agent/deploy, above this folder); the
// monitor cycle reaches it through the call the program registers.
#pragma once

#include "utility/nrv_types.h"

// Built by the process supervisor.
typedef struct {
  char manager_ip[16];
  char type[16];  // "only_mdc", ...
  nrv_u16 poolId;
} clear_node_t;

using clear_node_fn = int (*)(const clear_node_t *record);
void supervision_set_clear_node(clear_node_fn fn);

// The registered clear's answer; DA_ERR_CLEAR_NODE (501002) with a log line when none is registered.
int clear_node_by_supervisor(const clear_node_t *record);
