// The ICMP and UDP probe schedule: a 100 ms tick, slots of 10 ticks, windows of 20 slots, four windows
// to an 80-second cycle. Active-backup links get one ICMP probe every 20 ticks, other links one UDP
// probe per source port and slot; the tick also runs the judgement 3 seconds into every window.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

// Picks the links to probe on each timer tick, marks their samples as sent and transmits the
// packets. A tick first passes the gate and copies the ping controls; then, under the link lock,
// it judges, queues the ICMP and UDP probes and advances the counters, and it drains the queue
// only after releasing that lock. These counters, not wall time, fix the current window and slot,
// so a tick held at the gate stretches a window instead of skipping part of it. The send queue has
// no lock of its own and relies on ticks not overlapping.
drop_jitter_ctrl_t g_drop_jitter_ctrl = {0, 0, 0, nullptr};
nrv_u64 g_id_count = 0;
nrv_u64 g_group_index = 0;
nrv_u64 g_udp_group_index = 0;

namespace {

// Linked to itself from the start, which is an empty list, so the length and clear functions work
// even before the start routine has run.
list_head_t g_send_vector_q = {&g_send_vector_q, &g_send_vector_q};
nrv_u64 g_gate_calls = 0;
devmon_drop_hooks_t g_hooks = {nullptr, nullptr};
devmon_drop_clock_t g_clock = {nullptr, nullptr};

// The ping controls by (local address, port), read once per tick before the link lock is taken: the
// receive path takes the control list's lock before the link lock, so the tick must not nest them.
// send_ping_pkt checks again that a control is still live before it uses it.
std::map<std::pair<std::string, nrv_u32>, ping_event_ctrl_s *> g_ctrl_snapshot;

// The map holds pointers it does not own, and a control may be retired once the list lock is
// released. If two controls share an address and port, the later one in the list wins. strnlen
// bounds the key in case an address fills its array without a terminator.
void SnapshotControls() {
  g_ctrl_snapshot.clear();
  std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
  list_head_t *head = devmon_ping_ctrl_list();
  list_head_t *pos;
  list_for_each(pos, head) {
    ping_event_ctrl_s *c = list_entry(pos, ping_event_ctrl_s, node);
    g_ctrl_snapshot[{std::string(c->local, strnlen(c->local, sizeof(c->local))), c->port}] = c;
  }
}

// Null means that no control existed for this address and port when the tick took its snapshot;
// the caller then gives up the probe. The pointer is handed on without being dereferenced.
ping_event_ctrl_s *FindControl(const char *local, nrv_u32 port) {
  auto it = g_ctrl_snapshot.find({std::string(local, strnlen(local, 64)), port});
  return it == g_ctrl_snapshot.end() ? nullptr : it->second;
}

bool IsLoop(const nrv_link_t *link) {
  return is_loop_ip(link->local.ip, 2) || is_loop_ip(link->remote.ip, 2);
}

// Shared by both probes: builds the packet for the control of (local, port) and queues it with the
// slot's sample set to 0. The entry is freed on failure.
int QueueProbe(nrv_link_t *link, nrv_u32 port, int seq, int win_idx, int pkt_idx, int big, bool udp) {
  ping_send_q_entry_s *entry = devmon_create_send_q_entry();
  if (entry == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]%sdevmon_create_send_q_entry failed.", udp ? "UDP " : "");
    return -1;
  }
  int size = big ? DEVMON_BIG_PKT_LEN : DEVMON_SMALL_PKT_LEN;
  (void)mk_ping_pkt(entry->pkt, size, seq, win_idx, pkt_idx, g_agent_sys_val.cluster_ip_family);
  entry->pkt_len = size;
  entry->ctrl = FindControl(link->local.ip, port);
  if (entry->ctrl == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]%sdevmon_get_ping_ctrl error. local = %s port = %x\n",
                       udp ? "UDP " : "", link->local.ip, port);
    devmon_destory_send_q_entry(entry);
    return -1;
  }
  snprintf(entry->ip, sizeof(entry->ip), "%s", link->remote.ip);
  // The sample goes to 0, meaning sent but unanswered, before the packet can leave; marking it
  // after the send could overwrite an answer that had already arrived. A probe given up for lack
  // of an entry or a control never reaches this point, so it does not look like one that went
  // unanswered.
  int rc = udp ? nrv_set_link_trip_time_for_udp(link, win_idx, pkt_idx, 0, static_cast<int>(port), 0, seq)
               : nrv_set_link_trip_time(link, win_idx, pkt_idx, 0);
  if (rc != 0) {
    devmon_destory_send_q_entry(entry);
    return -1;
  }
  // From here the queue owns the entry, and whoever unlinks it must destroy it.
  list_add_tail(&entry->q_chain, &g_send_vector_q);
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]%squeue local=%s remote=%s port=%u seq=%d win=%d pkt=%d big=%d",
                     udp ? "UDP " : "", link->local.ip, link->remote.ip, port, seq, win_idx, pkt_idx, big);
  return 0;
}

}  // namespace

