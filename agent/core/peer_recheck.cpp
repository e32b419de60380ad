// Closing plain-port connections of peers whose users the owner rule no longer admits, on the loop
// thread that owns the connection table.
#include "core/agent_epoll.h"
#include "core/agent_peer_admit.h"
#include "core/agent_rx_conn.h"
#include "file_config/oru_peer_users.h"
#include "peerowner/peer_owner.h"
#include "utility/oru_log.h"

namespace {

void recheck_on_loop(ev_time_t *, int, void *) { (void)nrv_core::mgmt_peers_recheck_now(); }

}  // namespace

namespace nrv_core {

int mgmt_peers_recheck_now() {
  const std::unique_lock<std::mutex> ruled = rx_conn_hold_ruled();
  int closed = 0;
  for (int fd = 0; fd < EV_MAX_FD; ++fd) {
    nrv_rx_conn *c = rx_conn_find(fd);
    // Only connections taken under the owner rule; a peer whose owner cannot be told any more has left.
    uint32_t uid = 0;
    if (c == nullptr || !c->st.tool_only || !peer_owner(fd, &uid) || OruLocalPeerAllowed(uid)) continue;
    ORU_LOG(ORU_LOG_WARN, "plain port: peer %s of user %u is no longer admitted, fd(%d) closed", c->ud->peer_text,
            uid, fd);
    rx_conn_close(c);
    ++closed;
  }
  return closed;
}

void mgmt_peers_recheck() {
  ev_loop_t *evlp = g_p_event_loop;
  if (evlp != nullptr && ev_timer_add(evlp, 0, recheck_on_loop, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "plain port: the peers' users could not be checked again");
  }
}

}  // namespace nrv_core
