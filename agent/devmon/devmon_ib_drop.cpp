// InfiniBand drop decisions: on a 500 ms tick, one send group per local port (all links of that LID) to
// the IB ping thread, the results into each link's 20-slot ring, at most one decision per judge cycle
// on the newest complete sequence, the ibping service check and the LID-change notice.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_ib.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

namespace {

struct ib_node_nic_t {
  nrv_u32 node_lid;
  nrv_u8 storage_net_type;
};
// A port's index in this array is its group id: ib_get_next_send_seq walks the array in order, one
// group per port and cycle.
struct ib_local_ibport_info {
  nrv_u16 ib_port_num;
  ib_node_nic_t local_ib_info[DEVMON_IB_PORT_MAX];
};
ib_local_ibport_info g_ib_local_port_info;
std::mutex g_ib_port_lock;  // the port list is also filled from the start-up thread

#pragma pack(push, 1)
struct ib_lid_change_msg_t {
  char manager_ip[64];
  nrv_u8 reserver[16];
};
#pragma pack(pop)
static_assert(sizeof(ib_lid_change_msg_t) == 80, "LID-change body");

// State of the periodic handler, kept between ticks. No lock guards it, so the functions that use
// it must run on one thread. The 0xFFFF values stand for nothing sent or received yet: the first
// cycle raises ib_send_seq from 65535 to 0, and while cur_recv_seq equals last_deal_seq no
// decision is made.
struct Sched {
  nrv_u16 ib_send_seq = 0xFFFF;
  nrv_u16 ib_group_id = 0;
  time_t last_send_time = 0;
  nrv_u16 cur_recv_seq = 0xFFFF;
  nrv_u16 cur_recv_group_id = 0xFFFF;
  nrv_u16 last_deal_seq = 0xFFFF;
  time_t last_judge_time = 0;
  nrv_u64 ticks = 0;
  int notify_ib_lid_change_failed = 0;
  nrv_u32 sche_cnt = 0;
  nrv_u32 failed = 0;
};
Sched g_sched;
// Counted in 500 ms ticks, so 20 is ten seconds; nrv_init_ib_drop_jitter_ctrl replaces it with the
// configured cycle.
nrv_u32 g_ibping_service_sche_threadhold = 20;

// Hands out a copy, because the list can change as soon as the lock is released. Returns false
// when g is past the end, for instance after the list was emptied since the caller read its
// length.
bool Port(nrv_u16 g, ib_node_nic_t *out) {
  std::lock_guard<std::mutex> lk(g_ib_port_lock);
  if (g >= g_ib_local_port_info.ib_port_num || g >= DEVMON_IB_PORT_MAX) return false;
  *out = g_ib_local_port_info.local_ib_info[g];
  return true;
}
nrv_u16 PortNum() {
  std::lock_guard<std::mutex> lk(g_ib_port_lock);
  return g_ib_local_port_info.ib_port_num;
}

// Finds each result's link by both LIDs and the storage type and writes the figures into the ring
// slot of the sequence they were sent with. A link that left the map while its ping ran is logged
// and skipped.
void StoreResult(const ib_ping_recv_q_group_t *grp) {
  if (grp->entry_count == 0) return;
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  for (nrv_u32 i = 0; i < grp->entry_count; ++i) {
    const ibping_recv_entry_t &r = grp->entry_buff[i];
    nrv_link_id_t key;
    memset(&key, 0, sizeof(key));
    memcpy(key.local.lid, r.src_lid, strnlen(r.src_lid, 63));
    memcpy(key.remote.lid, r.dst_lid, strnlen(r.dst_lid, 63));
    key.storage_net_type = grp->storage_net_type;
    nrv_link_t *link = map != nullptr ? nrv_map_ipv4_link_get(map, &key) : nullptr;
    if (link == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_RECV] not exist map ib link ,src lid:%s, dst lid %s", key.local.lid,
                         key.remote.lid);
      continue;
    }
    // The same slot that ib_update_send_queue set to idle for this sequence. With 20 slots,
    // sequence 43 lands in slot 3 and overwrites sequence 23.
    int slot = grp->recv_seq % DEVMON_PKT_NUM;
    link->trip_time[0][slot] = r.delay;
    link->trip_time[1][slot] = r.max_delay;
    link->pkt_flag[0][slot] = r.drop_percent;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_RECV] src=%s dst=%s slot=%d delay=%hu max=%hu drop=%hu", key.local.lid,
                       key.remote.lid, slot, r.delay, r.max_delay, r.drop_percent);
  }
}

