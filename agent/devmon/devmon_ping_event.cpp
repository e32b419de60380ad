/*
 * Gathers faulty links into a fixed table keyed by local address, network type and plane, then
 * turns each entry that holds remotes into one packed event for the sub-health queue. A link
 * enters through set_ping_param, which picks the half by network type; SetHalf finds or claims the
 * entry and add_ping_item counts and stores the remote. NotifyLinkPingDropLatEvent later walks
 * both halves, and LinkPingEventNotify builds, logs, queues and frees one event per entry. Sending
 * leaves the table as it was, so reset_ping_param has to run before a new pass, or old links are
 * reported again.
 */
#include "devmon/devmon_ping_event.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "net_module/net_subhealth_devmon.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

// About 2.4 MB: 16 entries of 2048 items at 76 bytes each, hence a global and not a local
// variable.
ping_fault_param_t g_ping_param;

// The sub-health log prefixes "[file,line] function:" itself.
#define PE_LOG ORU_SUB_HEALTH_LOG

namespace {

// At most 63 characters and its terminator: false when the text does not fit.
bool Copy64(char *dst, const char *src) {
  // strnlen stops at 64, so a source without a terminator is not read further. 63 characters fit;
  // 64 are refused and dst stays untouched.
  size_t n = strnlen(src, 64);
  if (n >= 64) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

void SetHalf(nrv_u32 *count, ping_fault_entry_t *entries, const char *local, const char *remote, nrv_u8 type,
             nrv_u8 plane_idx, nrv_u32 drop, nrv_u32 lat, nrv_u32 drop_percent) {
  ping_fault_item item{};
  // Checked before an entry is claimed: a remote that is too long uses up no table place and
  // raises no counter.
  if (!Copy64(item.ip, remote)) {
    PE_LOG(ORU_LOG_ERROR, "strcpy_s fail.");
    return;
  }
  item.drop = drop;
  item.lat = lat;
  item.drop_percent = drop_percent;
  nrv_u32 used = std::min<nrv_u32>(*count, PING_FAULT_ENTRY_MAX);
  for (nrv_u32 i = 0; i < used; ++i) {
    ping_fault_entry_t &e = entries[i];
    if (strcmp(e.ip, local) == 0 && e.storage_net_type == type && e.plane_idx == plane_idx) {
      add_ping_item(&e, &item);
      return;
    }
  }
  // Only a new key is turned away here. Links of the entries already present returned from the
  // loop above, so they are still recorded when the half is full.
  if (used >= PING_FAULT_ENTRY_MAX) {
    PE_LOG(ORU_LOG_ERROR, "g_ping_param is fully, add new local ip/ib failed.");
    for (nrv_u32 i = 0; i < used; ++i) PE_LOG(ORU_LOG_ERROR, "local ip/ib[%d] = %s", static_cast<int>(i), entries[i].ip);
    return;
  }
  ping_fault_entry_t &e = entries[used];
  *count = used + 1;
  if (!Copy64(e.ip, local)) PE_LOG(ORU_LOG_ERROR, "strcpy_s fail.");  // the entry is used anyway
  e.storage_net_type = type;
  e.plane_idx = plane_idx;
  add_ping_item(&e, &item);
}

// Bit 31 is set in every result, bit 30 only for a nonzero value, and the low 30 bits carry the
// value: 13 gives 0xC000000D, 0 gives 0x80000000. Higher bits are cut off, but bit 30 is decided
// before the cut, so 0x40000001 gives 0xC0000001.
nrv_u32 Field(nrv_u32 value) { return 0x80000000u | (value != 0 ? 0x40000000u : 0) | (value & 0x3FFFFFFFu); }

}  // namespace

// SetHalf writes just the address, type and plane of an entry it claims, so the zero counters it
// relies on come from here.
void reset_ping_param() { memset(&g_ping_param, 0, sizeof(g_ping_param)); }

void add_ping_item(ping_fault_entry_t *entry, const ping_fault_item *item) {
  if (item->drop != 0) ++entry->drop_remotes;
  if (item->lat != 0) ++entry->lat_remotes;
  // The two counters above run on when the list is full: after 2049 dropping remotes drop_remotes
  // is 2049 while item_num stays 2048.
  if (entry->item_num >= PING_FAULT_ITEM_MAX) return;
  ping_fault_item &slot = entry->ping_items[entry->item_num];
  if (!Copy64(slot.ip, item->ip)) {
    PE_LOG(ORU_LOG_ERROR, "strcpy_s fail.");
    return;
  }
  slot.drop = item->drop;
  slot.lat = item->lat;
  slot.drop_percent = item->drop_percent;
  ++entry->item_num;
}

void set_ping_param_for_be_net(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx,
                               nrv_u32 drop, nrv_u32 lat, nrv_u32 drop_percent) {
  SetHalf(&g_ping_param.be_entry_num, g_ping_param.be_ping_entrys, local, remote, storage_net_type, plane_idx, drop, lat,
          drop_percent);
}

void set_ping_param_for_fe_net(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx,
                               nrv_u32 drop, nrv_u32 lat, nrv_u32 drop_percent) {
  SetHalf(&g_ping_param.fe_entry_num, g_ping_param.fe_ping_entrys, local, remote, storage_net_type, plane_idx, drop, lat,
          drop_percent);
}

void set_ping_param(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx, nrv_u32 drop,
                    nrv_u32 lat, nrv_u32 drop_percent) {
  // drop_percent alone does not make a fault: drop 0, latency 0 and 50 percent records nothing.
  if (local == nullptr || remote == nullptr || (drop == 0 && lat == 0)) return;
  if (storage_net_type == 0) {
    set_ping_param_for_be_net(local, remote, storage_net_type, plane_idx, drop, lat, drop_percent);
  } else if (storage_net_type == 1) {
    set_ping_param_for_fe_net(local, remote, storage_net_type, plane_idx, drop, lat, drop_percent);
  }
}

// Uses the same condition as NotifyLinkPingDropLatEvent, item_num not zero, so 1 means that call
// has at least one entry to send. Keep the two in step.
nrv_bool is_need_send_drop_lat_event() {
  for (nrv_u32 i = 0; i < std::min<nrv_u32>(g_ping_param.be_entry_num, PING_FAULT_ENTRY_MAX); ++i) {
    if (g_ping_param.be_ping_entrys[i].item_num != 0) return 1;
  }
  for (nrv_u32 i = 0; i < std::min<nrv_u32>(g_ping_param.fe_entry_num, PING_FAULT_ENTRY_MAX); ++i) {
    if (g_ping_param.fe_ping_entrys[i].item_num != 0) return 1;
  }
  return 0;
}

ping_event_nodify_t *devmon_ping_event_construct(const ping_fault_entry_t *entry, int ping_type) {
  nrv_u32 n = std::min<nrv_u32>(entry->item_num, PING_FAULT_ITEM_MAX);
  size_t size = PING_EVENT_HEAD_LEN + PING_EVENT_ITEM_LEN * size_t{n};
  // Zeroed memory matters: latMax, latMin, reserved and the bytes behind each address are not
  // written below, yet they are part of the message. Two items take 100 + 2 * 76 = 252 bytes.
  auto *ev = static_cast<ping_event_nodify_t *>(calloc(1, size));
  if (ev == nullptr) {
    PE_LOG(ORU_LOG_INFO, "[uvo_ping_ev]memory alloc failed, size = %d.", static_cast<int>(size));
    return nullptr;
  }
  if (!Copy64(ev->ip, entry->ip)) {
    PE_LOG(ORU_LOG_ERROR, "[uvo_ping_ev]strcpy_s fail.");
    free(ev);
    return nullptr;
  }
  ev->storage_net_type = entry->storage_net_type;
  ev->plane_idx = entry->plane_idx;
  ev->ip_num = n;
  for (nrv_u32 i = 0; i < n; ++i) {
    const ping_fault_item &it = entry->ping_items[i];
    ping_event_item &out = ev->items[i];
    if (!Copy64(out.ip, it.ip)) {
      PE_LOG(ORU_LOG_ERROR, "[uvo_ping_ev]strcpy_s fail.");
      free(ev);
      return nullptr;
    }
    // Type 1 reports the drop field, other types the percentage: 4 drops at 13 percent go out as
    // 13 for type 0.
    nrv_u32 drop = ping_type == 1 ? it.drop : it.drop_percent;
    out.nic_drop = Field(drop);
    out.nic_lat = Field(it.lat);
    if (drop == 100) {
      PE_LOG(ORU_LOG_DEBUG, "[uvo_ping_ev]drop_num=%d src_ip=%s dst_ip=%s", static_cast<int>(drop), entry->ip, it.ip);
    }
  }
  return ev;
}

void debug_ping_event_notify(const ping_fault_entry_t *entry, const ping_event_nodify_t *, int ping_type) {
  // Logs ten remotes at most, so that a full entry does not write 2048 lines.
  nrv_u32 n = std::min<nrv_u32>(std::min<nrv_u32>(entry->item_num, PING_FAULT_ITEM_MAX), 10);
  for (nrv_u32 i = 0; i < n; ++i) {
    const ping_fault_item &it = entry->ping_items[i];
    if (ping_type == 1) {
      PE_LOG(ORU_LOG_DEBUG, "[IB_PING][uvo_ping_ev]storage_type=%hhu local=%s remote=%s: drop=%d lat=%u",
             entry->storage_net_type, entry->ip, it.ip, static_cast<int>(it.drop), it.lat);
    } else {
      PE_LOG(ORU_LOG_DEBUG, "[uvo_ping_ev]storage_type=%hhu local=%s remote=%s plane_idx=%hhu: drop=%d lat=%u",
             entry->storage_net_type, entry->ip, it.ip, entry->plane_idx, static_cast<int>(it.drop), it.lat);
    }
  }
}

int LinkPingEventNotify(const ping_fault_entry_t *entry) {
  int ping_type = is_ib_net_by_type(entry->storage_net_type) ? 1 : 0;
  ping_event_nodify_t *ev = devmon_ping_event_construct(entry, ping_type);
  if (ev == nullptr) {
    PE_LOG(ORU_LOG_ERROR, "[uvo_ping_ev]devmon_ping_event_construct failed.");
    return -1;
  }
  debug_ping_event_notify(entry, ev, ping_type);
  // Taken from the event's own ip_num, which was capped at construction, so the length matches the
  // allocated size.
  size_t len = PING_EVENT_HEAD_LEN + PING_EVENT_ITEM_LEN * size_t{ev->ip_num};
  int ret = handle_save_msg(PING_EVENT_MSG_TYPE, ev, len, passThrough_ping_to_uvi);
  // The queue thread works on a copy of the event, so this buffer ends here whether or not queuing
  // succeeded.
  free(ev);
  PE_LOG(ORU_LOG_INFO, "[uvo_ping_ev]storage_type=%d:drop_remotes %d,lat_remotes %d", entry->storage_net_type,
         static_cast<int>(entry->drop_remotes), static_cast<int>(entry->lat_remotes));
  return ret;
}

// Results of single events are dropped, so one failure does not hold back the remaining addresses,
// and the return value is 0 in every case.
int NotifyLinkPingDropLatEvent() {
  for (nrv_u32 i = 0; i < std::min<nrv_u32>(g_ping_param.be_entry_num, PING_FAULT_ENTRY_MAX); ++i) {
    const ping_fault_entry_t &e = g_ping_param.be_ping_entrys[i];
    PE_LOG(ORU_LOG_DEBUG, "[[uvo_ping_ev][be]src_ip=%s ping_fault_num=%d", e.ip, static_cast<int>(e.item_num));
    if (e.item_num != 0) (void)LinkPingEventNotify(&e);
  }
  for (nrv_u32 i = 0; i < std::min<nrv_u32>(g_ping_param.fe_entry_num, PING_FAULT_ENTRY_MAX); ++i) {
    const ping_fault_entry_t &e = g_ping_param.fe_ping_entrys[i];
    PE_LOG(ORU_LOG_DEBUG, "[[uvo_ping_ev][fe]src_ip=%s ping_fault_num=%d", e.ip, static_cast<int>(e.item_num));
    if (e.item_num != 0) (void)LinkPingEventNotify(&e);
  }
  return 0;
}
