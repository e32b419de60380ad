// The body of the parameter commands and the change text made of its records.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "dyn_param/dyn_param.h"
#include "handlers/body_decode.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kPieceMax = 255;

}  // namespace

dynamic_mod_para_req *analyze_dynamic_modify_parameter(const norvane_agent_req_hdr *p_req) {
  if (p_req->length < 16) {
    ORU_LOG(ORU_LOG_ERROR, "analyze type too short , type length is %d", static_cast<int>(p_req->length));
    return nullptr;
  }
  if (p_req->length < 32) {
    ORU_LOG(ORU_LOG_ERROR, "analyze seg too short , seg length is %d", static_cast<int>(p_req->length - 16));
    return nullptr;
  }
  auto p = std::unique_ptr<dynamic_mod_para_req, void (*)(dynamic_mod_para_req *)>(
      static_cast<dynamic_mod_para_req *>(calloc(1, sizeof(dynamic_mod_para_req))), free_dynamic_modify_parameter);
  if (!p) return nullptr;
  memcpy(p->type, p_req->value, 15);
  memcpy(p->seg, p_req->value + 16, 15);
  if (analyze_uint16_t_v1(p_req, 32, &p->pool_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze pool_id failed");
    return nullptr;
  }
  const uint32_t width = static_cast<uint32_t>(get_ip_len_from_version(p_req->version));
  if (p_req->length < 34 + width) {
    ORU_LOG(ORU_LOG_ERROR, "analyze manager_ip too short , manager_ip length is %d",
            static_cast<int>(p_req->length - 34));
    return nullptr;
  }
  memcpy(p->manager_ip, p_req->value + 34, width < 64 ? width : 63);
  p->manager_ip[63] = '\0';
  ORU_LOG(ORU_LOG_DEBUG, "manager_ip is %s", p->manager_ip);
  if (analyze_uint16_t_v1(p_req, static_cast<int>(34 + width), &p->parameter_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze parameter_len failed");
    return nullptr;
  }
  p->parameter = analyze_parameter_v1(p_req, static_cast<int>(36 + width), p->parameter_len);
  if (p->parameter == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze parameter failed");
    return nullptr;
  }
  return p.release();
}

void free_dynamic_modify_parameter(dynamic_mod_para_req *p_para) {
  if (p_para == nullptr) return;
  free(p_para->parameter);
  free(p_para);
}

std::string dynamic_change_text(const parameter *params, uint16_t len) {
  const auto *base = reinterpret_cast<const uint8_t *>(params);
  std::string text;
  for (uint32_t off = 0; off + PARAMETER_HEAD_LEN <= len;) {
    const auto *rec = reinterpret_cast<const parameter *>(base + off);
    std::string piece = std::string(rec->key) + "=" + rec->value + "@";
    if (piece.size() > kPieceMax) piece.resize(kPieceMax);
    if (text.size() + piece.size() + 1 <= DYN_CHANGE_TEXT_LEN) text += piece;
    off += PARAMETER_HEAD_LEN + rec->value_len;
  }
  if (!text.empty()) text.pop_back();
  return text;
}
