// The one-click ICMP/UDP probe: sockets per local address on the device monitor's ping poller, the
// send schedule (600 ticks: 30 ICMP probes a peer, or 60 UDP probes a port index), and the answers.
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <vector>

#include "config/agent_ip.h"
#include "net_module/net_type.h"
#include "network_subhealth/one_click.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_util.h"

namespace {

// Three seconds in microseconds. Passing it only adds a warning to the log: SetTripTime still
// stores the round trip.
constexpr uint32_t kTripWarnUs = 3000000;

// True for a plane that is neither RoCE nor InfiniBand. Only those peers get ICMP or UDP probes
// from SendPingForPingList.
bool ProbedHere(uint8_t plane) { return is_roce_net_by_type(plane) == 0 && is_ib_net_by_type(plane) == 0; }

}  // namespace

OneClickTcpPing &OneClickTcpPing::GetInstance() {
  // Allocated once and not destroyed at exit, so a poller callback that comes late still finds the
  // object.
  static OneClickTcpPing *probe = new OneClickTcpPing;
  return *probe;
}

OneClickTcpPing::OneClickTcpPing() {
  memset(m_epollPara, 0, sizeof(m_epollPara));
  for (auto &row : m_epollPara) {
    // Descriptor 0 is a valid one, so the zeroing above would mark each record as open. The rest
    // of the class takes a negative fd as "no socket".
    for (PollerEventPara &rec : row) rec.fd = -1;
  }
}

// ---- Sockets ----

int OneClickTcpPing::InitOneLocalIp(const char *ip, int bondMode) {
  // Held to the end, so senders and the answer handler, which take the lock shared, do not see a
  // half-built row.
  std::unique_lock<std::shared_mutex> lk(m_fdLock);
  if (m_usedIpNum >= ONE_CLICK_LOCAL_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]local address %s is one too many (%d)", ip, m_usedIpNum);
    return -1;
  }
  // The text must fit localIp with its terminator, so at most 63 characters pass. strnlen stops at
  // 64 and does not run on through an unterminated text.
  if (strnlen(ip, 64) > 63) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]strcpy_s fail,errno=%d, ip=%.63s", EINVAL, ip);
    return -1;
  }
  uint32_t v4 = 0;
  // Family 0 is IPv4. Any text that does not parse as IPv4 gets 1, which HandleAnswer reads as
  // IPv6.
  int family = nrv_addr_pton(ip, &v4) == 0 ? 0 : 1;
  bool icmp = OneClickIsIcmpMode(bondMode);
  int ports = icmp ? 1 : ONE_CLICK_PORTS;
  PollerEventPara *row = m_epollPara[m_usedIpNum];
  for (int j = 0; j < ports; ++j) {
    PollerEventPara &rec = row[j];
    // Also clears what an earlier run left in the event. CloseLocal looks at event.active to
    // choose how to close, so a stale flag would send it to the poller for a socket that was not
    // registered.
    memset(&rec, 0, sizeof(rec));
    rec.fd = -1;
    rec.portIndex = j;
    rec.bondMode = bondMode;
    memcpy(rec.localIp, ip, strnlen(ip, 63));
    rec.family = family;
    int fd = -1;
    bool dgram = false;
    // One ICMP socket serves the address with port 0, while UDP index j binds the base port plus
    // j. The port index of an answer is thus known from the socket it arrives on.
    if (devmon_init_ping(&fd, ip, icmp ? 0 : ONE_CLICK_UDP_BASE_PORT + j, bondMode, family, &dgram) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]devmon_init_ping error, ip=%s, family=%d", ip, family);
      // Undoes the ports already opened. m_usedIpNum has not moved yet, so the next address reuses
      // this row.
      CloseLocal(m_usedIpNum);
      return -1;
    }
    rec.fd = fd;
    rec.icmpDgram = dgram;
  }
  if (StartEpoll(ip, bondMode) != 0) {
    CloseLocal(m_usedIpNum);
    return -1;
  }
  ++m_usedIpNum;
  return 0;
}

// The caller holds m_fdLock.
int OneClickTcpPing::StartEpoll(const char *ip, int bondMode) {
  nrv_poller_t *poller = devmon_ping_poller();
  PollerEventPara *row = m_epollPara[m_usedIpNum];
  for (int j = 0; j < ONE_CLICK_PORTS; ++j) {
    PollerEventPara &rec = row[j];
    if (rec.fd < 0) continue;
    // The record's own address goes along as the handler's argument, so the record must stay where
    // it is while the event is registered. m_epollPara is a fixed array, which gives that.
    NrvInitEventData(&rec.event, rec.fd, &rec, TcpPingReceivehandler, nullptr, nullptr);
    if (NrvPollerStartEvent(poller, &rec.event) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]NrvPollerStartEvent failed. fd=%#x\n", rec.fd);
      return -1;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]fd[%d][%d]=%d,local ip=%s,mode=%d", m_usedIpNum, j, rec.fd, ip,
                       bondMode);
  }
  return 0;
}

