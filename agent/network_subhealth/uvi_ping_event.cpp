// Ping and speed-down events of the management service, and the device monitor's ping and bond-member
// events, as they meet the sub-health manager's records.
#include "network_subhealth/uvi_ping_event.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "config/agent_ip.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_sub_time.h"
#include "devmon/devmon_timer.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/agent_uptime.h"
#include "network_subhealth/bond_switch_report.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/mgmt_cycle.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/storage_ip_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr size_t kAnswerLen = 32;
// This is the stride between records, for the writers and for the read-back alike. A
// devmon_rsp_nic_msg is copied to the start of its slot, and whatever it does not fill stays zero
// because the buffers start out zeroed.
constexpr size_t kNicRecLen = sizeof(devmon_event_notify);  // one record slot of the container
// Two uint32_t words: the class DEVMON_CLASS_NIC, then the record count at offset 4.
constexpr size_t kContainerHead = 8;
// Limit for the speed-down container, whose record count comes from the request. 16777216 bytes,
// head included, still pass; a larger size is refused before the buffer is allocated.
constexpr uint64_t kMaxContainer = 16u * 1024 * 1024;
// A role change within this time of get_subcribe_nic_msg_time() silences the bond but is not
// reported as a switch.
constexpr long kSubscribeSettleS = 10;

// Replacement time sources for tests. While one is null, the real source is used.
std::atomic<uint64_t (*)()> g_sys_uptime{nullptr};
std::atomic<uint64_t (*)()> g_agent_uptime{nullptr};
std::atomic<uint64_t (*)()> g_tick{nullptr};
// 0 until both boot waits have been passed once, then 1, so that later events skip the uptime
// reads. Threads that race here all store the same 1.
std::atomic<uint64_t> boot_stable_flag{0};

// The last IPs the service named; written on request threads, read by the notice.
std::mutex g_uvi_ip_lock;
// Filled by get_relation_nic_name as soon as the address is found available, so an event that is
// dropped after that still leaves its address here.
char g_storage_ip_from_uvi[64];
char g_cluster_ip_from_uvi[64];

// False means that the uptime could not be read and *s must not be used. BootStable then goes by
// the agent's uptime alone.
bool SysUptime(uint64_t *s) {
  uint64_t (*fn)() = g_sys_uptime.load();
  if (fn != nullptr) {
    *s = fn();
    return true;
  }
  return net_subhealth_sys_uptime_s(s);
}

uint64_t AgentUptime() {
  uint64_t (*fn)() = g_agent_uptime.load();
  if (fn != nullptr) return fn();
  // Whole seconds, rounded down: 59999 ms count as 59.
  return net_subhealth_agent_uptime_ms() / 1000;
}

// The value is compared with and subtracted from ping_switch_tick, so a replacement has to count
// on the same scale.
uint64_t Tick() {
  uint64_t (*fn)() = g_tick.load();
  return fn != nullptr ? fn() : devmon_timer_get_ticks();
}

// Bit 31 says that a reading is present, bit 30 that it is a fault. 0x80000005 is therefore a
// clear, 0xC0000005 a fault as IsNicDropOrLat sees it, and 0 says nothing.
bool Clear(uint32_t v) { return (v & 0xC0000000u) == 0x80000000u; }

// The answer: status 0 and a zeroed body, or 500013 without one.
bool Answer(norvane_agent_rsp_hdr *rsp, const char *tag) {
  rsp->status = 0;
  // The length stays 0 until there is a body, so a failed allocation never announces bytes that do
  // not exist.
  rsp->length = 0;
  rsp->value = static_cast<uint8_t *>(calloc(1, kAnswerLen));
  if (rsp->value == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[%s]malloc memory fail(%d)", tag, static_cast<int>(kAnswerLen));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return false;
  }
  rsp->length = kAnswerLen;
  return true;
}

// Cuts the text to size - 1 bytes and always terminates it: a 16-byte target takes at most 15
// characters. The size must be at least 1, and src needs no terminator within the bytes read.
void Copy(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The caller holds g_storage_net_lock: the record of the plane, on InfiniBand its first, else the one of ip.
net_ip_info_t *FindIpLocked(uint8_t plane, const char *ip) {
  // The plane is used as an index unchecked, so callers must have limited it to FONT_END first, as
  // the request handler does. The pointer returned is good only while the lock is held.
  storage_net_info &info = g_storage_net_info[plane];
  if (is_ib_net_by_type(plane) != 0) return info.ip_num > 0 ? &info.ipInfo[0] : nullptr;
  for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    if (strncmp(info.ipInfo[i].ip, ip, sizeof(info.ipInfo[i].ip)) == 0) return &info.ipInfo[i];
  }
  return nullptr;
}

