// The MDC and OSD entry lists of the versioned deployment bodies and the pool parameter body of 0x450.
// Input: a selector byte (its low two bits pick the reader, the rest a message version), a u32
// position and a u32 byte count, then the body in a heap block of exactly its length. A list taken
// must hold whole entries of the version's width, every text ended inside its field, address counts
// within the 8 slots, and the body left unchanged. The OSD reader's selector with version 63 reads the
// body as a pool parameter body instead: taken only at its exact length, with at most 512 serials,
// each ended inside its field. With version 62 it reads the body as an add-MDC body of the message
// version in the position's low byte: every part located must lie within the body, the MDC list hold
// at most 96 entries, the node texts end inside their fields (this decoder ends texts in the body).
// With version 61 it reads the body as an add-OSD body of the message version in the position's low
// byte, in mode "add_osd" or, when the position's second byte is odd, "expansion_disk": a record taken
// holds whole 1,122-byte OSD records with ended texts and the body is left unchanged. With version 60
// it reads an add-VBS body of the message version in the position's low byte: a record taken holds
// whole entries of each list, its texts ended, and the body is left unchanged. With version 59 it checks
// the body as a check-node body (the 64-byte layout when the position is odd): a body taken has exactly
// its head and media entries, and its texts end inside their fields.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "utility/oru_util.h"
#include "handlers/deploy_req_decode.h"
#include "version/v1/mdc_add_body.h"
#include "version/v1/node_check_body.h"
#include "version/v1/osd_add_body.h"
#include "version/v1/vbs_add_body.h"
#include "version/v1/pool_param_body.h"
#include "version/v1/versioned_body.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T>
bool ended(const T &field) {
  return strnlen(field, sizeof(field)) < sizeof(field);
}

