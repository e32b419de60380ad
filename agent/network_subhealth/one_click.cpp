// The one-click run: taking the check list, the run thread, drop and latency per peer, and the report.
#include "network_subhealth/one_click.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <vector>

#include "core/agent_manage_link.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_ping_event.h"
#include "net_module/net_type.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Null means the device monitor's own lookup; OneClickSetBondModeSource puts another function in
// its place.
std::atomic<int (*)(uint8_t)> g_bond_mode_of{nullptr};

int BondModeOf(uint8_t plane) {
  // Loaded once, so the pointer tested is the pointer called even if it is replaced meanwhile.
  int (*fn)(uint8_t) = g_bond_mode_of.load();
  return fn != nullptr ? fn(plane) : nrv_get_bond_mode_by_storage_type(plane);
}

// The text of a 64-byte field, at most 63 characters: a field without a terminator is never read past.
std::string Text64(const char *field) { return std::string(field, strnlen(field, 63)); }

void LogThreadError(int err) {
  char eb[128];
  // This form of strerror_r returns the text, which need not be in eb, so the returned pointer is
  // what gets logged.
  const char *text = strerror_r(err, eb, sizeof(eb));
  if (text != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, text);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
  }
}

}  // namespace

// ---- Shared data ----

OneClickData::PingMap &OneClickData::Map() {
  static PingMap *map = new PingMap;  // probe threads may still read it while exit handlers run
  return *map;
}

std::mutex &OneClickData::MapLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

// A local address listed twice has two entries, so the whole range is searched and the first one
// with the peer wins. No lock is taken here, and the pointer is dead once ClearData runs.
PingData *OneClickData::GetMapData(const std::string &local, const std::string &remote) {
  auto range = Map().equal_range(local);
  for (auto it = range.first; it != range.second; ++it) {
    auto peer = it->second.find(remote);
    if (peer != it->second.end()) return &peer->second;
  }
  return nullptr;
}

void OneClickSetBondModeSource(int (*mode_of)(uint8_t plane)) { g_bond_mode_of.store(mode_of); }

// ---- Taking the list ----

OneClick &OneClick::GetInstance() {
  // Allocated and not deleted, so the detached run thread can still use it while the process
  // exits.
  static OneClick *one = new OneClick;
  return *one;
}

OneClick::~OneClick() { ClearData(); }

// One atomic step from idle to busy, so of two lists arriving together one is refused. The claim
// lasts until Release, on a failure path or at the end of the run.
bool OneClick::Claim() {
  bool idle = false;
  return m_busy.compare_exchange_strong(idle, true);
}

int OneClick::NetSubHealthSetAttr(int attrId, unsigned, void *) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]attrId=%d is not supported", attrId);
  return -1;
}

int OneClick::NetSubHealthCtrl(int cmdId, void *buffIn, unsigned lenIn, void *, unsigned, int *) {
  if (buffIn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]buffIn is null, cmdId=%d, lenIn=%u", cmdId, lenIn);
    return -1;
  }
  int ret = -1;
  if (cmdId == ADD_ONE_LOCAL_PING) {
    ret = AddOneLocalPingList(buffIn, lenIn);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]cmdId=%d is not supported", cmdId);
  }
  // One bad entry discards the whole list, including entries taken before it. The map lock has
  // been released by now, as ClearData takes it itself.
  if (ret != 0) {
    OneClickTcpPing::GetInstance().ClearData();
    ClearData();
  }
  return ret;
}

// Brings a fresh entry to its starting state. Copies stop one byte short of the field, so the
// zeroed last byte ends the string; -1 stands for no socket.
void OneClick::SetPingData(PingData &data, const char *local, const char *peer, uint8_t plane) {
  memset(data.localIp, 0, sizeof(data.localIp));
  memset(data.remoteIp, 0, sizeof(data.remoteIp));
  memcpy(data.localIp, local, strnlen(local, sizeof(data.localIp) - 1));
  memcpy(data.remoteIp, peer, strnlen(peer, sizeof(data.remoteIp) - 1));
  data.storageNetType = plane;
  data.bondMode = 7;
  for (int32_t &fd : data.fd) fd = -1;
  data.family = 0;
  for (auto &port : data.tripTime) {
    // A slot that was not probed must differ from 0, which UpdateDropAndLat counts as a lost
    // probe.
    for (auto &slot : port) slot.store(ONE_CLICK_NO_PROBE, std::memory_order_relaxed);
  }
  data.drop = data.lat = data.maxLat = data.minLat = 0;
}