// The IP record of the event's plane (a copy): on InfiniBand the plane's first, else the one of ip.
bool FindRecord(uint8_t plane, const char *ip, net_ip_info_t *out) {
  // A copy lets the later checks and device lookups run without this lock. The record may change
  // meanwhile, which is why RecordAlarm looks it up again instead of writing through an old
  // pointer.
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  const net_ip_info_t *p = FindIpLocked(plane, ip);
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

int NeedHandleDevmonMsg(const net_ip_info_t &rec, const ip_fault_req_v51 *event, const char *ip) {
  // Plain silence drops every event of the address, clears included.
  if (rec.silence_stat != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ev]storage_ip=%s net_type=%u in silence time", ip,
                       event->storage_net_type);
    return UVI_PING_EV_IP_SILENCE;
  }
  // Overload silence holds back faults only. A clear such as 0x80000000 still gets through, so an
  // earlier fault can be taken back during that time.
  if (IsNicDropOrLat(event) && rec.overload_silence_stat != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ev][port_overload] storage_ip=%s net_type=%u drop=%#x in silence time",
                       ip, event->storage_net_type, event->nic_drop);
    return UVI_PING_EV_IP_SILENCE;
  }
  return 0;
}

// On InfiniBand the text in the event's address field is a LID, which leads to the device and its
// name. Returns 1 when no device is found and UVI_PING_EV_NOT_ACTIVE when the device is down.
int FindIbNic(const char *lid, uint8_t plane, char *name, size_t length) {
  nrv_net_device_t *dev = nullptr;
  if (nrv_get_ib_net_dev_by_lid(lid, plane, &dev) != 0 || dev == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR,
                       "[ib_uvi_ping_ev] get link, Get ib net dev failed, lid = %s storage_net_type=%hhu.\n", lid,
                       plane);
    return 1;
  }
  Copy(name, length, dev->eth_net_device.name);
  // 0 is the answer for a device that is down. The name has already been written by then, so
  // callers must go by the return code and not by the name.
  if (devname_is_exist_down(name, length) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_uvi_ping_ev][uvi_ping_ev] IB devname %s exit down, will not save event.",
                       name);
    return UVI_PING_EV_NOT_ACTIVE;
  }
  return 0;
}

// Finds the NIC to charge and passes on the code of the lookup: by LID on InfiniBand, otherwise
// through the address check and the multi-IP or bond rules of get_relation_nic_name.
int existNetDownNotHandleDevmonMsg(const net_ip_info_t &rec, const ip_fault_req_v51 *event, const char *ip,
                                   char *name, size_t length) {
  uint8_t plane = event->storage_net_type;
  int rc = is_ib_net_by_type(plane) != 0 ? FindIbNic(ip, plane, name, length)
                                         : get_relation_nic_name(ip, plane, rec.on_devname, name, length);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]receive ping event nic_drop=0x%x nic_lat=0x%x", event->nic_drop,
                       event->nic_lat);
  }
  return rc;
}

// Events are refused until both the system and the agent have been up for UVI_PING_EV_BOOT_WAIT_S.
// An uptime equal to the wait is enough.
int BootStable() {
  if (boot_stable_flag.load() != 0) return 0;
  uint64_t sys = 0;
  if (SysUptime(&sys) && sys < UVI_PING_EV_BOOT_WAIT_S) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ev]sys boot time %llu less than %u seconds,will not recv ping event.",
                       static_cast<unsigned long long>(sys), UVI_PING_EV_BOOT_WAIT_S);
    return UVI_PING_EV_BOND_SILENCE;
  }
  uint64_t agent = AgentUptime();
  if (agent < UVI_PING_EV_BOOT_WAIT_S) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                       "[uvi_ping_ev]norvane_agent boot time %llu less than %u seconds,will not recv ping event.",
                       static_cast<unsigned long long>(agent), UVI_PING_EV_BOOT_WAIT_S);
    return UVI_PING_EV_BOND_SILENCE;
  }
  boot_stable_flag = 1;
  return 0;
}

