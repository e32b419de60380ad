// Connection detection: links that lost every probe, and new links, are probed one request a pass on a
// thread of their own until they answer; unanswered ones are reported at every judgement pass as
// total drops, and answered ones go back to regular probing with fresh samples.
#include <stdlib.h>
#include <string.h>

#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_roce.h"
#include "net_module/net_type.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

struct conn_detect_link_entry_t {
  list_head_t q_chain;
  nrv_conn_detect_link_t conn_link;
};

conn_detect_link_entry_t *devmon_create_conn_detect_q_entry() {
  auto *e = static_cast<conn_detect_link_entry_t *>(calloc(1, sizeof(conn_detect_link_entry_t)));
  if (e != nullptr) list_init_head(&e->q_chain);
  return e;
}
void devmon_destory_conn_detect_q_entry(conn_detect_link_entry_t *e) { free(e); }

bool Copy63(char *dst, const char *src) {
  size_t n = strnlen(src, 64);
  if (n > 63) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

// Copies of every record onto the list (the caller holds the detection lock). 1 when a copy failed.
int conn_detect_list_add(const nrv_conn_detect_link_t *rec, list_head_t *list) {
  conn_detect_link_entry_t *e = devmon_create_conn_detect_q_entry();
  if (e == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect]alloc list entry failed, local=%s remote=%s", rec->link.local.ip,
                       rec->link.remote.ip);
    return 1;
  }
  e->conn_link = *rec;
  list_add_tail(&e->q_chain, list);
  return 0;
}

void conn_detect_send_list_add() {
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_conn_detect_link_t *rec = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(e)->value;
    if (rec != nullptr) (void)conn_detect_list_add(rec, &g_sub_health_ctrl.conn_detect_send_link_q);
  });
}

void conn_detect_map_del_link(nrv_map_conn_detect_link_t *map) {
  list_head_t *pos;
  list_for_each(pos, &g_sub_health_ctrl.conn_detect_del_link_q) {
    conn_detect_link_entry_t *e = list_entry(pos, conn_detect_link_entry_t, q_chain);
    (void)nrv_map_conn_detect_del_link(map, &e->conn_link.link);
  }
  nrv_show_conn_detect_link_map(map);
}

void conn_detect_del_list_clear() {
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  list_head_t *node;
  while ((node = list_del_first_node(&g_sub_health_ctrl.conn_detect_del_link_q)) != nullptr) {
    conn_detect_link_entry_t *e = list_entry(node, conn_detect_link_entry_t, q_chain);
    nrv_link_t *link = map != nullptr ? nrv_map_ipv4_link_get(map, &e->conn_link.link) : nullptr;
    if (link != nullptr) conn_detect_init_subhealth_link(link);
    devmon_destory_conn_detect_q_entry(e);
  }
}

void ReportDrops(bool roce) {
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_conn_detect_link_t *rec = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(e)->value;
    if (rec == nullptr) return;
    const nrv_link_id_t &k = rec->link;
    bool accepted = roce ? is_roce_net_by_type(k.storage_net_type) != 0 : is_tcp_net_by_type(k.storage_net_type) != 0;
    if (!accepted) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                         "[conn_detect]link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu) is not %s",
                         k.storage_net_type, k.local.ip, k.remote.ip, k.plane_idx, roce ? "roce" : "tcp");
      return;
    }
    if (rec->pkt_flag != CONN_DETECT_PKT_SEND) return;
    if (rec->is_init_detect != 0 && rec->cur_req < g_conn_detect_notify_uvi_thredhold) return;
    ORU_LOG(ORU_LOG_WARN, "[conn_detect]link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu) drop, drop_req=%hu",
            k.storage_net_type, k.local.ip, k.remote.ip, k.plane_idx, rec->cur_req);
    set_ping_param(k.local.ip, k.remote.ip, k.storage_net_type, k.plane_idx, rec->cur_req, 0, 100);
  });
}

}  // namespace

int conn_detect_add_map_link(nrv_link_t *link, int is_init_detect, conn_detect_pkt_flag_t pkt_flag) {
  if (link == nullptr) return -1;
  nrv_link_id_t id;
  memset(&id, 0, sizeof(id));
  if (!Copy63(id.local.ip, link->local.ip) || !Copy63(id.remote.ip, link->remote.ip)) return -1;
  id.storage_net_type = link->storage_net_type;
  id.plane_idx = link->plane_idx;
  if (nrv_init_conn_detect_link(link, id, is_init_detect, pkt_flag) != 0) return -1;
  if (is_roce_net_by_type(link->storage_net_type)) return UpdateQorlinPingDropList();
  return 0;
}

int conn_detect_init_check() {
  if (!is_tcp_net() && !is_roce_net()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect]is ib net");
    return -1;
  }
  if (is_conn_detect_switch_open() == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "sub_health_switch is close");
    return -1;
  }
  if (devmon_storage_pool_ready() == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]WAITING storage pool ready.");
    return -1;
  }
  return 0;
}

int is_conn_detect_map_empty() {
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  if (map == nullptr || map->size == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect]conn detect map is null");
    return 1;
  }
  return 0;
}

