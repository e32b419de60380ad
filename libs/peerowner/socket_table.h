// The kernel's TCP socket tables as text (/proc/net/tcp, tcp6), one row a socket, what a socket's
// record says of its owner, and which bound socket takes an address. Used by the owner look-ups and the port-holder search of this folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

// Socket states, as the table and socket diagnosis give them.
constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpSynRecv = 0x03;  // a connection whose handshake its listener has not finished
constexpr unsigned kTcpListen = 0x0A;

struct SocketRow {
  char local[64] = {};   // our end, "ADDR:PORT" in the table's hex
  char remote[64] = {};  // the other end
  unsigned state = 0;    // the table's state code (0x0A: listening)
  unsigned long uid = 0;
  unsigned long inode = 0;  // 0: no process holds the socket any more
};

// Calls visit with each socket row of the table at path, in order, until visit returns false. False when
// the table cannot be read (errno set: ENOENT for a table the kernel does not have).
bool socket_table_scan(const char *path, const std::function<bool(const SocketRow &)> &visit);

// The table of a family (AF_INET: /proc/net/tcp, AF_INET6: /proc/net/tcp6), the one place the look-ups of
// this folder take it from.
const char *socket_table_path(int family);
// Tests: the tables read instead (null: the kernel's again), as on a host that lacks one of them.
void socket_table_test_paths(const char *tcp, const char *tcp6);

// The owner a socket's record tells (its user and inode, from the table's text or a socket-diagnosis
// answer): known only while a process holds the socket. An orphan finishing its close, or a socket in
// TIME-WAIT, has inode 0 and is shown as root's whatever user made it. False then, *uid untouched.
inline bool socket_owner_held(unsigned long inode, unsigned long owner, uint32_t *uid) {
  if (inode == 0) return false;
  *uid = static_cast<uint32_t>(owner);
  return true;
}

// An address (4 or 16 bytes) and port (network order) as the table's text writes them: each 32-bit word
// of the address in hex as it lies in memory, then the port in hex.
std::string socket_table_addr(const void *addr, size_t len, uint16_t port_be);
// The reverse: the address of such a text into addr (4 bytes for 8 hex digits, 16 for 32; *len says
// which) and its port (host order). False for any other text.
bool socket_table_addr_read(const char *text, uint8_t addr[16], size_t *len, uint16_t *port);
// Whether a 16-byte IPv6 address is an IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
bool ip_v4_mapped(const uint8_t *addr16);
// The kernel's rule for a TCP port shared by addresses: whether a socket of family bound to addr (4 bytes
// for AF_INET, else 16; a v4-mapped IPv6 address counts as that IPv4 address) takes connections to `to`
// (an IPv4 address of 4 bytes when to_v4, else an IPv6 one of 16; not a wildcard) on its port, and so
// keeps a listener off `to` there. v6only: whether an IPv6 socket is IPv6-only, -1 unknown (counted as
// dual-stack, as a socket is by default).
bool socket_takes(bool to_v4, const uint8_t *to, int family, const uint8_t *addr, int v6only);