// The active-passive bond of the plane (a copy) into *ap. 0, or 1 when the plane has no bond at all
// and is not multi-IP.
int check_is_bond(const char *ip, uint8_t plane, std::optional<bond_info> *ap) {
  // An empty *ap after a 0 is a normal result: the plane then has no active-passive bond to spread
  // the event over, and only the NIC found by name is charged.
  if (plane > FONT_END) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev] is not valid storage type: %u", plane);
    return 1;
  }
  bool found = false;
  if (is_ib_net_by_type(plane) != 0) {
    nrv_net_device_t *dev = nullptr;
    if (nrv_get_ib_net_dev_by_lid(ip, plane, &dev) == 0 && dev != nullptr) {
      std::lock_guard<std::mutex> lk(g_sys_network.lock);
      for (const bond_info &b : g_sys_network.sys_bond) {
        for (const bond_nic &m : b.nic) {
          // The bond is found through its member here, since the LID led to a device and not to a
          // bond.
          if (strncmp(m.nic_name, dev->eth_net_device.name, 16) == 0) {
            *ap = b;
            found = true;
            break;
          }
        }
        if (found) break;
      }
    }
  } else {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (const bond_info &b : g_sys_network.sys_bond) {
      found = true;
      if (b.storage_net_type != plane) continue;
      // The first bond of the plane decides. One in another mode leaves *ap empty, and no later
      // bond is looked at.
      if (b.mode == MODE_1) *ap = b;
      break;
    }
  }
  if (!found && !is_multi_ip_by_storage_type(plane)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev] g_sys_network have no bond");
    return 1;
  }
  return 0;
}

// Moves the drop and latency alarm states of the address, each on its own. Type 1 stands for a
// fault and type 2 for a clear. A value without bit 31 leaves its state untouched.
void RecordAlarm(const ip_fault_req_v51 *event, const char *ip) {
  uint8_t plane = event->storage_net_type;
  bool ib = is_ib_net_by_type(plane) != 0;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  net_ip_info_t *rec = FindIpLocked(plane, ip);
  if (rec == nullptr || (!ib && strncmp(rec->ip, ip, 64) != 0)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev] storage type or ip error, type is %u, fault ip is:%s, but cur is:%s.",
                       plane, ip, rec == nullptr ? "" : rec->ip);
    return;
  }
  if ((event->nic_drop & 0x80000000u) != 0) {
    if ((event->nic_drop & 0x40000000u) != 0) {
      // Every fault refreshes the stored value and sets the 300 again, even when the state is
      // already 1.
      rec->ip_drop_alarm_type = 1;
      rec->nic_drop = event->nic_drop;
      rec->ap_bond_force_isolation_last_time = 300;
    } else if (rec->ip_drop_alarm_type != 2) {
      // Only the step into type 2 sets the send status. A repeated clear finds type 2 already
      // there and does not ask for another notice.
      rec->ip_drop_alarm_type = 2;
      rec->ip_drop_alarm_send_status = 1;
      rec->nic_drop = event->nic_drop;
    }
  }
  // Latency follows the same rules as drop. An event with nic_drop 0xC0000001 and nic_lat
  // 0x80000000 raises the one and clears the other.
  if ((event->nic_lat & 0x80000000u) != 0) {
    if ((event->nic_lat & 0x40000000u) != 0) {
      rec->ip_lat_alarm_type = 1;
      rec->nic_lat = event->nic_lat;
      rec->ap_bond_force_isolation_last_time = 300;
    } else if (rec->ip_lat_alarm_type != 2) {
      rec->ip_lat_alarm_type = 2;
      rec->ip_lat_alarm_send_status = 1;
      rec->nic_lat = event->nic_lat;
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                     "[uvi_ping_ev]storage_type=%hhu, storage_ip=%s, on_devname=%s: drop_alarm_type=%d "
                     "drop_alarm_send_status=%d; lat_alarm_type=%d lat_alarm_send_status=%d",
                     plane, rec->ip, rec->on_devname, rec->ip_drop_alarm_type, rec->ip_drop_alarm_send_status,
                     rec->ip_lat_alarm_type, rec->ip_lat_alarm_send_status);
}

// set_ping_alarm_type: the alarm state of the IP, and the plane's active-passive bond.
void set_ping_alarm_type(const ip_fault_req_v51 *event, const char *ip, std::optional<bond_info> *ap) {
  // When the bond check fails, the alarm state stays as it was. The caller is not told and goes on
  // with an empty *ap.
  if (check_is_bond(ip, event->storage_net_type, ap) != 0) return;
  RecordAlarm(event, ip);
}

// ap_slave decides which values Container uses: with 1 it takes drop and lat from this entry, with
// 0 it takes those of the event and ignores the two given here.
nic_ping_msg Entry(const char *name, int32_t ap_slave, uint32_t drop, uint32_t lat) {
  nic_ping_msg m{};
  Copy(m.nic_name, sizeof(m.nic_name), name);
  m.is_ap_slave = ap_slave;
  m.nic_drop = drop;
  m.nic_lat = lat;
  return m;
}

