// Starting the block clients (VBS) and file clients (VFS) of one management service, counting and
// awaiting the running VBS. VBS run through the agent script, outside supervision; VFS are put under
// supervision and the monitor thread starts them. The client tables are read under their mutex and
// released before any script runs. Request threads.
#pragma once

// Hands every VBS of the manager to the script ("check_and_add_vbs", or "check_and_restart_vbs" when
// is_start_vbs is 0). 0; -1 when the manager has no VBS record; DA_ERR_PARA for no address.
int start_vbs_by_manager_ip(const char *manager_ip, int is_start_vbs);
// Puts every VFS of the manager under supervision with a start request. 0; -1 no record; 501013.
int start_vfs_by_manager_ip(const char *manager_ip);
// Running VBS (status script value above 0) and all VBS of the manager. 0; -1; 500005; DA_ERR_PARA.
int get_vbs_proc_count(const char *manager_ip, int *running, int *total);
// 0 when every VBS of the manager runs, else 1.
int check_vbs_all_start(const char *manager_ip);
// Waits up to "start_vbs_time_out" seconds (60 when absent) until every VBS answers running, then
// refreshes the VBS statuses. That result, 1 on time-out, -1 when the record cannot be copied.
int waiting_all_vbs_start_success(const char *manager_ip);
