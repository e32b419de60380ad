// Presence of storage processes on the node and small node queries used by supervision.
#pragma once

#include "utility/nrv_types.h"

#define MAX_CLUSTER_PROCESS_IDS 10  // instances of one kind per management address

// The VFS (KVS) ids of a management address's client table, in table order. 0 with the ids; -1 for a
// null address or when the address has no table; 1 when the client tables cannot be read.
int find_vfs_id_by_manager_ip(const char *manager_ip, int ids[MAX_CLUSTER_PROCESS_IDS], int *count);
int find_kvs_id_by_manager_ip(const char *manager_ip, int ids[MAX_CLUSTER_PROCESS_IDS], int *count);