// Lays the list out as net_sub_health_save_dev_stat expects it: the head, then one slot per NIC.
// With two NICs the records start at 8 and at 8 + kNicRecLen.
std::vector<uint8_t> Container(const std::vector<nic_ping_msg> &list, const ip_fault_req_v51 *event) {
  std::vector<uint8_t> out(kContainerHead + kNicRecLen * list.size(), 0);
  uint32_t head[2] = {DEVMON_CLASS_NIC, static_cast<uint32_t>(list.size())};
  memcpy(out.data(), head, sizeof(head));
  for (size_t i = 0; i < list.size(); ++i) {
    devmon_rsp_nic_msg rec;
    memset(&rec, 0, sizeof(rec));
    Copy(rec.nic_name, sizeof(rec.nic_name), list[i].nic_name);
    // A slave that was added for a clear carries its own values, so that a part of the event which
    // is no clear does not reach it.
    rec.nic_drop = list[i].is_ap_slave == 1 ? list[i].nic_drop : event->nic_drop;
    rec.nic_lat = list[i].is_ap_slave == 1 ? list[i].nic_lat : event->nic_lat;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev]construct nic(%s) ping event: nic_drop=0x%x, nic_lat=0x%x",
                       rec.nic_name, rec.nic_drop, rec.nic_lat);
    memcpy(out.data() + kContainerHead + kNicRecLen * i, &rec, sizeof(rec));
  }
  return out;
}

}  // namespace

// A null argument brings the real source back. The clocks do not touch the boot latch: once it is
// set, a new uptime has no effect until uvi_ping_event_TEST_reset.
void uvi_ping_event_TEST_set_clock(uint64_t (*sys_uptime_s)(), uint64_t (*agent_uptime_s)(), uint64_t (*tick)()) {
  g_sys_uptime = sys_uptime_s;
  g_agent_uptime = agent_uptime_s;
  g_tick = tick;
}

void uvi_ping_event_TEST_reset() {
  boot_stable_flag = 0;
  std::lock_guard<std::mutex> lk(g_uvi_ip_lock);
  memset(g_storage_ip_from_uvi, 0, sizeof(g_storage_ip_from_uvi));
  memset(g_cluster_ip_from_uvi, 0, sizeof(g_cluster_ip_from_uvi));
}

// Returns a copy made under the lock, empty if no address has been kept yet. Any plane other than
// BACK_END gets the cluster address.
std::string uvi_ping_event_ip(uint8_t plane) {
  std::lock_guard<std::mutex> lk(g_uvi_ip_lock);
  return plane == BACK_END ? g_storage_ip_from_uvi : g_cluster_ip_from_uvi;
}

// True when at least one of the two values has both top bits set, meaning a reading that is a
// fault. Clears and absent readings give false.
bool IsNicDropOrLat(const ip_fault_req_v51 *event) {
  return (event->nic_drop & 0xC0000000u) == 0xC0000000u || (event->nic_lat & 0xC0000000u) == 0xC0000000u;
}

bool is_storage_bond_by_type(uint8_t plane) {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  for (const bond_info &b : g_sys_network.sys_bond) {
    if (b.storage_net_type == plane) return true;
  }
  return false;
}

// Such a plane has no other port to turn to, so both the incoming and the outgoing ping events are
// skipped for it. The bond lock is released again before the multi-IP question is asked.
bool is_storage_single_port_by_type(uint8_t plane) {
  return !is_storage_bond_by_type(plane) && !is_multi_ip_by_storage_type(plane);
}

// The first bond of the plane settles the result: its silence, its own name or its active member.
// 1 means that there is no bond or no active member, and name is then left unwritten.
int get_bond_relation_nic_name(const char *ip, uint8_t plane, char *name, size_t length) {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  for (const bond_info &b : g_sys_network.sys_bond) {
    if (b.storage_net_type != plane) continue;
    // Set by handle_devmon_bond_slave_event after a role change. While it lasts, ping events of
    // this bond are refused.
    if (b.silence_stat != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ev]bond(%s) in silence time", b.name);
      return UVI_PING_EV_BOND_SILENCE;
    }
    // In these modes the bond is charged under its own name; in the others the fault belongs to
    // the one active member.
    if (b.mode == MODE_2 || b.mode == MODE_4) {
      Copy(name, length, b.name);
      return 0;
    }
    for (const bond_nic &m : b.nic) {
      if (m.role == NIC_ROLE_ACTIVE) {
        Copy(name, length, m.nic_name);
        return 0;
      }
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev] storage ip = %s, can not find active nic_role, reload bond info!",
                       ip);
    return 1;
  }
  return 1;
}

