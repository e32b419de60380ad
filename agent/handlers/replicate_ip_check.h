// Whether an address is configured on one of the node's interfaces. Keeps no state: the replication
// address command and the network sub-health's ping check run it from their own threads.
#pragma once

// 0 when ip is configured on the node (network_command.sh check_ip_exist answers 0), 1 otherwise, or
// when the command line cannot be built (nothing runs then).
int check_replicate_ip(const char *ip);
