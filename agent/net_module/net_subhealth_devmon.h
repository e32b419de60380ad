// What the device monitor calls of the network sub-health manager: its event queue, its bond test and
// its storage plane table. The manager itself is not in this build: the queue refuses events (logged).
#pragma once

#include <stddef.h>

typedef void (*sub_health_msg_handler_t)(void *body, size_t len);

// Copies len bytes of body onto the manager's queue with their handler. 0, or -1 (nothing queued).
int handle_save_msg(int tag, const void *body, size_t len, sub_health_msg_handler_t handler);
// 1 when the interface is a bond (the bonding driver has its status file /proc/net/bonding/<name>).
int nic_is_bond(const char *name);
// Empties the manager's storage plane table.
void storage_ip_ondev_info_init();
// Calls of handle_save_msg refused so far, by tag (tests).
int sub_health_refused_events(int tag);
