// The front-end network state told to the node's block clients: up starts the ones that are not
// running, down sends them the network-down notice.
#pragma once

#include <stdint.h>

// net_stat 1 (network up) or 3 (network down). 0 on success; 1 otherwise (also for another state).
int notify_vbs_net_stat_change(uint32_t net_stat);
// Starts the manager's block clients when none or only some run. 0 when all were started and found
// running; 1 otherwise (also when all ran already).
int start_vbs_proc(const char *manager_ip, uint32_t net_stat);
// Asks up to n times, 1 s apart, whether every block client of the manager runs. 0 when they do.
int check_vbs_start(const char *manager_ip, int n);
