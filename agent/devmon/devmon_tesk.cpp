#include "devmon/devmon_tesk.h"

#include <stdlib.h>
#include <string.h>

#include "devmon/devmon_poller.h"
#include "devmon/devmon_timer.h"
#include "utility/oru_sub_health_log.h"

tesk_mgnt_t g_tesk_m;
devmon_plugin_template_t g_tesk_template;
nrv_u8 g_mid_map[256] = {};

namespace {

nrv_u32 g_tesk_plugin_timer_id = static_cast<nrv_u32>(-1);
bool g_tesk_lists_ready = false;

// A notice to one process (key set) or the acknowledgement to the agent, with a copy of its body.
struct devmon_tesk_event_t {
  devmon_event_t head;
  tesk_watcher_key_t key;
  nrv_u32 tesk_len;
  char body[];
};

void FillMidMap() {
  g_mid_map[23] = 15;
  g_mid_map[24] = 10;
}
nrv_u8 OsdMid() { return g_mid_map[24]; }

// Zeroed before it is freed: it may hold key material.
void FreeSecret(char *buf, size_t len) {
  if (buf == nullptr) return;
  explicit_bzero(buf, len);
  free(buf);
}

// The lists are usable before the plugin's probe ran (a message may come first). The caller holds
// tesk_lock.
void EnsureListsLocked() {
  if (g_tesk_lists_ready) return;
  list_init_head(&g_tesk_m.watcher_set);
  list_init_head(&g_tesk_m.uvo_set);
  g_tesk_lists_ready = true;
}

tesk_watcher_t *OfNode(list_head_t *n) { return list_entry(n, tesk_watcher_t, tesk_node); }

// The caller holds tesk_lock.
tesk_watcher_t *FindLocked(list_head_t *set, nrv_u8 net_point, nrv_u8 mid, nrv_u32 nid) {
  EnsureListsLocked();
  list_head_t *pos;
  list_for_each(pos, set) {
    tesk_watcher_t *w = OfNode(pos);
    if (w->net_point == net_point && w->watcher.dst_mid == mid && w->watcher.dst_nid == nid) return w;
  }
  return nullptr;
}

void TeskWatcherFnz(nrv_watcher_t *watcher) {
  if (watcher == nullptr) return;
  auto *w = reinterpret_cast<tesk_watcher_t *>(watcher);
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  list_del_node(&w->tesk_node);
  list_init_head(&w->tesk_node);
}

void TeskWatcherSelfDestroy(nrv_watcher_t *watcher) { free(watcher); }

tesk_watcher_t *NewWatcher(nrv_client_node *cn, nrv_u8 net_point, nrv_u32 nid) {
  auto *w = static_cast<tesk_watcher_t *>(calloc(1, sizeof(tesk_watcher_t)));
  if (w == nullptr) return nullptr;
  (void)nrv_init_watcher(&w->watcher);
  w->watcher.cn = cn;
  w->watcher.dst_mid = g_mid_map[net_point];
  w->watcher.dst_nid = nid;
  w->watcher.watcher_fnz = TeskWatcherFnz;
  w->watcher.watcher_self_destory = TeskWatcherSelfDestroy;
  w->net_point = net_point;
  w->curr_stat = TESK_NOTIFY_END;
  w->next_stat = TESK_NOTIFY_END;
  w->notify_result = TESK_INVAILD_ACK;
  list_init_head(&w->tesk_node);
  list_add_tail(&w->watcher.link_watch_set, &cn->link_watch_set);
  return w;
}

// A message of one type-1 segment holding a copy of body; null when it cannot be built.
nrv_message_block_t *TeskMsg(nrv_u32 cmd, const char *body, nrv_u32 len) {
  nrv_message_block_t *msg = nrv_message_alloc();
  if (msg == nullptr) return nullptr;
  msg->head.cmd_type = cmd;
  msg->head.seg_num = 1;
  msg->head.seg_desc[0].type = 1;
  msg->head.seg_desc[0].length = len;
  if (len > 0) {
    msg->seg_buf[0] = static_cast<char *>(malloc(len));
    if (msg->seg_buf[0] == nullptr) {
      nrv_message_free(msg);
      return nullptr;
    }
    memcpy(msg->seg_buf[0], body, len);
  }
  return msg;
}

bool HasBody(const nrv_message_block_t *msg) { return msg->head.seg_num >= 1 && msg->seg_buf[0] != nullptr; }

// Takes the message's segment as the stored blob; the old blob is zeroed and freed, and the message
// keeps no buffer. The caller holds tesk_lock.
void TakeBlobLocked(nrv_message_block_t *msg) {
  FreeSecret(g_tesk_m.tesk, g_tesk_m.tesk_len);
  g_tesk_m.tesk = msg->seg_buf[0];
  g_tesk_m.tesk_len = msg->head.seg_desc[0].length;
  msg->seg_buf[0] = nullptr;
  msg->head.seg_desc[0].length = 0;
}

void FreeEvent(devmon_tesk_event_t *ev) {
  explicit_bzero(ev->body, ev->tesk_len);
  free(ev);
}

devmon_tesk_event_t *NewEvent(nrv_u32 cmd, const char *body, nrv_u32 len, handle_event_fn_t fn) {
  auto *ev = static_cast<devmon_tesk_event_t *>(calloc(1, sizeof(devmon_tesk_event_t) + len));
  if (ev == nullptr) return nullptr;
  list_init_head(&ev->head.chain);
  ev->head.type = static_cast<int>(cmd);
  ev->head.handle_event_fn = fn;
  ev->tesk_len = len;
  if (len > 0) memcpy(ev->body, body, len);
  return ev;
}

void tesk_event_hander(sub_health_ctrl_t *, devmon_event_t *event) {
  auto *ev = reinterpret_cast<devmon_tesk_event_t *>(event);
  {
    std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
    EnsureListsLocked();
    list_head_t *pos;
    list_for_each(pos, &g_tesk_m.watcher_set) {
      tesk_watcher_t *w = OfNode(pos);
      int fd = w->watcher.cn != nullptr ? w->watcher.cn->fd : -1;
      if (w->watcher.dst_mid != ev->key.dst_mid || w->watcher.dst_nid != ev->key.dst_nid ||
          w->net_point != ev->key.net_point || fd != ev->key.fd) {
        continue;
      }
      if (w->curr_stat == TESK_NOTIFY_END) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "watcher status not notify.dst_mid=%hhu dst_nid=%u net_point=0x%x",
                           w->watcher.dst_mid, w->watcher.dst_nid, w->net_point);
        continue;
      }
      nrv_message_block_t *msg = TeskMsg(static_cast<nrv_u32>(ev->head.type), ev->body, ev->tesk_len);
      if (msg == nullptr) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "tesk_contruct_msg fail");
        break;  // stays due: queued again at the next tick
      }
      msg->head.net_point = w->net_point;
      msg->head.dst_mid = w->watcher.dst_mid;
      msg->head.dst_nid = w->watcher.dst_nid;
      nrv_add_devmon_msg(w->watcher.cn, msg);
      nrv_msg_put(w->watcher.cn);
      w->curr_stat = TESK_NOTIFY_END;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "send tesk info success, dst_mid=%d dst_nid=%u net_point=%d cmd_type=%d, fd=%#x",
                         w->watcher.dst_mid, w->watcher.dst_nid, w->net_point, ev->head.type, static_cast<unsigned>(fd));
      break;
    }
  }
  FreeEvent(ev);
}

