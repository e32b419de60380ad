// MDC and OSD entry lists of the versioned deployment bodies.
#include "version/v1/versioned_body.h"

#include <errno.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/osd_list_decode.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// True when len bytes lie whole in the body at pos (unsigned arithmetic, so a position past the end
// never passes).
bool fits(const norvane_agent_req_hdr *req, uint32_t pos, uint32_t len) {
  // A request without a body pointer is refused here, whatever length it announces.
  if (req->value == nullptr) return false;
  const uint64_t body = req->length;
  // The first comparison guards the subtraction. With a body of 704 and pos 705, body - pos would
  // wrap to a huge number, but the && stops before it is computed. Nothing is added to pos, so a
  // position near 2^32 cannot wrap back into the body either.
  return static_cast<uint64_t>(pos) <= body && static_cast<uint64_t>(len) <= body - pos;
}

// Shared by both MDC forms. Entry needs mdc_id, mdc_port and the char arrays mdc_ips and
// mdc_be_ips, because the ends are placed by sizeof of the arrays. The width comes from Entry
// alone and req->version is not consulted, so the caller must pick the form that matches the
// message.
template <typename Entry>
Entry *analyze_mdc_list(const norvane_agent_req_hdr *req, uint32_t pos, uint16_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or mdc info len(%u) is 0!", static_cast<unsigned>(len));
    return nullptr;
  }
  // At 644 bytes an entry the limit is 96 * 644 = 61,824, which a 16-bit len can still express, so
  // 97 entries (62,468) arrive as a true count and are refused here.
  if (len > MDC_INFO_LIST_MAX * sizeof(Entry)) {
    ORU_LOG(ORU_LOG_ERROR, "mdc info len(%u) too long!", static_cast<unsigned>(len));
    return nullptr;
  }
  // The remainder test makes the n entries below cover the buffer exactly: 645 bytes of 644-byte
  // entries leave 1 over and are refused.
  if (!fits(req, pos, len) || len % sizeof(Entry) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_mdc_info error");
    return nullptr;
  }
  auto *list = static_cast<Entry *>(ORU_ZMALLOC_SIZE_LIMITED(len));
  if (list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc mdc_info failed");
    return nullptr;
  }
  memcpy(list, reinterpret_cast<const char *>(req->value) + pos, len);
  const size_t n = len / sizeof(Entry);
  for (size_t i = 0; i < n; ++i) {
    Entry &e = list[i];
    // The ends go in before the log line, which prints both texts with %s and would otherwise run
    // on past a field sent full.
    e.mdc_ips[sizeof(e.mdc_ips) - 1] = '\0';
    e.mdc_be_ips[sizeof(e.mdc_be_ips) - 1] = '\0';
    ORU_LOG(ORU_LOG_INFO, "mdc_id=%u,mdc_ip=%s,mdc_be_ip=%s,mdc_port=%u", static_cast<unsigned>(e.mdc_id), e.mdc_ips,
            e.mdc_be_ips, static_cast<unsigned>(e.mdc_port));
  }
  return list;
}

}  // namespace

// The classes do not follow the version number: the tests expect 352 for 42, 49 and 51 but 160 for
// 50. Keep to the two predicates and do not turn this into a range comparison.
uint32_t osd_info_wire_width_v1(uint8_t version) {
  if (is_multi_ip_struct_version(version)) return sizeof(osd_info_v52);
  if (is_new_ip_struct_version(version)) return sizeof(osd_info_v51);
  return sizeof(osd_info);
}

// Two widths serve three OSD classes: versions with 160-byte and with 352-byte OSD entries both
// carry 260-byte MDC entries.
uint32_t mdc_info_wire_width_v1(uint8_t version) {
  return is_multi_ip_struct_version(version) ? sizeof(mdc_info_v52_from_v1) : sizeof(mdc_info_v51_from_v1);
}

mdc_info_v51_from_v1 *analyze_mdc_info_v51_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint16_t len) {
  return analyze_mdc_list<mdc_info_v51_from_v1>(req, pos, len);
}

mdc_info_v52_from_v1 *analyze_mdc_info_v52_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint16_t len) {
  return analyze_mdc_list<mdc_info_v52_from_v1>(req, pos, len);
}