// 0 with the next group, -1 nothing to send now, -2 the cycle's pause has not passed.
int ib_get_next_send_seq(nrv_u32 *src_lid, nrv_u16 *seq, nrv_u16 *group_id, nrv_u8 *type) {
  // While a request group still waits for the worker no new one is made, so a slow script slows
  // the schedule instead of letting the queue grow.
  if (!ib_ping_send_q_is_empty()) return -1;
  nrv_u16 n = PortNum();
  if (n == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] local ib port is null");
    return -1;
  }
  // Wraps to port 0 after the last port: with two ports the stored id runs 0, 1, 2, 1, 2 and g
  // runs 0, 1, 0, 1, 0.
  nrv_u16 g = static_cast<nrv_u16>(g_sched.ib_group_id % n);
  ib_node_nic_t port{};
  if (g >= DEVMON_IB_PORT_MAX || !Port(g, &port)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] [SEND] local ib port num is illegal");
    g_sched.ib_group_id = 0;
    g_sched.ib_send_seq = 0xFFFF;
    return -1;
  }
  // Port 0 opens a cycle. The pause applies and the sequence rises here and not for the other
  // ports, so the groups of one cycle share one sequence number.
  if (g == 0) {
    time_t now = devmon_drop_now_s();
    if (g_sched.last_send_time == 0) g_sched.last_send_time = now;
    time_t gone = now - g_sched.last_send_time;
    // A difference of zero or less goes through, so the first cycle starts at once and a clock
    // reading earlier than the last one does not block sending.
    if (gone > 0 && gone < static_cast<time_t>(g_ibping_judge_cycle)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_TIMER_SCHE] [SEND] go %llu s, wait total %u s for next cycle",
                         static_cast<unsigned long long>(gone), g_ibping_judge_cycle);
      return -2;
    }
    g_sched.last_send_time = now;
    g_sched.ib_send_seq = static_cast<nrv_u16>(g_sched.ib_send_seq + 1);
  }
  *src_lid = port.node_lid;
  *seq = g_sched.ib_send_seq;
  *group_id = g;
  *type = port.storage_net_type;
  g_sched.ib_group_id = static_cast<nrv_u16>(g + 1);
  return 0;
}

int ib_send_enqueue(const ibping_send_entry_t *entries, nrv_u32 count, nrv_u16 seq, nrv_u16 group_id, nrv_u8 type) {
  ib_ping_send_q_group_t *grp = devmon_ib_alloc_send_group(count);
  if (grp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] [send add] NULL pointer, malloc memory failed!");
    return -1;
  }
  memcpy(grp->entry_buff, entries, count * sizeof(ibping_send_entry_t));
  grp->send_seq = seq;
  grp->group_id = group_id;
  grp->storage_net_type = type;
  grp->entry_count = count;
  // The worker may take the group at once, so its fields are filled before this call and grp is
  // not touched after it.
  ib_ping_queue_send_group(grp);
  return 0;
}

}  // namespace

void devmon_ib_drop_reset() {
  g_sched = Sched();
  std::lock_guard<std::mutex> lk(g_ib_port_lock);
  g_ib_local_port_info = {};
}
nrv_u16 devmon_ib_port_num() { return PortNum(); }
int devmon_ib_service_failed() { return static_cast<int>(g_sched.failed); }

