// Sending ping packets and recording each reply's trip time in its link.
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include "bindrule/dest_rule.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_ping.h"
#include "devmon/devmon_timer.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Limits in milliseconds for believing a measured trip: up to the first it is taken as it is,
// above it only when it differs from the timer's tick count by no more than the second.
constexpr long long kTripSaneMs = 3000;
constexpr long long kTripSlackMs = 1000;

// Shared by the ICMP and UDP records: 0 recorded, -1 refused (0xFFFFFFFF recorded for an insane time).
int ProcessTrip(ping_pkt_s *pkt, const ping_time_t *now, nrv_link_id_t *link_id, int port) {
  // The port doubles as the selector: 0 means ICMP, anything else the UDP window functions, which
  // also take the port and sequence number.
  bool udp = port != 0;
  int seq = ntohs(pkt->icmp_seq);
  int win = static_cast<int>(pkt->win_id);
  int idx = static_cast<int>(pkt->pkt_id);
  auto record = [&](nrv_link_t *link, nrv_u32 trip) {
    return udp ? nrv_set_link_trip_time_for_udp(link, win, idx, trip, port, 1, seq)
               : nrv_set_link_trip_time(link, win, idx, trip);
  };
  // Held until return, because the link found in the map is read and changed all the way down.
  // devmon_ping_event_handler already holds the ping control lock at this point, so code that
  // needs both must take that one first.
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_link_t *link = nrv_map_ipv4_link_get(nrv_get_sub_health_ipv4_link_mgr(), link_id);
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][recv]can not find the link.");
    return -1;
  }
  nrv_u64 cur = devmon_timer_get_ticks();
  // Both tick values are unsigned, so a packet stamped later than now would turn the subtraction
  // below into a huge interval. It is refused first, and its probe gets the idle mark.
  if (cur < pkt->ticks_id) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]pkt ticks abnormal. curr_tick = %lu, pkt_tick = %lu",
                       static_cast<unsigned long>(cur), static_cast<unsigned long>(pkt->ticks_id));
    if (record(link, DEVMON_TRIP_IDLE) != 0)
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]nrv_set_link_trip_time round_id = %d,  pkt_id = %d",
                         static_cast<int>(pkt->round_id), idx);
    return -1;
  }
  // The same trip is measured twice: here in milliseconds from timer ticks, below in microseconds
  // from the wall clock. Setting the system time distorts only the second, which is how a jump
  // shows.
  long long interval_ms = static_cast<long long>(devmon_timer_get_precision()) * static_cast<long long>(cur - pkt->ticks_id);
  long long trip = tvsub(now, &pkt->otime);
  long long trip_ms = trip / 1000;
  long long gap = trip_ms - interval_ms;
  if (gap < 0) gap = -gap;
  // A wall clock set back gives zero or less and is refused. A trip of 5000 ms passes if the ticks
  // say 4500 (gap 500) but not if they say 200 (gap 4800). The division by 1000 rounds down, so
  // 3,000,999 microseconds still counts as 3000 ms.
  if (!(trip > 0 && (trip_ms <= kTripSaneMs || gap <= kTripSlackMs))) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][recv]sys time change abnormal. triptime_ms = %ld ms, interval_ms = %ld ms",
                       static_cast<long>(trip_ms), static_cast<long>(interval_ms));
    if (record(link, DEVMON_TRIP_IDLE) != 0)
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]nrv_set_link_trip_time round_id = %d,  pkt_id = %d, triptime = %lld",
                         static_cast<int>(pkt->round_id), idx, trip);
    return -1;
  }
  int ok = udp ? nrv_check_trip_time_for_udp(link, win, idx, port) : nrv_check_trip_time(link, win, idx);
  if (ok != 0) return 0;  // the window was reset: the probe counts as dropped
  // A trip of more than 2^32 - 2 microseconds is never recorded as the idle mark.
  nrv_u32 value = trip >= static_cast<long long>(DEVMON_TRIP_IDLE) ? DEVMON_TRIP_IDLE - 1 : static_cast<nrv_u32>(trip);
  if (record(link, value) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[ping_detect][recv]nrv_set_link_trip_time failed. local addr = %s, remote = %s, round_id = %d,  "
                       "pkt_id = %d, triptime = %lld",
                       link_id->local.ip, link_id->remote.ip, static_cast<int>(pkt->round_id), idx, trip);
    return -1;
  }
  return 0;
}

}  // namespace

int process_trip_time(ping_pkt_s *pkt, const ping_time_t *now, nrv_link_id_t *link_id) {
  return ProcessTrip(pkt, now, link_id, 0);
}

// The port must not be 0, as that would select the ICMP functions.
int process_trip_time_for_udp(ping_pkt_s *pkt, const ping_time_t *now, nrv_link_id_t *link_id, int port) {
  return ProcessTrip(pkt, now, link_id, port);
}

