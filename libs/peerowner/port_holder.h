// Who holds a local TCP port that a listener could not take: the kernel's socket table text
// (/proc/net/tcp, tcp6) names a socket bound to the port and its owner, socket diagnosis one that was
// bound and neither listens nor is connected, and the process whose descriptor is that socket is found
// where its descriptors can be read (this user's processes, every one for root).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

struct PortHolder {
  uint32_t uid = 0;  // the socket's owner
  pid_t pid = 0;     // a process holding the socket; 0 when none could be read
  std::string comm;  // that process's name
};

// The holder of port (host order): a listening socket first, then any other socket bound to it that a
// process still holds (connected, or only bound), of the family (AF_INET or AF_INET6) and then of the
// other (a dual-stack socket takes both). False when no socket holds it or the tables cannot be read.
bool port_holder_find(int family, uint16_t port, PortHolder *holder);
// "pid 4242 (nc)", or "a process of user 1000" when no process could be told.
std::string port_holder_text(const PortHolder &holder);