// A repeated pair of LID and type counts as success and adds nothing, so loading the same devices
// again keeps the group ids. The same LID with another type gets its own entry.
int add_local_ib_port_info_num(nrv_u32 lid, nrv_u8 storage_net_type) {
  std::lock_guard<std::mutex> lk(g_ib_port_lock);
  ib_local_ibport_info &p = g_ib_local_port_info;
  for (nrv_u16 i = 0; i < p.ib_port_num; ++i) {
    if (p.local_ib_info[i].node_lid == lid && p.local_ib_info[i].storage_net_type == storage_net_type) return 0;
  }
  if (p.ib_port_num >= DEVMON_IB_PORT_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LOAD] ib add port is full");
    return -1;
  }
  p.local_ib_info[p.ib_port_num].node_lid = lid;
  p.local_ib_info[p.ib_port_num].storage_net_type = storage_net_type;
  ++p.ib_port_num;
  return 0;
}

int add_local_ib_port_info(const char *lid, nrv_u8 storage_net_type) {
  if (lid == nullptr) return -1;
  char *end = nullptr;
  unsigned long v = strtoul(lid, &end, 10);
  // Refuses text without digits, trailing characters as in 12x, and numbers beyond 32 bits, which
  // the cast below would cut down to a different LID.
  if (end == lid || *end != '\0' || v > 0xFFFFFFFFul) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LOAD] bad lid %.16s", lid);
    return -1;
  }
  return add_local_ib_port_info_num(static_cast<nrv_u32>(v), storage_net_type);
}

// Counts its calls and runs the script when sche_cnt reaches the threshold. failed counts failures
// in a row, since a success sets it to 0. At DEVMON_IB_SERVICE_FAIL_MAX the script is no longer
// run, so no success can lower the count and the check stays off until devmon_ib_drop_reset.
void ibping_monitor_service() {
  g_sched.sche_cnt += 1;
  if (g_sched.failed >= DEVMON_IB_SERVICE_FAIL_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_PING_SERVICE] ib ping service process restart cnt overlimit.");
    return;
  }
  if (g_sched.sche_cnt < g_ibping_service_sche_threadhold) return;
  g_sched.sche_cnt = 0;
  NetScriptCmd cmd("net_sub_health/ib_sub_health_check.sh");
  cmd.Word("ibping_service_monitor");
  if (!cmd.ok()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "shell cmd =%s, error, status is not 0.", cmd.line().c_str());
    return;
  }
  shell_rsp rsp{};
  int status = cmd.Run(&rsp, 300);
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[IB_PING_SERVICE] ibping_service_monitor failed, status:%d, value: %s,command: %s", status,
                       rsp.value, cmd.line().c_str());
    g_sched.failed += 1;
  } else {
    g_sched.failed = 0;
  }
}

// Empties the result queue, storing each group, and reports the sequence and group id of the last
// one taken. On -1 the outputs keep their old values, so judge_point goes on with the newest
// sequence known from earlier ticks.
int deal_recv_data(nrv_u16 *seq, nrv_u16 *group_id) {
  ib_ping_recv_q_group_t *grp = ib_ping_take_result();
  if (grp == nullptr) return -1;
  nrv_u16 last_seq = 0, last_group = 0;
  while (grp != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_RECV] recv_seq=%u, recv_group_id=%u", grp->recv_seq, grp->group_id);
    StoreResult(grp);
    last_seq = grp->recv_seq;
    last_group = grp->group_id;
    destory_ibping_queue_entry(grp);
    grp = ib_ping_take_result();
  }
  if (last_group == 0xFFFF) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "recv data abnormal ,recv_seq:%u, group_id: %u", last_seq, last_group);
    return -1;
  }
  *seq = last_seq;
  *group_id = last_group;
  return 0;
}

