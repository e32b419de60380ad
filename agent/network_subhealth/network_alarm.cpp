/*
 * Turns device records and storage address states into alarms and clears sent through
 * OM_SendAlarm. operation_alarm drives two paths once the start-up wait is over: the port alarms
 * of NIC records with need_alarm set, and the ping alarms of the storage addresses on both planes.
 * Both paths build the alarm text first and compare it with the reference, the text last sent for
 * that alarm, so an unchanged state is not sent again. The reference is replaced only after a
 * successful send, which leaves a failed one to be tried later. In both paths alarm type 0 raises
 * and 1 clears.
 */
#include "network_subhealth/network_alarm.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "net_module/net_type.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/nic_alarm_body.h"
#include "network_subhealth/pcie_event_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Seconds left before alarms may go out. operation_alarm takes 2 off on each cycle.
std::atomic<int> g_waiting_time{NET_ALARM_START_WAIT};
// Passed as the size of the *_additional fields of a NIC record, which are written up to this
// length with the NUL. It must not exceed their real size.
constexpr int kNicRefLen = 128;
// Used both for the texts built in send_nic_ping_alarm and as the size of the *_additional_info
// references of an address, so those must be at least this long.
constexpr int kPingTextLen = 256;

using TextFn = void (*)(uint32_t, char *, size_t);

// One NIC port alarm kind: raise or clear with its text, against its reference.
int SendPortKind(sub_health_device_stat *s, const char *kind, bool raise, uint32_t code, uint32_t value, TextFn text,
                 char *reference) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_alarm]start to check %s alarm, nic=%.16s", kind,
                     s->dev_stat.nic_stat.nic_name);
  FML_ALARM_STRU alarm;
  // The type and the text are set separately. Whether anything is sent depends on the text alone,
  // which send_nic_alarm_one compares with the reference.
  construct_nic_alarm_body(s, &alarm, raise ? 0 : 1, code);
  text(value, alarm.sv_additional_info, sizeof(alarm.sv_additional_info));
  return send_nic_alarm_one(&alarm, reference, kNicRefLen);
}

// Type 0 is the pfc storm and 1 the pause storm. No text function is passed here: the body builder
// has to fill sv_additional_info itself, since that is what the reference is compared with.
int SendStormKind(sub_health_device_stat *s, int type, uint32_t value, char *reference) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_alarm]start to check %s storm alarm, nic=%.16s", type == 0 ? "pfc" : "pause",
                     s->dev_stat.nic_stat.nic_name);
  FML_ALARM_STRU alarm;
  construct_nic_pfc_form_alarm_body(s, &alarm, nic_field_present(value) ? 0 : 1, type);
  return send_nic_alarm_one(&alarm, reference, kNicRefLen);
}

bool NotInCluster() {
  const char *ip = g_agent_sys_val.manager_ip;
  // An empty manager address counts as not in the cluster, just like the loopback address of its
  // family.
  if (ip[0] == '\0') return true;
  const char *loop = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  return strncmp(ip, loop, strnlen(ip, sizeof(g_agent_sys_val.manager_ip))) == 0;
}