// Steps from an address to the NIC to charge: check the address, keep it for the notice, then take
// devname on a multi-IP plane or ask the bond. The order matters, as an address that is not
// available must not replace the one kept.
int get_relation_nic_name(const char *ip, uint8_t plane, const char *devname, char *name, size_t length) {
  int rc = check_ip_available(ip, 64);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]ip(%s) not available,dont care ping event", ip);
    // A failed shell run becomes the general 1; other codes of the check reach the service
    // unchanged.
    return rc == DA_ERR_RUN_SHELL ? 1 : rc;
  }
  if (plane == BACK_END || plane == FONT_END) {
    std::lock_guard<std::mutex> lk(g_uvi_ip_lock);
    // Both buffers hold 64 bytes, the size given to Copy. The pointer is used only inside this
    // block, where the lock is held.
    char *keep = plane == BACK_END ? g_storage_ip_from_uvi : g_cluster_ip_from_uvi;
    Copy(keep, 64, ip);
    if (plane == BACK_END) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev][be]g_storage_ip_from_uvi: %s", keep);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev][fe]g_storage_ip_from_uvi: %s", keep);
    }
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]storage_net_type error, type=%hhu", plane);
    return 1;
  }
  if (is_multi_ip_by_storage_type(plane)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev] storage_type=%hhu is multi ip", plane);
    Copy(name, length, devname);
    rc = 0;
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev] storage_type=%hhu not multi ip", plane);
    rc = get_bond_relation_nic_name(ip, plane, name, length);
  }
  if (rc == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev]get ip=%s active nic_name=%s", ip, name);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]get storage_type=%hhu ip=%s active nic_name failed.", plane, ip);
  }
  return rc;
}

// Decides which NICs an event is charged to. The named NIC always comes first; a fault may add the
// slaves of an active-passive bond, and a clear adds them with the cleared values. On
// UVI_PING_EV_NOT_ACTIVE the list is empty.
int build_ping_nic_list(const ip_fault_req_v51 *event, const bond_info *ap_bond, const char *name, uint64_t now_tick,
                        std::vector<nic_ping_msg> *list) {
  list->assign(1, Entry(name, 0, 0, 0));
  // Slaves join a fault only if each of them has already been switched by ping and the oldest
  // switch is recent enough. Changing ports has then not helped, so the active NIC is not charged
  // alone.
  if (ap_bond != nullptr && IsNicDropOrLat(event)) {
    size_t members = 0;
    const bond_nic *oldest = nullptr;
    for (const bond_nic &m : ap_bond->nic) {
      ++members;
      // The name and this copy of the bond were read at different moments. If the active member
      // changed in between, the fault would be charged to the wrong NIC, so the event is given up.
      if (m.role == NIC_ROLE_ACTIVE && strncmp(m.nic_name, name, 16) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]bond(%s) active_nic_name change: old(%s) cur(%s)",
                           ap_bond->name, name, m.nic_name);
        list->clear();
        return UVI_PING_EV_NOT_ACTIVE;
      }
      if (m.role != NIC_ROLE_SLAVE) continue;
      if (list->size() < UVI_PING_EV_MAX_NICS) list->push_back(Entry(m.nic_name, 0, 0, 0));
      if (m.ping_switch_tick == 0) {  // a member that never switched: the fault is the active one's
        list->resize(1);
        break;
      }
      // Ticks at or after now_tick are left out, since the unsigned subtraction below would wrap
      // round to a huge age.
      if (m.ping_switch_tick < now_tick && (oldest == nullptr || m.ping_switch_tick < oldest->ping_switch_tick)) {
        oldest = &m;
      }
    }
    if (oldest != nullptr) {
      // 500 ticks at a precision of 10 give an age of 500 * 10 / 1000 = 5.
      uint64_t age = (now_tick - oldest->ping_switch_tick) * devmon_timer_get_precision() / 1000;
      // The window grows with the number of slaves. With 3 members and an ok time of 60 the limit
      // is 120: an age of 120 keeps the slaves, 121 leaves only the named NIC.
      if (static_cast<uint64_t>(members - 1) * g_sub_health_ha_bond_auto_ok_time < age) list->resize(1);
    }
  }
  bool drop_clear = Clear(event->nic_drop);
  bool lat_clear = Clear(event->nic_lat);
  // A slave may still carry a fault from the time it was charged as well, so a clear is spread to
  // the slaves too. This does not apply to InfiniBand planes.
  if (ap_bond != nullptr && is_ib_net_by_type(event->storage_net_type) == 0 && (drop_clear || lat_clear)) {
    for (const bond_nic &m : ap_bond->nic) {
      if (m.role == NIC_ROLE_ACTIVE && strncmp(m.nic_name, name, 16) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]bond(%s) active_nic_name change: old(%s) cur(%s)",
                           ap_bond->name, name, m.nic_name);
        break;
      }
      if (m.role != NIC_ROLE_SLAVE || list->size() >= UVI_PING_EV_MAX_NICS) continue;
      // A value that is no clear is passed as 0, which lacks bit 31 and so counts as no reading.
      list->push_back(
          Entry(m.nic_name, 1, drop_clear ? event->nic_drop : 0, lat_clear ? event->nic_lat : 0));
    }
  }
  return 0;
}

