// Whether the block client (VBS) is deployed on this node, as the agent script judges it.
#pragma once

// 0 deployed, 1 not deployed (also when the command cannot be formed), the script's status otherwise.
// The address is not used: the deployment is the node's.
int is_node_deploy_vbs(const char *manager_ip);