// Picks the newest sequence whose groups should all have been answered. Ports are pinged in index
// order, so an answer from the last port completes cur, while one from an earlier port leaves cur
// open and the choice falls on the sequence before it. With two ports, cur 5 and last 4 from group
// 1 give 5; cur 5 and last 3 from group 0 give 4.
int arrive_decision_point(nrv_u16 cur, nrv_u16 last, nrv_u16 group_id, nrv_u16 *decision) {
  nrv_u16 n = PortNum();
  if (n == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] local ib port is null");
    return -1;
  }
  if (cur == last) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_TIMER_SCHE] not arrived decision point, unfinished ibping send!");
    return -1;
  }
  if (group_id == n - 1 && static_cast<nrv_u32>(cur) == static_cast<nrv_u32>(last) + 1) {
    *decision = cur;
  } else {
    *decision = static_cast<nrv_u16>(cur - 1);
  }
  return 0;
}

// Returns the stored drop percentage when it reaches the limit, else 0. An idle slot means that no
// answer was stored for this sequence and counts as no drop, not as full loss.
nrv_u32 check_link_ib_ping_drop_condition(const nrv_link_t *link, int slot) {
  nrv_u32 r = link->pkt_flag[0][slot];
  if (r == DEVMON_TRIP_IDLE || r < g_ibping_pkg_drop_rate) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_PING] biping drop local_lid=%s, dst_lid=%s, total_drop=%u", link->local.lid,
                     link->remote.lid, r * g_ibping_pkg_count_once / 100);
  return r;
}

// An average at or over its limit decides alone; the maximum is looked at below that limit and
// with the switch on. An idle average gives 0 without a look at the maximum.
nrv_u32 check_link_ib_ping_lat_condition(const nrv_link_t *link, int slot) {
  nrv_u32 a = link->trip_time[0][slot];
  if (a == DEVMON_TRIP_IDLE) return 0;
  if (a >= g_ibping_pkg_lat_avg_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_PING] ibping lat local_lid=%s, dst_lid=%s, avg_lat = %u(us)", link->local.lid,
                       link->remote.lid, a);
    return a;
  }
  if (g_ibping_max_lat_switch == 0) return 0;
  nrv_u32 m = link->trip_time[1][slot];
  if (m == DEVMON_TRIP_IDLE || m < g_ibping_pkg_lat_max_thredhold) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_PING] ibping max_lat local_lid=%s, dst_lid=%s, max_lat = %u(us)",
                     link->local.lid, link->remote.lid, m);
  return a;
}

// Waits out the judge cycle, picks a sequence and passes each InfiniBand link's figures for it on
// to the ping event. last_judge_time and *last_seq move when a decision is made, so a call that
// finds no new sequence leaves the next tick free to try again.
int judge_point(nrv_u16 cur_seq, nrv_u16 *last_seq, nrv_u16 group_id) {
  time_t now = devmon_drop_now_s();
  if (g_sched.last_judge_time == 0) g_sched.last_judge_time = now;
  time_t gone = now - g_sched.last_judge_time;
  if (gone > 0 && gone < static_cast<time_t>(g_ibping_judge_cycle)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_TIMER_SCHE] not arrived decision point, interval %d(s) not arrived!",
                       static_cast<int>(g_ibping_judge_cycle));
    return -1;
  }
  nrv_u16 decision = 0;
  if (arrive_decision_point(cur_seq, *last_seq, group_id, &decision) != 0) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DECISION] decision dec_seq:%u, from cur_seq=%u, group_id=%u, last_seq=%u,",
                     decision, cur_seq, group_id, *last_seq);
  int slot = decision % DEVMON_PKT_NUM;
  // The order matters: reset, one set_ping_param per InfiniBand link, then the question whether an
  // event is due. Links without a drop or delay are passed too, with zeros.
  reset_ping_param();
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    devmon_for_each_link(nrv_get_sub_health_ipv4_link_mgr(), [&](nrv_map_entry_t *e) {
      nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
      if (link == nullptr) return;
      if (!is_ib_net_by_type(link->storage_net_type)) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DECISION] link type=%hhu is not ib", link->storage_net_type);
        return;
      }
      nrv_u32 drop = check_link_ib_ping_drop_condition(link, slot);
      nrv_u32 lat = check_link_ib_ping_lat_condition(link, slot);
      nrv_u32 percent = static_cast<nrv_u32>(static_cast<float>(drop) / 30.0f * 100.0f);
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DECISION] local=%s remote=%s drop=%u lat=%u", link->local.lid,
                         link->remote.lid, drop, lat);
      set_ping_param(link->local.lid, link->remote.lid, link->storage_net_type, link->plane_idx, drop, lat, percent);
    });
  }
  // g_link_mgr_lock was released with the block above, so sending the event does not hold up other
  // users of the link map.
  if (is_need_send_drop_lat_event()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_TIMER_SCHE][uvo_ping_ev] exist drop_lat event, start notify.");
    (void)NotifyLinkPingDropLatEvent();
  }
  g_sched.last_judge_time = now;
  *last_seq = decision;
  return 0;
}

