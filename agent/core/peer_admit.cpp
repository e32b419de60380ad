// The owner check of the plain port and the share key of a local peer.
#include <netinet/in.h>

#include <string>

#include "core/agent_peer_admit.h"
#include "core/refusal_said.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/outbound_check.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_log.h"

namespace nrv_core {

mgmt_peer mgmt_peer_judge(int fd, const sockaddr *peer, const char *ip, bool owner_rule) {
  mgmt_peer who;
  // Read before the check: a generation that is still current at the admission means the check saw
  // every user that has left.
  who.users_gen = OruPeerUsersGeneration();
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
    // One line per user and window: a client's second connection for the same request (its probe of
    // the port after the refusal) and a user who keeps trying go at debug.
    const refusal_said::say said =
        plain_port_refusals().next(known ? int64_t{uid} : -1, refusal_now_ms(), ORU_LOG_ERROR);
    const std::string since = said.level != ORU_LOG_DEBUG && said.since > 0
                                  ? "; " + std::to_string(said.since) + " more since the last such line"
                                  : "";
    if (known) {
      ORU_LOG(said.level, "plain port: peer %s of user %u is neither root, the agent's user nor a user of the "
              "script user map, refused%s", who.share.c_str(), uid, since.c_str());
    } else {
      ORU_LOG(said.level, "plain port: the user of peer %s cannot be told (it may have left), refused%s",
              who.share.c_str(), since.c_str());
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

bool mgmt_peer_still_admitted(int fd, const mgmt_peer &who) {
  if (who.users_gen == OruPeerUsersGeneration()) return true;
  uint32_t uid = 0;
  if (peer_owner(fd, &uid) && OruLocalPeerAllowed(uid)) return true;
  ORU_LOG(ORU_LOG_WARN, "plain port: peer %s, judged before the script user map's users changed, is no longer "
          "admitted, fd(%d) refused", who.share.c_str(), fd);
  return false;
}

}  // namespace nrv_core
