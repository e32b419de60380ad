// The one-click InfiniBand probe (one run of the IB check script per local port) and RoCE probe (the
// ping-mesh library given the one-click links for a minute and read out into the slots).
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "devmon/devmon.h"
#include "devmon/devmon_roce.h"
#include "net_module/net_type.h"
#include "network_subhealth/one_click.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr uint32_t kIbGroupMax = 99;
constexpr int kRoceWindows = 3;  // the fourth window is not part of a one-click run

void LogThreadError(const std::system_error &e, const char *tag) {
  char eb[128];
  ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", e.code().value(),
          strerror_r(e.code().value(), eb, sizeof(eb)));
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%sfailed to create athread", tag);
}

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

}  // namespace

// ---- InfiniBand ----

OneClickIBPing &OneClickIBPing::GetInstance() {
  static OneClickIBPing *probe = new OneClickIBPing;
  return *probe;
}

void OneClickIBPing::StartToSendPingPkt() {
  try {
    m_ibSendPktThread = std::thread([this] { SendPktThread(); });
  } catch (const std::system_error &e) {
    LogThreadError(e, "[one_click]");
  }
}

void OneClickIBPing::WaitThreadFinish() {
  if (m_ibSendPktThread.joinable()) m_ibSendPktThread.join();
}

void OneClickIBPing::SendPktThread() {
  pthread_setname_np(pthread_self(), "one_click_ib");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] start ib Send Pkt...");
  std::unique_ptr<ib_ping_send_q_group_t, FreeDeleter> group(devmon_ib_alloc_send_group(kIbGroupMax));
  if (!group) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]NULL pointer, malloc memory failed!");
    return;
  }
  for (auto &entry : Map()) {
    memset(group.get(), 0, sizeof(ib_ping_send_q_group_t) + kIbGroupMax * sizeof(ibping_send_entry_t));
    list_init_head(&group->q_chain);
    for (auto &[text, data] : entry.second) {
      if (is_ib_net_by_type(data.storageNetType) == 0) break;
      if (group->entry_count >= kIbGroupMax) break;
      group->storage_net_type = data.storageNetType;
      ibping_send_entry_t &e = group->entry_buff[group->entry_count];
      if (entry.first.size() > 63 || text.size() > 63) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]strcpy_s fail,errno=%d, ip=%s", 22, text.c_str());
        continue;
      }
      memcpy(e.src_lid, entry.first.c_str(), entry.first.size() + 1);
      memcpy(e.dst_lid, text.c_str(), text.size() + 1);
      ++group->entry_count;
    }
    if (group->entry_count == 0) continue;
    ib_ping_recv_q_group_t *result = send_ib_ping_shell_exec(group.get());
    if (result == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]NULL pointer, malloc memory failed!");
      continue;
    }
    SetPingResult(entry.second, result);
    destory_ibping_queue_entry(result);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] finish ib Send Pkt...");
}

void OneClickIBPing::SetPingResult(PeerMap &peers, const ib_ping_recv_q_group_t *result) {
  for (uint32_t i = 0; i < result->entry_count; ++i) {
    const ibping_recv_entry_t &r = result->entry_buff[i];
    std::string dst(r.dst_lid, strnlen(r.dst_lid, sizeof(r.dst_lid)));
    auto it = peers.find(dst);
    if (it == peers.end()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]can't find slid=%.64s, dlid=%s", r.src_lid, dst.c_str());
      continue;
    }
    it->second.drop = r.drop_percent;
    it->second.lat = r.delay;
    it->second.maxLat = r.max_delay;
  }
}

// ---- RoCE ----

OneClickRocePing &OneClickRocePing::GetInstance() {
  static OneClickRocePing *probe = new OneClickRocePing;
  return *probe;
}

void OneClickRocePing::StartSendPktThread() {
  if (UpdatePing(Map()) != 0) return;  // nothing to probe, or the library refused: no thread
  try {
    m_roceSendPktThread = std::thread([this] { SendPktTheadHandler(); });
  } catch (const std::system_error &e) {
    LogThreadError(e, "[one_click][roce_ping]");
  }
}

void OneClickRocePing::WaitSendPktThreadFinish() {
  if (m_roceSendPktThread.joinable()) m_roceSendPktThread.join();
}

int OneClickRocePing::UpdatePing(PingMap &map) {
  std::unique_ptr<qorlin_pingmesh_ping_entry, FreeDeleter> entries(
      static_cast<qorlin_pingmesh_ping_entry *>(calloc(ROCE_PING_LIST_MAX, sizeof(qorlin_pingmesh_ping_entry))));
  if (!entries) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]malloc fail.");
    return -1;
  }
  qorlin_pingmesh_ping_list list{};
  list.ping_entrys = entries.get();
  if (GetQorlinPingList(map, &list, ROCE_PING_LIST_MAX) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click] get_roce_ping_list fail.");
    return -1;
  }
  if (list.entry_num == 0) return 1;
  int ret = UpdatePingEntry(&list);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]UpdatePing entry_num=%u, ret=%d", list.entry_num, ret);
  return ret;
}

