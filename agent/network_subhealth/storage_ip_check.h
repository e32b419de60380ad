// Whether a storage IP is usable on the node, as the handler script tells.
#pragma once

#include <stddef.h>

// "check_ip_is_ok <ip>" (10 s): 0 usable; 500005 the script did not run; 1 for an empty or refused IP;
// else the script's status.
int check_ip_available(const char *ip, size_t len);
