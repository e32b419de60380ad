// Whether an address is configured on one of the node's interfaces.
#pragma once

// 0 when ip is configured on the node, 1 otherwise (or when it cannot be told).
int check_replicate_ip(const char *ip);