void devmon_set_drop_hooks(devmon_drop_hooks_t hooks) { g_hooks = hooks; }
// Without a hook the pool counts as not ready, so the gate holds every tick until hooks are set.
int devmon_storage_pool_ready() { return g_hooks.pool_ready != nullptr ? g_hooks.pool_ready() : 0; }
bool devmon_storage_port_overload(nrv_u8 plane, const char *ip) {
  return g_hooks.port_overload != nullptr && g_hooks.port_overload(plane, ip);
}

// Each pointer falls back on its own, to time() or sleep(), so a clock of two nulls brings back
// the system's.
void devmon_drop_set_clock(devmon_drop_clock_t clock) { g_clock = clock; }
time_t devmon_drop_now_s() { return g_clock.now_s != nullptr ? g_clock.now_s() : time(nullptr); }
void devmon_drop_sleep_s(nrv_u32 seconds) {
  if (g_clock.sleep_s != nullptr) {
    g_clock.sleep_s(seconds);
  } else {
    sleep(seconds);
  }
}

// Rounds down: an interval of 7 gives 8 packets, and one above 60 gives 0. An interval of 0 is
// taken as 1, which avoids the division by zero and gives 60.
int calc_max_pkt_in_minte() {
  nrv_u32 interval = g_ping_pkt_interval_thredhold == 0 ? 1 : g_ping_pkt_interval_thredhold;
  return static_cast<int>(60 / interval);
}

int nrv_reset_link_trip_time(nrv_link_t *link, int win_idx) {
  if (link == nullptr || win_idx < 0 || win_idx >= DEVMON_WIN_NUM) return -1;
  for (int i = 0; i < DEVMON_PKT_NUM; ++i) {
    if (nrv_set_link_trip_time(link, win_idx, i, DEVMON_TRIP_IDLE) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]reset trip time failed, win_idx=%d pkt_idx=%d", win_idx, i);
      return -1;
    }
  }
  return 0;
}

// Without a correction, sends 2, 5, 6, 7 and 8 of every ten are big. A positive big_pkt_shoot
// turns small turns into big ones and a negative one turns big turns into small ones, each moving
// it one step towards 0. With 5, sends 1, 3, 4, 9 and 10 become big too, so all ten are big and
// the correction is used up.
int big_pkt_condition(nrv_link_t *link) {
  link->send_count += 1;
  nrv_u64 r = link->send_count % 10;
  int big;
  if (r == 2 || r == 5 || r == 6 || r == 7 || r == 8) {
    if (link->big_pkt_shoot < 0) {
      link->big_pkt_shoot += 1;
      big = 0;
    } else {
      big = 1;
    }
  } else if (link->big_pkt_shoot > 0) {
    link->big_pkt_shoot -= 1;
    big = 1;
  } else {
    big = 0;
  }
  if (big) ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]BIG PKT.");
  return big;
}

