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

#include "peer_owner.h"

// Whether addr is this node's: a loop-back address, the unspecified one (0.0.0.0, ::, ::ffff:0.0.0.0: a
// connect to it reaches this node's own listeners) or one of its interfaces' addresses.
bool address_is_local(const sockaddr *addr, socklen_t len);

struct OutboundVerdict {
  bool go = false;     // remote, or a local connection accepted by an allowed user: send
  bool first = false;  // refused, and the first refusal of this link for that user since it last went on
  std::string text;    // refused: one line naming the port (or socket path) and the user found there
  bool late = false;   // refused because it was still queued when the caller's limit passed
  // Went on to a local peer: the user that accepted the connection (a UNIX one: its listener's), so that a
  // link kept open can be judged again when the allowed users change.
  bool owner_known = false;
  uint32_t owner = 0;
  // The connect itself did not succeed (the forms for a connect in progress): its errno, ETIMEDOUT when
  // the caller's limit passed first (late set too). Not an owner refusal: first is false, and the caller
  // says it as its own connect failure. 0 otherwise.
  int connect_error = 0;
};

// The check for a connected outbound socket fd: root and the process's effective user always go on,
// another user only when allow says so (null: none). A remote TCP peer gets no check. A local TCP
// connection is judged by the user of the socket that accepted it, waited for while it is still queued (or
// half-open: a listener that defers its accept until data comes) on a listener of an allowed user, as long
// as wait (the caller's own time limit for the link: the calling thread blocks meanwhile, so a peer that
// accepts on the caller's own thread is refused); one queued or half-open on a listener of a user not
// allowed, on a listener whose owner cannot be told or where none listens any more is refused at once. A
// UNIX one by the credentials its listener gave at the connect. Refusals of one link repeat: first tells
// whether to say it loudly (once per port, or socket path, and user found there, until the link goes on).
OutboundVerdict outbound_link_check(int fd, bool (*allow)(uint32_t uid), std::chrono::milliseconds wait);

// The same check made from the connect on: connects fd (a TCP socket not connected yet, blocking or not)
// to dest, within wait for the whole (the connect, then the wait for the accept as outbound_link_check's),
// the connect alone within connect_wait when that is shorter. While the connect is in progress (a SYN the
// kernel drops at a full accept queue keeps it so) to a local destination, the listeners that could take
// it are judged as a half-open connection's: one of a user not allowed, none, or one whose owner cannot
// be told refuses at once; behind allowed listeners only does it wait. A remote destination waits for
// the connect only. The thread blocks meanwhile, woken by the connect's end as well as by the pauses.
// fd's file status flags are as they were on return; a connect that failed gives connect_error.
OutboundVerdict outbound_connect_check(int fd, const sockaddr *dest, socklen_t dest_len, bool (*allow)(uint32_t uid),
                                       std::chrono::milliseconds wait,
                                       std::chrono::milliseconds connect_wait = std::chrono::milliseconds::max());

// The same check in steps, for a thread that serves other links while this one waits to be accepted (it
// looks again after pause(), sending nothing on fd meanwhile). fd stays the caller's.
class OutboundJudge {
 public:
  OutboundJudge(int fd, bool (*allow)(uint32_t uid));
  // For a connect in progress: fd is a non-blocking TCP socket whose connect to dest gave EINPROGRESS.
  // fd must stay open until the verdict: each look asks it whether the connect ended (a failed one gives
  // the verdict connect_error with its errno); once connected the judge goes on as the form above.
  OutboundJudge(int fd, const sockaddr *dest, socklen_t dest_len, bool (*allow)(uint32_t uid));
  // One look at the far end: true once the verdict is made (verdict()); false while the connect is in
  // progress (to allowed listeners, or to a remote address) or the connection waits in the queue of an
  // allowed user's listener.
  bool Look();
  // The caller's limit passed while the connection still waited, waited after the check began: refused
  // (a connect still in progress: connect_error ETIMEDOUT).
  void GiveUp(std::chrono::milliseconds waited);
  // The connect is still in progress: its end shows as POLLOUT on fd, which a loop watches besides the
  // pause, so that a connect that ends (made or failed) is looked at without delay.
  bool connecting() const { return connecting_; }
  // How long to let pass before the next look: short at first, longer the longer the wait.
  std::chrono::steady_clock::duration pause() const { return pause_; }
  const OutboundVerdict &verdict() const { return verdict_; }

 private:
  void Begin(int fd);
  // A connected TCP socket to this node (link_ set): its ends, or the refusal when they cannot be read.
  void ReadEnds(int fd);
  // The connect in progress: true once it ended (made: connecting_ false; failed: the verdict made).
  bool ConnectEnded();
  void Decide(bool go, std::string text, std::string who = "");

  std::string link_;  // the port (or socket path) its refusals are said once for
  bool (*allow_)(uint32_t uid);
  bool done_ = false;
  OutboundVerdict verdict_;
  std::chrono::steady_clock::duration pause_;
  // A local TCP link: its ends, and the last answer that showed an accepted far end.
  PeerEnds ends_{};
  PeerSocket taken_{};
  int rereads_ = 0;
  int looks_ = 0;  // that found the connection still queued
  // A connect in progress: its socket (the caller's), and whether the destination is this node's.
  int fd_ = -1;
  bool connecting_ = false;
  bool local_ = false;
};

// Tests: forgets which links (and users on them) were refused, so that a port an earlier case was refused on and let go of
// says its next refusal loudly again.
void outbound_check_test_forget_refusals();