// Builds the request group of the port whose turn it is. ib_get_next_send_seq has already used up
// the turn, so a failure further down leaves this port without a ping until the next cycle.
int ib_update_send_queue() {
  nrv_u32 src_lid = 0;
  nrv_u16 seq = 0, group_id = 0;
  nrv_u8 type = 0;
  int rc = ib_get_next_send_seq(&src_lid, &seq, &group_id, &type);
  if (rc != 0) return rc;
  std::unique_ptr<ibping_send_entry_t[]> entries;
  nrv_u32 count = 0;
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
    if (map == nullptr || map->size == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] link ib map_size is zero");
      return -1;
    }
    entries.reset(new (std::nothrow) ibping_send_entry_t[DEVMON_IB_GROUP_MAX]);
    if (!entries) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SEND] ibping_send_entry_t memory alloc failed, size = %d.",
                         static_cast<int>(DEVMON_IB_GROUP_MAX * sizeof(ibping_send_entry_t)));
      return -1;
    }
    int slot = seq % DEVMON_PKT_NUM;
    devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
      nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
      // The port list holds LIDs as numbers and the links hold them as text, hence the conversion.
      // A return inside the lambda moves on to the next link.
      if (link == nullptr || !is_ib_net_by_type(link->storage_net_type) ||
          (link->req_source & LINK_FROM_CHECK_LIST) == 0 || strtoul(link->local.lid, nullptr, 10) != src_lid)
        return;
      if (link->storage_net_type != type) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_SEND] link type %hhu differs from group type %hhu, local=%s",
                           link->storage_net_type, type, link->local.lid);
        return;
      }
      if (count >= DEVMON_IB_GROUP_MAX) {
        // The group's buffer is fixed: further links of this LID wait out this cycle.
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_SEND] group of lid %u full, link local=%s remote=%s left out", src_lid,
                           link->local.lid, link->remote.lid);
        return;
      }
      // Marked idle before the group is queued: if no answer comes, the judge finds an idle slot
      // and not the figure left there one round of the ring earlier. Done after queueing, it could
      // wipe out a fresh answer.
      link->trip_time[0][slot] = DEVMON_TRIP_IDLE;
      link->trip_time[1][slot] = DEVMON_TRIP_IDLE;
      link->pkt_flag[0][slot] = DEVMON_TRIP_IDLE;
      ibping_send_entry_t &out = entries[count++];
      memset(&out, 0, sizeof(out));
      memcpy(out.src_lid, link->local.lid, strnlen(link->local.lid, 63));
      memcpy(out.dst_lid, link->remote.lid, strnlen(link->remote.lid, 63));
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_SEND] seq=%u group=%u src=%s dst=%s", seq, group_id, out.src_lid,
                         out.dst_lid);
    });
  }
  // A port without links sends nothing, so its group id does not come back for this sequence. If
  // it is the last port, the sequence is judged once an answer of the next cycle arrives, through
  // the cur - 1 branch of arrive_decision_point.
  if (count == 0) return 0;
  if (ib_send_enqueue(entries.get(), count, seq, group_id, type) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[IB_TIMER_SCHE] [send add] ib send enqueue failed, src_lid: %d, send_seq: %d, group_id: %d "
                       "storage_net_type: %hhu\n",
                       static_cast<int>(src_lid), seq, group_id, type);
    return -1;
  }
  return 0;
}