int conn_detect_send_link_pkt(const nrv_link_id_t *id, nrv_map_conn_detect_link_t *map) {
  nrv_conn_detect_link_t *rec = nrv_map_conn_detect_link_get(map, id);
  if (rec == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][send] conn_link is null, local=%s remote=%s.", id->local.ip,
                       id->remote.ip);
    return 1;
  }
  rec->pkt_flag = CONN_DETECT_PKT_UNKNOWN;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect][send] local=%s remote=%s seq=%hu", id->local.ip, id->remote.ip,
                     rec->send_seq);
  if (is_tcp_net_by_type(id->storage_net_type)) {
    char pkt[DEVMON_SMALL_PKT_LEN] = {};
    (void)mk_ping_pkt(pkt, DEVMON_SMALL_PKT_LEN, rec->send_seq, 0, 0, g_agent_sys_val.cluster_ip_family);
    ping_event_ctrl_s *ctrl =
        devmon_get_ping_ctrl(devmon_ping_ctrl_list(), id->local.ip, static_cast<nrv_u32>(rec->client_port));
    if (ctrl == nullptr || ctrl->ifd < 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][send] devmon_get_ping_ctrl error, local=%s port=%d", id->local.ip,
                         rec->client_port);
      return 1;
    }
    update_pkt_dequeue_time(pkt, DEVMON_SMALL_PKT_LEN);
    (void)pingto(id->remote.ip, ctrl->ifd, pkt, DEVMON_SMALL_PKT_LEN, rec->server_port,
                 g_agent_sys_val.cluster_ip_family);
  } else if (is_roce_net_by_type(id->storage_net_type)) {
    (void)send_qorlin_link_pkt(rec);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][send] not support scene");
    return 1;
  }
  rec->pkt_flag = CONN_DETECT_PKT_SEND;
  rec->send_seq = static_cast<nrv_u16>(rec->send_seq + 1);
  rec->cur_req = static_cast<nrv_u16>(rec->cur_req + 1);
  return 0;
}

void conn_detect_init_subhealth_link(nrv_link_t *link) {
  link->is_conn_detect = 0;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
      link->trip_time[w][s] = DEVMON_TRIP_IDLE;
      link->pkt_flag[w][s] = 0;
      for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
        link->trip_time_for_udp[k][w][s] = DEVMON_TRIP_IDLE;
        link->pkt_flag_for_udp[k][w][s] = 0;
        link->pkt_seq_for_udp[k][w][s] = -1;
      }
    }
  }
}

void conn_detect_check_pkt() {
  bool roce_answered = false;
  int left = 0;
  {
    std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
    nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
    devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
      nrv_conn_detect_link_t *rec = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(e)->value;
      if (rec == nullptr || rec->pkt_flag != CONN_DETECT_PKT_RECV) return;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect] local=%s recv remote=%s pkt", rec->link.local.ip,
                         rec->link.remote.ip);
      if (conn_detect_list_add(rec, &g_sub_health_ctrl.conn_detect_del_link_q) == 0 &&
          is_roce_net_by_type(rec->link.storage_net_type))
        roce_answered = true;
    });
    conn_detect_map_del_link(map);
    left = map != nullptr ? map->size : 0;
  }
  if (roce_answered) (void)UpdateQorlinPingDropList();
  conn_detect_del_list_clear();
  if (left > 0) devmon_drop_sleep_s(g_conn_detect_send_interval);
}

int conn_detect_send_and_check() {
  conn_detect_send_list_add();
  int taken = 0;
  list_head_t *node;
  while ((node = list_del_first_node(&g_sub_health_ctrl.conn_detect_send_link_q)) != nullptr) {
    conn_detect_link_entry_t *e = list_entry(node, conn_detect_link_entry_t, q_chain);
    {
      // The receive path takes the control list's lock, then the link lock, then the detection lock.
      std::lock_guard<std::mutex> ctrl_lk(devmon_ping_ctrl_lock());
      std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
      if (conn_detect_send_link_pkt(&e->conn_link.link, nrv_get_sub_health_conn_detect_link_mgr()) == 1)
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][send] conn_detect_send_link_pkt fail");
    }
    devmon_destory_conn_detect_q_entry(e);
    ++taken;
    if (!list_is_empty(&g_sub_health_ctrl.conn_detect_send_link_q)) devmon_drop_sleep_s(1);
  }
  if (taken > 0) {
    devmon_drop_sleep_s(g_conn_detect_check_interval);
    if (is_roce_net()) (void)get_qorlin_drop_list_data();
    conn_detect_check_pkt();
  }
  return taken;
}

void *conn_detect_service(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect]start conn_detect_service thread");
  for (;;) {
    if (conn_detect_init_check() != 0 || is_conn_detect_map_empty() != 0) {
      devmon_drop_sleep_s(5);
      continue;
    }
    (void)conn_detect_send_and_check();
  }
  return nullptr;
}

void check_conn_detect_drop_condition() { ReportDrops(false); }
void check_roce_conn_detect_drop_condition() { ReportDrops(true); }
