// Component requests 0x1 and 0x2: a text enciphered or deciphered under a key domain by the
// key-management agent library. Key material lives as briefly as possible: the plain text of a 0x1
// request is wiped as soon as the library returns, and every output buffer of the library is wiped
// before release (the component sender wipes a 0x2 answer's plain text).
#include <stdlib.h>
#include <string.h>

#include "rep/component_request.h"
#include "rep/component_request_items.h"
#include "teska.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// A text longer than this is passed as its first 4,096 bytes (no NUL among them).
constexpr nrv_u32 kMaxKeyTextChars = 4095;

struct component_tesk_req {
  nrv_u32 domain_id;
  nrv_u32 value_len;
  char *value;
};

struct component_tesk_rsq {
  nrv_u32 value_len;
  char *value;
};

void WipeAndFree(component_tesk_rsq *out) {
  if (out->value != nullptr) {
    for (int i = 0; i < 3; ++i) explicit_bzero(out->value, out->value_len);
    free(out->value);
  }
  out->value = nullptr;
  out->value_len = 0;
}

int get_tesk_req_from_tlv(const norvane_agent_req_hdr *req, component_tesk_req *out) {
  if (req->length < COMPONENT_REQ_MIN_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is smaller than needed length(%u).", req->length, COMPONENT_REQ_MIN_LEN);
    return DA_ERR_PARA;
  }
  auto *obj = reinterpret_cast<MSGOBJ_S *>(req->value);
  if (obj == nullptr || obj->uiMagic != MSGOBJ_MAGIC) {
    ORU_LOG(ORU_LOG_ERROR, "The object is invalid when encoding object.");
    return DA_ERR_PARA;
  }
  if (obj->uiRecordNum != 1) {
    ORU_LOG(ORU_LOG_ERROR, "record number error, number is %u", obj->uiRecordNum);
    return DA_ERR_PARA;
  }
  int ret = component_req::ReadScalar(obj, 64, MSGOBJ_ITEM_TYPE_UNSIGNED, 4, &out->domain_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get domain_id fail: %d", ret);
    return DA_ERR_PARA;
  }
  ret = component_req::ReadText(obj, COMPONENT_KEY_TEXT_ITEM, &out->value);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get value fail: %d", ret);
    return DA_ERR_PARA;
  }
  out->value_len = static_cast<nrv_u32>(strnlen(out->value, kMaxKeyTextChars)) + 1;
  return 0;
}

int encode_component_info_by_tesk(component_tesk_req *in, component_tesk_rsq *out) {
  // The whole text is wiped, also past the part the library was given.
  size_t whole = strlen(in->value) + 1;
  int ret = TESKA_Encrypt(in->domain_id, in->value, in->value_len, &out->value, &out->value_len);
  explicit_bzero(in->value, whole);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "tesk agent encrypt failed %d", ret);
    WipeAndFree(out);
    return DA_ERR_INNER_ERROR;
  }
  if (out->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "tesk agent encrypt failed::ciphertext=NULL");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

int uncode_component_info_by_tesk(const component_tesk_req *in, component_tesk_rsq *out) {
  int ret = TESKA_Decrypt(in->domain_id, in->value, in->value_len, &out->value, &out->value_len);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "tesk agent decrypt failed %d", ret);
    WipeAndFree(out);
    return DA_ERR_INNER_ERROR;
  }
  if (out->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "tesk decrypt failed::ciphertext=NULL");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

// The key answer object: the result text, up to its first NUL, as item 65 of record 0.
void *get_tlv_from_tesk_rsq(const component_tesk_rsq *out, nrv_u32 opcode) {
  void *obj = MSGOBJ_CreateSub(1, 1023, __func__, __LINE__);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "create tlv msg fail");
    return nullptr;
  }
  MSGOBJ_SetRecordOpcodeSub(obj, 0, opcode, __func__, __LINE__);
  MSGOBJ_SetItemStringSub(obj, 0, COMPONENT_KEY_TEXT_ITEM, out->value, MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
  if (MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create tlv msg fail");
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    return nullptr;
  }
  return obj;
}

}  // namespace

int norvane_agent_code_or_uncode_component_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  component_tesk_req in{};
  if (get_tesk_req_from_tlv(req, &in) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get tesk req fail");
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "to be code or uncode cluster info. domain_id=%u", in.domain_id);
  component_tesk_rsq out{};
  int ret = 0;
  if (req->type == COMPONENT_CODE_INFO) {
    ret = encode_component_info_by_tesk(&in, &out);
  } else if (req->type == COMPONENT_UNCODE_INFO) {
    ret = uncode_component_info_by_tesk(&in, &out);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "code flag is wrong: %d", req->type);
    ret = DA_ERR_TYPE;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle component info error");
    rsp->status = ret;
    return ret;
  }
  void *answer = get_tlv_from_tesk_rsq(&out, static_cast<nrv_u32>(req->type));
  WipeAndFree(&out);
  if (answer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv fail");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "code or uncode cluster info successfully");
  rsp->value = static_cast<uint8_t *>(answer);
  rsp->length = 1;
  return 0;
}
