// The deployment and maintenance request bodies: the input's first byte picks the decoder, the second
// the message version; the rest is the body, in a heap block of exactly its length so that any read
// past it stops the run. Every decoder must leave the body as it was, and what it returns must agree
// with the body's own counts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "handlers/deploy_req_decode.h"
#include "handlers/maint_req_decode.h"
#include "handlers/osd_list_decode.h"

namespace {

// Traps rather than asserts, so the checks still stop the run in a build with NDEBUG defined.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Picks one decoder by remainder, so 20 reaches case 0 again and 39 gives 19, the default. A null
// result means the body was refused and is no failure; an accepted one is checked against its own
// counts, then released here before the caller compares the body.
void run(uint8_t which, const norvane_agent_req_hdr *req) {
  switch (which % 20) {
    case 0:
      if (add_zk_req *r = analyze_add_zk_req(req)) {
        // The two bounds and the multiple of 24 together leave 24 to 216, that is one to nine
        // units.
        check(r->zk_info_len >= 24 && r->zk_info_len <= 239 && r->zk_info_len % 24 == 0);
        check(r->zk_parameter != nullptr && r->global_parameter != nullptr);
        free_add_zk_req(r);
      }
      break;
    case 1:
      if (auto *r = analyze_add_vbs_to_mdc_req(req)) {
        check(r->vbs_num >= 1 && r->vbs_num <= 10240 && r->vbs_info != nullptr);
        // Reading the last entry's final byte touches the far end of the array, so a count larger
        // than the allocation shows up under a memory checker.
        check(r->vbs_info[r->vbs_num - 1].manager_ip[63] == '\0');
        free_add_vbs_info(r);
      }
      break;
    case 2:
      if (auto *r = analyze_del_vbs_from_mdc_req(req)) {
        // Two entries, for example, need a body of at least 3 + 8 = 11 bytes.
        check(3 + 4u * r->vbs_num <= req->length);
        free_del_vbs_info(r);
      }
      break;
    case 3:
      if (auto *r = analyze_change_cache_to_mdc(req)) {
        check(r->cache_num >= 1 && 12 + 90u * r->cache_num <= req->length);
        // The array goes first, because its pointer is held in the object freed next.
        free(r->cache_info);
        free(r);
      }
      break;
    case 4:
      if (auto *r = analyze_add_storage_pool_req_v52(req)) {
        check(r->osd_info != nullptr && r->osd_info_len > 0);
        free_add_storage_pool_v52(r);
      }
      break;
    case 5:
      if (auto *r = analyze_add_osd_req_v52(req, "expansion_disk")) {
        check(r->osd_info != nullptr);
        check((r->main_storage_esn.param_len == 0) == (r->main_storage_esn.para == nullptr));
        free_add_osd_req_v52(r);
      }
      break;
    case 6:
      if (auto *r = analyze_repair_ssd_req(req)) {
        check(r->ssd_info_len >= 128 && r->ssd_info_len <= 8319 && r->esn_info != nullptr);
        free_repair_ssd_req(r);
      }
      break;
    case 7: {
      uint8_t flag = 0;
      // Starts at 0, so an accepted body whose count was never stored fails the check below.
      int num = 0;
      if (auto *r = analyze_osd_info_req(req, &flag, &num)) {
        check(num >= 1 && r->osd_info != nullptr);
        for (int i = 0; i < num; ++i) {
          check(r->osd_info[i].osd_storage_ips_num <= 8 && r->osd_info[i].osd_storage_be_ips_num <= 8);
        }
        free_add_osd_to_mdc(r);
      }
      break;
    }
    case 8:
      free_sys_para_req(analyze_set_sys_para_req(req));
      break;
    case 9:
      // A refused body needs no branch here, as free does nothing with null.
      free(analyze_fast_knick_out_disk_req(req));
      break;
    case 10:
      free(analyze_force_ssd_cache_out_req(req));
      break;
    case 11:
      free(analyze_replace_ssd_cache_req(req));
      break;
    case 12:
      free(analyze_add_iscsi_portal(req));
      free(analyze_del_iscsi_portal(req));
      free(analyze_qry_iscsi_portal(req));
      break;
    case 13: {
      scan_disk_req_t out;
      analyze_scan_disk_req(req, &out);
      break;
    }
    case 14:
      if (OpMediaReq *r = AnalyzeOpMediaReq(req)) {
        check(r->media_num >= 1 && r->media_num <= 512);
        free(r);
      }
      break;
    case 15:
      if (query_cache_req_t *r = analyze_query_cache_req(req)) {
        check(51 + 64u * r->cache_num <= req->length);
        free(r);
      }
      break;
    case 16: {
      uint32_t len = 0;
      // The length is taken from the body itself and may exceed what follows it, so the next
      // decoder has to bound it against the request's length.
      if (analyze_uint32_t(req, 0, &len) == 0) free(analyze_osd_info_v52(req, 4, len));
      break;
    }
    case 17: {
      uint32_t len = 0;
      if (analyze_uint32_t(req, 0, &len) == 0) free(analyze_parameter(req, 4, len));
      break;
    }
    case 18:
      free(analyze_vbs_ip(req, 0, 64));
      free(analyze_vbs_manager_ip(req, 16, 16));
      break;
    default:
      free(analyze_query_capacity_info_from_mdc_req(req));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both selector bytes must be present, or the subtraction below would wrap.
  if (size < 2) return 0;
  uint8_t which = data[0];
  // Keeps the version within 0 to 52; an input byte of 53 becomes 0 again.
  uint8_t version = data[1] % 53;
  data += 2;
  size -= 2;
  std::vector<uint8_t> copy(data, data + size);
  // malloc(0) may return null, so an empty body still gets a block while its stated length stays
  // 0.
  auto *body = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(body, data, size);
  norvane_agent_req_hdr req{};
  req.type = 0xF05;
  req.length = static_cast<uint32_t>(size);
  req.version = version;
  req.value = body;
  run(which, &req);
  // The size test comes first because an empty vector's data may be null, which memcmp must not be
  // given.
  check(size == 0 || memcmp(body, copy.data(), size) == 0);
  free(body);
  return 0;
}