void tesk_event_hander_for_uvo(sub_health_ctrl_t *, devmon_event_t *event) {
  auto *ev = reinterpret_cast<devmon_tesk_event_t *>(event);
  {
    std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
    EnsureListsLocked();
    list_head_t *pos;
    list_for_each(pos, &g_tesk_m.uvo_set) {
      tesk_watcher_t *w = OfNode(pos);
      nrv_message_block_t *msg = TeskMsg(NRV_CMD_DEVMON_TESK_CHANGE_ACK, ev->body, ev->tesk_len);
      if (msg == nullptr) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "tesk_contruct_msg fail");
        break;
      }
      msg->head.net_point = w->net_point;
      nrv_add_devmon_msg(w->watcher.cn, msg);
      nrv_msg_put(w->watcher.cn);
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "send msg to uvo success,watcher info: dst_mid=%hhu dst_nid=%u net_point=%hhu",
                         w->watcher.dst_mid, w->watcher.dst_nid, w->net_point);
    }
  }
  FreeEvent(ev);
}

void QueueEvent(devmon_tesk_event_t *ev) {
  if (nrv_sub_health_event_put(&g_sub_health_ctrl, &ev->head) != 0) {
    FreeEvent(ev);
    return;
  }
  nrv_sub_health_event_trigger();
}

