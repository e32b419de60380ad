// The client library's one-time bring-up, run by the first open of a client with its LS id, and the
// pruv library's transport over the CM connection of this process's local services.
#pragma once

#include "common/cm_types.h"
#include "msg/cm_msg_adapter.h"
#include "pruv.h"

// 0 when the library is up (now or already), 1 when it could not be brought up (what it started is
// undone as far as its steps say, and the next call starts again with its own LS id).
s32 cm_clientResourceInit(u32 ls_id);
// is_client_common_init() (cm_client_handle_msg.h) tells whether it has completed.

class cm_client_resource {
 public:
  explicit cm_client_resource(u32 ls_id) : _ls_id(ls_id) {}
  s32 init();
  s32 is_inited() const { return _is_init; }
  void olm_init();
  s32 basic_component_init();
  s32 common_resource_init();
  void common_resource_finit();
  s32 communicate_init();
  void communicate_finit();
  s32 inner_module_init();
  u32 ls_id() const { return _ls_id; }
  s32 olm_inited() const { return _isOlmInit; }

 private:
  u32 _ls_id;
  s32 _is_init = 0;
  s32 _mid = 392;
  s32 _isOlmInit = 0;
};

s32 cm_client_basic_component_init(u32 ls_id);
s32 cm_client_common_source_init(void);
void cm_client_common_source_finit(void);
s32 cm_client_communicate_init(u32 ls_id, u32 mid);
void cm_client_communicate_finit(void);
s32 cm_client_pruv_init(u32 ls_id);
void cm_client_get_valid_eid_obj(void **obj);

// The node agent's query over the olm channel (module 392).
void cma_olm_agent_message_handler(void *msg, int32_t len);

namespace torvo::cm::client {

// pruv requests and answers through the local service of the request's LS ids. The plain forms expect
// the big lock held: -1 when no local service of the LS id exists, else the adapter's result. The
// locked forms take it and pass the plain form's result on; the locked send reads the library's
// pruv_cm_req_s (its done runs as the adapter's callback).
s32 cm_pruv_client_send_req(msg_adapter_send_req_s *req, bool is_sync, msg_adapter_handle_rsp_fn cb);
s32 cm_pruv_client_send_req_withlock(void *req, bool is_sync, pruv_rsp_cb cb, bool is_need_check);
s32 cm_pruv_client_send_rsp(u64 req_id, u64 src_eid, u32 client_lsid, char *buf, u32 buf_len);
s32 cm_pruv_client_send_rsp_withlock(u64 req_id, u64 src_eid, u32 client_lsid, char *buf, u32 buf_len,
                                     bool is_need_check);

}  // namespace torvo::cm::client

// Tests: the process's resource (null when none), and the whole tear-down of a completed bring-up,
// which a process never does, so that a test program can bring the library up again.
const cm_client_resource *cm_client_resource_get(void);
void cm_client_resource_reset(void);
