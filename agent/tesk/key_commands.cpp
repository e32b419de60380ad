// The key commands 0xF32 (register a master key), 0xF33 (activate it) and 0xF34 (renew the root key).
// Their bodies carry key material: they are wiped once read and never logged.
#include <string.h>

#include "norvane_tesk.h"
#include "tesk/oru_tesk.h"
#include "tesk_platform.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kRootKeyBodyMin = BodyLayoutSize(kUpdateRootKeyBody, 0);
static_assert(kRootKeyBodyMin == 128);

bool BodyFits(const norvane_agent_req_hdr *req, uint32_t need) {
  if (req == nullptr || req->value == nullptr) return false;
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, need);
    return false;
  }
  return true;
}

}  // namespace

int oru_update_root_key(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!BodyFits(req, kRootKeyBodyMin)) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  int ret = NORVANE_TESK_UpdateRootKey();
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_UpdateRootKey failed:ret=%d", ret);
    rsp->status = DA_ERR_UPDATE_ROOT_KEY_FAIL;
    return 0;
  }
  rsp->status = DA_OK;
  return 0;
}

int oru_update_mk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!BodyFits(req, BodyLayoutSize(kUpdateMkBody, 0))) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  oru_update_mk_req_t body;
  memcpy(&body, req->value, sizeof(body));
  UlsecCleanse(req->value, req->length);
  char key[128] = {0};
  const void *nul = memchr(body.mk_info, '\0', sizeof(body.mk_info));
  uint32_t key_len = nul == nullptr ? 0 : static_cast<uint32_t>(static_cast<const char *>(nul) - body.mk_info);
  memcpy(key, body.mk_info, key_len);
  const uint32_t domain_id = body.domain_id, key_id = body.key_id;
  UlsecCleanse(&body, sizeof(body));

  uint32_t *list = nullptr;
  uint32_t num = 0;
  int ret = NORVANE_TESK_GetKeyId_List(domain_id, &list, &num);
  bool known = false;
  for (uint32_t i = 0; ret == 0 && i < num; ++i) known = known || list[i] == key_id;
  if (list != nullptr) KL_TESK_MemFree(__LINE__, __FILE__, list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_GetKeyId_List failed:ret=%d", ret);
    UlsecCleanse(key, sizeof(key));
    rsp->status = DA_ERR_UPDATE_MK_FAIL;
    return 0;
  }
  if (!known) {
    ret = NORVANE_TESK_UpdateMK(domain_id, key_id, reinterpret_cast<const unsigned char *>(key), key_len);
  }
  UlsecCleanse(key, sizeof(key));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_UpdateMK failed:ret=%d", ret);
    rsp->status = DA_ERR_UPDATE_MK_FAIL;
    return 0;
  }
  rsp->status = DA_OK;
  if (oru_tesk_change_notify_devmon(domain_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify devmon fail");
    rsp->status = DA_ERR_UPDATE_MK_FAIL;
  }
  return 0;
}

int oru_active_mk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (!BodyFits(req, BodyLayoutSize(kActiveMkBody, 0))) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  oru_active_mk_req_t body;
  memcpy(&body, req->value, sizeof(body));
  int ret = NORVANE_TESK_ActiveMK(body.domain_id, body.key_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "NORVANE_TESK_ActiveMK failed:ret=%d", ret);
    rsp->status = DA_ERR_ACTIVE_MK_FAIL;
    return 0;
  }
  rsp->status = DA_OK;
  if (oru_tesk_change_notify_devmon(body.domain_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify devmon fail");
    rsp->status = DA_ERR_ACTIVE_MK_FAIL;
  }
  return 0;
}