// src_size bounds the read where the source is a smaller buffer than dst.
void CopyText(char *dst, size_t size, const char *src, size_t src_size = SIZE_MAX) {
  // One byte is kept back for the NUL, so a 32-byte dst takes at most 31 characters and longer
  // text is cut. A size of 0 is not allowed, because size - 1 would wrap round.
  size_t n = strnlen(src, std::min(size - 1, src_size));
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Replaces whatever is left of the wait. With 0 the next operation_alarm call goes straight on to
// the alarms.
void net_alarm_set_waiting_time(int seconds) { g_waiting_time = seconds; }

// Returns 0 when the alarm was sent or nothing had changed, and 1 when the send failed.
// send_nic_alarm relies on this to decide whether the record is done.
int send_nic_alarm_one(FML_ALARM_STRU *alarm, char *reference, int len) {
  // Only the text is compared, not the alarm type. A clear is sent because its text differs from
  // that of the raise before it.
  if (strncmp(reference, alarm->sv_additional_info, static_cast<size_t>(len)) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[nic_alarm]alarmid=%llu, alarm_type=%d location_info=%s: alarm_additional=%s nic_additional=%s",
                       static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type,
                       alarm->sv_location_info, alarm->sv_additional_info, reference);
    return 0;
  }
  // Logs the key to the codes in the location text ahead of the alarm itself, so that the next log
  // entry can be read without the source.
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                     "errorcode in location_info map: %u-speed_down %u-protocal_error %u-down %u-flash %u-protocal_drop "
                     "%u-retrans_rate %u-pcie_speed_down",
                     0u, 1u, 2u, 3u, 4u, 5u, 6u);
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                     "[nic_alarm]alarmid=%llu, alarm_type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, "
                     "location_info=%s, additional_info=%s",
                     static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type, alarm->i_alarm_level,
                     alarm->i_alarm_cause, alarm->i_dt_time, alarm->sv_moc, alarm->sv_resourceID,
                     alarm->sv_location_info, alarm->sv_additional_info);
  int rc = OM_SendAlarm(alarm);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_alarm]nic alarm send fail(%d)", rc);
    return 1;
  }
  // Reached only after a successful send. After a failure the old reference stays, so the next
  // pass sees a difference again and resends.
  CopyText(reference, static_cast<size_t>(len), alarm->sv_additional_info);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[nic_alarm]send alarm success, alarmid=%llu, alarm_type=%d",
                     static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type);
  return 0;
}

int send_nic_speed_down_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_alarm]start to check speed down alarm, nic=%.16s", n.nic_name);
  FML_ALARM_STRU alarm;
  char text[kNicRefLen];
  // nic_name may fill all 16 bytes without a NUL. The zeroed 17th byte terminates the copy.
  char name[17] = {};
  memcpy(name, n.nic_name, 16);
  construct_nic_speed_down_represent(name, n.speed_down, text, sizeof(text));
  // Unlike the other kinds, this one reads raise or clear from the finished text: one starting
  // with "NA" is a clear, any other a raise. The text therefore has to be built before the body.
  construct_nic_alarm_body(s, &alarm, strncmp(text, "NA", 2) == 0 ? 1 : 0, DA_NIC_PORT_RATE_DECREASES);
  CopyText(alarm.sv_additional_info, sizeof(alarm.sv_additional_info), text, sizeof(text));
  return send_nic_alarm_one(&alarm, n.speed_down_additional, kNicRefLen);
}
int send_nic_protocal_error_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendPortKind(s, "protocal error", nic_field_present(n.nic_protocal_error), DA_NIC_PORT_PKG_ERROR,
                      n.nic_protocal_error, construct_nic_exception_percent_represent, n.protocal_error_additional);
}
int send_nic_protocal_drop_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendPortKind(s, "protocal drop", nic_field_present(n.nic_protocal_drop), DA_NIC_PORT_PKG_LOSS,
                      n.nic_protocal_drop, construct_exceed_represent, n.protocal_drop_additional);
}
int send_nic_down_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  // Down and flash are judged by nic_field_down, while the error, drop and retransmission kinds
  // use nic_field_present.
  return SendPortKind(s, "down", nic_field_down(n.nic_down), DA_NIC_PORT_PHYSICAL_FAULT, n.nic_down,
                      construct_nic_down_event_represent, n.down_additional);
}
int send_nic_flash_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendPortKind(s, "flash", nic_field_down(n.nic_flash), DA_NIC_PORT_FLASH, n.nic_flash,
                      construct_nic_flash_event_represent, n.flash_additional);
}
int send_nic_pcie_speed_down_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  // The PCIe kind has a test of its own, nic_field_pcie_slow, so a field that is merely present
  // need not raise it.
  return SendPortKind(s, "pcie speed down", nic_field_pcie_slow(n.pcie_speed_down), DA_NIC_PORT_PCIE_DECREASE,
                      n.pcie_speed_down, construct_nic_pcie_event_represent, n.pcie_speed_down_additional);
}
int send_nic_pfc_form_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendStormKind(s, 0, n.nic_pfc_storm, n.pfc_storm_additional);
}
int send_nic_pause_form_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendStormKind(s, 1, n.nic_pause_storm, n.pause_storm_additional);
}
int send_nic_retrans_rate_alarm(sub_health_device_stat *s) {
  devmon_rsp_nic_msg &n = s->dev_stat.nic_stat;
  return SendPortKind(s, "retrans rate", nic_field_present(n.nic_retransmission_high),
                      DA_NIC_PORT_HIGH_RETRANSMISSION_RATE, n.nic_retransmission_high, construct_retrans_represent,
                      n.retrans_rate_additional);
}

