// Who owns the other end of a connected socket: the kernel's credentials for a UNIX socket; for a
// loop-back TCP connection, the kernel's socket table, asked by socket diagnosis for the exact address
// pair or read from its text (/proc/net/tcp, tcp6). Callers choose which of these to use and what to do
// when none tells.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <vector>

// The two ends of a TCP connection over IPv4 or IPv6, the peer's and ours (ports in network order).
struct PeerEnds {
  int family = 0;
  size_t addr_len = 0;
  uint8_t peer_addr[16] = {};
  uint8_t our_addr[16] = {};
  uint16_t peer_port = 0;
  uint16_t our_port = 0;
};

// What a look-up of a socket's owner found: the socket and the user holding it, no process holding
// such a socket (it is gone, or closing), or no answer at all (neither socket diagnosis nor the table's
// text can be read here).
enum class OwnerAnswer { kHeld, kNone, kCannotAsk };

// The ends of fd; false unless it is a connected IPv4 or IPv6 socket.
bool peer_ends_read(int fd, PeerEnds *ends);
// The ends from our address and the peer's (full sockaddr_in or sockaddr_in6 of one family); false
// otherwise.
bool peer_ends_of(const sockaddr *ours, const sockaddr *peer, PeerEnds *ends);
// The owner of the peer's socket by a socket-diagnosis query; false when the kernel answers none (the
// peer left, or it has no such query) or when no process holds the socket any more (closed: an orphan
// finishing its close, or TIME-WAIT, which the kernel shows as root's).
// The kernel's answer is taken only for the connection itself: not for a socket listening on the peer's
// old port, which the kernel may name once the exact pair is gone.
bool peer_owner_by_diag(const PeerEnds &ends, uint32_t *uid);
OwnerAnswer peer_owner_ask_diag(const PeerEnds &ends, uint32_t *uid);
// The same from the socket table's text, a scan of every TCP socket of the family (and of the IPv4 table
// for an IPv4 peer of a dual-stack socket).
bool peer_owner_by_table(const PeerEnds &ends, uint32_t *uid);
OwnerAnswer peer_owner_ask_table(const PeerEnds &ends, uint32_t *uid);
// The peer's socket of a TCP connection as the kernel shows it: its state (the table's code: 0x01
// established, 0x03 a connection still being set up), its user and its inode (0: no process holds it:
// a connection its listener has not accepted yet, or one closing).
struct PeerSocket {
  unsigned state = 0;
  unsigned long uid = 0;
  unsigned long inode = 0;
  // A connection still being set up, read from the table's text: uid is the user of the listener that
  // holds it (socket diagnosis gives none for it).
  bool listener_uid = false;
};
enum class PeerFind { kFound, kGone, kCannotAsk };
// The peer's socket by the exact address pair, with the look-ups and the rule of peer_owner_ask_tcp; a
// listening socket is never taken for it.
PeerFind peer_socket_find(const PeerEnds &ends, PeerSocket *sock);
// A socket listening where a connection leads, as the kernel shows it: its user and inode (0: no process
// holds it, its owner cannot be told).
struct PeerListener {
  unsigned long uid = 0;
  unsigned long inode = 0;
};
// Every socket listening on the peer's end of ends (the address and port our end connected to): bound to
// that address and port, or to the port on a wildcard address that takes the connection (0.0.0.0 for
// IPv4; [::] for IPv6, and for IPv4 as well unless it is IPv6-only). A v4-mapped address counts as the
// IPv4 address. kGone: none listens there. Several may match (a port shared by SO_REUSEPORT): all are
// given, since which of them holds a connection is not shown. By socket diagnosis, by the tables' text
// where it cannot ask (the text does not show IPv6-only: there every [::] listener counts for IPv4 too;
// a host without the IPv6 table has no IPv6 listener); the look-ups peer_owner_test_lookups allows.
PeerFind peer_listeners_find(const PeerEnds &ends, std::vector<PeerListener> *out);
// The peer's user of a UNIX socket (SO_PEERCRED); false for any other socket.
bool peer_owner_unix(int fd, uint32_t *uid);
// By socket diagnosis; by the table's text only until a diagnosis query has been answered once in this
// process (a kernel without socket diagnosis), as the scan is too slow to repeat for every peer.
bool peer_owner_tcp(const PeerEnds &ends, uint32_t *uid);
// The same, telling a peer that left from a look-up that cannot be made.
OwnerAnswer peer_owner_ask_tcp(const PeerEnds &ends, uint32_t *uid);
// Tests: which of the two look-ups peer_owner_ask_tcp, peer_socket_find and peer_listeners_find may use
// (both by default).
void peer_owner_test_lookups(bool diag, bool table);
// The owner of fd's peer: UNIX credentials, or peer_owner_tcp for a connected IPv4 or IPv6 socket. False
// when it cannot be told; callers refuse such a peer.
bool peer_owner(int fd, uint32_t *uid);