// The entry starts zeroed, so its ctrl is null and send_ping_pkt refuses it until the caller fills
// it in. Returns null when memory runs out; otherwise release it with devmon_destory_send_q_entry.
ping_send_q_entry_s *devmon_create_send_q_entry() {
  auto *e = static_cast<ping_send_q_entry_s *>(calloc(1, sizeof(ping_send_q_entry_s)));
  if (e != nullptr) list_init_head(&e->q_chain);
  return e;
}

// Does not unlink q_chain: take the entry off its list first, or the neighbours keep pointing at
// freed memory. Null is accepted.
void devmon_destory_send_q_entry(ping_send_q_entry_s *entry) { free(entry); }

// addr must point to a whole nrv_sockaddr_t, though its type does not say so.
int devmon_init_echo_server_info(const char *ip, void *addr, int port, int family) {
  if (nrv_inet_pton(ip, port, static_cast<nrv_sockaddr_t *>(addr), family) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "nrv_inet_pton failed");
    return -1;
  }
  return 0;
}

// Sends one packet without waiting and returns 0 only if all size bytes were taken. Port 0 is the
// ICMP case; DEVMON_UDP_ECHO_PORT is a marker that gets replaced by the configured port.
int pingto(const char *target_ip, int fd, char *pkt, int size, int port, int family) {
  if (target_ip == nullptr || pkt == nullptr || size < PING_PKT_HEAD_LEN || size > PING_PKT_MAX_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]invalid param %d", size);
    return -1;
  }
  // A probe for the peer's echo server goes to the echo port of devmon.conf (a sandbox's own). A sandbox
  // whose devmon.conf gives it none (said once, at the echo server's start) sends no such probe: port 0
  // would make every probe a failed send, each said.
  if (port == DEVMON_UDP_ECHO_PORT) {
    if (g_devmon_echo_port == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]no echo port, no probe to %s", target_ip);
      return -1;
    }
    port = static_cast<int>(g_devmon_echo_port);
  }
  nrv_sockaddr_t to;
  memset(&to, 0, sizeof(to));
  if (devmon_init_echo_server_info(target_ip, &to, port, family) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]%s:init server addr from client error.\n", __func__);
    return -1;
  }
  // MSG_DONTWAIT turns a full socket buffer into a failed probe instead of a stall, which matters
  // because send_ping_pkt calls this with the control lock held.
  ssize_t n = nrv_sendto(fd, pkt, static_cast<size_t>(size), MSG_CONFIRM | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&to), sizeof(to));
  if (n != size) {
    // Saved at once, since the rule check and the logging that follow may overwrite errno.
    const int err = errno;
    // A destination a sandbox may not reach is said once by the rule, not once per probe.
    const bool refused = !nrv_dest_allowed(reinterpret_cast<sockaddr *>(&to), sizeof(to));
    ORU_SUB_HEALTH_LOG(refused ? ORU_LOG_DEBUG : ORU_LOG_ERROR, "[ping_detect]sendto error errno=%d. ip=%s,family=%d",
                       err, target_ip, family);
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][send]ping to remote ip %s sucess size=%d", target_ip, size);
  return 0;
}

// Receives one datagram and the time it arrived. The kernel's stamp is preferred because it leaves
// out the time the packet waited in the socket buffer. On a negative result neither from_len nor
// when is written.
ssize_t devmon_recv_stamped(int fd, char *buf, size_t len, nrv_sockaddr_t *from, socklen_t *from_len,
                            ping_time_t *when) {
  iovec iov{buf, len};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_name = from;
  msg.msg_namelen = from_len != nullptr ? *from_len : 0;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return n;
  if (from_len != nullptr) *from_len = msg.msg_namelen;
  bool stamped = false;
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    // The kernel attaches this record only if SO_TIMESTAMPNS is enabled on the socket; other
    // control records are passed over.
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS || c->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec ts{};
    memcpy(&ts, CMSG_DATA(c), sizeof(ts));
    if (ts.tv_sec == 0 && ts.tv_nsec == 0) break;
    *when = {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec / 1000)};
    stamped = true;
    break;
  }
  // gettimeofday reads the same wall clock as the kernel stamp, so trips remain comparable, but
  // the wait before this read is now included.
  if (!stamped) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *when = {static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
  }
  return n;
}

int send_ping_pkt(ping_send_q_entry_s *entry) {
  if (entry == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]NULL pointer");
    return -1;
  }
  // Held across the whole send, so that a control checked as live here is still live when its
  // socket is used. The entry may have outlived its control in the queue, so the live check has to
  // come before ifd is read. The entry itself stays with the caller on success and on failure.
  std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
  ping_event_ctrl_s *ctrl = entry->ctrl;
  if (ctrl == nullptr || !devmon_ping_ctrl_live_locked(ctrl) || ctrl->ifd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]get ping ctrl error.");
    return -1;
  }
  update_pkt_dequeue_time(entry->pkt, PING_PKT_MAX_LEN);
  int port = devmon_ping::IsUdpMode(ctrl->bond_mode) ? DEVMON_UDP_ECHO_PORT : 0;
  if (pingto(entry->ip, ctrl->ifd, entry->pkt, entry->pkt_len, port, g_agent_sys_val.cluster_ip_family) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]send pkt failuer.");
    return -1;
  }
  return 0;
}

