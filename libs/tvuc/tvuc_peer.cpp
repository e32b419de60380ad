// Who owns the other end of an accepted connection.
#include <atomic>

#include "peerowner/peer_owner.h"
#include "tvuc_internal.h"

namespace {

std::atomic<bool> g_diag_works{false};  // a socket-diagnosis query has found a peer once

bool TcpOwner(const PeerEnds &e, uint32_t *uid) {
  if (peer_owner_by_diag(e, uid)) {
    g_diag_works = true;
    return true;
  }
  // Not found: the peer left, or this kernel answers no such query. Until one query has been answered,
  // the table's text decides (its scan is too slow to repeat for every peer that leaves at once).
  return !g_diag_works.load() && peer_owner_by_table(e, uid);
}

}  // namespace

bool tvuc_peer_owner(int fd, uint32_t *uid) {
  if (uid == nullptr) {
    return false;
  }
  if (peer_owner_unix(fd, uid)) {
    return true;
  }
  PeerEnds e;
  return peer_ends_read(fd, &e) && TcpOwner(e, uid);
}

bool tvuc_peer_owner_in_table(int fd, uint32_t *uid) {
  PeerEnds e;
  return peer_ends_read(fd, &e) && peer_owner_by_table(e, uid);
}

bool tvuc_peer_allowed(uint32_t peer_uid, uint32_t own_uid) { return peer_uid == 0 || peer_uid == own_uid; }