// Works in place on records already in the wide form. Address slots above the count are neither
// ended nor logged, so a reader must stay below the count.
void osd_info_string_ending_v52(osd_info_v52 *list, uint32_t n) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) {
    osd_info_v52 &r = list[i];
    r.osd_sn[sizeof(r.osd_sn) - 1] = '\0';
    // Eight slots of 64 bytes: a larger count would send every later reader past the record.
    if (r.osd_storage_ips_num > OSD_IP_LIST_MAX) r.osd_storage_ips_num = OSD_IP_LIST_MAX;
    // The cut comes before the loops that index by these counts: a sent 255 becomes 8, and the
    // last slot touched is 7.
    if (r.osd_storage_be_ips_num > OSD_IP_LIST_MAX) r.osd_storage_be_ips_num = OSD_IP_LIST_MAX;
    for (int k = 0; k < r.osd_storage_ips_num; ++k) {
      r.osd_storage_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
      ORU_LOG(ORU_LOG_INFO, "osd_storage_ip[%d] = %s", k + 1, r.osd_storage_ips[k]);
    }
    for (int k = 0; k < r.osd_storage_be_ips_num; ++k) {
      r.osd_storage_be_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
      ORU_LOG(ORU_LOG_INFO, "osd_storage_be_ip[%d] = %s", k + 1, r.osd_storage_be_ips[k]);
    }
    ORU_LOG(ORU_LOG_INFO,
            "i = %u osd_sn=%s pool_id=%u osd_rack=%u osd_chassis=%u osd_server=%u slot_no=%u osd_port=%u "
            "osd_status=%utotal_cap=%u, used_cap=%u, az_id=%u vnode_id=%u.",
            i, r.osd_sn, static_cast<unsigned>(r.pool_id), static_cast<unsigned>(r.osd_rack),
            static_cast<unsigned>(r.osd_chassis), static_cast<unsigned>(r.osd_server), static_cast<unsigned>(r.slot_no),
            static_cast<unsigned>(r.osd_port), static_cast<unsigned>(r.osd_status), static_cast<unsigned>(r.total_cap),
            static_cast<unsigned>(r.used_cap), static_cast<unsigned>(r.az_id), static_cast<unsigned>(r.vnode_id));
  }
}

osd_info_v52 *analyze_osd_info_v52_from_v1(const norvane_agent_req_hdr *req, uint32_t pos, uint32_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or osd info len(%u) is 0!", len);
    return nullptr;
  }
  const uint32_t width = osd_info_wire_width_v1(req->version);
  // The division rounds down and the remainder is tested further on. 353 bytes at width 352 give n
  // = 1 and are then refused for the 1 left over; 100 bytes at width 160 give n = 0 and fail the
  // same way, so the allocation below is for at least one record.
  const uint32_t n = len / width;
  if (n > OSD_INFO_LIST_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "osd_info_len(%u) invalid, more than max osd num(%u)", len, OSD_INFO_LIST_MAX);
    return nullptr;
  }
  if (!fits(req, pos, len) || len % width != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze_osd_info error, osd_info_len is %d, p_req_length is %d, pos is %d, sizeof(osd_info) is %d",
            static_cast<int>(len), static_cast<int>(req->length), static_cast<int>(pos), static_cast<int>(width));
    return nullptr;
  }
  // Sized by the wide record, not by the wire: 704 bytes of 352-byte entries become 2 records of
  // 1,122 bytes, 2,244 in all.
  auto *list = static_cast<osd_info_v52 *>(ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(n) * sizeof(osd_info_v52)));
  if (list == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", errno, strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "malloc osd_info failed");
    return nullptr;
  }
  const char *src = reinterpret_cast<const char *>(req->value) + pos;
  // The widest form has the layout of the result, so one copy does; narrower entries are converted
  // field by field.
  if (width == sizeof(osd_info_v52)) {
    memcpy(list, src, static_cast<size_t>(n) * sizeof(osd_info_v52));
  } else {
    // One entry at a time through an aligned copy: packed entries may lie anywhere in the body.
    for (uint32_t i = 0; i < n; ++i) {
      if (width == sizeof(osd_info_v51)) {
        osd_info_v51 rec;
        memcpy(&rec, src + static_cast<size_t>(i) * width, sizeof(rec));
        analyze_osd_info_v52_from_v51(&rec, list + i, 1);
      } else {
        osd_info rec;
        memcpy(&rec, src + static_cast<size_t>(i) * width, sizeof(rec));
        analyze_osd_info_v52_from_v50(&rec, list + i, 1);
      }
    }
  }
  // Runs after the conversion, so every class gets the same cut counts and text ends.
  osd_info_string_ending_v52(list, n);
  return list;
}