int tesk_plugin_remove(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}
int tesk_plugin_report_cap_fn(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}
int tesk_plugin_report_target_fn(void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", __func__);
  return 0;
}

}  // namespace

int devmon_tesk_init(void *) {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  FillMidMap();
  EnsureListsLocked();
  FreeSecret(g_tesk_m.tesk, g_tesk_m.tesk_len);
  g_tesk_m.tesk = nullptr;
  g_tesk_m.tesk_len = 0;
  return 0;
}

void devmon_tesk_inner_plugin_init() {
  g_tesk_template = devmon_plugin_template_t{};
  g_tesk_template.fault_class = 0x1000000u;
  list_init_head(&g_tesk_template.node);
  g_tesk_template.name = "tesk_plugin";
  g_tesk_template.devmon_probe_fn = devmon_tesk_init;
  g_tesk_template.devmon_remove_fn = tesk_plugin_remove;
  g_tesk_template.devmon_monitor_start_fn = tesk_plugin_monitor_start_fn;
  g_tesk_template.devmon_monitor_stop_fn = tesk_plugin_monitor_stop_fn;
  g_tesk_template.devmon_report_cap_fn = tesk_plugin_report_cap_fn;
  g_tesk_template.devmon_report_target_fn = tesk_plugin_report_target_fn;
  if (devmon_plugin_register(&g_tesk_template) != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_plugin_register fail.");
}

int tesk_plugin_monitor_start_fn(void *) {
  nrv_u32 id = 0;
  if (devmon_timer_create(tesk_timer_handler, 1000, DEVMON_TIMER_MODE_PERIODIC, &id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed create timer.");
    g_tesk_plugin_timer_id = static_cast<nrv_u32>(-1);
    return -1;
  }
  g_tesk_plugin_timer_id = id;
  return 0;
}

int tesk_plugin_monitor_stop_fn(void *) {
  if (g_tesk_plugin_timer_id != static_cast<nrv_u32>(-1)) (void)devmon_timer_delete(g_tesk_plugin_timer_id);
  g_tesk_plugin_timer_id = static_cast<nrv_u32>(-1);
  return 0;
}

void devmon_tesk_nego_event(nrv_client_node *cn, const nrv_message_head_t *head) {
  if (cn == nullptr || head == nullptr) return;
  nrv_u8 np = head->net_point;
  nrv_u8 mid = g_mid_map[np];
  if (mid == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "not tesk reg msg.mid=%u nid=%u net_point=0x%x", mid, head->src_nid, np);
    return;
  }
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  if (tesk_watcher_t *old = FindLocked(&g_tesk_m.watcher_set, np, mid, head->src_nid); old != nullptr) {
    // It stays with its old connection, which frees it when released.
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "old watcher is exist.mid=%u nid=%u net_point=%#x, oldFd=%#x newFd=%#x", mid,
                       head->src_nid, np, static_cast<unsigned>(old->watcher.cn != nullptr ? old->watcher.cn->fd : -1),
                       static_cast<unsigned>(cn->fd));
    list_del_node(&old->tesk_node);
    list_init_head(&old->tesk_node);
  }
  tesk_watcher_t *w = NewWatcher(cn, np, head->src_nid);
  if (w == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "add subscribe fail, fd=%#x", static_cast<unsigned>(cn->fd));
    return;
  }
  list_add_tail(&w->tesk_node, &g_tesk_m.watcher_set);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "watcher add success.mid=%u nid=%u net_point=0x%x, fd=%#x", mid, head->src_nid, np,
                     static_cast<unsigned>(cn->fd));
}

int devmon_tesk_handler_for_qry(nrv_client_node *cn, nrv_message_block_t *msg) {
  nrv_u8 np = msg->head.net_point;
  nrv_u8 mid = g_mid_map[np];
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  tesk_watcher_t *w = FindLocked(&g_tesk_m.watcher_set, np, mid, msg->head.src_nid);
  if (w == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "watcher is not exist.mid=%u nid=%u net_point=0x%x, fd=%#x", mid,
                       msg->head.src_nid, np, static_cast<unsigned>(cn->fd));
    return -1;
  }
  w->notify_result = TESK_INVAILD_ACK;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "qry success.mid=%u nid=%u net_point=0x%x", mid, msg->head.src_nid, np);
  nrv_message_block_t *rsp = TeskMsg(NRV_CMD_DEVMON_QUERY_TESK_ACK, g_tesk_m.tesk, g_tesk_m.tesk != nullptr ? g_tesk_m.tesk_len : 0);
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "generate and send the response for query TESK info failed %d", -1);
  } else {
    rsp->head.net_point = np;
    rsp->head.src_mid = msg->head.dst_mid;
    rsp->head.src_nid = msg->head.dst_nid;
    rsp->head.dst_mid = msg->head.src_mid;
    rsp->head.dst_nid = msg->head.src_nid;
    nrv_add_devmon_msg(cn, rsp);
    nrv_msg_put(cn);
  }
  w->curr_stat = TESK_NOTIFY_END;
  w->next_stat = TESK_NOTIFY_END;
  return 0;
}

