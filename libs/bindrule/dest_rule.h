// The one rule for where the programs' inet sockets connect and send, beside the bind rule (bind_rule.h).
// A sandbox (NORVANE_ROOT set) reaches loop-back addresses only (127.0.0.0/8, ::1, and an IPv4-mapped
// address of 127.0.0.0/8), whatever address a setting, a command, a script or a peer names: a connection
// or a datagram to any other inet address (the unspecified one among them) is refused before it is made,
// so that nothing a sandbox sends leaves the machine. On a node every destination is the plan's, and the
// calls below are the system calls they wrap. Sockets of other families (UNIX, netlink, packet) are not
// this rule's: they pass as they are. Every function may be called from any thread.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

// The errno of a refused destination, as for a connect or a send that a local policy forbids. The socket
// is left as it was: not connected, not bound by the call, nothing sent.
inline constexpr int kNrvDestRefusedErrno = EACCES;

// Whether the socket address sa (len bytes) may be reached: always on a node, and for another family than
// AF_INET and AF_INET6; in a sandbox only a loop-back address. A null address, or one too short for its
// family, is left to the kernel, which refuses it: true. (An IPv6 address is whole without its scope.)
bool nrv_dest_allowed(const sockaddr *sa, socklen_t len);

// The same for a destination named in text, for a client whose library connects itself (a gRPC channel's
// target): "ADDRESS:PORT" or "[ADDRESS]:PORT", or either behind the scheme "ipv4:" or "ipv6:". A "unix:" or
// "unix-abstract:" target is not this rule's: true. In a sandbox any other text (a host name, which a
// resolver could turn into any address; a list; no text) is refused, as is an address off loop-back.
bool nrv_dest_text_allowed(const char *target);

// connect(2) through the rule: a refused destination gives -1 with errno kNrvDestRefusedErrno, after the
// refusal's line (below); else connect's result and errno. func, file and line name the call site.
int nrv_connect(int fd, const sockaddr *sa, socklen_t len, const char *func = __builtin_FUNCTION(),
                const char *file = __builtin_FILE(), int line = __builtin_LINE());
// sendto(2) through the rule: as nrv_connect, for the datagram's destination to (null: the connected
// peer's, judged at the connect). An AF_UNSPEC address is judged as the IPv4 one an IPv4 socket sends to.
ssize_t nrv_sendto(int fd, const void *buf, size_t n, int flags, const sockaddr *to, socklen_t len,
                   const char *func = __builtin_FUNCTION(), const char *file = __builtin_FILE(),
                   int line = __builtin_LINE());
// sendmsg(2) through the rule, for msg's msg_name (null: the connected peer's).
ssize_t nrv_sendmsg(int fd, const msghdr *msg, int flags, const char *func = __builtin_FUNCTION(),
                    const char *file = __builtin_FILE(), int line = __builtin_LINE());
// The text form with its line: true when target is allowed; else false with errno kNrvDestRefusedErrno
// after the refusal's line, which ends with what (e.g. "no channel made"), before anything is made.
bool nrv_dest_text_check(const char *target, const char *what, const char *func = __builtin_FUNCTION(),
                         const char *file = __builtin_FILE(), int line = __builtin_LINE());

// A refusal's one line names the destination, e.g.
//   192.0.2.2:10534 is not a loop-back address and NORVANE_ROOT is set (a sandbox, which reaches loop-back
//   addresses only): no connection made
// The first refusal of a destination (its address and port, or its text) is a line for the log's warning
// level; every later one of that destination is a repeat, for its debug level, so that a client that
// retries does not fill the log. Past 256 destinations said, every refusal is a repeat.
// The sink gets the call site and the line (no line feed), on the refusing thread, under no lock of the
// rule's; it may use the rule.
typedef void (*nrv_dest_log_sink_t)(const char *file, int line, const char *func, bool repeat, const char *text);
// Sends later lines to sink; null, the default, writes the first lines to standard error. A program
// registers its log's sink at start.
void nrv_dest_set_log_sink(nrv_dest_log_sink_t sink);

// Test only: forgets the destinations said, so that the next refusal of each is a first one again.
void nrv_dest_TEST_forget();