// Takes a row's sockets off the poller and closes them. The caller holds m_fdLock.
void OneClickTcpPing::CloseLocal(int row) {
  nrv_poller_t *poller = devmon_ping_poller();
  for (int j = 0; j < ONE_CLICK_PORTS; ++j) {
    PollerEventPara &rec = m_epollPara[row][j];
    if (rec.fd < 0) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]close fd[%d][%d]=%d", row, j, rec.fd);
    if (rec.event.active) {
      // The ping thread may be inside this socket's handler: the poller closes it after the handler.
      if (NrvPollerCloseEvent(poller, &rec.event) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]NrvPollerStopEvent failed. fd=%d", rec.fd);
        OruCloseFd(rec.fd, __func__, __LINE__);
      }
    } else {
      OruCloseFd(rec.fd, __func__, __LINE__);
    }
    // The mark that HandleAnswer tests under the lock before it reads. It also makes a second
    // CloseLocal of the row do nothing.
    rec.fd = -1;
  }
}

// Copies the sockets of the row added last, so it has to be called after InitOneLocalIp for the
// peer's local address and before the next address is added. In ICMP mode indexes 1 and up hold
// -1.
void OneClickTcpPing::SetCurrentFdToPingData(PingData &data) {
  std::unique_lock<std::shared_mutex> lk(m_fdLock);
  if (m_usedIpNum == 0) return;
  const PollerEventPara *row = m_epollPara[m_usedIpNum - 1];
  data.family = row[0].family;
  for (int j = 0; j < ONE_CLICK_PORTS; ++j) data.fd[j] = row[j].fd;
}

// Leaves m_usedIpNum as it is: the rows stay taken, with closed sockets, until ClearData. Calling
// it again finds nothing open.
void OneClickTcpPing::StopPollEvent() {
  std::unique_lock<std::shared_mutex> lk(m_fdLock);
  for (int i = 0; i < m_usedIpNum; ++i) CloseLocal(i);
}

void OneClickTcpPing::ClearData() {
  // StopPollEvent takes m_fdLock itself, and a shared_mutex cannot be locked twice by one thread,
  // so the lock below is taken only after it returns.
  StopPollEvent();
  std::unique_lock<std::shared_mutex> lk(m_fdLock);
  m_usedIpNum = 0;
}

int OneClickTcpPing::OpenSockets() {
  std::unique_lock<std::shared_mutex> lk(m_fdLock);
  int n = 0;
  for (const auto &row : m_epollPara) {
    for (const PollerEventPara &rec : row) n += rec.fd >= 0 ? 1 : 0;
  }
  return n;
}

// ---- Sending ----

void OneClickTcpPing::StartToSendPingPkt() {
  try {
    // Assigning to a std::thread that is still joinable ends the process, so WaitThreadFinish has
    // to come between two starts.
    m_tcpSendPktThread = std::thread([this] { SendPktThread(); });
  } catch (const std::system_error &e) {
    char eb[128];
    // The GNU strerror_r returns the text and may leave eb untouched, so its return value is what
    // gets logged.
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", e.code().value(),
            strerror_r(e.code().value(), eb, sizeof(eb)));
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]failed to create athread");
  }
}

void OneClickTcpPing::WaitThreadFinish() {
  // If the thread could not be created there is nothing to join and the wait returns at once.
  if (m_tcpSendPktThread.joinable()) m_tcpSendPktThread.join();
}

void OneClickTcpPing::SendPktThread() {
  // Linux takes at most 15 characters here; a longer name would be refused and not set.
  pthread_setname_np(pthread_self(), "one_click_tcp");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] start tcp SendPkt...");
  // The design's pacing: one tick every 100 ms for a minute, then a pause for late answers.
  for (int i = 0; i < ONE_CLICK_TICKS; ++i) {
    SendPingForPingList(i);
    nrv_schedule_sleep_ms(ONE_CLICK_TICK_MS);
  }
  nrv_schedule_sleep_ms(ONE_CLICK_PAUSE_MS);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] finish tcp SendPkt...");
}