// Tests the count before raising it, so a new link starts with a big probe and then alternates. A
// distri_flag of 1 makes all probes big, any other nonzero value makes all small; big_pkt_shoot
// plays no part.
int big_pkt_condition_for_udp(nrv_link_t *link) {
  nrv_u64 n = link->send_count++;
  int big;
  if (link->distri_flag == 0) {
    big = n % 2 == 0 ? 1 : 0;
  } else {
    big = link->distri_flag == 1 ? 1 : 0;
  }
  if (big) ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]BIG PKT.");
  return big;
}

int pkt_enqueue(nrv_link_t *link, nrv_u32 port, int seq, int win_idx, int pkt_idx) {
  // Choosing the size uses up a step of send_count, and perhaps of big_pkt_shoot, even if the
  // probe then fails to be queued.
  int big = big_pkt_condition(link);
  if (nrv_set_link_pkt_flag(link, win_idx, pkt_idx, static_cast<nrv_u32>(big)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[ping_detect]nrv_set_link_pkt_flag failed. local addr = %s, remote = %s, round_id =%d,  "
                       "pkt_id = %d",
                       link->local.ip, link->remote.ip, win_idx, pkt_idx);
    return -1;
  }
  return QueueProbe(link, port, seq, win_idx, pkt_idx, big, false);
}

int pkt_enqueue_for_udp(nrv_link_t *link, nrv_u32 port, int seq, int win_idx, int pkt_idx) {
  // k indexes the sample arrays directly below, hence the full range check. A port under the base
  // gives a negative k and is refused before the link is touched.
  int k = static_cast<int>(port) - DEVMON_UDP_PORT_BASE;
  if (k < 0 || k >= DEVMON_UDP_PORT_NUM || win_idx < 0 || win_idx >= DEVMON_WIN_NUM || pkt_idx < 0 ||
      pkt_idx >= DEVMON_PKT_NUM)
    return -1;
  // The UDP handler does no whole-window reset, so each cell is cleared just before reuse. If a
  // later step fails, the cell reads idle instead of showing the result from the previous cycle.
  link->trip_time_for_udp[k][win_idx][pkt_idx] = DEVMON_TRIP_IDLE;
  link->pkt_seq_for_udp[k][win_idx][pkt_idx] = -1;
  int big = big_pkt_condition_for_udp(link);
  if (nrv_set_link_pkt_flag_for_udp(link, win_idx, pkt_idx, static_cast<nrv_u32>(big), static_cast<int>(port)) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[ping_detect]UDP nrv_set_link_pkt_flag failed. local addr = %s, remote = %s, round_id =%d,  "
                       "pkt_id = %d",
                       link->local.ip, link->remote.ip, win_idx, pkt_idx);
    return -1;
  }
  return QueueProbe(link, port, seq, win_idx, pkt_idx, big, true);
}

void drop_jitter_timer_handler_icmp(nrv_map_ipv4_link_t *map, int win_idx, int pkt_idx) {
  nrv_u64 g = g_group_index % 20;
  // p counts only links that pass all the filters, so skipped links leave no gaps in the rotation.
  // When a link drops out, those behind it move up one position and their next turn shifts with
  // them.
  nrv_u64 p = 0;
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
    if (link == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]link is null");
      return;
    }
    if (!is_tcp_net_by_type(link->storage_net_type)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]link type=%hhu is not tcp", link->storage_net_type);
      return;
    }
    if (IsLoop(link)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]loop addr local=%s remote=%s", link->local.ip, link->remote.ip);
      return;
    }
    if ((link->req_source & LINK_FROM_CHECK_LIST) == 0 || link->bond_mode != 1 || link->is_conn_detect != 0) return;
    // Runs for every eligible link, not just those due now, on the first tick of a window (counts
    // 0, 200, 400 and so on). It must come before the enqueue, which would otherwise have its
    // fresh 0 wiped back to idle.
    if (g_id_count % DEVMON_WIN_TICKS == 0) (void)nrv_reset_link_trip_time(link, win_idx);
    if (p % 20 == g) {
      int ret = pkt_enqueue(link, 0, link->send_seq, win_idx, pkt_idx);
      if (ret != 0)
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]link[%s, %s]  , ret = %d\n", link->local.ip, link->remote.ip,
                           ret);
      // Advances even when queueing failed, so the sequence counts selections, not packets sent.
      // The cast wraps it from 65535 to 0.
      link->send_seq = static_cast<nrv_u16>(link->send_seq + 1);
    }
    ++p;
  });
}