// Evaluates all nine port alarm kinds for one record. Returns 1 if at least one send failed, else
// 0.
int send_nic_alarm(sub_health_device_stat *s) {
  if (NotInCluster()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[nic_alarm]uvi_float_ip is %s, agent is not in cluster, no need send alarm.",
                       g_agent_sys_val.manager_ip);
    // 0 counts as handled, so operation_alarm_on_nic clears need_alarm although nothing was sent.
    return 0;
  }
  int (*const senders[])(sub_health_device_stat *) = {
      send_nic_speed_down_alarm, send_nic_protocal_error_alarm, send_nic_protocal_drop_alarm,
      send_nic_down_alarm,       send_nic_flash_alarm,          send_nic_pcie_speed_down_alarm,
      send_nic_pfc_form_alarm,   send_nic_pause_form_alarm,     send_nic_retrans_rate_alarm,
  };
  int rc = 0;
  for (auto send : senders) {
    // A failure does not stop the kinds after it. The next pass goes through all nine again, but
    // those already sent match their references and are skipped, so only the failed ones go out.
    if (send(s) != 0) rc = 1;
  }
  return rc;
}

void update_alarm_level() {
  dev_stat_map_for_each([](sub_health_device_stat &s) {
    // The condition is the same as in operation_alarm_on_nic, so levels are refreshed just for the
    // records whose alarms are about to be sent.
    if (s.dev_type == DEV_TYPE_NIC && s.need_alarm == 1) s.alarm_level = nic_alarm_strategy(&s);
  });
}

void operation_alarm_on_nic() {
  dev_stat_map_for_each([](sub_health_device_stat &s) {
    if (s.dev_type != DEV_TYPE_NIC || s.need_alarm != 1) return;
    // The callback gets the record by reference, so clearing the flag changes the map. It stays
    // set after a failed send, and the record comes up again in the next cycle.
    if (send_nic_alarm(&s) == 0) s.need_alarm = 0;
  });
  // Ping alarms follow the state of the storage addresses, so they run even when no NIC record
  // needs an alarm.
  operation_nic_ping_alarm();
}

void operation_alarm() {
  // A wait of 4 skips two calls (4 to 2, 2 to 0) and the third one sends. An odd wait ends below
  // zero, which also counts as over.
  if (g_waiting_time > 0) {
    g_waiting_time -= 2;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "G_SYS_DEV_MAP waiting for the latest dev stat");
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[alarm]begin to operate the alarms");
  operation_alarm_on_nic();
  operation_alarm_on_pcie();
}

// Fills the fields shared by the ping alarms. The location and the additional text are left to the
// caller, which has zeroed the structure beforehand.
void init_alarm_send_nic_ping_alarm(int alarm_type, FML_ALARM_STRU *alarm) {
  alarm->i_internal_id = NIC_PING_ALARM_ID;
  alarm->i_alarm_type = alarm_type;
  alarm->i_alarm_level = 2;
  alarm->i_alarm_cause = 0;
  alarm->i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "%s", "ServerPort");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s", "KL_AGENT");
}