int OneClickRocePing::GetQorlinPingList(PingMap &map, qorlin_pingmesh_ping_list *list, uint32_t maximum) {
  if (list == nullptr || list->ping_entrys == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]param (%s) is null.", list == nullptr ? "pingList" : "pingList->ping_entrys");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]start GetQorlinPingList.");
  list->entry_num = 0;
  for (auto &entry : map) {
    for (auto &[text, data] : entry.second) {
      if (is_roce_net_by_type(data.storageNetType) == 0) continue;
      if (list->entry_num >= maximum) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]entry_num=%u, out of range!", list->entry_num);
        return -1;
      }
      size_t ln = strnlen(data.localIp, sizeof(data.localIp));
      size_t rn = strnlen(data.remoteIp, sizeof(data.remoteIp));
      if (ln > 45 || rn > 45) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]strncpy_s error: src=%s, ret=%d", ln > 45 ? data.localIp : data.remoteIp, -1);
        continue;
      }
      qorlin_pingmesh_ping_entry &e = list->ping_entrys[list->entry_num];
      memset(&e, 0, sizeof(e));
      e.af = get_ip_family(data.storageNetType);
      memcpy(e.src_ip_addr.ipv6_addr, data.localIp, ln);
      memcpy(e.dest_ip_addr.ipv6_addr, data.remoteIp, rn);
      e.pingmesh_type = static_cast<uint32_t>(get_qorlin_pingmesh_type(data.bondMode));
      e.port_num = static_cast<uint32_t>(get_bond_active_port_num_v2(data.bondMode, data.localIp, data.storageNetType));
      ++list->entry_num;
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[one_click]storage_type=%d local=%s remote=%s,entry_num=%u mode=%d port_num=%u",
                         data.storageNetType, data.localIp, data.remoteIp, list->entry_num, data.bondMode, e.port_num);
    }
  }
  return 0;
}

void OneClickRocePing::SendPktTheadHandler() {
  pthread_setname_np(pthread_self(), "one_click_roce");
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] start roce Send Pkt...");
  for (int i = 0; i < ONE_CLICK_TICKS; ++i) {
    uint32_t pos = static_cast<uint32_t>((i / 10) % 20);
    roce_ping_send_pkt(static_cast<uint32_t>(i / 200), pos, (pos >> 1) & 1u);
    nrv_schedule_sleep_ms(ONE_CLICK_TICK_MS);
  }
  nrv_schedule_sleep_ms(ONE_CLICK_PAUSE_MS);
  GetPingResult();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click] finish roce Send Pkt...");
}

void OneClickRocePing::GetPingResult() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[one_click]Roce GetPingResult start.");
  (void)GetQorlinResult();
}

int OneClickRocePing::GetQorlinResult() {
  std::unique_ptr<qorlin_pingmesh_monitor_plan, FreeDeleter> plan(MallocPlanDataMem());
  if (!plan) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]malloc fail");
    return -1;
  }
  if (GetPlanDataFromPingMesh(plan.get()) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]roce_ping_get_result fail.");
    return -1;
  }
  if (UpdateLinkData(plan.get()) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]roce_ping_update_link_data fail.");
    return -1;
  }
  return 0;
}

int OneClickRocePing::UpdateLinkData(const qorlin_pingmesh_monitor_plan *plan) {
  uint32_t plans = plan->plan_num < QORLIN_DATA_PER_PLAN ? plan->plan_num : QORLIN_DATA_PER_PLAN;
  for (uint32_t d = 0; d < plans; ++d) {
    const qorlin_pingmesh_monitor_data &data = plan->monitor_data[d];
    uint32_t items = data.item_num < QORLIN_ITEMS_PER_DATA ? data.item_num : QORLIN_ITEMS_PER_DATA;
    for (uint32_t i = 0; i < items; ++i) {
      const qorlin_pingmesh_monitor_item &it = data.monitor_item[i];
      char src[sizeof(it.src_ip_addr) + 1] = {0};
      char dst[sizeof(it.dest_ip_addr) + 1] = {0};
      memcpy(src, it.src_ip_addr.ipv6_addr, strnlen(it.src_ip_addr.ipv6_addr, sizeof(it.src_ip_addr)));
      memcpy(dst, it.dest_ip_addr.ipv6_addr, strnlen(it.dest_ip_addr.ipv6_addr, sizeof(it.dest_ip_addr)));
      if (ParseLinkData(src, dst, it.trip_time) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]parse src=%s dst=%s fail", src, dst);
        return -1;
      }
    }
  }
  return 0;
}

int OneClickRocePing::ParseLinkData(const char *local, const char *peer,
                                    const uint32_t (*trip)[QORLIN_WIN_MAX][QORLIN_PKT_MAX]) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[one_click]start parse src=%s, dst=%s to map", local, peer);
  PingData *data = GetMapData(local, peer);
  if (data == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[one_click]can't find hash, localip=%s, remoteip=%s", local, peer);
    return -1;
  }
  for (int k = 0; k < ONE_CLICK_PORTS; ++k) {
    for (int w = 0; w < kRoceWindows; ++w) {
      for (int n = 0; n < QORLIN_PKT_MAX; ++n)
        data->tripTime[k][w * QORLIN_PKT_MAX + n].store(trip[k][w][n], std::memory_order_relaxed);
    }
  }
  return 0;
}