int OneClick::AddOneLocalPingList(const void *entry, unsigned length) {
  // The length is checked in two steps: first the fixed head, then, once ip_num can be read, the
  // peers behind it.
  if (length < sizeof(check_entry_v51_t)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]buffIn is too short, lenIn=%u", length);
    return -1;
  }
  check_entry_v51_t head;
  memcpy(&head, entry, sizeof(head));
  std::string local = Text64(head.ip);
  uint8_t plane = head.storage_net_type;
  int mode = 7;
  if (plane == 0 || plane == 1) mode = BondModeOf(plane);
  // 7 stands for no usable mode, from the lookup or because the plane is neither 0 nor 1, and is
  // treated as mode 1.
  if (mode == 7) mode = 1;
  // Planes 0 and 1 use TCP when their network type says so; other planes use it always.
  bool tcp = is_tcp_net_by_type(plane) != 0 || (plane != 0 && plane != 1);
  OneClickTcpPing &probe = OneClickTcpPing::GetInstance();
  if (tcp && probe.InitOneLocalIp(local.c_str(), mode) != 0) return -1;
  // A count equal to the limit is refused too. This comes before the size calculation, which then
  // works with a bounded number.
  if (head.ip_num >= ONE_CLICK_PEER_LIMIT) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]remoteIP is %u too big", head.ip_num);
    return -1;
  }
  if (length < sizeof(head) + static_cast<size_t>(head.ip_num) * CHECK_ENTRY_PEER_LEN) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]buffIn is too short, lenIn=%u ip_num=%u", length, head.ip_num);
    return -1;
  }
  const char *peers = static_cast<const char *>(entry) + sizeof(head);
  // The sockets are read before the map is locked: the receive handler takes the two locks the other
  // way round.
  PingData sockets;
  if (tcp) probe.SetCurrentFdToPingData(sockets);
  std::lock_guard<std::mutex> lk(MapLock());
  // The map may hold several entries for one local address, so this adds a new one each time.
  auto at = Map().emplace(local, PeerMap{});
  for (uint32_t i = 0; i < head.ip_num; ++i) {
    std::string peer = Text64(peers + static_cast<size_t>(i) * CHECK_ENTRY_PEER_LEN);
    // Built in place because PingData holds atomics, which can't be copied.
    auto [it, fresh] = at->second.try_emplace(peer);
    if (!fresh) continue;  // a peer listed twice keeps its first data
    PingData &data = it->second;
    SetPingData(data, local.c_str(), peer.c_str(), plane);
    if (tcp) {
      data.family = sockets.family;
      // Peers of one local address share its sockets; the descriptors are copied, not opened
      // again.
      memcpy(data.fd, sockets.fd, sizeof(data.fd));
    }
    // Set after SetPingData, which has just put 7 there.
    data.bondMode = mode;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]added localip=%s, remoteip=%s, storageNetType=%d", local.c_str(),
                       peer.c_str(), plane);
  }
  return 0;
}

// Takes a list and starts its run. Arguments are checked before the claim, so a malformed call
// leaves nothing to release. On success the claim passes to the run thread, which releases it.
int OneClickUpdatePingListOnce(const ip_check_req_v51 *list, uint32_t length) {
  if (list == nullptr || length < sizeof(ip_check_req_v51)) return -1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]pingList->local_ip_num=%u", list->local_ip_num);
  OneClick &one = OneClick::GetInstance();
  if (!one.Claim()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]a run is in progress, list refused");
    return -1;
  }
  int ret = OneClickWalkList(list, length, [&one](const char *entry, uint32_t len) {
    return one.NetSubHealthCtrl(ADD_ONE_LOCAL_PING, const_cast<char *>(entry), len, nullptr, 0, nullptr);
  });
  if (ret != 0) {
    // An entry's own failure has discarded the list already; one past the end has not.
    OneClickTcpPing::GetInstance().ClearData();
    one.ClearData();
    one.Release();
    return ret;
  }
  // A run that cannot start leaves nothing behind and is no success.
  if (one.NetSubHealthStart() != 0) {
    OneClickTcpPing::GetInstance().ClearData();
    one.ClearData();
    one.Release();
    return -1;
  }
  return 0;
}

// ---- The run ----

int OneClick::NetSubHealthStart() {
  try {
    // The std::thread constructor throws when no thread can be made. The thread is detached, so
    // its end shows only through Release and the run counter.
    std::thread([this] { ProcessPingSendAndDecisonThread(); }).detach();
  } catch (const std::system_error &e) {
    LogThreadError(e.code().value());
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]failed to create athread");
    return -1;
  }
  return 0;
}

