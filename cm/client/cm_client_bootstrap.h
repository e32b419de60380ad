// Bootstrap: how a local service without a session finds the CM master. While its heartbeat machine
// is idle the service sends a request to each of its CM servers once a second; the master's answer
// (type 41) installs the session or tells the service to depart.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "msg/cm_communicate.h"
#include "msg/cmc_server_client_codec.h"

namespace torvo {
namespace cm {
namespace client {
class local_service;
}
}  // namespace cm
}  // namespace torvo

typedef enum en_cmc_bootstrap_retcode {
  CMC_BOOTSTRAP_SUCCESS = 0,
  CMC_BOOTSTRAP_FAILED = -1,
  CMC_BOOTSTRAP_INVALID_DO_NOT_START = -2,
  CMC_BOOTSTRAP_REPEAT = -3,
  CMC_BOOTSTRAP_FAILED_AND_REBOOT = -4,
  CMC_BOOTSTRAP_INIT = -5,
} en_cmc_bootstrap_retcode;

// Whether this process registered as a back-end process: its requests then go as back-end messages,
// except to a server that lists one of the service's own addresses. The process registration only
// ever sets it (1); tests put it back.
int32 cm_get_is_back_end(void);
void cm_client_set_is_back_end(int32 is_back_end);

// Engine thread, big lock held: one request of inst to each of its CM servers.
void cm_client_send_bootstrap_fn(torvo::cm::client::local_service *inst);
int32 cm_client_fill_bootstrap_req(cmc_bootstrap_req_t *req, torvo::cm::client::local_service *inst);
void cm_client_send_bootstrap_to_all(torvo::cm::client::local_service *inst, cmc_bootstrap_req_t *req,
                                     void *encoded_data, uint32_t data_len);
void cm_client_fill_bootstrap_send_param(torvo::cm::client::local_service *inst, cm_msg_send_param_s *param,
                                         const cm_server_ip_info_s *server);
// Handler of type 41 (CTRL manager, big lock held).
void cm_client_handle_bootstrap_ack_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// Handler of type 31 (HB manager): the servers move a service's last heartbeat time back by the
// command's milliseconds, never forward.
void cm_client_handle_reset_lasthb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// A departed service tells the name service's OM client; -1 for a null service, else 0.
int cm_client_ns_extend_retry(const std::shared_ptr<torvo::cm::client::local_service> &inst);
