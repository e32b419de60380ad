// Who is on the other end of a loop-back connection: the owner of the peer's socket, by the shared
// look-up, which tells a peer that left from a look-up that cannot be made.
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_sub_health_log.h"

namespace {

std::once_flag g_cannot_ask_said;

}  // namespace

int devmon_peer_socket_uid(int fd, uid_t *uid) {
  PeerEnds ends;
  if (!peer_ends_read(fd, &ends)) return 1;  // not connected any more: the peer left
  uint32_t owner = 0;
  switch (peer_owner_ask_tcp(ends, &owner)) {
    case OwnerAnswer::kHeld:
      *uid = static_cast<uid_t>(owner);
      return 0;
    case OwnerAnswer::kNone:
      return 1;
    case OwnerAnswer::kCannotAsk:
      break;
  }
  // Every peer is then refused, the agent's own sub-health link too: monitoring is off until this is
  // mended on the node, which the log must say.
  std::call_once(g_cannot_ask_said, [] {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "peer owners cannot be looked up (neither socket diagnostics nor /proc/net/tcp answer): "
                       "every peer of the device-monitor port is refused");
  });
  return -1;
}

void TEST_devmon_peer_lookups(bool diag, bool proc_net) { peer_owner_test_lookups(diag, proc_net); }

bool devmon_peer_uid_allowed(uid_t uid) {
  if (OruLocalPeerAllowed(static_cast<uint32_t>(uid))) return true;
  for (const std::string &name : g_devmon_peer_users) {
    uint32_t u = 0;
    if (!name.empty() && OruUidOfName(name.c_str(), &u) && u == static_cast<uint32_t>(uid)) return true;
  }
  return false;
}

bool devmon_peer_sets_key(const nrv_client_node *cn) {
  return cn != nullptr && cn->peer_uid != static_cast<uid_t>(-1) && OruRootOrAgentUser(static_cast<uint32_t>(cn->peer_uid));
}