// Returns 1 for a link that the UDP handler may probe. Bond mode 1 is turned away because the ICMP
// handler covers it; every other mode passes, 0 included.
int check_param_is_expectation(const nrv_link_t *link) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]link is null");
    return 0;
  }
  if (IsLoop(link) || is_loop_addr(link->local.ip, link->remote.ip) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]loop addr local=%s remote=%s", link->local.ip, link->remote.ip);
    return 0;
  }
  if ((link->req_source & LINK_FROM_CHECK_LIST) == 0 || link->bond_mode == 1) return 0;
  if (!is_tcp_net_by_type(link->storage_net_type)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]link type=%hhu is not tcp", link->storage_net_type);
    return 0;
  }
  return link->is_conn_detect == 0 ? 1 : 0;
}

void drop_jitter_timer_handler_udp(nrv_map_ipv4_link_t *map, int win_idx, int pkt_idx) {
  if (devmon_get_udp_check_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]udp check switch closed.");
    return;
  }
  nrv_u64 g = g_udp_group_index % 20;
  nrv_u64 p = 0;
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
    if (check_param_is_expectation(link) == 0) return;
    nrv_u64 t = p % 20;
    ++p;
    for (nrv_u64 i = 0; i < DEVMON_UDP_PORT_NUM; ++i) {
      // A port is due when 2 * i + g equals the link's position modulo 10, which happens once in
      // any ten ticks, so each port gets one probe per slot. For position 0, g = 0 selects ports 0
      // and 5, g = 2 port 4, g = 4 port 3, g = 6 ports 2 and 7, g = 8 ports 1 and 6, and odd
      // values none.
      if (t != (2 * i + g) % 20 && t != (2 * i + g + 10) % 20) continue;
      int ret = pkt_enqueue_for_udp(link, static_cast<nrv_u32>(DEVMON_UDP_PORT_BASE + i), link->send_seq, win_idx,
                                    pkt_idx);
      if (ret != 0)
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]UDP link[%s, %s]  , ret = %d\n", link->local.ip,
                           link->remote.ip, ret);
      link->send_seq = static_cast<nrv_u16>(link->send_seq + 1);
    }
  });
}

void show_send_q() {
  list_head_t *pos;
  list_for_each(pos, &g_send_vector_q) {
    ping_send_q_entry_s *e = list_entry(pos, ping_send_q_entry_s, q_chain);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]send q target=%s len=%d", e->ip, e->pkt_len);
  }
}

// Each entry is unlinked before the send and destroyed whatever the result, so a failed probe is
// not retried. The return value counts successful sends only.
int pkt_dequeue_and_send() {
  int sent = 0;
  list_head_t *first;
  while ((first = list_del_first_node(&g_send_vector_q)) != nullptr) {
    ping_send_q_entry_s *e = list_entry(first, ping_send_q_entry_s, q_chain);
    if (send_ping_pkt(e) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]send ping pkt failuer");
    } else {
      ++sent;
    }
    devmon_destory_send_q_entry(e);
  }
  return sent;
}

size_t devmon_drop_send_q_len() {
  size_t n = 0;
  list_head_t *pos;
  list_for_each(pos, &g_send_vector_q)++ n;
  return n;
}

void devmon_drop_send_q_clear() {
  list_head_t *first;
  while ((first = list_del_first_node(&g_send_vector_q)) != nullptr) {
    devmon_destory_send_q_entry(list_entry(first, ping_send_q_entry_s, q_chain));
  }
}

// Clears the counters together so that the next tick starts window 0, slot 0 with both rotations
// at their first group.
void devmon_drop_reset_counters() {
  g_id_count = 0;
  g_group_index = 0;
  g_udp_group_index = 0;
  g_gate_calls = 0;
  devmon_roce_drop_reset();
}

