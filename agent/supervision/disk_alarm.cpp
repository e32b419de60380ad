/*
 * Builds alarm records for three disk troubles and hands them to OM_SendAlarm. Each send function
 * returns without an alarm when its record pointer is null or the node manager address is
 * loop-back or empty, and that address then opens the location text. The write-cache and
 * faulty-disk alarms work from a dm_disk_info_t, while the missing-disk alarm works from an OSD
 * entry and needs the OSD's pool in memory to word the slot. Send results are only logged, so
 * callers do not learn whether an alarm went out.
 */
#include "disk_alarm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "config/oru_sys_val.h"
#include "disk/disk_light.h"
#include "handlers/deploy_records.h"
#include "process_alarm.h"
#include "storage_pool.h"
#include "utility/oru_log.h"

namespace {

// Compared with >=, so 4999 is the last slot number accepted and 5000 the first refused.
constexpr int kNoPhysicalSlot = 5000;

}  // namespace

void close_cache_alarm_send(dm_disk_info_t *d, int alarm_type, int result_code) {
  if (d == nullptr) return;
  // The address is copied once, so the text that is checked is also the one that goes into the
  // location.
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
  if (is_loopback_node(ip)) {
    ORU_LOG(ORU_LOG_DEBUG, "node manager ip is %s,can't send alarm", ip);
    return;
  }
  // Value initialization leaves each field not set below as zero or empty text.
  FML_ALARM_STRU a{};
  a.i_internal_id = CLOSE_CACHE_ALARM_ID;
  a.i_alarm_type = alarm_type;
  a.i_alarm_level = 2;
  a.i_alarm_cause = 0;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a.sv_moc, sizeof(a.sv_moc), "StorageCluster");
  snprintf(a.sv_resourceID, sizeof(a.sv_resourceID), "UVO");
  char slot[64];
  // The slot text depends on the disk type: slot value 1027 reads "3-2" for a SATA HDD and "1027"
  // for an NVMe SSD. Without a slot text no alarm is sent.
  if (GetDiskSlotDesc(d->disk_slot_id, static_cast<int>(d->disk_type), slot, sizeof(slot)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send alarm slot translate fail,alarm id=%u", static_cast<unsigned>(a.i_internal_id));
    return;
  }
  char name[sizeof(d->disk_name)];
  char serial[sizeof(d->disk_serial)];
  // The precision limits the read to the size of the field, so a name that fills it without a
  // terminator is not read past its end.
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

namespace {

// Fills ip before it decides, so after a false answer the caller can use it in the location text.
// The array parameter is really a pointer, so callers must pass at least 64 bytes.
bool loopback_node(char ip[64]) {
  snprintf(ip, 64, "%s", g_agent_sys_val.node_manager_ip);
  if (!is_loopback_node(ip)) return false;
  ORU_LOG(ORU_LOG_DEBUG, "node manager ip is %s,can't send alarm", ip);
  return true;
}

}  // namespace

// Unlike the other two alarms, this one writes the slot as a plain number and leaves sv_moc and
// sv_resourceID empty.
void disk_faulty_alarm_send(dm_disk_info_t *d, int alarm_type, nrv_u16 pool_id, int result_code, int disk_type) {
  if (d == nullptr) return;
  char ip[64];
  if (loopback_node(ip)) return;
  FML_ALARM_STRU a{};
  a.i_internal_id = DISK_FAULTY_ALARM_ID;
  a.i_alarm_type = alarm_type;
  a.i_alarm_level = 2;
  a.i_alarm_cause = 15;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  char serial[sizeof(d->disk_serial)];
  snprintf(serial, sizeof(serial), "%.*s", static_cast<int>(sizeof(d->disk_serial)), d->disk_serial);
  int n = snprintf(a.sv_location_info, sizeof(a.sv_location_info), "%s;%d;%s;%s;%s;%d;0x%x", ip, d->disk_slot_id,
                   serial, "MainStorage", disk_type == 1 ? "SSD" : "HDD", pool_id, static_cast<unsigned>(result_code));
  if (n < 0) return;
  int ret = OM_SendAlarm(&a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fault send alarm ID=%lld fail,OM_SendAlarm ret(%d)", static_cast<long long>(a.i_internal_id),
            ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send alarm ,alarm id=%d", static_cast<int>(a.i_internal_id));
  }
}

// The fixed fields are set before the pool and slot lookups, so a return of 1 can leave the record
// partly filled; it must not be sent then.
int construct_disk_alarm_body(osd_info_v52 *p, FML_ALARM_STRU *a) {
  if (p == nullptr || a == nullptr) return 1;
  a->i_internal_id = OSD_DISK_MISSING_ALARM_ID;
  a->i_alarm_type = 4;
  a->i_alarm_level = 2;
  a->i_alarm_cause = 0;
  a->i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a->sv_moc, sizeof(a->sv_moc), "StorageCluster");
  snprintf(a->sv_resourceID, sizeof(a->sv_resourceID), "KL_OSD");
  storage_param pool{};
  // The slot is worded according to the storage type of the pool, so an OSD entry with an unknown
  // pool cannot be described.
  if (norvane_agent_qry_pool_stoarge_info(p->pool_id, &pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't found pool(%hu) info", p->pool_id);
    return 1;
  }
  char slot[64];
  if (GetDiskSlotDesc(p->slot_no, pool.pool_param.stoarge_type, slot, sizeof(slot)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send alarm slot translate fail,alarm id=%u", static_cast<unsigned>(a->i_internal_id));
    return 1;
  }
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
  // One byte more than the field, so a serial that uses its full length still fits with the
  // terminator.
  char sn[sizeof(p->osd_sn) + 1];
  snprintf(sn, sizeof(sn), "%.*s", static_cast<int>(sizeof(p->osd_sn)), p->osd_sn);
  int n = snprintf(a->sv_location_info, sizeof(a->sv_location_info), "%s;%s;%s", ip, slot, sn);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s error");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "s_ip0:%.64s, s_ip1:%.64s, m_ip:%s", p->osd_storage_be_ips[0], p->osd_storage_be_ips[1], ip);
  snprintf(a->sv_additional_info, sizeof(a->sv_additional_info), "Unknow;Unknow");
  ORU_LOG(ORU_LOG_INFO, "alarmid=%lld, type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, location_info=%s additional_info=%s",
          static_cast<long long>(a->i_internal_id), a->i_alarm_type, a->i_alarm_level, a->i_alarm_cause, a->i_dt_time,
          a->sv_moc, a->sv_resourceID, a->sv_location_info, a->sv_additional_info);
  return 0;
}

// The checks run in order: node address, presence of the disk, slot number, then the record. An
// alarm goes out only when all of them pass.
void disk_alarm_send(osd_info_v52 *p) {
  if (p == nullptr) return;
  char ip[64];
  if (loopback_node(ip)) return;
  char sn[sizeof(p->osd_sn) + 1];
  snprintf(sn, sizeof(sn), "%.*s", static_cast<int>(sizeof(p->osd_sn)), p->osd_sn);
  // The answers 2 and 16 count as present and end the call; with any other answer the alarm path
  // goes on.
  int exist = check_disk_exist_by_esn(sn);
  if (exist == 2 || exist == 16) {
    ORU_LOG(ORU_LOG_INFO, "check disk exist in slot[%hu], no need send alarm.ret(%u)", p->slot_no,
            static_cast<unsigned>(exist));
    return;
  }
  if (p->slot_no >= kNoPhysicalSlot) {
    ORU_LOG(ORU_LOG_INFO, "Invalid slot no:%u, osd_sn:%s, pool_id:%u", p->slot_no, sn, p->pool_id);
    return;
  }
  FML_ALARM_STRU a{};
  if (construct_disk_alarm_body(p, &a) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send alarm fail when construct alarm alarmid=%llu",
            static_cast<unsigned long long>(OSD_DISK_MISSING_ALARM_ID));
    return;
  }
  int ret = OM_SendAlarm(&a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fault send alarm fail,OM_SendAlarm ret(%d) , alarmid=%llu", ret,
            static_cast<unsigned long long>(a.i_internal_id));
  } else {
    ORU_LOG(ORU_LOG_INFO, "send alarm ,alarm id=%llu", static_cast<unsigned long long>(a.i_internal_id));
  }
}
