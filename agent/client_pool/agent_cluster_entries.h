// The VFS and KVS entries of the cluster information file (conf/norvane_cluster_info and the cluster
// records of norvane_cluster_status_info), and the VFS services beside the VFS table.
#pragma once

#include "config/oru_cluster_info.h"

// The cluster record of a manager IP (64-character compare), or null.
vfs_cluster_info *get_vfs_cluster_info_by_manager_ip(const char *ip);
process_cluster_info *get_process_cluster_info_by_manager_ip(const char *ip);

// Writes the manager's entry: with status 1 its ids (id text), count, index, manager IP and the kind's
// cluster count; then its status, which the record takes. The KVS form (kind name) also writes an id
// of 0 for any status other than 1. 0; 0 without any cluster record; 1 (null argument, no record of
// that manager IP, a failed write: the first failing write ends the work).
int refresh_norvane_cluster_vfs(int vfs_status, const char *vfs_id, const char *manager_ip);
int refresh_norvane_cluster_process(int process_status, const char *process_id, const char *ip, const char *name);

// Runs norvane_agent_handle.sh vfs_clear_resource: 0 or 1.
int clear_vfs_resource();
// Reads key of section of file, a ':'-separated list of "module,package" candidates, and asks
// norvane_agent_handle.sh check_vfs_nfsxfs <type> <module> <package> about each in turn: 0 at the first
// that passes; 504002 when the key cannot be read, a candidate does not scan or none passes.
int check_nfs_xfs_from_file(const char *section, const char *key, const char *type, const char *file);
