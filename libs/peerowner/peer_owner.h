// Who owns the other end of a connected socket: the kernel's credentials for a UNIX socket; for a
// loop-back TCP connection, the kernel's socket table, asked by socket diagnosis for the exact address
// pair or read from its text (/proc/net/tcp, tcp6). Callers choose which of these to use and what to do
// when none tells.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The two ends of a TCP connection over IPv4 or IPv6, the peer's and ours (ports in network order).
struct PeerEnds {
  int family = 0;
  size_t addr_len = 0;
  uint8_t peer_addr[16] = {};
  uint8_t our_addr[16] = {};
  uint16_t peer_port = 0;
  uint16_t our_port = 0;
};

// The ends of fd; false unless it is a connected IPv4 or IPv6 socket.
bool peer_ends_read(int fd, PeerEnds *ends);
// The owner of the peer's socket by a socket-diagnosis query; false when the kernel answers none (the
// peer left, or it has no such query) or when no process holds the socket any more (closed: an orphan
// finishing its close, or TIME-WAIT, which the kernel shows as root's).
bool peer_owner_by_diag(const PeerEnds &ends, uint32_t *uid);
// The same from the socket table's text, a scan of every TCP socket of the family.
bool peer_owner_by_table(const PeerEnds &ends, uint32_t *uid);
// The peer's user of a UNIX socket (SO_PEERCRED); false for any other socket.
bool peer_owner_unix(int fd, uint32_t *uid);
// By socket diagnosis; by the table's text only until a diagnosis query has been answered once in this
// process (a kernel without socket diagnosis), as the scan is too slow to repeat for every peer.
bool peer_owner_tcp(const PeerEnds &ends, uint32_t *uid);
// The owner of fd's peer: UNIX credentials, or peer_owner_tcp for a connected IPv4 or IPv6 socket. False
// when it cannot be told; callers refuse such a peer.
bool peer_owner(int fd, uint32_t *uid);
