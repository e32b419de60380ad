#include "devmon/devmon_records.h"

#include <stdlib.h>
#include <string.h>

#include "devmon/devmon_dev.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

namespace {
// The sub-health manager's intake of a notification, which it registers at its start.
void handle_records_subhealth_event(void *body, size_t len) { net_subhealth_event_intake(body, len); }

devmon_nic_event_param Param(const char *nic_name) {
  devmon_nic_event_param p{};
  snprintf(p.nic_name, sizeof(p.nic_name), "%s", nic_name);
  return p;
}
}  // namespace

devmon_subscribe_reg_rsp *CreateNicEventAck(const devmon_nic_event_param *param) {
  auto *rsp = static_cast<devmon_subscribe_reg_rsp *>(calloc(1, DEVMON_NOTIFY_LEN));
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "mk_pcie_event_ack. No Mem.\n");
    return nullptr;
  }
  rsp->type = DEVMON_CLASS_NIC;
  rsp->num = 1;
  devmon_rsp_nic_msg &n = rsp->entry[0].nic;
  memcpy(n.nic_name, param->nic_name, strnlen(param->nic_name, 15));
  n.speed_down = param->speed_down;
  n.nic_protocal_drop = param->nic_protocal_drop;
  n.nic_protocal_error = param->nic_protocal_error;
  n.nic_drop = param->nic_drop;
  n.nic_down = param->nic_down;
  n.nic_down_fast = param->nic_down_fast;
  n.nic_jitter = param->nic_jitter;
  n.nic_flash = param->nic_flash;
  n.nic_lat = param->nic_lat;
  n.nic_link = param->nic_link;
  n.pcie_speed_down = param->pcie_speed_down;
  n.nic_pfc_storm = param->nic_pfc_storm;
  n.nic_pause_storm = param->nic_pause_storm;
  n.nic_retransmission_high = param->nic_retransmission_high;
  return rsp;
}

int devmon_nic_event_construct(const devmon_nic_event_param *param) {
  devmon_subscribe_reg_rsp *rsp = CreateNicEventAck(param);
  if (rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Allocate devmon_subscribe_reg_rsp_t failed.\n");
    return -1;
  }
  (void)handle_save_msg(DEVMON_NIC_EVENT_TAG, rsp, DEVMON_NOTIFY_LEN, handle_records_subhealth_event);
  free(rsp);
  return 0;
}

int devmon_set_nic_status_param(nrv_net_device_t *device, devmon_nic_event_param *p) {
  if (device == nullptr || p == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:NULL pointer.\n", __func__);
    return -1;
  }
  nrv_eth_net_device_t *e = &device->eth_net_device;
  p->nic_down = e->first_link_down_dect | DEVMON_NEWS;
  p->nic_down_fast = e->first_link_down_dect_fast | DEVMON_NEWS;
  p->nic_protocal_drop = (static_cast<uint32_t>(e->first_nic_drop_dect) << 30) |
                         static_cast<uint32_t>(e->latest_drop_percent) | DEVMON_NEWS;
  p->nic_protocal_error = (static_cast<uint32_t>(e->first_link_err_dect) << 30) |
                          static_cast<uint32_t>(e->latest_err_percent) | DEVMON_NEWS;
  // Read first, then marked: this notification still carries the stored down flags.
  if (e->link_status == 0) {
    e->first_link_down_dect = 1;
    e->first_link_down_dect_fast = 1;
    e->latest_link_down_tick = devmon_timer_get_ticks();
  }
  p->nic_flash = e->flash_error_status == 1 ? DEVMON_NEWS | 1u : DEVMON_NEWS;
  if (device->type == IB) return 0;
  if (is_ha_active_nic(e->name, 16) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s id Slave,Old nic_protocal_drop is 0x%x,New is 0x80000000", e->name,
                       p->nic_protocal_drop);
    p->nic_protocal_drop = DEVMON_NEWS;
  }
  p->nic_pfc_storm = (static_cast<uint32_t>(e->pfc_exceed) << 30) | DEVMON_NEWS;
  p->nic_pause_storm = p->nic_pfc_storm;
  return 0;
}

int devmon_get_nic_status(devmon_nic_event_param *ev_param) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  nrv_net_device_t *d = devmon_find_dev_locked(ev_param->nic_name);
  return d != nullptr ? devmon_set_nic_status_param(d, ev_param) : -1;
}

