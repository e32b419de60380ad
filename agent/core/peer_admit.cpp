// The owner check of the plain port and the share key of a local peer.
#include <netinet/in.h>
#include <string.h>

#include "core/agent_peer_admit.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_log.h"

namespace {

bool is_loop_back_v4(uint32_t addr_be) { return (ntohl(addr_be) >> 24) == 127; }  // 127.0.0.0/8

bool is_loop_back(const sockaddr *peer) {
  if (peer == nullptr) return false;
  if (peer->sa_family == AF_INET) {
    return is_loop_back_v4(reinterpret_cast<const sockaddr_in *>(peer)->sin_addr.s_addr);
  }
  if (peer->sa_family != AF_INET6) return false;
  const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  uint32_t v4 = 0;
  memcpy(&v4, &a.s6_addr[12], sizeof(v4));
  return IN6_IS_ADDR_V4MAPPED(&a) && is_loop_back_v4(v4);
}

}  // namespace

namespace nrv_core {

mgmt_peer mgmt_peer_judge(int fd, const sockaddr *peer, const char *ip, bool owner_rule) {
  mgmt_peer who;
  // Read before the check: a generation that is still current at the admission means the check saw
  // every user that has left.
  who.users_gen = OruPeerUsersGeneration();
  who.share = ip != nullptr ? ip : "";
  const bool local = is_loop_back(peer);
  if (!owner_rule && !local) return who;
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
  if (local && known) {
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