// One complete run: the three kinds of probe go out side by side, and once they have finished the
// figures are worked out, reported and cleared.
void OneClick::ProcessPingSendAndDecisonThread() {
  pthread_setname_np(pthread_self(), "one_click");
  OneClickTcpPing &tcp = OneClickTcpPing::GetInstance();
  OneClickIBPing &ib = OneClickIBPing::GetInstance();
  OneClickRocePing &roce = OneClickRocePing::GetInstance();
  tcp.StartToSendPingPkt();
  ib.StartToSendPingPkt();
  roce.StartSendPktThread();
  // All three waits come before the evaluation, which reads the samples and walks the map without
  // its lock.
  tcp.WaitThreadFinish();
  ib.WaitThreadFinish();
  roce.WaitSendPktThreadFinish();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] send ping end...");
  DecisionDropAndLat();
  SendPingResultToUvi();
  tcp.ClearData();
  // Cleared before Release: once the claim is free a new list may fill the map, and clearing it
  // then would wipe that list.
  ClearData();
  m_runs.fetch_add(1);
  Release();
}

// Walks the map without MapLock: the probes have finished, and the claim keeps a new list out.
void OneClick::DecisionDropAndLat() {
  for (auto &entry : Map()) {
    for (auto &peer : entry.second) {
      if (is_ib_net_by_type(peer.second.storageNetType) != 0) continue;  // the IB script's figures stand
      UpdateDropAndLat(peer.second);
    }
  }
}

void OneClick::UpdateDropAndLat(PingData &data) {
  // In ICMP mode the first row of samples is the one that counts; otherwise there is a row per
  // port.
  int ports = OneClickIsIcmpMode(data.bondMode) ? 1 : ONE_CLICK_PORTS;
  uint32_t sent = 0;
  uint32_t dropped = 0;
  uint64_t sum = 0;  // 480 samples of up to 2^32 - 2 microseconds each
  uint32_t max_lat = 0;
  uint32_t min_lat = 0;
  for (int k = 0; k < ports; ++k) {
    for (int s = 0; s < ONE_CLICK_SLOTS; ++s) {
      uint32_t v = data.tripTime[k][s].load(std::memory_order_relaxed);
      // Slots without a probe count neither as sent nor as lost.
      if (v == ONE_CLICK_NO_PROBE) continue;
      ++sent;
      if (v == 0) {
        ++dropped;
        continue;
      }
      sum += v;
      if (v > max_lat) max_lat = v;
      // 0 means no minimum yet; a real sample can't be 0, because that value was taken as a loss
      // above.
      if (min_lat == 0 || v < min_lat) min_lat = v;
    }
  }
  // The fraction is cut off: 1 lost of 3 sent gives 33. With nothing sent, both this line and the
  // next give 0 instead of dividing by zero.
  data.drop = sent == 0 ? 0 : static_cast<uint32_t>(static_cast<float>(dropped) / static_cast<float>(sent) * 100.0f);
  data.lat = sent == dropped ? 0 : static_cast<uint32_t>(sum / (sent - dropped));
  data.maxLat = max_lat;
  data.minLat = min_lat;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]local=%s remote=%s net_type=%d: drop=%u lat=%uus min=%u max=%u sendNum=%u",
                     data.localIp, data.remoteIp, data.storageNetType, data.drop, data.lat, data.minLat, data.maxLat,
                     sent);
}

// Returns the loss if it is worth reporting, else 0. A loss of 4 % is dropped in bond modes 1 and
// 8 (from 6) and on RoCE (from 5), but kept elsewhere (from 2). Planes above 3 pass unfiltered.
uint32_t OneClick::GetDropPercent(uint8_t plane, int bondMode, uint32_t drop) {
  if (plane > 3) return drop;
  if (bondMode == 1 || bondMode == 8) return drop >= 6 ? drop : 0;
  if (drop < 2) return 0;
  if (is_roce_net_by_type(plane) != 0 && drop < 5) return 0;
  return drop;
}

uint32_t OneClick::GetLat(uint8_t plane, int bondMode, uint32_t lat) {
  // The device monitor's settings, held in microseconds.
  uint32_t threshold;
  // The order decides: InfiniBand goes before the bond mode, and the bond mode before RoCE, so a
  // RoCE plane in mode 1 uses the plain ping threshold.
  if (is_ib_net_by_type(plane) != 0) {
    threshold = g_ibping_pkg_lat_avg_thredhold;
  } else if (bondMode == 1 || bondMode == 8) {
    threshold = g_ping_avg_lat_thredhold;
  } else if (is_roce_net_by_type(plane) != 0) {
    threshold = g_roce_ping_avg_lat_xor_thredhold;
  } else {
    threshold = g_udp_ping_avg_lat_thredhold;
  }
  return lat >= threshold ? lat : 0;
}

