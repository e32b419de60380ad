// Who is on the other end of a loop-back connection: the owner of the peer's socket, as the kernel's
// socket diagnostics tell it (an exact look-up by the connection's addresses and ports), or, where those
// are not available, as /proc/net/tcp (tcp6) lists it.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devmon/devmon_conf.h"
#include "devmon/devmon_ctrl.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_sub_health_log.h"

namespace {

std::atomic<bool> g_use_diag{true};
std::atomic<bool> g_use_proc{true};
std::once_flag g_neither_said;

}  // namespace

int devmon_peer_socket_uid(int fd, uid_t *uid) {
  PeerEnds ends;
  if (!peer_ends_read(fd, &ends)) return -1;
  uint32_t owner = 0;
  if ((g_use_diag.load() && peer_owner_by_diag(ends, &owner)) ||
      (g_use_proc.load() && peer_owner_by_table(ends, &owner))) {
    *uid = static_cast<uid_t>(owner);
    return 0;
  }
  // Every peer is then refused, the agent's own sub-health link too: monitoring is off until this is
  // mended on the node, which the log must say.
  std::call_once(g_neither_said, [] {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "peer owners cannot be looked up (neither socket diagnostics nor /proc/net/tcp answer): "
                       "every peer of the device-monitor port is refused");
  });
  return -1;
}

void TEST_devmon_peer_lookups(bool diag, bool proc_net) {
  g_use_diag = diag;
  g_use_proc = proc_net;
}

bool devmon_peer_uid_allowed(uid_t uid) {
  if (OruLocalPeerAllowed(static_cast<uint32_t>(uid))) return true;
  for (const std::string &name : g_devmon_peer_users) {
    uint32_t u = 0;
    if (!name.empty() && OruUidOfName(name.c_str(), &u) && u == static_cast<uint32_t>(uid)) return true;
  }
  return false;
}
