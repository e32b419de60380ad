// Command-type lists of the network message library: a black list (types a process refuses from its
// peers) and a white list (types it accepts even in a restricted mode), filled by the modules during
// start-up and checked once: a type on both lists is a contradiction and refused. Also the parse of an
// IP address text. The lists are written on the start-up thread only and read afterwards.
#pragma once

#include <stdint.h>

// Each makes its list (empty) with room announced by size; 0, or -1 for a size of 0.
int nrv_init_msg_blacklist_comm_map(uint32_t size);
int nrv_init_msg_whitelist_comm_map(uint32_t size);
// The combined list that the check fills; 0, or -1 for a size of 0.
int nrv_init_msg_blackwhite_list_comm_map(uint32_t size);
// Adds a type to a list made above; 0, or -1 when that list was not made.
int nrv_msg_blacklist_add(uint32_t cmd_type);
int nrv_msg_whitelist_add(uint32_t cmd_type);
// 0 when no type is on both lists (the combined list then holds every listed type); -1 otherwise or
// when a list was not made.
int nrv_check_blackwhite_list(void);
// 1 when the type is black-listed.
int nrv_msg_is_blacklisted(uint32_t cmd_type);

// 0 when text is an IPv4 or IPv6 address (address, when not null, gets its 4 or 16 bytes); -1 else.
int nrv_tcp_inet_pton(const char *text, void *address);
