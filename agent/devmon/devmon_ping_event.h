// The ping fault table: the faulty links of one judgement pass, grouped by local address (8 per network
// half, 2048 remotes each), and the drop and latency event built per local address at the end of the
// pass and handed to the sub-health manager's queue (type 51).
//
// Threads: only the device monitor's timer thread touches the table (every pass runs there).
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define PING_FAULT_ENTRY_MAX 8
#define PING_FAULT_ITEM_MAX 2048
#define PING_EVENT_HEAD_LEN 100
#define PING_EVENT_ITEM_LEN 76
#define PING_EVENT_MSG_TYPE 51

struct ping_fault_item {
  char ip[64];
  nrv_u32 drop;
  nrv_u32 lat;
  nrv_u32 drop_percent;
};
struct ping_fault_entry_t {
  char ip[64];
  nrv_u8 storage_net_type;
  nrv_u8 plane_idx;
  nrv_u32 drop_remotes;
  nrv_u32 lat_remotes;
  nrv_u32 item_num;
  ping_fault_item ping_items[PING_FAULT_ITEM_MAX];
};
struct ping_fault_param_t {
  nrv_u32 be_entry_num;
  ping_fault_entry_t be_ping_entrys[PING_FAULT_ENTRY_MAX];
  nrv_u32 fe_entry_num;
  ping_fault_entry_t fe_ping_entrys[PING_FAULT_ENTRY_MAX];
};
extern ping_fault_param_t g_ping_param;

#pragma pack(push, 1)
struct ping_event_item {
  char ip[64];
  nrv_u32 nic_drop;
  nrv_u32 nic_lat;
  nrv_u16 latMax;
  nrv_u16 latMin;
};
struct ping_event_nodify_t {
  char ip[64];
  nrv_u32 ip_num;
  nrv_u8 storage_net_type;
  nrv_u8 plane_idx;
  nrv_u8 reserved[30];
  ping_event_item items[];
};
#pragma pack(pop)
static_assert(sizeof(ping_event_item) == PING_EVENT_ITEM_LEN);
static_assert(sizeof(ping_event_nodify_t) == PING_EVENT_HEAD_LEN);

void reset_ping_param();
void set_ping_param(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx, nrv_u32 drop,
                    nrv_u32 lat, nrv_u32 drop_percent);
void set_ping_param_for_be_net(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx,
                               nrv_u32 drop, nrv_u32 lat, nrv_u32 drop_percent);
void set_ping_param_for_fe_net(const char *local, const char *remote, nrv_u8 storage_net_type, nrv_u8 plane_idx,
                               nrv_u32 drop, nrv_u32 lat, nrv_u32 drop_percent);
void add_ping_item(ping_fault_entry_t *entry, const ping_fault_item *item);
nrv_bool is_need_send_drop_lat_event();
int NotifyLinkPingDropLatEvent();
int LinkPingEventNotify(const ping_fault_entry_t *entry);
// A new event of 100 + 76 n bytes (free with free()); null when it cannot be built.
ping_event_nodify_t *devmon_ping_event_construct(const ping_fault_entry_t *entry, int ping_type);
void debug_ping_event_notify(const ping_fault_entry_t *entry, const ping_event_nodify_t *event, int ping_type);

// The sub-health manager's sender of the event (type 5 to the management service); it runs on the
// manager's queue thread with a copy of the event.
void passThrough_ping_to_uvi(void *body, size_t len);
