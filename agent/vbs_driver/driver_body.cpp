// The bodies of the driver commands, read within their length: the update-driver request, the tool's
// notice and the splitter change with its parameter records.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "handlers/body_decode.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "vbs_driver/vbs_driver.h"

namespace {

constexpr uint32_t kDriverInfoOffset = 32;                                            // behind the name
constexpr uint32_t kParamLenOffset = kDriverInfoOffset + sizeof(update_driver_info);  // 802
static_assert(BodyLayoutSize(kDriverNoticeBody, 0) == BodyAddressLen(0) + kParamLenOffset &&
              BodyLayoutSize(kDriverNoticeBody, 42) == BodyAddressLen(42) + kParamLenOffset);

void Terminate(update_driver_info *d) {
  d->driver_key[sizeof(d->driver_key) - 1] = '\0';
  d->drivers_path[sizeof(d->drivers_path) - 1] = '\0';
  d->driver_cfg_key[sizeof(d->driver_cfg_key) - 1] = '\0';
  d->drivers_cfg_path[sizeof(d->drivers_cfg_path) - 1] = '\0';
}

// The manager IP at the head of a body: at most max characters, at most 63.
void TakeIp(const norvane_agent_req_hdr *req, uint32_t max, char out[64]) {
  size_t n = strnlen(reinterpret_cast<const char *>(req->value), max);
  if (n > 63) n = 63;
  memcpy(out, req->value, n);
  out[n] = '\0';
}

uint32_t IpWidth(const norvane_agent_req_hdr *req) {
  return static_cast<uint32_t>(get_ip_len_from_version(req->version));
}

}  // namespace

notify_vbs_update_driver_req_v51 *analyze_vbs_update_driver(const norvane_agent_req_hdr *req) {
  const uint32_t width = IpWidth(req);
  const uint32_t need = width + kParamLenOffset;
  if (req->value == nullptr || req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, req->length);
    return nullptr;
  }
  auto *parsed = static_cast<notify_vbs_update_driver_req_v51 *>(calloc(1, sizeof(notify_vbs_update_driver_req_v51)));
  if (parsed == nullptr) {
    deploy_log_alloc_failure(errno, "malloc parameter failed");
    return nullptr;
  }
  update_driver_header_v51 &h = parsed->notify_header;
  TakeIp(req, width, h.manager_ip);
  memcpy(h.component_name, req->value + width, sizeof(h.component_name));
  memcpy(&h.driver_infos, req->value + width + kDriverInfoOffset, sizeof(h.driver_infos));
  if (check_service_name_legal(h.component_name, sizeof(h.component_name)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_name is illegal");
    free(parsed);
    return nullptr;
  }
  Terminate(&h.driver_infos);
  // The list length travels only when the body is long enough to carry it: a missing one or a
  // length of 0 leaves nothing to write.
  if (analyze_uint16_t_v1(req, static_cast<int>(need), &parsed->splitter_parameter_len) != 0 ||
      (parsed->splitter_parameter = analyze_parameter_v1(req, static_cast<int>(need + 2),
                                                         parsed->splitter_parameter_len)) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze parameter failed");
    free(parsed);
    return nullptr;
  }
  return parsed;
}

void free_update_driver_parameter(notify_vbs_update_driver_req_v51 *parsed) {
  if (parsed == nullptr) return;
  free(parsed->splitter_parameter);
  free(parsed);
}

int analyze_vbs_driver_notice(const norvane_agent_req_hdr *req, char manager_ip[64], update_driver_info *info) {
  const uint32_t width = IpWidth(req);
  const uint32_t need = BodyLayoutSize(kDriverNoticeBody, req->version);
  if (req->value == nullptr || req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, req->length);
    return 1;
  }
  TakeIp(req, width - 1, manager_ip);
  char name[32] = {0};
  memcpy(name, req->value + width, sizeof(name) - 1);
  memcpy(info, req->value + width + kDriverInfoOffset, sizeof(*info));
  if (check_service_name_legal(name, sizeof name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_name is illegal");
    return 1;
  }
  Terminate(info);
  return 0;
}

int analyze_splitter_cfg_change(const norvane_agent_req_hdr *req, splitter_cfg_change *out) {
  const uint32_t width = IpWidth(req);
  uint32_t need = width + sizeof(splitter_cfg_change_req);
  memset(out, 0, sizeof(*out));
  if (req->value != nullptr && req->length >= need) {
    memcpy(&out->head, req->value + width, sizeof out->head);
    need += out->head.parameter_len + static_cast<uint32_t>(out->head.key_head_num) * SPLITTER_KEY_HEAD_LEN;
  }
  if (req->value == nullptr || req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, req->length);
    return DA_ERR_ANALYZE_REQ_HDR;
  }
  TakeIp(req, width - 1, out->manager_ip);
  out->parameter = req->value + width + sizeof(splitter_cfg_change_req);
  out->key_heads = reinterpret_cast<const char *>(out->parameter + out->head.parameter_len);
  if (check_service_name_legal(out->head.component_name, sizeof(out->head.component_name)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    return DA_ERR_ANALYZE_REQ_HDR;
  }
  return 0;
}

int next_splitter_record(const uint8_t *params, uint16_t len, uint32_t *off, char (&key)[PARAMETER_KEY_LEN],
                         std::string *value) {
  const uint32_t left = len - *off;
  uint16_t value_len = 0;
  if (*off >= len || left < PARAMETER_HEAD_LEN ||
      (memcpy(&value_len, params + *off + PARAMETER_KEY_LEN, sizeof value_len), value_len == 0) ||
      value_len > left - PARAMETER_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "req msg param check error");
    return DA_ERR_PARA;
  }
  memcpy(key, params + *off, PARAMETER_KEY_LEN);
  key[PARAMETER_KEY_LEN - 1] = '\0';
  value->assign(reinterpret_cast<const char *>(params + *off + PARAMETER_HEAD_LEN), value_len - 1);
  value->resize(strnlen(value->c_str(), value->size()));
  *off += PARAMETER_HEAD_LEN + value_len;
  return 0;
}