// Turns one event into the container of NIC records. The steps run from refusal to effect:
// silence, NIC lookup and boot wait may each end it with their own code before any alarm state is
// changed. On any code but 0, out is empty.
int construct_devmon_nic_msg(const ip_fault_req_v51 *event, std::vector<uint8_t> *out) {
  out->clear();
  char ip[64];
  Copy(ip, sizeof(ip), event->fault_storage_ip);
  uint8_t plane = event->storage_net_type;
  net_ip_info_t rec;
  if (!FindRecord(plane, ip, &rec)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]storage_ip=%s net_type=%u is invalid", ip, plane);
    return 1;
  }
  int rc = NeedHandleDevmonMsg(rec, event, ip);
  if (rc != 0) return rc;
  char name[16] = {};
  rc = existNetDownNotHandleDevmonMsg(rec, event, ip, name, sizeof(name));
  if (rc != 0) return rc;
  // Comes after the lookup, so the address from the service is kept even when the boot wait drops
  // the event.
  rc = BootStable();
  if (rc != 0) return rc;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev]nic(%s) receive ping event nic_drop=0x%x nic_lat=0x%x", name,
                     event->nic_drop, event->nic_lat);
  std::optional<bond_info> ap;
  // The alarm state of the address changes here already. It stays changed even if the list below
  // is refused because the active member moved.
  set_ping_alarm_type(event, ip, &ap);
  std::vector<nic_ping_msg> list;
  rc = build_ping_nic_list(event, ap ? &*ap : nullptr, name, Tick(), &list);
  if (rc != 0) return rc;
  *out = Container(list, event);
  return 0;
}

// Checks the request, builds the NIC records and saves them in the stat map. The result goes out
// twice, as rsp->status and as the return value, except for null arguments, where only the return
// value can tell.
int norvane_agent_handle_uvi_ping_event(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev]norvane_agent_handle_uvi_ping_event start");
  if (req == nullptr || rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]param is null");
    return DA_ERR_PARA;
  }
  // The body is allocated before the request is checked, so a refused request also gets its zeroed
  // body. It comes from calloc and has to be released with free.
  if (!Answer(rsp, "uvi_ping_ev")) return rsp->status;
  if (req->length != BodyLayoutSize(kPingEventBody, 0) || req->value == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]msg length wrong,need_len=%d req_len=%d",
                       static_cast<int>(BodyLayoutSize(kPingEventBody, 0)), static_cast<int>(req->length));
    return rsp->status = DA_ERR_PARA;
  }
  ip_fault_req_v51 event;
  // Copied out because the request buffer gives no promise of alignment for the struct.
  memcpy(&event, req->value, sizeof(event));
  if (event.storage_net_type > FONT_END) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev] storage_type_net error, %u", event.storage_net_type);
    return rsp->status = DA_ERR_PARA;
  }
  // The address is text within its 64 bytes: one without a terminator there is refused, never read past.
  if (memchr(event.fault_storage_ip, '\0', sizeof(event.fault_storage_ip)) == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ev]storage ip is not terminated within %d bytes",
                       static_cast<int>(sizeof(event.fault_storage_ip)));
    return rsp->status = DA_ERR_PARA;
  }
  // Has to follow the plane check above and precede the construction, which would otherwise change
  // alarm state for a plane with nothing to switch to.
  if (is_storage_single_port_by_type(event.storage_net_type)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvo_ping_ev] storage_type=%hhu is not bond and not multi ip, no need to handle",
                       event.storage_net_type);
    return rsp->status = UVI_PING_EV_SINGLE_PORT;
  }
  std::vector<uint8_t> nics;
  int rc = construct_devmon_nic_msg(&event, &nics);
  if (rc != 0) return rsp->status = rc;
  if (net_sub_health_save_dev_stat(reinterpret_cast<const devmon_subscribe_reg_rsp *>(nics.data()), nics.size()) != 0) {
    return rsp->status;
  }
  // What the stat map now holds for each NIC charged, read back: the record the next judgement sees.
  uint32_t num = 0;
  // The count is the second word of the head that Container wrote.
  memcpy(&num, nics.data() + 4, sizeof(num));
  for (uint32_t i = 0; i < num; ++i) {
    devmon_rsp_nic_msg rec;
    memcpy(&rec, nics.data() + kContainerHead + kNicRecLen * i, sizeof(rec));
    sub_health_device_stat held{};
    // This loop only logs. A NIC without an entry in the map is passed over and does not change
    // the answer.
    if (dev_stat_map_get_inner(rec.nic_name, &held, 1) != 0) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ev]nic(%s) stat saved nic_drop=0x%x nic_lat=0x%x",
                       held.dev_stat.nic_stat.nic_name, held.dev_stat.nic_stat.nic_drop,
                       held.dev_stat.nic_stat.nic_lat);
  }
  return rsp->status;
}

