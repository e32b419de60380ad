// The client's calls that leave its layer: up-calls that the folders above (diagnostics, the OM and
// name-service clients) install once, during static initialisation of a program that links them whole,
// and the message layer's endpoint and inner-message calls, which the bring-up fills with the layer's
// own (cmc_layer_msg_calls) unless a test set others. An empty slot does nothing: its caller takes the
// failure result named at the slot.
#pragma once

#include "common/cm_ls_view_types.h"
#include "common/cm_mdgroup_view_types.h"
#include "common/cm_types.h"
#include "msg/cm_communicate.h"
#include "msg/ns_client_types.h"

typedef struct tagCMC_UPCALLS_S {
  // Diagnostics: registers the client's trace points; the "cmc" debug commands (0 on success).
  void (*reg_trace_points)(void);
  s32 (*init_diagnose)(void);
  // Name service: a local service with its "ns_global" client departed; its OM client clears the
  // connect flag and takes the depart event.
  void (*ns_om_recv_depart)(void);
  // Name service: registers and unregisters the name-service client's trace points.
  void (*reg_ns_trace_points)(void);
  void (*unreg_ns_trace_points)(void);
  // Md-group views: the name-service client's view helper (CM_regMdGroupHelperParams,
  // CM_updateMdGroupView, CM_freeMdGroupView). Empty slots: 1, 1 and nothing.
  s32 (*reg_mdgroup_helper)(CM_MDGROUPVIEW_HELPER_PARAM *param);
  s32 (*update_mdgroup_view)(u32 client_id, CM_MDGROUP_VIEW_S **view, const CM_LS_VIEW_S *ls_view);
  void (*free_mdgroup_view)(u32 client_id, CM_MDGROUP_VIEW_S *view);
  // Md name service: the asynchronous get of any ns handle (ns_getAsyn: 0 when started, then cb once),
  // the lowest md-ns handle (all ones when none) and the hand-over of a value to every md-ns client's
  // watchers. Empty slots: 1, all ones and nothing.
  s32 (*ns_get_async)(u32 ns_hdl, const char *path, void (*cb)(s32 result, ns_name_info_t *info, void *ctx),
                      void *ctx);
  u32 (*mdns_valid_handle)(void);
  void (*mdns_notify_inner)(const char *path, ns_name_info_t *info);
  // OM client: the background expansion of a DS by an LS (cm_startExpandDs, cm_startExpandDsWithKv),
  // called with the big lock held. Empty slots: -1.
  s32 (*start_expand_ds)(const char *ds_name, u32 ls_id, const char *local_ip, const char *host);
  s32 (*start_expand_ds_with_kv)(const char *ds_name, u32 ls_id, u32 kv_num, const CM_KV_S *kv_array,
                                 const char *host, const char *local_ip);
} CMC_UPCALLS_S;

typedef struct tagCMC_MSG_CALLS_S {
  // The endpoint of (registration kind, module, sub-module, LS id) already registered, or null.
  void *(*find_eid)(u32 kind, u32 mid, u32 sub_mid, u32 ls_id);
  // One more user of an endpoint: the new count. Its message object and its key for the log.
  u32 (*add_eid_ref)(void *eid);
  void *(*eid_msg_obj)(void *eid);
  u64 (*eid_key)(void *eid);
  // Registers a new endpoint of the LS id; 0 and its message object, or the layer's error.
  s32 (*regedit_eid)(u32 ls_id, u32 mid, u32 sub_mid, u32 normal, void **msg_obj);
  // The client source address of an endpoint; its entry in the endpoint table. 0 or the layer's error.
  s32 (*set_src_addr)(void *msg_obj, const char *local_ip);
  s32 (*insert_eid)(void *msg_obj);
  // Posts an inner message of that type to its manager's thread; 0 when queued. Empty slot: -1.
  s32 (*send_to_thread)(u32 msg_type, const void *payload, u32 len);
  // Sends a message to a CM server over an endpoint's message object. Empty slot: cm_msg_send
  // (cm_send_forward_msg for the drop and rise reports).
  s32 (*send_msg)(cm_msg_send_param_s *param, u32 msg_type, const void *msg_obj);
} CMC_MSG_CALLS_S;

// Copies the table (null clears it). Readers take no lock: the installers write it before any thread
// of the library runs (each at most once), and a unit test sets it with no library thread running.
void cmc_set_upcalls(const CMC_UPCALLS_S *calls);
const CMC_UPCALLS_S *cmc_get_upcalls(void);
void cmc_set_msg_calls(const CMC_MSG_CALLS_S *calls);
const CMC_MSG_CALLS_S *cmc_get_msg_calls(void);
