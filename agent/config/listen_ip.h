// The addresses the agent's management listeners bind (the plain and TLS ports; the components' port is
// on the loop-back address everywhere), by the one bind rule of every inet socket (bindrule/bind_rule.h):
// a sandbox (NORVANE_ROOT set) keeps to its machine, whatever address a setting or a command names, its
// listeners bind loop-back addresses only. On a node every address is the plan's.
#pragma once

#include <stdint.h>

// Whether ip, read as an address of ip_family (IP_FAMILY_IPV6, else IPv4), is a loop-back address:
// 127.0.0.0/8 or ::1. Parsed, not compared as text; the unspecified address (0.0.0.0, ::), a v4-mapped
// address and a text that is no address of the family are not.
bool nrv_ip_is_loopback(const char *ip, int32_t ip_family);

// The address a listener of ip_family binds where its plan says wanted. On a node, wanted. In a sandbox,
// wanted when it is a loop-back address, else the family's loop-back text (g_inet_family). named says
// where wanted came from ("the node's management address"), for the one WARN line in the run log that
// says why the address is not listened on, written the first time that address is turned away (again
// only once another was turned away in between); null for the plan's own any-address, turned to the
// loop-back address without a line. The result is wanted itself or a constant. Any thread.
const char *nrv_listen_ip(const char *wanted, int32_t ip_family, const char *named);

// Test only: forgets the address last turned away, so that the next one is said again.
void TEST_nrv_listen_ip_reset();
