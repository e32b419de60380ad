// The cloud-backup add's body: its checks and the parameter text of its records.
#include "handlers/cloudbackup_body.h"

#include <string.h>

#include "config/oru_conf_var.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {
constexpr size_t kTextMax = 4095;
}  // namespace

int check_cloudbackup_service_name_legal(const char *name, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    char c = name[i];
    if (c == '\0') return 0;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      ORU_LOG(ORU_LOG_ERROR, "service name has illegal char: %c", c);
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "service name is too long");
  return 1;
}

int analyze_cloudbackup_add_req(const norvane_agent_req_hdr *req, cloudbackup_add_req *out) {
  using cloudbackup::process_info;
  using cloudbackup::component_add_process_req_t;
  nrv_u32 len = (req == nullptr || req->value == nullptr) ? 0 : req->length;
  component_add_process_req_t &head = out->head;
  nrv_u64 need = 0;
  if (len >= sizeof head) {
    memcpy(&head, req->value, sizeof head);
    need = sizeof head + static_cast<nrv_u64>(sizeof(process_info)) * head.process_num + head.tlv_len;
  }
  if (len < sizeof head || need != len) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", static_cast<unsigned>(need), len);
    return DA_ERR_PARA;
  }
  if (check_cloudbackup_service_name_legal(head.component_type, sizeof head.component_type) != 0 ||
      check_cloudbackup_service_name_legal(head.process_type, sizeof head.process_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    return DA_ERR_PARA;
  }
  head.component_type[sizeof head.component_type - 1] = '\0';
  head.process_type[sizeof head.process_type - 1] = '\0';
  head.section[sizeof head.section - 1] = '\0';
  ORU_LOG(ORU_LOG_INFO, "to be add cloudbackup process. component_type=%s cluster=%u process_name=%s",
          head.component_type, head.controlClusterId, head.process_type);
  const nrv_u8 *records = req->value + sizeof head;
  for (nrv_u16 i = 0; i < head.process_num; ++i) {
    process_info rec{};
    memcpy(&rec, records + static_cast<size_t>(i) * sizeof rec, sizeof rec);
    ORU_LOG(ORU_LOG_INFO, "process %u: node id %u", static_cast<unsigned>(i), rec.nodeId);
  }
  out->tlv = records + sizeof(process_info) * head.process_num;
  return 0;
}

int norvane_agent_add_cloudbackup_process_get_cmd(const nrv_u8 *tlv, nrv_u32 len, std::string *text, bool *secret) {
  text->clear();
  *secret = false;
  const char *base = reinterpret_cast<const char *>(tlv);
  for (nrv_u32 off = 0; tlv != nullptr && off + PARAMETER_HEAD_LEN <= len;) {
    const char *key_field = base + off;
    nrv_u16 value_len = 0;
    memcpy(&value_len, key_field + PARAMETER_KEY_LEN, sizeof value_len);
    std::string key(key_field, strnlen(key_field, PARAMETER_KEY_LEN));
    bool secret_key = oru_conf_key_is_secret(key.c_str(), static_cast<int>(key.size()));
    nrv_u32 room = len - off - PARAMETER_HEAD_LEN;
    if (value_len == 0) {
      ORU_LOG(ORU_LOG_INFO, "parameter:key=%s,value_len=%d", key.c_str(), value_len);
    } else {
      const char *v = key_field + PARAMETER_HEAD_LEN;
      std::string value(v, strnlen(v, value_len < room ? value_len : room));
      ORU_LOG(ORU_LOG_INFO, "parameter:key=%s,value_len=%d,value=%s", key.c_str(), value_len,
              secret_key ? "*****" : value.c_str());
      *text += "@#@" + key + "@@@" + value;
      *secret = *secret || secret_key;
      if (text->size() > kTextMax) {
        ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed,add CloudBackup process error");
        text->clear();
        return DA_ERR_INNER_ERROR;
      }
    }
    off += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}