// Returns 0 when the notice was sent and the reply's status is 0. The timer handler keeps any
// other value and tries again at its next device check.
int notify_ib_lid_change_to_uvi() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ib_lid_change]");
  auto *body = static_cast<ib_lid_change_msg_t *>(calloc(1, sizeof(ib_lid_change_msg_t)));
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_lid_change] malloc memory fail(%d)", static_cast<int>(sizeof(*body)));
    return 1;
  }
  size_t n = strnlen(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip));
  // The body is zero-filled and at most 63 characters are copied, so the address stays terminated.
  if (n >= sizeof(body->manager_ip)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s fail.");
    free(body);
    return 1;
  }
  memcpy(body->manager_ip, g_agent_sys_val.node_manager_ip, n);
  norvane_agent_req_hdr req{};
  req.type = DEVMON_IB_LID_CHANGE_REQ;
  req.length = sizeof(ib_lid_change_msg_t);
  req.version = 0;
  req.value = reinterpret_cast<uint8_t *>(body);
  norvane_agent_rsp_hdr rsp{};
  int ret = send_req_to_manage(&req, &rsp);
  free(rsp.value);
  if (ret == 0 && rsp.status != 0) ret = rsp.status;
  if (ret != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_lid_change] send msg(type=0x%x) to uvi fail(%d)", DEVMON_IB_LID_CHANGE_REQ,
                       ret);
  free(body);
  return ret;
}

int ib_drop_jitter_timer_handler(nrv_u32) {
  if (!is_ib_net()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_TIMER_SCHE] cur is not ib net");
    return 0;
  }
  g_sched.ticks += 1;
  if (devmon_get_sub_health_switch() == 0) {
    if (g_sched.ticks % 100 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_TIMER_SCHE] sub health switch closed.");
    return 0;
  }
  if (devmon_storage_pool_ready() == 0) {
    if (g_sched.ticks % 50 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_TIMER_SCHE] WAITING storage pool ready.");
    return 0;
  }
  // Results are stored before the judge reads the ring, and judging comes before
  // ib_update_send_queue sets a slot to idle for the next group. The return values are ignored, so
  // a step with nothing to do does not stop the ones after it.
  ibping_monitor_service();
  (void)deal_recv_data(&g_sched.cur_recv_seq, &g_sched.cur_recv_group_id);
  (void)judge_point(g_sched.cur_recv_seq, &g_sched.last_deal_seq, g_sched.cur_recv_group_id);
  (void)ib_update_send_queue();
  // At 500 ms a tick, 120 ticks are 60 s. A failed notice is repeated here even when the LIDs have
  // not changed again.
  if (g_sched.ticks % 120 == 0) {
    int changed = 0;
    (void)load_ib_dev_info(&changed);
    if (changed != 0 || g_sched.notify_ib_lid_change_failed != 0)
      g_sched.notify_ib_lid_change_failed = notify_ib_lid_change_to_uvi();
  }
  return 0;
}

int nrv_init_ib_drop_jitter_ctrl(nrv_poller_t *poller) {
  if (poller == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Param error. NULL ");
    return -1;
  }
  // The handler runs twice a second, so a cycle of 10 seconds becomes 20 ticks.
  g_ibping_service_sche_threadhold = 2 * g_ibping_service_monitor_cycle;
  g_drop_jitter_ctrl.poller = poller;
  if (devmon_timer_create(ib_drop_jitter_timer_handler, 500, DEVMON_TIMER_MODE_PERIODIC,
                          &g_drop_jitter_ctrl.djc_ib_timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_HEALTH_TIMER] failed to create a ib_drop_jitter_timer_handler.");
    g_drop_jitter_ctrl.djc_ib_timer_id = 0xFFFFFFFFu;
    return -1;
  }
  return 0;
}