int devmon_tesk_handler_for_notify_ack(nrv_client_node *, nrv_message_block_t *msg) {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  if (g_tesk_m.init_flag == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon tesk not init");
    return -1;
  }
  nrv_u8 np = msg->head.net_point;
  tesk_watcher_t *w = FindLocked(&g_tesk_m.watcher_set, np, g_mid_map[np], msg->head.src_nid);
  if (w == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "watcher is not exist.mid=%u nid=%u net_point=%hhu", g_mid_map[np],
                       msg->head.src_nid, np);
    return -1;
  }
  w->notify_result = TESK_RECEIVED_ACK;
  return 0;
}

int devmon_tesk_handler_config_tesk_info(nrv_client_node *, nrv_message_block_t *msg) {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  if (g_tesk_m.init_flag != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "devmon tesk is inited");
    return -1;
  }
  if (!HasBody(msg)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length,but buff null");
    return -1;
  }
  TakeBlobLocked(msg);
  g_tesk_m.init_flag = 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "recevie tesk info");
  return 0;
}

int devmon_tesk_handler_change(nrv_client_node *cn, nrv_message_block_t *msg) {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  if (g_tesk_m.init_flag == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon tesk not init");
    return -1;
  }
  if (!HasBody(msg)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length,but buff null");
    return -1;
  }
  if (msg->head.seg_desc[0].length < 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length %u", msg->head.seg_desc[0].length);
    return -1;
  }
  TakeBlobLocked(msg);
  EnsureListsLocked();
  g_tesk_m.notify_result = TESK_WAIT_ACK;
  g_tesk_m.wait_ack_timer = 0;
  int osd = 0;
  list_head_t *pos;
  list_for_each(pos, &g_tesk_m.watcher_set) {
    tesk_watcher_t *w = OfNode(pos);
    if (w->watcher.dst_mid == OsdMid()) {
      ++osd;  // OSDs query instead
      continue;
    }
    w->next_stat = TESK_CHANGE_NOTIFY_TODO;
    w->notify_result = TESK_WAIT_ACK;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "receive tesk change, nOsdWatcher=%d", osd);
  nrv_u8 np = msg->head.net_point;
  if (FindLocked(&g_tesk_m.uvo_set, np, g_mid_map[np], msg->head.src_nid) != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "uvo watcher is exist, fd=%#x", static_cast<unsigned>(cn->fd));
    return 0;
  }
  tesk_watcher_t *w = NewWatcher(cn, np, msg->head.src_nid);
  if (w == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "add subscribe fail, fd=%#x", static_cast<unsigned>(cn->fd));
    return 0;
  }
  list_add_tail(&w->tesk_node, &g_tesk_m.uvo_set);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "uvo tesk watch reg success");
  return 0;
}

int devmon_tesk_handler(nrv_client_node *cn, nrv_message_block_t *msg) {
  if (cn == nullptr || msg == nullptr) return -1;
  const nrv_u32 cmd = msg->head.cmd_type;
  // The key is the agent's to set: a storage process (a user of the script user map) only reads it.
  if ((cmd == NRV_CMD_VBP_NOTIFY_VBM_TESK || cmd == NRV_CMD_DEVMON_CONFIG_TESK) && !devmon_peer_sets_key(cn)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "key %s from peer user %d refused: only root and the agent's user set the key. fd=%#x",
                       cmd == NRV_CMD_DEVMON_CONFIG_TESK ? "set-up" : "change", static_cast<int>(cn->peer_uid),
                       static_cast<unsigned>(cn->fd));
    return -1;
  }
  switch (cmd) {
    case NRV_CMD_DEVMON_QUERY_TESK:
      return devmon_tesk_handler_for_qry(cn, msg);
    case NRV_CMD_DEVMON_NOTIFY_TESK_ACK:
      return devmon_tesk_handler_for_notify_ack(cn, msg);
    case NRV_CMD_VBP_NOTIFY_VBM_TESK:
      return devmon_tesk_handler_change(cn, msg);
    case NRV_CMD_DEVMON_CONFIG_TESK:
      return devmon_tesk_handler_config_tesk_info(cn, msg);
    default:
      return -1;
  }
}

