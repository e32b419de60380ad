// Who owns the other end of an accepted connection.
#include "peerowner/peer_owner.h"
#include "tvuc_internal.h"

bool tvuc_peer_owner(int fd, uint32_t *uid) { return peer_owner(fd, uid); }

bool tvuc_peer_owner_in_table(int fd, uint32_t *uid) {
  PeerEnds e;
  return peer_ends_read(fd, &e) && peer_owner_by_table(e, uid);
}

bool tvuc_peer_shared(uint32_t peer_uid, uint32_t own_uid) { return peer_uid != 0 && peer_uid != own_uid; }

bool tvuc_peer_allowed(uint32_t peer_uid, uint32_t own_uid, bool (*admit)(uint32_t uid)) {
  return !tvuc_peer_shared(peer_uid, own_uid) || (admit != nullptr && admit(peer_uid));
}
