// LVM flow control of the metadata processes (zk, daz_ccdb, dr_ccdb) and the LVM scan before a
// replication CCDB is added, through norvane_agent_handle.sh.
#pragma once

// 0 switched (or nothing to switch for this process); 1 failure or no process.
int set_lvm_flow_control(const char *process, const char *lvm_path);
int clear_lvm_flow_control(const char *process);
// 0, or DA_ERR_PROCESS_START when the scan for a "ccdb_server" fails.
int norvane_agent_scan_lvm_when_add_process(const char *component_type, const char *process_type);
