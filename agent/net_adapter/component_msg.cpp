#include "net_adapter/component_msg.h"

#include <string.h>

bool nrv_dr_msg_records(const uint8_t *data, uint32_t len, const uint8_t **records, uint32_t *records_len) {
  if (data == nullptr || len < NRV_DR_MSG_HEAD_LEN) {
    return false;
  }
  *records = data + NRV_DR_MSG_HEAD_LEN;
  *records_len = len - static_cast<uint32_t>(NRV_DR_MSG_HEAD_LEN);
  return true;
}

bool kmms_msg_answer(const uint8_t *data, uint32_t len, int32_t *status, const uint8_t **param, uint32_t *param_len) {
  if (data == nullptr || len < KMMS_MSG_HEAD_LEN) {
    return false;
  }
  memcpy(status, data + offsetof(KMMS_MSG_S, status), sizeof(*status));
  *param = data + KMMS_MSG_HEAD_LEN;
  *param_len = len - static_cast<uint32_t>(KMMS_MSG_HEAD_LEN);
  return true;
}