// Walks the map without taking MapLock, so entries must not be added or removed while a run sends.
// Ticks 0 to 9 share slot 0, ticks 10 to 19 slot 1, and so on: tick 257 gives group 17 and slot
// 25.
void OneClickTcpPing::SendPingForPingList(int tick) {
  int group = tick % 20;
  int slot = (tick / 10) % ONE_CLICK_SLOTS;
  std::vector<char> buf(PING_PKT_MAX_LEN, 0);
  int target = 0;
  for (auto &entry : Map()) {
    for (auto &peer : entry.second) {
      PingData &data = peer.second;
      // A skipped peer does not use up a target number, so the probed peers stay evenly spread
      // over the 20 groups.
      if (!ProbedHere(data.storageNetType)) continue;
      if (OneClickIsIcmpMode(data.bondMode)) {
        SendIcmpPkt(data, buf.data(), target, group, slot);
      } else {
        SendUdpPkt(data, buf.data(), target, group, slot);
      }
      ++target;
    }
  }
}

void OneClickTcpPing::SendIcmpPkt(PingData &data, char *buf, int target, int group, int slot) {
  // Each target gets one tick in 20. Target 3 sends at ticks 3, 23, 43 and so on, which are slots
  // 0, 2, 4; target 13 sends at 13, 33, 53, which are slots 1, 3, 5. Half the slots therefore keep
  // the no-probe mark.
  if (target % 20 != group) return;
  memset(buf, 0, PING_PKT_MAX_LEN);
  (void)mk_ping_pkt(buf, PING_PKT_HEAD_LEN, 0, slot / 20, slot % 20, data.family);
  // 0 means sent and waiting, and SetTripTime accepts an answer only for such a slot. It has to be
  // stored before the send, or a quick answer would be refused. If the send fails the 0 stays and
  // counts as a loss.
  data.tripTime[0][slot].store(0, std::memory_order_relaxed);
  std::shared_lock<std::shared_mutex> lk(m_fdLock);  // the socket stays open while it is used
  update_pkt_dequeue_time(buf, PING_PKT_MAX_LEN);       // the send time, right before the send
  if (data.fd[0] < 0 || pingto(data.remoteIp, data.fd[0], buf, PING_PKT_HEAD_LEN, 0, data.family) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]send pkt failuer, localip=%s,remoteip=%s.", data.localIp,
                       data.remoteIp);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "[one_click][send icmp]local=%s,remote=%s,fd=%d,size=%d, ipindex=%d,group=%d,pktid=%d",
                     data.localIp, data.remoteIp, data.fd[0], PING_PKT_HEAD_LEN, target, group, slot);
}

void OneClickTcpPing::SendUdpPkt(PingData &data, char *buf, int target, int group, int slot) {
  for (int k = 0; k < ONE_CLICK_PORTS; ++k) {
    // Index k is due when target and 2k + group agree modulo 10, which is once in each slot of ten
    // ticks. For target 0 at tick 0 that holds for k = 0 and for k = 5, where 2k + 0 + 10 is 20.
    if (target % 20 != (2 * k + group) % 20 && target % 20 != (2 * k + group + 10) % 20) continue;
    // The port indexes probe with growing packets: index 0 sends the bare head, index 7 adds 896
    // bytes.
    int size = PING_PKT_HEAD_LEN + 128 * k;
    memset(buf, 0, PING_PKT_MAX_LEN);
    (void)mk_ping_pkt(buf, size, 0, slot / 20, slot % 20, data.family);
    data.tripTime[k][slot].store(0, std::memory_order_relaxed);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[one_click][send udp]local=%s,remote=%s,fd[%d]=%d,size=%d, ipIndex=%d,group=%d,pktId=%d",
                       data.localIp, data.remoteIp, k, data.fd[k], size, target, group, slot);
    // Taken anew for each port index, so a thread that wants to close sockets can get in between
    // two sends. A failed send is logged and the loop goes on with the next index.
    std::shared_lock<std::shared_mutex> lk(m_fdLock);
    update_pkt_dequeue_time(buf, PING_PKT_MAX_LEN);  // the send time, right before the send
    if (data.fd[k] < 0 || pingto(data.remoteIp, data.fd[k], buf, size, DEVMON_UDP_ECHO_PORT, data.family) != 0)
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]send pkt failuer.");
  }
}

// ---- Answers ----

int OneClickTcpPing::TcpPingReceivehandler(void *para) {
  // The poller calls a plain function, so this leads back to the object. para is the record that
  // StartEpoll registered.
  return GetInstance().HandleAnswer(static_cast<PollerEventPara *>(para));
}