// ---- Report ----

std::string OneClick::BuildPingResult(const std::string &local, const PeerMap &peers) {
  // Sized for every peer and zeroed; peers with nothing to report leave unused room at the end,
  // which the return cuts off.
  std::vector<uint8_t> ev(sizeof(ping_event_nodify_t) + sizeof(ping_event_item) * peers.size(), 0);
  auto *head = reinterpret_cast<ping_event_nodify_t *>(ev.data());
  memcpy(head->ip, local.data(), std::min(local.size(), sizeof(head->ip) - 1));
  uint32_t n = 0;
  for (const auto &[text, data] : peers) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[one_click]local=%s,remote=%s, type=%d,drop=%u,lat=%u,max lat=%u,min lat=%u",
                       local.c_str(), text.c_str(), data.storageNetType, data.drop, data.lat, data.maxLat,
                       data.minLat);
    // Written on each pass, but the same each time: the peers of one entry were all given the
    // plane of its list head.
    head->storage_net_type = data.storageNetType;
    ping_event_item item{};
    memcpy(item.ip, text.data(), std::min(text.size(), sizeof(item.ip) - 1));
    uint32_t d = GetDropPercent(data.storageNetType, data.bondMode, data.drop);
    uint32_t l = GetLat(data.storageNetType, data.bondMode, data.lat);
    // Bit 30 marks a figure above its threshold and the low 30 bits carry it; bit 31 follows
    // below. A loss of 20 ends up as 0xC0000014.
    item.nic_drop = (d != 0 ? 0x40000000u : 0u) | (d & 0x3FFFFFFFu);
    item.nic_lat = (l != 0 ? 0x40000000u : 0u) | (l & 0x3FFFFFFFu);
    // Microseconds to whole milliseconds, rounded down: 1999 becomes 1.
    item.latMax = static_cast<uint16_t>(data.maxLat / 1000);
    item.latMin = static_cast<uint16_t>(data.minLat / 1000);
    bool counts;
    // Plane 4 is reported whatever its figures, with both flag bits set even for 0 and the latency
    // taken before the threshold.
    if (data.storageNetType == 4) {
      item.nic_drop |= 0xC0000000u;
      item.nic_lat = data.lat | 0xC0000000u;
      counts = true;
    } else {
      if (d != 0) item.nic_drop |= 0x80000000u;
      if (l != 0) item.nic_lat |= 0x80000000u;
      counts = d != 0 || l != 0;
    }
    if (!counts) continue;
    // n counts the kept peers, so the items lie together at the front as ip_num promises.
    memcpy(&head->items[n], &item, sizeof(item));
    ++n;
  }
  head->ip_num = n;
  if (n == 0) return std::string();
  return std::string(reinterpret_cast<const char *>(ev.data()),
                     sizeof(ping_event_nodify_t) + sizeof(ping_event_item) * static_cast<size_t>(n));
}

void OneClick::SendPingResultToUvi() {
  for (const auto &entry : Map()) SendOnePingResultToUvi(entry.first, entry.second);
}

void OneClick::SendOnePingResultToUvi(const std::string &local, const PeerMap &peers) {
  SendResultToUvi(BuildPingResult(local, peers));
}

void OneClick::SendResultToUvi(const std::string &event) {
  if (event.empty()) return;  // every peer clean: nothing to tell
  // Copied out because string data has no promised alignment for the struct; the log line needs
  // its count.
  ping_event_nodify_t head;
  memcpy(&head, event.data(), sizeof(head));
  std::vector<uint8_t> body(event.begin(), event.end());
  norvane_agent_req_hdr req{};
  req.type = ONE_CLICK_MSG_TYPE;
  req.length = static_cast<uint32_t>(body.size());
  req.version = 0;
  // The request points into body, which therefore has to live until the send returns.
  req.value = body.data();
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  // Freed before the result is looked at, so a failed send doesn't leak a reply. rsp starts
  // zeroed, and free accepts null.
  free(rsp.value);
  // A failed report is logged and not sent again; the run goes on to clear its data.
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]send msg one_click to uvi fail(%d)", rc);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]success send msg one_click to uvi %u", head.ip_num);
}

// Ends the life of every PingData, and with it any pointer GetMapData gave out. Callers must not
// hold MapLock, which is taken here.
void OneClick::ClearData() {
  std::lock_guard<std::mutex> lk(MapLock());
  for (auto &entry : Map()) entry.second.clear();
  Map().clear();
}

// Hands the entry point to the device monitor, which calls it with each list.
void one_click_register() { devmon_set_one_click_runner(OneClickUpdatePingListOnce); }