// Turns each speed record of the request into a NIC record and saves them all in one call. Bond,
// silence and boot wait play no part here, unlike for ping events.
int norvane_agent_handle_uvi_speed_down_event(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_speed_down_ev]norvane_agent_handle_uvi_speed_down_event start");
  if (req == nullptr || rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_speed_down_ev]param is null");
    return DA_ERR_PARA;
  }
  if (!Answer(rsp, "uvi_speed_down_ev")) return rsp->status;
  constexpr uint32_t kHead = BodyLayoutSize(kSpeedDownBody, 0);
  uint32_t num = 0;
  // The count is read only when the request is longer than the head; otherwise it stays 0 and the
  // check below refuses the request.
  if (req->value != nullptr && req->length > kHead) memcpy(&num, req->value, sizeof(num));
  // The length must fit the count exactly. The product is formed in 64 bits, as a huge count could
  // wrap round in 32 and match a short request. A count of 0 is refused too, since the length must
  // exceed the head.
  if (req->value == nullptr || req->length <= kHead ||
      static_cast<uint64_t>(req->length) != kHead + static_cast<uint64_t>(BodyRecordSize(kSpeedDownBody, 0)) * num) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length %u/%u", 4u, static_cast<unsigned>(req->length));
    return rsp->status = DA_ERR_PARA;
  }
  uint64_t size = kContainerHead + static_cast<uint64_t>(kNicRecLen) * num;
  if (size > kMaxContainer) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_speed_down_ev]malloc memory fail(%d)", static_cast<int>(size));
    return rsp->status = DA_ERR_MALLOC_FAIL;
  }
  std::vector<uint8_t> out(size, 0);
  uint32_t head[2] = {DEVMON_CLASS_NIC, num};
  memcpy(out.data(), head, sizeof(head));
  for (uint32_t i = 0; i < num; ++i) {
    speed_down_event_t item;
    // Records follow each other without a guarantee of alignment, so each is copied out before its
    // fields are read.
    memcpy(&item, req->value + kHead + sizeof(item) * i, sizeof(item));
    devmon_rsp_nic_msg rec;
    memset(&rec, 0, sizeof(rec));
    memcpy(rec.nic_name, item.nic_name, strnlen(item.nic_name, sizeof(rec.nic_name) - 1));
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_speed_down_ev] nic %s recive speed down: %llu -> %llu", rec.nic_name,
                       static_cast<unsigned long long>(item.origin_speed),
                       static_cast<unsigned long long>(item.curr_speed));
    // Bit 63 marks the value as present, bits 16 to 31 hold the old speed and bits 0 to 15 the new
    // one. 25000 to 10000 gives 0x8000000061A82710.
    rec.speed_down = (1ull << 63) | ((item.origin_speed & 0xFFFFu) << 16) | (item.curr_speed & 0xFFFFu);
    memcpy(out.data() + kContainerHead + kNicRecLen * i, &rec, sizeof(rec));
  }
  (void)net_sub_health_save_dev_stat(reinterpret_cast<const devmon_subscribe_reg_rsp *>(out.data()), out.size());
  return rsp->status;
}