int OneClickTcpPing::HandleAnswer(PollerEventPara *rec) {
  // Held until the return, so CloseLocal cannot close the socket during the read. MapLock is taken
  // further down while this one is held; a path that locks the two the other way round could
  // deadlock.
  std::shared_lock<std::shared_mutex> lk(m_fdLock);
  if (rec == nullptr || rec->fd < 0) return -1;  // closed meanwhile
  std::vector<char> buf(PING_PKT_MAX_LEN, 0);
  nrv_sockaddr_t from;
  memset(&from, 0, sizeof(from));
  socklen_t from_len = sizeof(from);
  ping_time_t arrived{};
  ssize_t n = devmon_recv_stamped(rec->fd, buf.data(), buf.size(), &from, &from_len, &arrived);
  if (n <= 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]recvfrom failed! errno=%d", errno);
    return -1;
  }
  char remote[64] = {0};
  if (rec->family == 1) {
    inet_ntop(AF_INET6, &from.v6.sin6_addr, remote, sizeof(remote));
  } else {
    inet_ntop(AF_INET, &from.v4.sin_addr, remote, sizeof(remote));
  }
  const char *p = buf.data();
  long len = static_cast<long>(n);
  bool icmp = OneClickIsIcmpMode(rec->bondMode);
  if (icmp && rec->family == 0 && !rec->icmpDgram) {  // a raw IPv4 socket hands over the IP header
    // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. n > 0
    // makes sure that the byte was received.
    int ip_hl = (static_cast<unsigned char>(p[0]) & 0x0F) * 4;
    p += ip_hl;
    len -= ip_hl;
  }
  ping_pkt_s pkt{};
  // The sizes are compared as signed numbers because len is negative when a packet is shorter than
  // its claimed IP header; an unsigned comparison would let it pass. memcpy is used since p may
  // not be aligned for the struct.
  if (len >= static_cast<long>(sizeof(pkt))) memcpy(&pkt, p, sizeof(pkt));
  if (len < static_cast<long>(sizeof(pkt)) || pkt.signature != PING_SIGNATURE || static_cast<long>(pkt.len) != len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]recv pkt error signature=%#x pkt->len=%d len=%ld.", pkt.signature,
                       static_cast<int>(pkt.len), len);
    return -1;
  }
  // 129 is the echo reply of ICMPv6 and 0 that of ICMPv4. A raw socket is also given other
  // messages, such as requests, which must not be timed as answers.
  if (icmp && pkt.icmp_type != (rec->family == 1 ? 129 : 0)) return -1;  // not an echo answer
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                     "[one_click]local=%s remote=%s,portIndex=%d,len=%ld,id=%llx,win_id=%x,round_id=%x,pkt_id=%x",
                     rec->localIp, remote, rec->portIndex, len, static_cast<unsigned long long>(pkt.ticks_id),
                     pkt.win_id, pkt.round_id, pkt.pkt_id);
  // Covers the use of the entry in SetTripTime as well as the lookup, so the pointer holds as long
  // as whoever removes entries takes the same lock.
  std::lock_guard<std::mutex> map_lk(MapLock());
  PingData *data = GetMapData(rec->localIp, remote);
  if (data == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[one_click]can't find localip=%s, remoteip=%s", rec->localIp, remote);
    return -1;
  }
  return SetTripTime(*data, pkt, rec->portIndex, arrived);
}

int OneClickTcpPing::SetTripTime(PingData &data, const ping_pkt_s &pkt, int portIndex, const ping_time_t &arrived) {
  // Seconds and microseconds are subtracted apart. Sent at 9 s 999900 us and arrived at 10 s 200
  // us gives 1000000 + 200 - 999900 = 300 us.
  long long trip =
      (static_cast<long long>(arrived.tv_sec) - pkt.otime.tv_sec) * 1000000LL + arrived.tv_usec - pkt.otime.tv_usec;
  // A wall clock set back between send and arrival makes the difference negative; its size is
  // stored then.
  if (trip < 0) trip = -trip;
  if (trip > kTripWarnUs) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[one_click]triptime is abnormal=%#llx us", trip);
  // 0 and the no-probe mark are no round trip: the nearest that is one.
  uint32_t value = trip >= ONE_CLICK_NO_PROBE ? ONE_CLICK_NO_PROBE - 1 : static_cast<uint32_t>(trip);
  if (value == 0) value = 1;
  int port = OneClickIsIcmpMode(data.bondMode) ? 0 : portIndex % ONE_CLICK_PORTS;
  // The multiplication is done in 64 bits and the remainder keeps any numbers from the network
  // inside the array. Window 1, packet 5 gives slot 25; window 3, packet 0 wraps to slot 0.
  int slot = static_cast<int>((static_cast<uint64_t>(pkt.win_id) * 20 + pkt.pkt_id) % ONE_CLICK_SLOTS);
  uint32_t waiting = 0;
  // Compare and store are one atomic step, so of two answers for a slot the first one stays.
  if (!data.tripTime[port][slot].compare_exchange_strong(waiting, value)) return -1;  // not sent, or answered
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[one_click]local=%s remote=%s trip_time[%d][%d][%d]=%u", data.localIp,
                     data.remoteIp, port, static_cast<int>(pkt.win_id), static_cast<int>(pkt.pkt_id), value);
  return 0;
}