int drop_jitter_timer_init_check() {
  if (!is_tcp_net()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]cur is not tcp net");
    return -1;
  }
  // One count paces all three messages below: at ten ticks a second, every 100th call means one
  // line in 10 seconds and every 50th one in 5. Calls on a node without a TCP network are not
  // counted.
  nrv_u64 n = g_gate_calls++;
  if (devmon_get_sub_health_switch() == 0) {
    if (n % 100 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect]sub health switch closed.");
    return -1;
  }
  if (devmon_storage_pool_ready() == 0) {
    if (n % 50 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]WAITING storage pool ready.");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  if (map == nullptr || map->size == 0) {
    if (n % 50 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]link map_size is zero");
    return -1;
  }
  return 0;
}

void drop_jitter_tick(nrv_map_ipv4_link_t *map) {
  nrv_u64 c = g_id_count;
  // For example, count 1430 is slot 143, which modulo 80 is 63: window 3, slot 3 within it.
  nrv_u64 s = (c / DEVMON_SLOT_TICKS) % (DEVMON_WIN_NUM * DEVMON_PKT_NUM);
  int win_idx = static_cast<int>(s / DEVMON_PKT_NUM);
  int pkt_idx = static_cast<int>(s % DEVMON_PKT_NUM);
  SnapshotControls();
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    // Judging comes first, so a link that it hands to connection detection is already skipped by
    // both handlers in this same tick.
    check_ping_lat_drop_condition(map, win_idx);
    drop_jitter_timer_handler_icmp(map, win_idx, pkt_idx);
    drop_jitter_timer_handler_udp(map, win_idx, pkt_idx);
    g_id_count += 1;
    // The extra step every 20 ticks shifts the ICMP rotation by one, so a link is not tied to the
    // same tick of each round. Position 0 is probed at ticks 0, 39 and 58, still once in each
    // block of 20. The handlers read the counters, so all of them move only after both have run.
    if (g_id_count % 20 == 0) g_group_index += 1;
    g_group_index += 1;
    g_udp_group_index += 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]g_id_count=%llu", static_cast<unsigned long long>(g_id_count));
  }
  // Drops the borrowed pointers before the next tick; queued entries keep their own copy for the
  // send.
  g_ctrl_snapshot.clear();
  show_send_q();
  (void)pkt_dequeue_and_send();
}

int drop_jitter_timer_handler(nrv_u32) {
  if (drop_jitter_timer_init_check() != 0) return 0;
  drop_jitter_tick(nrv_get_sub_health_ipv4_link_mgr());
  return 0;
}

int nrv_init_drop_jitter_ctrl(nrv_poller_t *poller) {
  if (poller == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Param error. NULL ");
    return -1;
  }
  // Stored ahead of the check for an earlier start, so a repeated call still replaces the poller.
  g_drop_jitter_ctrl.poller = poller;
  // A second start (the late start is retried) keeps the running timer and detection thread.
  static bool started = false;
  if (started) return 0;
  // The lists are set up before the timer and the thread exist, since either may use them as soon
  // as it is created, and initialising a list in use would lose its entries.
  list_init_head(&g_send_vector_q);
  list_init_head(&g_sub_health_ctrl.conn_detect_del_link_q);
  list_init_head(&g_sub_health_ctrl.conn_detect_send_link_q);
  if (devmon_timer_create(drop_jitter_timer_handler, 100, DEVMON_TIMER_MODE_PERIODIC,
                          &g_drop_jitter_ctrl.djc_timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a drop_jitter_timer_handler.");
    g_drop_jitter_ctrl.djc_timer_id = 0xFFFFFFFFu;
    return -1;
  }
  pthread_t tid;
  // pthread_create returns its error code instead of setting errno, which is why rc goes to
  // strerror.
  int rc = pthread_create(&tid, nullptr, conn_detect_service, nullptr);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create conn_detect_service thread failed, errno=%d (%s)", rc, strerror(rc));
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "create conn_detect_service thread failed");
    return -1;
  }
  pthread_detach(tid);
  started = true;
  return 0;
}
