// OpenSM instances: one InfiniBand subnet manager per port, started and cleaned through
// network_command.sh, supervised as "OPENSM" with the NIC name as parameter, and recorded by index
// ("ib0" to "ib3") in the cluster information file and norvane_cluster_status_info.
#pragma once

// Starts the instance on NIC ib and supervises it. 0; the script's non-zero result; 1 for a null
// name, a supervision failure or a failed backup copy of agentMonitor.
int start_add_one_opensm(const char *ib);
// Records the flag of the index belonging to NIC ib. 0 or 1.
int set_norvane_cluster_opensm_info(const char *ib, int opensm_status);
// Records the flag of index ib ("ib0".."ib3", compared over three characters). 0 or 1; a failed
// file write leaves the flag in memory as it was.
int set_norvane_cluster_opensm_info_inner(const char *ib, int opensm_status);
// The index name of NIC ib into server (len bytes). 0 or 1.
int get_opensm_server_by_nic_name(const char *ib, char *server, int len);
// Stops and removes every instance on the host. 0 or 1.
int clean_opensm_server();
// Flags 0 for ib0..ib3, then cleans the host; stops at the first failure. 0 or DA_ERR_CLEAR_NODE.
int clear_opensm_instance();
// Removes the "OPENSM" supervision, then clears the instances. 0 or DA_ERR_CLEAR_NODE.
int clear_opensm();
