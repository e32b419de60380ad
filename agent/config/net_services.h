// The few network services the configuration code needs: the node's cluster address and the
// storage-network layout, as the network subsystems define them (address checks: ip_addr/ip_section.h).
#pragma once

// -1 until check_is_three_net_env has run successfully, then 3 (separate front- and back-end
// storage networks) or 2 (shared).
extern int g_storage_network_separate;

// Asks sub_health_handler.sh get_node_cluster_ip (5 s) for the node's cluster address (first word,
// at most 59 characters; ip holds at least 60 bytes). 0, or 1.
[[nodiscard]] int get_node_cluster_ip(char *ip);
// Fills g_storage_network_separate once through sub_health_handler.sh is_three_net_env (30 s).
// 0 when known, 1 when the script failed (the global stays -1).
int check_is_three_net_env();
