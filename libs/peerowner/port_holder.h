// Who holds a local TCP port that a listener could not take: the kernel's socket diagnosis (or the
// socket tables' text, /proc/net/tcp and tcp6) names the sockets on the port, their addresses and owners,
// and the process whose descriptor is such a socket is found where its descriptors can be read (this
// user's processes, every one for root).
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

struct PortHolder {
  uint32_t uid = 0;  // the socket's owner
  pid_t pid = 0;     // a process holding the socket; 0 when none could be read
  std::string comm;  // that process's name
};

// The holder of the port a listener could not bind at listen_at (a sockaddr_in or sockaddr_in6: the
// address and port it tried; a wildcard IPv6 one is taken as dual-stack, as a socket is by default): a
// listening socket first, then any other socket on the port that a process still holds (connected, or
// only bound). Only a socket that keeps such a listener off counts: one bound to that address or to the
// wildcard address of its family (to any address of the family, for a wildcard listen_at). An IPv6
// socket bound to a v4-mapped address counts as one of the IPv4 address, a dual-stack [::] one for
// every IPv4 address too; for a dual-stack [::] listen_at every socket on the port counts. A socket on
// the port at another address (127.0.0.2 for 127.0.0.1; ::1 or an IPv6-only [::] for an IPv4 address)
// is not its holder. By socket diagnosis, by the socket tables' text where it cannot ask (the text
// shows no socket only bound, nor whether one is IPv6-only: there a [::] socket counts as dual-stack).
// False when no socket holds it, the tables cannot be read or listen_at is no IPv4 or IPv6 address.
bool port_holder_find(const sockaddr *listen_at, PortHolder *holder);
// Tests: whether port_holder_find may ask socket diagnosis (by default it does); without it, it reads the
// tables' text, as where the kernel answers no such query.
void port_holder_test_lookups(bool diag);
// "pid 4242 (nc)", or "a process of user 1000" when no process could be told.
std::string port_holder_text(const PortHolder &holder);
// Whether holder's process is an agent of this process's own sandbox root (NORVANE_ROOT, as settled): one
// of this account (its real and effective uid this process's effective one, the socket its too), in this
// process's user namespace, running a program named norvane_agent (/proc/PID/exe, removed since or not),
// started with a NORVANE_ROOT (each such entry of its environment, an absolute path) that names this
// process's root folder, as that process sees it (through /proc/PID/root), by device and inode. A name
// proves nothing: any account may run a program of that name with that root. False where any of it
// cannot be read, and with no root set.
bool port_holder_is_root_agent(const PortHolder &holder);
// "the root's agent (pid 4242) runs" where port_holder_is_root_agent holds, else "": said beside a port's
// holder where a second start of a root meets the agent that serves it.
std::string port_holder_root_agent_text(const PortHolder &holder);
