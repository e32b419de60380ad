// Closing the connections of peers whose users are no longer admitted (a user left the script user
// map, or its id was freed), on the dispatch thread that owns the connections.
#include <sys/types.h>

#include <atomic>
#include <vector>

#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_poller.h"
#include "utility/oru_sub_health_log.h"

namespace {

std::atomic<bool> g_devmon_serving{false};

void ReviewPeers(sub_health_ctrl_t *shc, devmon_event_t *ev) {
  devmon_destory_event_head(ev);
  if (shc->map_cn == nullptr) return;
  std::vector<nrv_client_node *> gone;
  for (const auto &[fd, cn] : shc->map_cn->table) {
    uid_t uid = 0;
    // A peer whose owner cannot be told any more has left: its hang-up closes it.
    if (cn->cn_status != CN_CLOSING && devmon_peer_socket_uid(fd, &uid) == 0 && !devmon_peer_uid_allowed(uid)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "peer user %u no longer allowed, connection closed. fd=%#x",
                         static_cast<unsigned>(uid), static_cast<unsigned>(fd));
      gone.push_back(cn);
    }
  }
  for (nrv_client_node *cn : gone) (void)nrv_net_conn_pre_close_uvo(cn);
}

}  // namespace

void devmon_note_serving() { g_devmon_serving = true; }

void devmon_serving_end() { g_devmon_serving = false; }

void devmon_peers_recheck() {
  if (!g_devmon_serving.load()) return;  // no server, no connections (and no event queue yet)
  devmon_event_t *ev = devmon_alloc_event_head(sizeof(devmon_event_t), 0, ReviewPeers);
  if (ev == nullptr) return;
  if (nrv_sub_health_event_put(&g_sub_health_ctrl, ev) != 0) {
    devmon_destory_event_head(ev);
    return;
  }
  nrv_sub_health_event_trigger();
}
