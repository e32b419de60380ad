#include "version/v1/mdc_add_body.h"

#include <string.h>

#include "config/agent_ip.h"
#include "handlers/conf_writers.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"
#include "version/v1/body_fields.h"

namespace {

using v1_body::end_text;

// The bytes left after offset (0 when the offset is past the end).
uint32_t left(const norvane_agent_req_hdr *req, uint32_t offset) {
  return offset < req->length ? req->length - offset : 0;
}

// A u16 byte count and its bytes at *offset; *offset moves past both.
bool locate_part(norvane_agent_req_hdr *req, uint32_t *offset, mdc_body_part *part) {
  if (left(req, *offset) < sizeof(uint16_t)) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, *offset + 2U);
    return false;
  }
  uint16_t len;
  memcpy(&len, req->value + *offset, sizeof(len));
  *offset += sizeof(uint16_t);
  if (left(req, *offset) < len) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, *offset + len);
    return false;
  }
  part->data = len == 0 ? nullptr : req->value + *offset;
  part->len = len;
  *offset += len;
  return true;
}

using v1_body::has_body;

}  // namespace

void mdc_zk_info_string_ending_v51(mdc_zk_info_v51_t *list, uint32_t count) {
  for (uint32_t i = 0; list != nullptr && i < count; ++i) end_text(list[i].zookeeper_ip);
}

void server_group_info_string_ending_v51(tag_server_group_info_v51_from_v1 *list, uint32_t byte_count) {
  const uint32_t n = byte_count / sizeof(tag_server_group_info_v51_from_v1);
  for (uint32_t i = 0; list != nullptr && i < n; ++i) {
    end_text(list[i].mdc_ips);
    end_text(list[i].mdc_be_ips);
  }
}

int read_mdc_local_info(const norvane_agent_req_hdr *req, uint32_t *offset, tag_mdc_local_info_v52 *node) {
  if (!has_body(req, offset) || node == nullptr) return DA_ERR_PARA;
  const uint32_t size = is_multi_ip_struct_version(req->version) ? sizeof(tag_mdc_local_info_v52) : MDC_LOCAL_INFO_OLD_LEN;
  if (left(req, *offset) < size) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, *offset + size);
    return DA_ERR_PARA;
  }
  memset(node, 0, sizeof(*node));
  memcpy(node, req->value + *offset, size);
  *offset += size;
  end_text(node->mdc_ips);
  end_text(node->mdc_be_ips);
  end_text(node->mdc_ips_zk);
  end_text(node->ctrl_ip);
  return 0;
}

int locate_mdc_cluster_list(norvane_agent_req_hdr *req, uint32_t *offset, uint8_t **entries, uint32_t *count) {
  if (!has_body(req, offset) || entries == nullptr || count == nullptr) return DA_ERR_PARA;
  mdc_body_part part;
  if (!locate_part(req, offset, &part)) return DA_ERR_PARA;
  const bool list_class = is_multi_ip_struct_version(req->version);
  const uint32_t width = list_class ? sizeof(tag_mdc_info_v52_from_v1) : sizeof(tag_mdc_info_v51_from_v1);
  const uint32_t n = part.len / width;
  if (n > 96) {
    ORU_LOG(ORU_LOG_ERROR, "mdc info len(%u) too long!", static_cast<unsigned>(part.len));
    return DA_ERR_PARA;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (list_class) {
      auto *e = reinterpret_cast<tag_mdc_info_v52_from_v1 *>(part.data + i * width);
      end_text(e->mdc_ips);
      end_text(e->mdc_be_ips);
    } else {
      auto *e = reinterpret_cast<tag_mdc_info_v51_from_v1 *>(part.data + i * width);
      end_text(e->mdc_ips);
      end_text(e->mdc_be_ips);
    }
  }
  *entries = part.data;
  *count = n;
  return 0;
}

int locate_mdc_cfg_parts(norvane_agent_req_hdr *req, uint32_t *offset, mdc_cfg_parts *parts) {
  if (!has_body(req, offset) || parts == nullptr) return DA_ERR_PARA;
  mdc_cfg_parts p;
  mdc_body_part mdc_param, global_param;
  if (!locate_part(req, offset, &p.zk)) return DA_ERR_PARA;
  // The block pointers keep their count in front, as the parameter writers take them.
  const uint32_t mdc_at = *offset;
  if (!locate_part(req, offset, &mdc_param)) return DA_ERR_PARA;
  p.mdc_param = reinterpret_cast<comm_parameter *>(req->value + mdc_at);
  if (norvane_agent_check_parameter(mdc_param.len, reinterpret_cast<parameter *>(p.mdc_param->parameter), 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mdc parameter error!");
    return DA_ERR_PARA;
  }
  const uint32_t global_at = *offset;
  if (!locate_part(req, offset, &global_param)) return DA_ERR_PARA;
  p.global_param = reinterpret_cast<comm_parameter *>(req->value + global_at);
  if (!locate_part(req, offset, &p.server_group)) return DA_ERR_PARA;
  *parts = p;
  return 0;
}