// Passes a ping event of the device monitor on to the management service unchanged. Nothing is
// returned: a short event, a single-port plane or a failed send ends in the log.
void uvi_send_devmon_ping_event(void *body, size_t len) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvo_ping_ev]passThrough_ping_to_uvi");
  // Checked first because the head is read from the body. Bytes beyond the head are allowed and
  // are sent along, as the request takes the full length.
  if (body == nullptr || len < sizeof(ping_event_nodify_t)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvo_ping_ev]short ping event of %zu bytes dropped", len);
    return;
  }
  ping_event_nodify_t head;
  memcpy(&head, body, sizeof(head));
  if (is_storage_single_port_by_type(head.storage_net_type)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvo_ping_ev] storage_type=%hhu is not bond and not multi ip, no need to notify uvi",
                       head.storage_net_type);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[uvo_ping_ev]call send_req_to_manage");
  norvane_agent_req_hdr req{};
  req.type = UVI_PING_EV_MSG_TYPE;
  req.length = static_cast<uint32_t>(len);
  req.version = 0;
  // The request only borrows the body, which is not freed here. The answer is not looked at, but
  // its value has to be released whether the send worked or not.
  req.value = static_cast<uint8_t *>(body);
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  free(rsp.value);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvo_ping_ev]send msg(type=0x%x) to uvi fail(%d)", 51u, rc);
  }
}

// Stops at the first member whose role differs from the message. Names on one side only are
// ignored. The caller holds g_sys_network.lock, since the members are read in place.
bool bond_slave_role_change(const bond_info *bond, const bond_slave *roles) {
  for (const bond_nic &m : bond->nic) {
    for (uint32_t i = 0; i < roles->num; ++i) {
      const nic_role_entry &e = roles->slave_chains[i];
      if (strncmp(m.nic_name, e.nic_name, 16) != 0 || m.role == e.role) continue;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) nic(%s) role change(old %d,new %d)", bond->name, m.nic_name,
                         static_cast<int>(m.role), static_cast<int>(e.role));
      return true;
    }
  }
  return false;
}

// Takes over the role of each member that the message names; the others keep theirs. It writes
// into the shared record, so the caller must hold g_sys_network.lock.
void bond_slave_sync_nic_role(bond_info *bond, const bond_slave *roles) {
  for (bond_nic &m : bond->nic) {
    for (uint32_t i = 0; i < roles->num; ++i) {
      const nic_role_entry &e = roles->slave_chains[i];
      if (strncmp(m.nic_name, e.nic_name, 16) != 0) continue;
      m.role = e.role;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) nic(%s) role(%d)(0 slave 1 active)", bond->name, m.nic_name,
                         static_cast<int>(m.role));
    }
  }
}

// Applies a role message to every bond it concerns: the bond goes silent, takes the new roles and,
// once the subscription has settled, is reported as switched.
void handle_devmon_bond_slave_event(void *body, size_t len) {
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "param is null");
    return;
  }
  uint32_t num = 0;
  // The count sits at offset 16 and is read only if the fixed part is there. A shorter message
  // keeps 0 for the log line.
  if (len >= sizeof(bond_slave)) memcpy(&num, static_cast<const char *>(body) + 16, sizeof(num));
  // The entries must fill the message exactly, which keeps the loops over roles->num inside it.
  // The 64-bit product cannot wrap round to a matching length.
  if (len < sizeof(bond_slave) || len != sizeof(bond_slave) + static_cast<uint64_t>(sizeof(nic_role_entry)) * num) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "bond slave info msg len wrong.nic_num=%d,msg_len=%u", static_cast<int>(num),
                       static_cast<unsigned>(len));
    return;
  }
  // The queue hands each handler its own copy, aligned for any type.
  const auto *roles = static_cast<const bond_slave *>(body);
  std::vector<std::pair<std::string, std::string>> switched;  // reported after the lock is released
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (bond_info &bond : g_sys_network.sys_bond) {
      // The comparison must come before the sync below, which overwrites the old roles and would
      // make every change invisible. A message that repeats known roles therefore starts no new
      // silence.
      if (!bond_slave_role_change(&bond, roles)) continue;
      bond.silence_time = g_subhealth_silence_time.load();
      bond.silence_stat = 1;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s)enter silence time", bond.name);
      bond_slave_sync_nic_role(&bond, roles);
      // The roles have just been taken from the message, so no further sync is asked for.
      bond.need_sync_role = 0;
      // With a limit of 10, a change 10 s after the subscription time is still left unreported and
      // one at 11 s is reported. The silence above applies either way.
      if (static_cast<long>(time(nullptr)) - get_subcribe_nic_msg_time() > kSubscribeSettleS) {
        switched.emplace_back(bond.name, bond.relation_ip);
      }
    }
  }
  // The list holds copies of the names and addresses, so the bonds may change again once the lock
  // is gone.
  for (const auto &[name, ip] : switched) (void)net_bond_switch_event_handler(name.c_str(), 32, ip.c_str());
}
