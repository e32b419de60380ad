// The one rule for the addresses the programs' inet sockets bind, listeners and sockets that send or
// connect from a chosen local address alike. A sandbox (NORVANE_ROOT set) keeps to its machine: whatever
// address a setting, a command or a script names, its sockets bind loop-back addresses only (127.0.0.0/8,
// ::1), so that nothing it opens is reachable from off the machine and two sandboxes meet only on ports
// of their own. On a node every address is the plan's. Every function may be called from any thread.
#pragma once

#include <sys/socket.h>

// Whether sockets keep to loop-back addresses: NORVANE_ROOT is set and not empty.
bool nrv_bind_confined();

// Whether ip, read as an address of af (AF_INET6, else AF_INET), is a loop-back address: 127.0.0.0/8 or
// ::1. Parsed, not compared as text: the unspecified address (0.0.0.0, ::), a v4-mapped address and a
// text that is no address of the family are not.
bool nrv_bind_is_loopback_text(const char *ip, int af);
// The same for a socket address of AF_INET or AF_INET6 (any other family: false).
bool nrv_bind_is_loopback(const sockaddr *sa);

// The family's loop-back text: "::1" for AF_INET6, else "127.0.0.1".
const char *nrv_bind_loopback_text(int af);

// The address text a socket of af binds where wanted is named: wanted on a node, and in a sandbox when
// it is a loop-back address; else (in a sandbox: another address, the unspecified one, a text that is no
// address, null) the family's loop-back text. The result is wanted itself or a constant.
const char *nrv_bind_text(const char *wanted, int af);

// The rule for a socket address of AF_INET or AF_INET6, in place: in a sandbox an address that is not a
// loop-back one becomes the family's loop-back address, its port kept (an IPv6 address loses its flow
// label and scope). True when it was changed; other families and a node are left as they are.
bool nrv_bind_addr(sockaddr *sa);

// bind(2) through the rule: a copy of the address (len bytes, at most a sockaddr_storage) is turned by
// nrv_bind_addr and bound. bind's result and errno; -1 with EINVAL for a null or oversized address.
int nrv_bind(int fd, const sockaddr *sa, socklen_t len);
