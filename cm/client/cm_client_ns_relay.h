// The relay of name-service connection events: inner message 71, posted by the name-service client's
// OM-client machine, tells every open name-service instance with an event callback of a connect or a
// disconnect once, then reports back to that machine. The instances live in the name-service client,
// above this folder: it registers the calls below at start, and each callback runs through it; until it
// does, the relay tells no one and reports nothing.
#pragma once

#include "common/cm_types.h"
#include "common/fsm/cm_fsm.h"  // the done-events 169 and 172
#include "msg/cm_communicate.h"
#include "msg/ns_client_types.h"

typedef enum {
  NS_EVENT_CONNECT = 0,
  NS_EVENT_DISCONNECT = 1,
  CM_EVENT_BUTT = 2,
} ns_event_e;


typedef void (*event_fn)(ns_hdl_t hdl, int32_t event, void *context);

// What the relay reads and writes of one open instance: its handle, callback and context, and its
// last_event, which the relay sets when it lists the instance.
typedef struct cmc_ns_instance_ref_s {
  ns_hdl_t cur_ns_hdl;
  event_fn evt_handle;
  void *context;
  u32 *last_event;
} cmc_ns_instance_ref_s;

typedef struct tagCMC_NS_RELAY_CALLS_S {
  // The instance spin lock (not recursive).
  void (*instance_lock)(void);
  void (*instance_unlock)(void);
  // Calls fn for every open instance, the instance lock held; non-zero when there is no table.
  s32 (*instance_foreach)(s32 (*fn)(cmc_ns_instance_ref_s *instance));
  // Sends the event to the OM-client machine with its record as the argument (fsmSendEventIntf).
  s32 (*om_send_event)(u32 event_id);
  // Calls one collected callback, neither lock held: only while its handle is open, as that handle's
  // callback under way, which its close waits for; skipped once the handle has closed.
  void (*call_event)(ns_hdl_t hdl, event_fn fn, int32_t event, void *context);
} CMC_NS_RELAY_CALLS_S;

// Copies the table (null clears it); called by the name-service client at start.
void cmc_set_ns_relay_calls(const CMC_NS_RELAY_CALLS_S *calls);

#define NS_NOTIFY_INSTANCE_MAX 128  // the open-instance limit of the name-service client

typedef struct ns_notify_event_s {
  ns_hdl_t cur_ns_hdl;
  event_fn event;
  void *context;
} ns_notify_event_s;

typedef struct ns_notify_event_array_s {
  u32 notify_num;
  ns_notify_event_s ns_instance_array[NS_NOTIFY_INSTANCE_MAX];
} ns_notify_event_array_t;

// Handler of 71 (big lock held on entry and on return; released around the callbacks).
void cm_client_send_event_to_ns_client(char *pBuf, uint32_t buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// The per-instance step of the walk: always 0.
int32 cm_L_ns_cache_event(void *pHt_data);
// Calls the listed callbacks through the registered call_event, no lock held; nothing without it.
void cm_L_ns_notify_client_event(uint32_t event, ns_notify_event_array_t *notify_array);
