// Before anything is sent on an outbound link to this node itself (a loop-back address or one of the
// node's own): who took the connection. Anyone may listen on a port its rightful peer has left free
// (before the peer starts, while it restarts), accept, and free the port again for the rightful peer to
// take: whoever listens by the time of a look-up tells nothing. The server's end of this very connection
// does: once accepted, its socket belongs to the user that accepted it. A link that carries keys or
// requests goes on only when that user is one that runs the peer.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

// Whether addr is this node's: a loop-back address or one of its interfaces' addresses.
bool address_is_local(const sockaddr *addr, socklen_t len);

struct OutboundVerdict {
  bool go = false;     // remote, or a local connection accepted by an allowed user: send
  bool first = false;  // refused, and the first refusal of this link since it last went on
  std::string text;    // refused: one line naming the port (or socket path) and the user found there
  // Went on to a local peer: the user that accepted the connection (a UNIX one: its listener's), so that a
  // link kept open can be judged again when the allowed users change.
  bool owner_known = false;
  uint32_t owner = 0;
};

// The check for a connected outbound socket fd: root and the process's effective user always go on,
// another user only when allow says so (null: none). A remote TCP peer gets no check. A local TCP
// connection is judged by the user of the socket that accepted it, waited for up to a second while it
// is still queued on a listener of an allowed user (the calling thread blocks meanwhile: a peer that
// accepts on the caller's own thread is refused); a UNIX one by the credentials its listener gave at the
// connect. Refusals of one link repeat: first tells whether to say it loudly.
OutboundVerdict outbound_link_check(int fd, bool (*allow)(uint32_t uid));

// Tests: how long the check waits for a queued connection to be accepted (zero: one look).
void outbound_check_test_accept_wait(std::chrono::milliseconds wait);
