// The owner check of the plain port and the share key of a local peer.
#include <netinet/in.h>

#include "core/agent_peer_admit.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/outbound_check.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_log.h"

namespace nrv_core {

mgmt_peer mgmt_peer_judge(int fd, const sockaddr *peer, const char *ip, bool owner_rule) {
  mgmt_peer who;
  who.share = ip != nullptr ? ip : "";
  // The owner is asked for a peer from any of the node's addresses, not loop-back alone: a local user may
  // bind its socket to each of them. The plain port asks for every peer anyway (and spares the interface
  // list); a peer whose owner is told is local whatever its address.
  if (!owner_rule) {
    const socklen_t len = peer != nullptr && peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!address_is_local(peer, len)) return who;
  }
  uint32_t uid = 0;
  const bool known = peer_owner(fd, &uid);
  if (owner_rule && (!known || !OruLocalPeerAllowed(uid))) {
    // Run-log lines are flood-controlled per line: a flood of refused peers costs a few.
    if (known) {
      ORU_LOG(ORU_LOG_ERROR, "plain port: peer %s of user %u is neither root, the agent's user nor a user of the "
              "script user map, refused", who.share.c_str(), uid);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "plain port: the user of peer %s cannot be told (it may have left), refused",
              who.share.c_str());
    }
    who.admitted = false;
    return who;
  }
  if (known) {
    if (OruRootOrAgentUser(uid)) {
      who.reserved = true;
    } else {
      who.share = "user " + std::to_string(uid);
    }
  }
  return who;
}

}  // namespace nrv_core
