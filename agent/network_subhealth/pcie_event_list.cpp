#include "network_subhealth/pcie_event_list.h"

#include <string.h>

#include <vector>

#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/pcie_event.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"

pcie_msg_list &g_pcie_msg_list = *new pcie_msg_list;

namespace {

bool SameId(const devmon_rsp_PCIe_msg &m, const char *id) {
  return strncmp(m.pcie_id, id, sizeof(m.pcie_id)) == 0;
}

}  // namespace

pcie_msg_t *update_pcie_msg_by_pcie_id(const char *pcie_id, uint32_t speed_down) {
  std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
  for (pcie_msg_t &e : g_pcie_msg_list.pcie_head) {
    if (!SameId(e.pcie_msg, pcie_id)) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[pcie_alarm]update pcie_id=%.32s info: old_speed_down=0x%x new_speed_down=0x%x "
                       "old_is_need_alarm=%d new_is_need_alarm=%d",
                       e.pcie_msg.pcie_id, e.pcie_msg.speed_down, speed_down, e.is_need_alarm ? 1 : 0, 1);
    e.pcie_msg.speed_down = speed_down;
    e.is_need_alarm = true;
    return &e;
  }
  return nullptr;
}

int add_pcie_msg_to_list(const sub_health_device_stat *entry) {
  if (entry == nullptr) return 1;
  pcie_msg_t e{};
  e.pcie_msg = entry->dev_stat.pcie_stat;
  e.pcie_msg.pcie_id[sizeof(e.pcie_msg.pcie_id) - 1] = '\0';
  e.is_need_alarm = true;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]pcie_id=%s add info: speed_down=0x%x", e.pcie_msg.pcie_id,
                     e.pcie_msg.speed_down);
  std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
  g_pcie_msg_list.pcie_head.push_back(e);
  return 0;
}

void set_pcie_no_need_alarm(const char *pcie_id, uint32_t speed_down) {
  std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
  for (pcie_msg_t &e : g_pcie_msg_list.pcie_head) {
    if (!SameId(e.pcie_msg, pcie_id)) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[pcie_alarm]pcie_id=%.32s info: cur_speed_down=0x%x old_speed_down=0x%x cur_is_need_alarm=%d",
                       e.pcie_msg.pcie_id, e.pcie_msg.speed_down, speed_down, e.is_need_alarm ? 1 : 0);
    if ((speed_down & 1u) == 0 && e.pcie_msg.speed_down == speed_down) e.is_need_alarm = false;
    return;
  }
}

void operation_alarm_on_pcie() {
  dev_stat_map_for_each([](sub_health_device_stat &s) {
    if (s.dev_type != DEV_TYPE_PCIE || s.need_alarm != 1) return;
    char id[sizeof(s.dev_stat.pcie_stat.pcie_id) + 1] = {};
    memcpy(id, s.dev_stat.pcie_stat.pcie_id, sizeof(s.dev_stat.pcie_stat.pcie_id));
    if (update_pcie_msg_by_pcie_id(id, s.dev_stat.pcie_stat.speed_down) != nullptr ||
        add_pcie_msg_to_list(&s) == 0) {
      s.need_alarm = 0;
    }
  });
}

int device_pcie_event_pass(int (*handler)(const devmon_rsp_PCIe_msg *)) {
  std::vector<devmon_rsp_PCIe_msg> snapshot;
  {
    std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
    for (const pcie_msg_t &e : g_pcie_msg_list.pcie_head) {
      if (!e.is_need_alarm) continue;
      snapshot.push_back(e.pcie_msg);
      if (snapshot.size() >= static_cast<size_t>(PCIE_MSG_PASS_MAX)) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm] list is full %zu", snapshot.size());
        break;
      }
    }
  }
  for (const devmon_rsp_PCIe_msg &m : snapshot) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm] handle pcie_id=%s event, speed_down=0x%x", m.pcie_id, m.speed_down);
    if (handler(&m) == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm] handle device pcie event success, pcie_id=%s, speed_down=0x%x",
                         m.pcie_id, m.speed_down);
      set_pcie_no_need_alarm(m.pcie_id, m.speed_down);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm] handle device pcie event fail, pcie_id=%s, speed_down=0x%x",
                         m.pcie_id, m.speed_down);
    }
  }
  return static_cast<int>(snapshot.size());
}

void device_pcie_event_thread_body(bool (*stopping)()) {
  while (!stopping()) {
    (void)device_pcie_event_pass(handle_device_pcie_event);
    nrv_schedule_sleep_unless_ms(PCIE_EVENT_PERIOD_S * 1000ul, stopping);
  }
}

void pcie_msg_list_clear() {
  std::lock_guard<std::mutex> lk(g_pcie_msg_list.p_lock);
  g_pcie_msg_list.pcie_head.clear();
}