void construct_nic_alarm_list(ping_nic_info_t *list, const net_ip_info_t *ip) {
  // Without a device name the list stays empty. The texts then come out as "NA", and
  // send_nic_ping_alarm_one drops a raise with that text.
  if (ip->on_devname[0] == '\0') return;
  CopyText(list[0].nic_name, sizeof(list[0].nic_name), ip->on_devname);
  // The values come from the address entry itself, not from the device map as in
  // get_nic_alarm_list.
  list[0].nic_drop = ip->nic_drop;
  list[0].nic_lat = ip->nic_lat;
  list[0].nic_link = ip->nic_link;
}

// Appends one NIC at *index and moves the index on only when a record was found, so missing
// records leave no gap in the list.
void get_nic_alarm_list(ping_nic_info_t *list, int *index, const char *nic_name) {
  // Bond members beyond PING_NIC_LIST_MAX are logged and left out.
  if (*index < 0 || *index >= PING_NIC_LIST_MAX) {
    ORU_LOG(ORU_LOG_INFO, "[ping_alarm]index invalid %d.", *index);
    return;
  }
  char key[32];
  CopyText(key, sizeof(key), nic_name);
  sub_health_device_stat rec;
  if (dev_stat_map_get_inner(key, &rec, 1) != 0) return;
  ping_nic_info_t &e = list[*index];
  CopyText(e.nic_name, sizeof(e.nic_name), key);
  e.nic_drop = rec.dev_stat.nic_stat.nic_drop;
  e.nic_lat = rec.dev_stat.nic_stat.nic_lat;
  e.nic_link = rec.dev_stat.nic_stat.nic_link;
  ++*index;
}

// Reads the bond list without locking it, so the caller must hold g_sys_network.lock, as
// operation_nic_ping_alarm does. If the network is not InfiniBand, the list is left as it was.
void construct_ib_nic_alarm_list(ping_nic_info_t *list, uint8_t itype) {
  if (!is_ib_net()) return;
  for (const bond_info &b : g_sys_network.sys_bond) {
    if (b.storage_net_type != itype || !is_ib_net_by_type(b.storage_net_type)) continue;
    int index = 0;
    for (const bond_nic &m : b.nic) get_nic_alarm_list(list, &index, m.nic_name);
    // Only the first matching bond is used. The log line below is reached only when no bond
    // matched.
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "[ping_alarm]storage_type:%u,bond_list is null.", itype);
}

void send_nic_ping_alarm_one(FML_ALARM_STRU *alarm, char *reference, int len, int *pending) {
  const char *text = alarm->sv_additional_info;
  if (strncmp(reference, text, static_cast<size_t>(len)) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_alarm]alarmid=%llu alarm_type=%d location=%s: curr_additional=%s cache_additional=%s",
                       static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type,
                       alarm->sv_location_info, text, reference);
    return;
  }
  // A raise with the text "NA" means that no listed NIC shows this fault, so there is nothing to
  // name. Nothing is sent, and both the reference and the pending flag keep their values.
  if (alarm->i_alarm_type == 0 && strncmp(text, "NA", strlen(text)) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[ping_alarm]alarmid=%llu location=%s cache_additional=%s:  curr_additional=%s but alarm_type=%d ",
                       static_cast<unsigned long long>(alarm->i_internal_id), alarm->sv_location_info, reference, text,
                       alarm->i_alarm_type);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                     "[ping_alarm]alarmid=%llu, alarm_type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, "
                     "location_info=%s (%u-drop %u-lat %u-link_fault), additional_info=%s(devname-alarm, NA-resume)",
                     static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type, alarm->i_alarm_level,
                     alarm->i_alarm_cause, alarm->i_dt_time, alarm->sv_moc, alarm->sv_resourceID,
                     alarm->sv_location_info, 1u, 2u, 0u, text);
  int rc = OM_SendAlarm(alarm);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_alarm]nic alarm send fail(%d)", rc);
    // Reference and pending flag are left untouched, so the same alarm is attempted again in the
    // next pass.
    return;
  }
  // Zeroing the full length first leaves no tail of a longer earlier text behind the new one.
  memset(reference, 0, static_cast<size_t>(len));
  CopyText(reference, static_cast<size_t>(len), text);
  // Only a delivered clear ends the pending state. ProcessRecoveAlarm tests this value and stops
  // handling the kind from then on.
  if (alarm->i_alarm_type == 1) *pending = 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_alarm]send alarm success, alarmid=%llu, alarm_type=%d",
                     static_cast<unsigned long long>(alarm->i_internal_id), alarm->i_alarm_type);
}