// Handles one received packet: reads it, rebuilds the link id from the control and the sender's
// address, checks the payload and records the trip. Returns 0 also for an echo reply that is not
// ours, -1 for errors.
int devmon_ping_event_handler(void *data) {
  ping_time_t now{};
  // Also protects recvpacket, the control's own buffer, which is parsed further down.
  std::lock_guard<std::mutex> lk(devmon_ping_ctrl_lock());
  auto *ctrl = static_cast<ping_event_ctrl_s *>(data);
  if (ctrl == nullptr || !devmon_ping_ctrl_live_locked(ctrl) || ctrl->ifd < 0) return -1;  // released meanwhile
  nrv_link_id_t id;
  // The zero fill also terminates local.ip, as the copy below takes at most 62 characters and no
  // terminator.
  memset(&id, 0, sizeof(id));
  memcpy(id.local.ip, ctrl->local, strnlen(ctrl->local, 62));
  id.storage_net_type = ctrl->storage_net_type;
  id.plane_idx = 0;
  bool v6 = g_agent_sys_val.cluster_ip_family == 1;
  nrv_sockaddr_t from;
  socklen_t from_len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  ssize_t n = devmon_recv_stamped(ctrl->ifd, ctrl->recvpacket, sizeof(ctrl->recvpacket), &from, &from_len, &now);
  if (n <= 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]recvfrom failed! errno=%d", errno);
    return -1;
  }
  if (v6) {
    inet_ntop(AF_INET6, &from.v6.sin6_addr, id.remote.ip, sizeof(id.remote.ip));
  } else {
    inet_ntop(AF_INET, &from.v4.sin_addr, id.remote.ip, sizeof(id.remote.ip));
  }
  const char *p = ctrl->recvpacket;
  long data_len = static_cast<long>(n);
  bool udp = devmon_ping::IsUdpMode(ctrl->bond_mode);
  if (!udp && !v6 && !ctrl->icmp_dgram) {  // a raw IPv4 socket: the IP header comes first
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5 * 4
    // = 20 bytes, so 84 received bytes leave 64 of ICMP data.
    int ip_hl = (static_cast<unsigned char>(p[0]) & 0x0F) * 4;
    if (data_len < ip_hl) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]recv ip header length error, ip_hl = %d, len = %ld", ip_hl, data_len);
      return -1;
    }
    p += ip_hl;
    data_len -= ip_hl;
    if (data_len < PING_PKT_HEAD_LEN) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]recvfrom failed, len = %ld, ip_hl = %d", data_len, ip_hl);
      return -1;
    }
  }
  if (data_len < PING_PKT_HEAD_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]recvfrom failed, len = %ld, ip_hl = %d", data_len, 0);
    return -1;
  }
  ping_pkt_s pkt;
  // Copied out rather than cast, because p may sit at an offset that is not aligned for the 64-bit
  // tick field.
  memcpy(&pkt, p, sizeof(pkt));
  if (!udp) {
    // 129 is the ICMPv6 echo reply, 0 the IPv4 one. A raw socket is also handed replies meant for
    // other programs, so a mismatch is normal and no error.
    nrv_u8 reply = v6 ? 129 : 0;
    if (pkt.icmp_type != reply || pkt.icmp_id != PING_ICMP_ID) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]not our echo reply, type=%d id=%d", pkt.icmp_type, pkt.icmp_id);
      return 0;
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "[ping_detect][recv]signature=%#x len=%u ticks_id=%llu win_id=%u round_id=%u pkt_id=%u port=%u",
                     pkt.signature, pkt.len, static_cast<unsigned long long>(pkt.ticks_id), pkt.win_id, pkt.round_id,
                     pkt.pkt_id, ctrl->port);
  // The length the sender wrote must equal what arrived after any IP header: with 84 bytes and a
  // 20-byte header, len must be 64. A packet cut to the buffer size fails here too.
  if (pkt.signature != PING_SIGNATURE || static_cast<long>(pkt.len) != data_len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]recv pkt error signature=0x%x pkt->len=%d data_len=%ld.",
                       pkt.signature, static_cast<int>(pkt.len), data_len);
    return -1;
  }
  // The control's port, not its bond mode, picks the recorder, which keeps the rule that the UDP
  // variant gets a nonzero port.
  int ret = ctrl->port != 0 ? process_trip_time_for_udp(&pkt, &now, &id, static_cast<int>(ctrl->port))
                            : process_trip_time(&pkt, &now, &id);
  if (ret != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][recv]process trip time failure");
  return ret;
}
