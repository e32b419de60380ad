#include "vbs_status.h"

#include <string.h>

#include <atomic>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "core/agent_node.h"
#include "process_monitor.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"

namespace {

constexpr int kTries = 3;
std::atomic<int> g_pause_ms{1000};

struct vbs_snapshot {
  char manager_ip[CLIENT_POOL_IP_LEN];
  uint32_t vbs_nid;
  uint16_t vbs_port;
  uint8_t vbs_status;
};

// Visits every VBS entry of the table; caller holds g_vbs_mutex.
template <class F>
void walk_table(F &&f) {
  int visited = 0;
  for (vbs_op_info_s_m *m = g_vbs_op_info.head; m != nullptr && visited < g_vbs_op_info.vbs_manager_num;
       m = m->next, ++visited) {
    for (int i = 0; i < m->vbs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) f(*m, m->vbs_sock_info[i]);
  }
}

}  // namespace

int get_vbs_status(uint32_t vbs_nid, uint16_t vbs_port) {
  int ret = query_vbs_status_new(vbs_nid, vbs_port);
  if (ret == 0) return 0;
  if (static_cast<uint32_t>(ret) == NRV_CMD_VBS_QUERY_VBS_STATUS) {
    ORU_LOG(ORU_LOG_ERROR,
            "send meg to query_vbs_status failed, but vbs return cann't analysis this cmd, vbs is normal");
    return 0;
  }
  return 1;
}

int update_vbs_process_status() {
  std::vector<vbs_snapshot> snap;
  {
    PthreadLock lock(&g_vbs_mutex);
    walk_table([&](const vbs_op_info_s_m &m, const vbs_sock_info_t &v) {
      vbs_snapshot s{};
      snprintf(s.manager_ip, sizeof(s.manager_ip), "%s", m.manager_ip);
      s.vbs_nid = v.vbs_id_port_info.vbs_nid;
      s.vbs_port = v.vbs_id_port_info.vbs_port;
      snap.push_back(s);
    });
    ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex release.%d", g_vbs_op_info.vbs_manager_num);
  }
  for (vbs_snapshot &s : snap) {
    for (int left = kTries; left > 0; --left) {
      if (get_vbs_status(s.vbs_nid, s.vbs_port) == 0) {
        s.vbs_status = 0;
        break;
      }
      s.vbs_status = 1;
      // A retry of the periodic refresh: at the debug level, so that a node without VBS stays quiet.
      ORU_LOG(ORU_LOG_DEBUG, "query_vbs_status failed, get status next time(%d).", left);
      nrv_schedule_sleep_ms(static_cast<unsigned long>(g_pause_ms.load()));
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex getting.");
  PthreadLock lock(&g_vbs_mutex);
  // Entries added since the snapshot keep their status until the next refresh.
  walk_table([&](const vbs_op_info_s_m &m, vbs_sock_info_t &v) {
    for (const vbs_snapshot &s : snap) {
      if (strncmp(s.manager_ip, m.manager_ip, CLIENT_POOL_IP_LEN) == 0 && s.vbs_nid == v.vbs_id_port_info.vbs_nid) {
        v.vbs_status = s.vbs_status;
        break;
      }
    }
  });
  ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex release.%d", g_vbs_op_info.vbs_manager_num);
  return 0;
}

void TEST_set_vbs_retry_pause_ms(int ms) { g_pause_ms = ms; }