// Builds the texts for all three kinds but sends only the one chosen by subhealth_type, which also
// indexes texts. The order drop, latency, link must therefore match the values of DROP_ALARM,
// LAT_ALARM and LINK_ALARM.
void send_nic_ping_alarm(const ping_nic_info_t *list, net_ip_info_t *ip, int alarm_type, int subhealth_type) {
  FML_ALARM_STRU alarm;
  memset(&alarm, 0, sizeof(alarm));
  char texts[3][kPingTextLen] = {};  // drop, latency, link
  int counts[3] = {};
  char manager_ip[64];
  // Despite its name, the local manager_ip holds the node manager address, which becomes the first
  // part of the location text.
  CopyText(manager_ip, sizeof(manager_ip), g_agent_sys_val.node_manager_ip);
  init_alarm_send_nic_ping_alarm(alarm_type, &alarm);
  for (int i = 0; i < PING_NIC_LIST_MAX; ++i) {
    const ping_nic_info_t &e = list[i];
    // An empty name marks an unused entry, which is why the callers zero the list before filling
    // it.
    if (e.nic_name[0] == '\0') continue;
    const uint32_t values[3] = {e.nic_drop, e.nic_lat, e.nic_link};
    for (int k = 0; k < 3; ++k) {
      // Both top bits must be set for the value to count: 0xC0000005 is listed, 0x80000005 is not.
      if ((values[k] & 0xC0000000u) != 0xC0000000u) continue;
      ++counts[k];
      size_t have = strlen(texts[k]), add = strnlen(e.nic_name, sizeof(e.nic_name)) + 1;
      // The name, its comma and the NUL must all fit. With 250 characters in place, eth10 needs
      // 250 + 6 + 1 = 257 and is left out, while eth1 comes to exactly 256 and still fits.
      if (have + add + 1 <= kPingTextLen) snprintf(texts[k] + have, kPingTextLen - have, "%.31s,", e.nic_name);
    }
  }
  for (int k = 0; k < 3; ++k) {  // assign_alram_info
    if (counts[k] == 0) {
      snprintf(texts[k], kPingTextLen, "%s", "NA");
    } else if (size_t n = strlen(texts[k]); n > 0) {
      // Removes the comma after the last name: "eth0,eth1," becomes "eth0,eth1".
      texts[k][n - 1] = '\0';
    }
  }
  char *reference = nullptr;
  int *pending = nullptr;
  uint32_t code = 0;
  // Picks the code, the reference and the pending flag of the chosen kind, so that the three kinds
  // of one address are tracked apart from each other.
  switch (subhealth_type) {
    case DROP_ALARM:
      code = DA_LINK_SUBHEALTH_PKG_LOSS, reference = ip->drop_additional_info, pending = &ip->ip_drop_alarm_send_status;
      break;
    case LAT_ALARM:
      code = DA_LINK_SUBHEALTH_LATENCY, reference = ip->lat_additional_info, pending = &ip->ip_lat_alarm_send_status;
      break;
    case LINK_ALARM:
      code = DA_LINK_SUBHEALTH_TRANSMISSION_ERROR, reference = ip->link_additional_info,
      pending = &ip->ip_link_alarm_send_status;
      break;
    default:
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_alarm]link_subhealth_type error, subhealth_type=%d", subhealth_type);
      // Leaving here also keeps an unknown kind from being used as an index into texts below.
      return;
  }
  // The location is made of node manager address, device, storage address and code, joined by
  // semicolons.
  snprintf(alarm.sv_location_info, sizeof(alarm.sv_location_info), "%s;%.32s;%.64s;%u", manager_ip, ip->on_devname,
           ip->ip, code);
  CopyText(alarm.sv_additional_info, sizeof(alarm.sv_additional_info), texts[subhealth_type],
           sizeof(texts[subhealth_type]));
  send_nic_ping_alarm_one(&alarm, reference, kPingTextLen, pending);
}