int tesk_timer_handler(nrv_u32) {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  if (g_tesk_m.init_flag == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "devmon tesk module not init,wait uvo reg tesk info");
    return 0;
  }
  EnsureListsLocked();
  bool waiting = false;
  list_head_t *pos;
  list_for_each(pos, &g_tesk_m.watcher_set) {
    tesk_watcher_t *w = OfNode(pos);
    if (w->curr_stat == TESK_NOTIFY_END && w->next_stat != TESK_NOTIFY_END) {
      w->curr_stat = w->next_stat;
      w->next_stat = TESK_NOTIFY_END;
    }
    if (w->curr_stat != TESK_NOTIFY_END) {
      tesk_watcher_key_t key{w->watcher.dst_nid, w->watcher.dst_mid, w->net_point,
                             w->watcher.cn != nullptr ? w->watcher.cn->fd : -1};
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "tesk notice due: mid=%hhu nid=%u net_point=0x%x fd=%#x", key.dst_mid,
                         key.dst_nid, key.net_point, static_cast<unsigned>(key.fd));
      nrv_u32 cmd = w->curr_stat == TESK_CHANGE_NOTIFY_TODO ? NRV_CMD_DEVMON_NOTIFY_TESK : NRV_CMD_DEVMON_QUERY_TESK_ACK;
      devmon_tesk_event_t *ev = NewEvent(cmd, g_tesk_m.tesk, g_tesk_m.tesk_len, tesk_event_hander);
      if (ev == nullptr) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_tesk_create_notify_event failed");
      } else {
        ev->key = key;
        QueueEvent(ev);
      }
    }
    waiting = waiting || w->notify_result == TESK_WAIT_ACK;
  }
  if (!waiting && g_tesk_m.notify_result == TESK_WAIT_ACK) {
    notify_ack_t ack{};
    devmon_tesk_event_t *ev =
        NewEvent(NRV_CMD_DEVMON_TESK_CHANGE_ACK, reinterpret_cast<const char *>(&ack), sizeof(ack), tesk_event_hander_for_uvo);
    if (ev == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "devmon_tesk_create_notify_event failed");
    } else {
      QueueEvent(ev);
    }
    g_tesk_m.notify_result = TESK_RECEIVED_ACK;
    g_tesk_m.wait_ack_timer = 0;
  }
  if (g_tesk_m.notify_result == TESK_WAIT_ACK && ++g_tesk_m.wait_ack_timer >= TESK_WAIT_ACK_TICKS) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "wait ack timeout");
    list_for_each(pos, &g_tesk_m.watcher_set) {
      tesk_watcher_t *w = OfNode(pos);
      if (w->notify_result != TESK_WAIT_ACK) continue;
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "not receive ack watcher:mid=%u nid=%u net_point=0x%x", w->watcher.dst_mid,
                         w->watcher.dst_nid, w->net_point);
      w->notify_result = TESK_RECEIVED_ACK;
    }
    g_tesk_m.notify_result = TESK_RECEIVED_ACK;
    g_tesk_m.wait_ack_timer = 0;
  }
  return 0;
}

void devmon_tesk_reset_for_test() {
  std::lock_guard<std::mutex> lk(g_tesk_m.tesk_lock);
  FillMidMap();
  for (list_head_t *set : {&g_tesk_m.watcher_set, &g_tesk_m.uvo_set}) {
    if (!g_tesk_lists_ready) break;
    while (!list_is_empty(set)) list_init_head(list_del_first_node(set));
  }
  list_init_head(&g_tesk_m.watcher_set);
  list_init_head(&g_tesk_m.uvo_set);
  g_tesk_lists_ready = true;
  FreeSecret(g_tesk_m.tesk, g_tesk_m.tesk_len);
  g_tesk_m.tesk = nullptr;
  g_tesk_m.tesk_len = 0;
  g_tesk_m.init_flag = 0;
  g_tesk_m.notify_result = TESK_INVAILD_ACK;
  g_tesk_m.wait_ack_timer = 0;
}
