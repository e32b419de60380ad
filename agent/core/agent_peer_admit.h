// Who may speak on the management ports from this machine, and which share of the connection table an
// accepted connection counts against.
//
// The plain port (loop-back only, the tool commands) takes a peer only when the owner of its socket is
// root, the agent's own user or a user the script user map names; a peer whose owner cannot be told (one
// that closed before it was accepted among them) is refused. The TLS port is the management service's,
// authenticated by its certificates, and takes any peer.
//
// A peer from one of the node's own addresses (loop-back or an interface's) is a local socket: its owner
// is looked up, and a peer of another local user than root and the agent's own counts against its user's
// share whatever local address it comes from: one local user can neither take a share per address nor
// lock another user out. A local peer of root or the agent's own user counts only against the whole bound
// (core/agent_shares.h). A connection counts against the share of its peer's address only when no local
// socket answers for the peer: a remote peer, or a local one gone before its owner was told.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <string>

namespace nrv_core {

struct mgmt_peer {
  bool admitted = true;
  std::string share;  // the key of the share: the address text, or "user <uid>"
  bool reserved = false;  // a local peer of root or the agent's user: root's reserve is open to it
  uint64_t users_gen = 0;  // the admitted users' generation (OruPeerUsersGeneration) the judgement saw
};

// Listener thread, right after the accept of fd from peer (an IPv4 or IPv6 address as the accept gave it;
// ip: its address text, "" when unknown).
// owner_rule: the plain port's owner rule applies.
mgmt_peer mgmt_peer_judge(int fd, const sockaddr *peer, const char *ip, bool owner_rule);
// Listener thread, as fd, judged by mgmt_peer_judge under the owner rule, enters the connection table
// (under rx_conn_hold_ruled): whether its peer is still admitted. A user may have left the admitted set
// since the judgement, and the recheck that followed may have missed the connection; the peer is then
// judged again (a refusal is logged).
bool mgmt_peer_still_admitted(int fd, const mgmt_peer &who);
// Any thread: has the loop thread close the plain-port connections, not yet handed on with a whole
// request, whose peers' users the owner rule no longer admits (a user left the script user map's set).
void mgmt_peers_recheck();
// The same on the loop thread, now; how many were closed.
int mgmt_peers_recheck_now();

}  // namespace nrv_core