namespace {
void LogIpState(const char *what, uint8_t itype, const net_ip_info_t *ip) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                     "[ping_alarm]%s storage_type:%u, ip:%s, devname:%s, drop_alarm_type: %d, drop_send_status:%d, "
                     "lat_alarm_type:%d, lat_send_status:%d, link_alarm_type:%d, link_send_status:%d",
                     what, itype, ip->ip, ip->on_devname, ip->ip_drop_alarm_type, ip->ip_drop_alarm_send_status,
                     ip->ip_lat_alarm_type, ip->ip_lat_alarm_send_status, ip->ip_link_alarm_type,
                     ip->ip_link_alarm_send_status);
}
}  // namespace

void ProcessFaultAlarm(uint8_t itype, net_ip_info_t *ip) {
  const int types[3] = {ip->ip_drop_alarm_type, ip->ip_lat_alarm_type, ip->ip_link_alarm_type};
  // Type 1 marks a kind to be raised. Without one, neither the list nor the log entry is made.
  if (types[0] != 1 && types[1] != 1 && types[2] != 1) return;
  ping_nic_info_t list[PING_NIC_LIST_MAX] = {};
  // On an InfiniBand plane the members of its bond are listed, on other planes the single device
  // of the address. The range test comes first so that is_ib_net_by_type is asked only about known
  // planes.
  if (itype <= FONT_END && is_ib_net_by_type(itype)) {
    construct_ib_nic_alarm_list(list, itype);
  } else {
    construct_nic_alarm_list(list, ip);
  }
  LogIpState("ProcessFaultAlarm", itype, ip);
  for (int k = 0; k < 3; ++k) {
    if (types[k] == 1) send_nic_ping_alarm(list, ip, 0, k);
  }
}

void ProcessRecoveAlarm(uint8_t itype, net_ip_info_t *ip) {
  auto pending = [ip](int k) {
    const int type[3] = {ip->ip_drop_alarm_type, ip->ip_lat_alarm_type, ip->ip_link_alarm_type};
    const int status[3] = {ip->ip_drop_alarm_send_status, ip->ip_lat_alarm_send_status, ip->ip_link_alarm_send_status};
    // Type 2 with send status 1 is a recovered kind whose clear is still owed. The fields are read
    // afresh on each call because a successful send sets the status to 0.
    return type[k] == 2 && status[k] == 1;
  };
  if (!pending(0) && !pending(1) && !pending(2)) return;
  ping_nic_info_t list[PING_NIC_LIST_MAX] = {};
  // For a network that is not InfiniBand the list stays empty, so the text of the clear is "NA".
  construct_ib_nic_alarm_list(list, itype);
  LogIpState("ProcessRecoveAlarm", itype, ip);
  for (int k = 0; k < 3; ++k) {
    if (pending(k)) send_nic_ping_alarm(list, ip, 1, k);
  }
}

void operation_nic_ping_alarm() {
  // The bond lock first, as everywhere (plane_state.h): the InfiniBand planes' lists read the bonds.
  std::lock_guard<std::mutex> bonds(g_sys_network.lock);
  // Both locks are held until every address is done, sends included, so nothing called from here
  // may take either of them again.
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  for (uint8_t plane : {uint8_t{BACK_END}, uint8_t{FONT_END}}) {
    storage_net_info &info = g_storage_net_info[plane];
    // The array size bounds the loop as well, so an ip_num above STORAGE_NET_IP_MAX cannot run
    // past ipInfo.
    for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
      // The fault step handles type 1 and the recovery step type 2, so no kind is both raised and
      // cleared for an address in one pass.
      ProcessFaultAlarm(plane, &info.ipInfo[i]);
      ProcessRecoveAlarm(plane, &info.ipInfo[i]);
    }
  }
}
