/*
 * Checks a timer expiry message from the outside in (message, segment 0, its length), then runs
 * the callback held in its payload.
 */
#include "om/nrv_om_timeout.h"

#include "core/nrv_timer.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

void om_timeout_msg_proc(nrv_message_block_t *msg) {
  if (msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  if (msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg->seg_buf[0] = NULL.");
    return;
  }
  // The cast below reads a whole nrv_timeout_msg_t in place, so a shorter segment must stop here.
  if (msg->head.seg_desc[0].length < sizeof(nrv_timeout_msg_t)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para msg->head.seg_desc[0].length, %d, %d.",
                static_cast<int>(msg->head.seg_desc[0].length), static_cast<int>(sizeof(nrv_timeout_msg_t)));
    return;
  }
  const auto *payload = reinterpret_cast<const nrv_timeout_msg_t *>(msg->seg_buf[0]);
  if (payload->usr_data.timeout_msg_proc != nullptr) payload->usr_data.timeout_msg_proc(payload->usr_data.data);
}

}  // namespace nrv_frm
