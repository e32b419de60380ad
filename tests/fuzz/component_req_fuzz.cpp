// A component's request object on any bytes, through the three component handlers: the bytes are
// decoded as a message object and handed to each handler under each of its opcodes. The platform
// calls are stand-ins that check what reaches them: the key library gets at most 4,096 bytes lying
// inside the object, an alarm record has every text terminated inside its field, a manager request
// body is 260 bytes or 260 + the names, with the number 0 exactly when no names follow.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/agent_manage_link.h"
#include "fml.h"
#include "rep/component_request.h"
#include "teska.h"
#include "tlv/msg_obj.h"

namespace {

int Copy(const char *in, uint32_t len, char **out, uint32_t *out_len) {
  if (len == 0 || len > 4096) __builtin_trap();
  volatile char touch = in[len - 1];  // the whole input is readable
  (void)touch;
  *out = static_cast<char *>(malloc(len + 1));
  memcpy(*out, in, len);
  (*out)[len] = '\0';
  *out_len = len;
  return 0;
}

bool Terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int TESKA_Encrypt(uint32_t, const char *text, uint32_t length, char **cipher, uint32_t *cipher_length) {
  return Copy(text, length, cipher, cipher_length);
}
extern "C" int TESKA_Decrypt(uint32_t, const char *cipher, uint32_t length, char **plain, uint32_t *plain_length) {
  return Copy(cipher, length, plain, plain_length);
}
extern "C" int OM_SendAlarm(FML_ALARM_STRU *a) {
  if (!Terminated(a->sv_moc, sizeof(a->sv_moc)) || !Terminated(a->sv_resourceID, sizeof(a->sv_resourceID)) ||
      !Terminated(a->sv_location_info, sizeof(a->sv_location_info)) ||
      !Terminated(a->sv_additional_info, sizeof(a->sv_additional_info)) || a->sv_moc[0] == '\0') {
    __builtin_trap();
  }
  return 0;
}
int send_req_to_manage(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *) {
  uint32_t num = 0;
  if (req->value == nullptr || req->length < COMPONENT_SNAP_BODY_HEAD_LEN) __builtin_trap();
  memcpy(&num, req->value, 4);
  if ((num == 0) != (req->length == COMPONENT_SNAP_BODY_HEAD_LEN)) {
    // A non-zero number always carries its names (a blob of at least one byte).
    __builtin_trap();
  }
  if (!Terminated(reinterpret_cast<const char *>(req->value) + 4, COMPONENT_SNAP_OBJ_NAME_LEN)) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
  struct Row {
    Handler handler;
    int32_t opcode;
  };
  static const Row rows[] = {{norvane_agent_code_or_uncode_component_info, 1},
                             {norvane_agent_code_or_uncode_component_info, 2},
                             {norvane_agent_upload_component_alarm, 3},
                             {norvane_agent_upload_component_alarm, 4},
                             {norvane_agent_notify_uvi_refresh_snap, 0x108}};
  for (const Row &row : rows) {
    void *obj = MSGOBJ_DecodeSub(data, static_cast<nrv_u32>(size), __func__, __LINE__);
    if (obj == nullptr) return 0;
    const auto *o = static_cast<const MSGOBJ_S *>(obj);
    norvane_agent_req_hdr req{row.opcode, o->uiRecordNum * (o->uiItemNum * 12u + 10u) + 88u, 1,
                              static_cast<uint8_t *>(obj)};
    norvane_agent_rsp_hdr rsp{};
    row.handler(&req, &rsp);
    if ((rsp.value == nullptr) != (rsp.length == 0)) __builtin_trap();
    if (rsp.value != nullptr) MSGOBJ_DestroySub(rsp.value, __func__, __LINE__);
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
  }
  return 0;
}
