// What the heartbeat's answer updates among the maintenance services: the management address used when
// fetching alarms, and the check of the cluster serial number against the node's.
#pragma once

#include <stddef.h>

// Stores ip (at most size - 1, at most 63 characters). 0; 1 for a null text, a zero size or a failure.
int set_alarm_fetch_manager_ip(const char *ip, size_t size);
// Copies the stored address (empty until the first set) into out. 0; 1 for a null out or when it does
// not fit in size bytes.
int get_alarm_fetch_manager_ip(char *out, size_t size);
// 0 when esn equals the node's cluster serial number (compared over 32 characters) or that number
// cannot be learnt; 1 on a mismatch (the first and every tenth one logged).
int norvane_agent_check_esn(const char *esn);
