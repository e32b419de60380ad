#include "disk_alarm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "config/oru_sys_val.h"
#include "process_alarm.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kNvme = 8;
constexpr int kNoPhysicalSlot = 5000;

// The slot as alarms show it: "<slot>-<sub slot>" where the slot carries a sub slot, else the number.
void slot_desc(int slot, uint32_t media_type, char *out, size_t size) {
  int sub = (slot & 0xF6FF) >> 9;
  if (slot >= 0 && slot != kNoPhysicalSlot && (media_type & 0xFF) != kNvme && sub > 0) {
    snprintf(out, size, "%d-%d", slot & 0xF9FF, sub);
  } else {
    snprintf(out, size, "%d", slot);
  }
}

}  // namespace

void close_cache_alarm_send(dm_disk_info_t *d, int alarm_type, int result_code) {
  if (d == nullptr) return;
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
  if (is_loopback_node(ip)) {
    ORU_LOG(ORU_LOG_DEBUG, "node manager ip is %s,can't send alarm", ip);
    return;
  }
  FML_ALARM_STRU a{};
  a.i_internal_id = CLOSE_CACHE_ALARM_ID;
  a.i_alarm_type = alarm_type;
  a.i_alarm_level = 2;
  a.i_alarm_cause = 0;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a.sv_moc, sizeof(a.sv_moc), "StorageCluster");
  snprintf(a.sv_resourceID, sizeof(a.sv_resourceID), "UVO");
  char slot[64];
  slot_desc(d->disk_slot_id, static_cast<uint32_t>(d->disk_type), slot, sizeof(slot));
  char name[sizeof(d->disk_name)];
  char serial[sizeof(d->disk_serial)];
  snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(d->disk_name)), d->disk_name);
  snprintf(serial, sizeof(serial), "%.*s", static_cast<int>(sizeof(d->disk_serial)), d->disk_serial);
  int n = snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%s;%s;%s;0x%x", ip, slot, name, serial,
                   static_cast<unsigned>(result_code));
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate alarm location info failed: %d", n);
    return;
  }
  snprintf(a.sv_additional_info, sizeof(a.sv_additional_info), "%s;%s;0x%x", name, serial,
           static_cast<unsigned>(result_code));
  int ret = OM_SendAlarm(&a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fault send alarm fail,OM_SendAlarm ret(%d)", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send alarm ,alarm id=%d", static_cast<int>(a.i_internal_id));
  }
}
