// Before anything is sent on an outbound link to this node itself (a loop-back address or one of the
// node's own): who listens there. Anyone may listen on a port its rightful peer has left free (before
// the peer starts, while it restarts), so a link that carries keys or requests goes on only when the
// listener's owner is a user that runs the peer. The server's end of a connection not yet accepted has
// no owner to tell; the listening socket that holds it does.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include "peer_owner.h"

// The owner of the TCP socket listening on addr (an IPv4 or IPv6 address and port): one bound to that
// address, else one bound to the wildcard of its family, else (for IPv4) a dual-stack IPv6 one. By
// socket diagnosis, or the socket tables' text where diagnosis cannot be asked.
OwnerAnswer listener_owner(const sockaddr *addr, socklen_t len, uint32_t *uid);

// Whether addr is this node's: a loop-back address or one of its interfaces' addresses.
bool address_is_local(const sockaddr *addr, socklen_t len);

struct OutboundVerdict {
  bool go = false;     // remote, or a local listener of an allowed user: send
  bool first = false;  // refused, and the first refusal of this link since it last went on
  std::string text;    // refused: one line naming the port (or socket path) and the listener's user
};

// The check for a connected outbound socket fd (TCP, or UNIX by the listener's credentials): root and
// the process's effective user always go on, another user only when allow says so (null: none). A
// remote TCP peer gets no check. Refusals of one link repeat: first tells whether to say it loudly.
OutboundVerdict outbound_link_check(int fd, bool (*allow)(uint32_t uid));