int devmon_nic_first_event_construct(const char *nic_name) {
  devmon_nic_event_param p = Param(nic_name);
  (void)devmon_get_nic_status(&p);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                     "[subcribe_nic]nic_name = %s, nic_down = %x, nic_protocal_drop = %x, nic_protocal_error = %x, "
                     "nic_flash = %x",
                     p.nic_name, p.nic_down, p.nic_protocal_drop, p.nic_protocal_error, p.nic_flash);
  (void)devmon_nic_event_construct(&p);
  return 0;
}

int devmon_nic_link_event_construct(const char *nic_name, int link_flag, uint32_t cnt) {
  devmon_nic_event_param p = Param(nic_name);
  p.nic_link = (static_cast<uint32_t>(link_flag) << 30) | cnt | DEVMON_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_LINK]%s:%s link flag = %x\n", __func__, nic_name, p.nic_link);
  (void)devmon_nic_event_construct(&p);
  return 0;
}

int devmon_nic_pcie_speed_event_construct(const char *nic_name, uint32_t speed_down_flag) {
  devmon_nic_event_param p = Param(nic_name);
  p.pcie_speed_down = speed_down_flag | DEVMON_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_speed]%s pcie speed_down_flag = %x", nic_name, p.pcie_speed_down);
  (void)devmon_nic_event_construct(&p);
  return 0;
}

int devmon_nic_protocal_drop_event_construct(const char *nic_name, int drop_flag, int percent) {
  if (nic_name == nullptr || percent < 0 || percent > 100) return -1;
  devmon_nic_event_param p = Param(nic_name);
  p.nic_protocal_drop = (static_cast<uint32_t>(drop_flag) << 30) | static_cast<uint32_t>(percent) | DEVMON_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_DROP]SEND PROTOCAL DROP PACK. nic:%s drop_flag = %d, percent = %d\n", nic_name,
                     drop_flag, percent);
  return devmon_nic_event_construct(&p);
}

int devmon_nic_protocal_error_event_construct(const char *nic_name, int error_flag, int percent) {
  if (nic_name == nullptr || percent < 0 || percent > 100) return -1;
  devmon_nic_event_param p = Param(nic_name);
  p.nic_protocal_error = (static_cast<uint32_t>(error_flag) << 30) | static_cast<uint32_t>(percent) | DEVMON_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                     "[nic_protocal_error]SEND PROTOCAL ERROR PACK. nic:%s error_flag = %d, percent = %d\n", nic_name,
                     error_flag, percent);
  return devmon_nic_event_construct(&p);
}

int devmon_nic_restrans_rate_construct(const char *nic_name, int drop_flag, int restrans_rate) {
  if (nic_name == nullptr) return -1;
  devmon_nic_event_param p = Param(nic_name);
  p.nic_retransmission_high = (static_cast<uint32_t>(drop_flag) << 30) | DEVMON_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_RETRANS]SEND IB NIC RETRANS PACK. nic:%s drop_flag = %d, restrans_rate = %d\n",
                     nic_name, drop_flag, restrans_rate);
  return devmon_nic_event_construct(&p);
}

int devmon_nic_pfc_storm_event_construct(const char *nic_name, int pfc_flag, int type) {
  if (nic_name == nullptr) return -1;
  devmon_nic_event_param p = Param(nic_name);
  uint32_t v = (static_cast<uint32_t>(pfc_flag) << 30) | DEVMON_NEWS;
  (type == 0 ? p.nic_pfc_storm : p.nic_pause_storm) = v;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pfc_strom]SEND PFC STORM EVENT PACK. nic=%s pfc_flag=%d, type=%d", nic_name,
                     pfc_flag, type);
  return devmon_nic_event_construct(&p);
}

int set_nic_enqueue_delay_by_name(const char *nic_name, size_t len) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[1]set active nic %s enqueue delay\n", nic_name);
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = list_entry(pos, nrv_net_device_t, chain);
    nrv_eth_net_device_t *e = &d->eth_net_device;
    if (d->retired) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "active nic %s need_check = %d link_status = %d\n", e->name, d->need_check,
                       e->link_status);
    if (d->need_check == 0) continue;
    bool by_name = strncmp(e->name, nic_name, len) == 0;
    if (!by_name && !devmon_dev_has_alias(d, nic_name, len)) continue;
    if (e->link_status != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[%d]set active nic %s enqueue delay\n", by_name ? 2 : 3, nic_name);
      e->enqueue_delay_begin_tick = devmon_timer_get_ticks();
      e->enqueue_flag = 0;
    }
    return 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to set active nic %s enqueue delay\n", nic_name);
  return -1;
}
