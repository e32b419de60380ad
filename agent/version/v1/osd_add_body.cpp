// The add-OSD body of the versioned commands.
#include "version/v1/osd_add_body.h"

#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/body_decode.h"
#include "handlers/deploy_req_decode.h"
#include "utility/oru_log.h"
#include "version/v1/versioned_body.h"

namespace {

bool list_class(const norvane_agent_req_hdr *req) { return is_multi_ip_struct_version(req->version); }

// A u16 byte count and a checked parameter block at *pos; *pos moves past both.
bool read_block(const norvane_agent_req_hdr *req, int *pos, const char *what, uint16_t *len, parameter **block) {
  if (analyze_uint16_t_v1(req, *pos, len) != 0) return false;
  ORU_LOG(ORU_LOG_INFO, "%s=%d", what, static_cast<int>(*len));
  *pos += 2;
  *block = analyze_parameter_v1(req, *pos, *len);
  if (*block == nullptr) return false;
  *pos += *len;
  return true;
}

}  // namespace

int ParseAddOsdReqV52(const norvane_agent_req_hdr *p_req, const char *mode, add_osd_req_v52 *rec) {
  if (p_req == nullptr || mode == nullptr || rec == nullptr) return 1;
  if (analyze_uint16_t_v1(p_req, 0, &rec->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze pool id failed.");
    return 1;
  }
  if (analyze_uint8_t(p_req, 2, &rec->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze own side failed.");
    return 1;
  }
  int pos = 3;
  if (list_class(p_req) && strcmp(mode, "add_osd") == 0) {
    const uint32_t ctrl_len = sizeof(rec->ctrl_ip);
    if (p_req->length < static_cast<uint32_t>(pos) + ctrl_len) {
      ORU_LOG(ORU_LOG_ERROR, "req length(%u) reduce offset(%d) is smaller than ctrl ip len(%u).", p_req->length, pos,
              ctrl_len);
      return 1;
    }
    memcpy(rec->ctrl_ip, p_req->value + pos, ctrl_len - 1);
    rec->ctrl_ip[ctrl_len - 1] = '\0';
    pos += static_cast<int>(ctrl_len);
  }

  uint32_t wire_len = 0;
  if (analyze_uint32_t_v1(p_req, pos, &wire_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "own_side(%u) parse error", rec->own_side);
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "osd_info_len=%d", static_cast<int>(wire_len));
  pos += 4;
  if (wire_len == 0) {
    ORU_LOG(ORU_LOG_INFO, "osd_info_len is zero");
    if (rec->own_side != 0) {
      ORU_LOG(ORU_LOG_ERROR, "own_side(%u) parse error", rec->own_side);
      return 1;
    }
  } else {
    rec->osd_info = analyze_osd_info_v52_from_v1(p_req, static_cast<uint32_t>(pos), wire_len);
    if (rec->osd_info == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "own_side(%u) parse error", rec->own_side);
      return 1;
    }
    pos += static_cast<int>(wire_len);
    rec->osd_info_len = wire_len / osd_info_wire_width_v1(p_req->version) * sizeof(osd_info_v52);
  }

  if (mode[0] != 'e') {
    ORU_LOG(ORU_LOG_INFO, "not disk expansion analyze_add_osd_req");
    uint16_t mdc_len = 0;
    if (analyze_uint16_t_v1(p_req, pos, &mdc_len) != 0) return 1;
    ORU_LOG(ORU_LOG_INFO, "mdc_info_len=%d", static_cast<int>(mdc_len));
    pos += 2;
    // Old-class bodies carry 260-byte entries too; they are handed on as they came.
    rec->mdc_info = list_class(p_req) ? static_cast<void *>(analyze_mdc_info_v52_from_v1(p_req, pos, mdc_len))
                                      : static_cast<void *>(analyze_mdc_info_v51_from_v1(p_req, pos, mdc_len));
    if (rec->mdc_info == nullptr) return 1;
    rec->mdc_info_len = mdc_len;
    pos += mdc_len;
    if (!read_block(p_req, &pos, "osd_parameter_len", &rec->osd_parameter_len, &rec->osd_parameter) ||
        !read_block(p_req, &pos, "global_parameter_len", &rec->global_parameter_len, &rec->global_parameter) ||
        !read_block(p_req, &pos, "pool_parameter_len", &rec->pool_parameter_len, &rec->pool_parameter)) {
      return 1;
    }
  }
  return analyze_all_storage_cache_parameter(p_req, rec, &pos) == 0 ? 0 : 1;
}

add_osd_req_v52 *analyze_add_osd_req_v52_from_v1(const norvane_agent_req_hdr *p_req, const char *mode) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_req");
    return nullptr;
  }
  if (mode == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "value");
    return nullptr;
  }
  auto *rec = static_cast<add_osd_req_v52 *>(calloc(1, sizeof(add_osd_req_v52)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc add_osd_req failed ");
    return nullptr;
  }
  rec->type = p_req->type;
  rec->length = p_req->length;
  int ret = ParseAddOsdReqV52(p_req, mode, rec);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse add osd req failed(%d).", ret);
    free_add_osd_req_v52(rec);
    return nullptr;
  }
  return rec;
}