template <typename Entry>
void check_mdc(Entry *list, uint32_t len) {
  if (list == nullptr) return;
  check(len % sizeof(Entry) == 0 && len / sizeof(Entry) <= MDC_INFO_LIST_MAX);
  for (uint32_t i = 0; i < len / sizeof(Entry); ++i) check(ended(list[i].mdc_ips) && ended(list[i].mdc_be_ips));
  UVO_MEM_FREE(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  const uint8_t sel = data[0];
  uint32_t pos = 0, len = 0;
  memcpy(&pos, data + 1, 4);
  memcpy(&len, data + 5, 4);
  const size_t body_len = size - 9;
  uint8_t *body = static_cast<uint8_t *>(malloc(body_len == 0 ? 1 : body_len));
  memcpy(body, data + 9, body_len);
  const std::vector<uint8_t> before(data + 9, data + size);
  norvane_agent_req_hdr req{};
  req.length = static_cast<uint32_t>(body_len);
  req.version = static_cast<uint8_t>(sel >> 2);
  req.value = body;
  switch (sel & 3) {
    case 0:
      check_mdc(analyze_mdc_info_v51_from_v1(&req, pos, static_cast<uint16_t>(len)), static_cast<uint16_t>(len));
      break;
    case 1:
      check_mdc(analyze_mdc_info_v52_from_v1(&req, pos, static_cast<uint16_t>(len)), static_cast<uint16_t>(len));
      break;
    case 3:
      if (req.version == 62) {
        req.version = static_cast<uint8_t>(pos);
        uint32_t offset = 0, count = 0;
        tag_mdc_local_info_v52 node;
        uint8_t *entries = nullptr;
        mdc_cfg_parts parts;
        if (read_mdc_local_info(&req, &offset, &node) == 0) {
          check(offset <= body_len && ended(node.mdc_ips) && ended(node.mdc_be_ips) && ended(node.ctrl_ip));
          if (locate_mdc_cluster_list(&req, &offset, &entries, &count) == 0) {
            check(offset <= body_len && count <= MDC_INFO_LIST_MAX);
            if (locate_mdc_cfg_parts(&req, &offset, &parts) == 0) {
              check(offset <= body_len && parts.mdc_param != nullptr && parts.global_param != nullptr);
              check(parts.zk.data == nullptr || parts.zk.data + parts.zk.len <= body + body_len);
              check(parts.server_group.data == nullptr ||
                    parts.server_group.data + parts.server_group.len <= body + body_len);
            }
          }
        }
        free(body);
        return 0;
      }
      if (req.version == 59) {
        if (pos & 1) {
          if (verification_request_v51(&req) == 0) {
            const auto *r = reinterpret_cast<const check_node_v51_req *>(body);
            check(body_len == sizeof(check_node_v51_req) + r->media_num * sizeof(check_media_entry));
            check(ended(r->manager_ip) && ended(r->type) && r->media_num <= CHECK_NODE_MEDIA_MAX);
            for (uint16_t i = 0; i < r->media_num; ++i) check(ended(r->media_entrys[i].dev_esn));
          }
        } else if (verification_request(&req) == 0) {
          const auto *r = reinterpret_cast<const check_node_v1_req *>(body);
          check(body_len == sizeof(check_node_v1_req) + r->media_num * sizeof(check_media_entry));
          check(ended(r->manager_ip) && ended(r->type) && r->media_num <= CHECK_NODE_MEDIA_MAX);
          for (uint16_t i = 0; i < r->media_num; ++i) check(ended(r->media_entrys[i].dev_esn));
        }
        free(body);
        return 0;
      }
      if (req.version == 60) {
        req.version = static_cast<uint8_t>(pos);
        add_vbs_req_v52 *rec = analyze_add_vbs_req_v52(&req);
        if (rec != nullptr) {
          check(rec->vbs_info_len % sizeof(vbs_id_port_info) == 0 && rec->vbs_info_len <= VBS_INFO_LEN_MAX);
          check(rec->iscsi_url_len % sizeof(vbs_iscsi_url_info_v51) == 0 &&
                rec->split_info_len % sizeof(block_split_port_info) == 0 && ended(rec->ctrl_ip));
          check(strnlen(rec->manager_ip, 64) < 64 && strnlen(rec->vbs_ip, 128) < 128);
          for (uint32_t i = 0; i < rec->iscsi_url_len / sizeof(vbs_iscsi_url_info_v51); ++i) {
            check(ended(rec->iscsi_url_info[i].iscsi_ip) && ended(rec->iscsi_url_info[i].iscsi_port));
          }
          free_add_vbs_req_v52(rec);
        }
        break;
      }
      if (req.version == 61) {
        req.version = static_cast<uint8_t>(pos);
        add_osd_req_v52 *rec = analyze_add_osd_req_v52_from_v1(&req, (pos >> 8) & 1 ? "expansion_disk" : "add_osd");
        if (rec != nullptr) {
          check(rec->osd_info_len % sizeof(osd_info_v52) == 0 && ended(rec->ctrl_ip));
          check((rec->osd_info_len == 0) == (rec->osd_info == nullptr));
          for (uint32_t i = 0; i < rec->osd_info_len / sizeof(osd_info_v52); ++i) check(ended(rec->osd_info[i].osd_sn));
          free_add_osd_req_v52(rec);
        }
        break;
      }
      if (req.version == 63) {
        auto *pp = static_cast<pool_param_t *>(malloc(sizeof(pool_param_t)));
        if (storage_pool_parameter_decode(body, req.length, pp) == 0) {
          check(req.length == POOL_PARAM_BODY_LEN && pp->ssd_media_num <= POOL_SSD_ESN_MAX);
          for (uint32_t i = 0; i < pp->ssd_media_num; ++i) check(ended(pp->ssd_esns[i].card_sn));
        }
        free(pp);
        break;
      }
      [[fallthrough]];
    default: {
      osd_info_v52 *list = analyze_osd_info_v52_from_v1(&req, pos, len);
      if (list != nullptr) {
        const uint32_t width = osd_info_wire_width_v1(req.version);
        check(len % width == 0 && static_cast<uint64_t>(pos) + len <= body_len);
        for (uint32_t i = 0; i < len / width; ++i) {
          const osd_info_v52 &r = list[i];
          check(ended(r.osd_sn) && r.osd_storage_ips_num <= OSD_IP_LIST_MAX &&
                r.osd_storage_be_ips_num <= OSD_IP_LIST_MAX);
          for (int k = 0; k < r.osd_storage_ips_num; ++k) check(ended(r.osd_storage_ips[k]));
          for (int k = 0; k < r.osd_storage_be_ips_num; ++k) check(ended(r.osd_storage_be_ips[k]));
        }
        UVO_MEM_FREE(list);
      }
      break;
    }
  }
  check(body_len == 0 || memcmp(body, before.data(), body_len) == 0);
  free(body);
  return 0;
}
