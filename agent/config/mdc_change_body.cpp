// The bodies of the MDC information change (1093): the first form, read and converted in place, and the
// versioned forms, whose address and records widen with the message version. Every length and offset
// is the table's (kMdcChangeBody and the forms after it).
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "config/oru_runtime_cfg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// The first form is the packed record; the versioned records are the packed records of their forms.
static_assert(BodyLayoutSize(kMdcChangeBody, 0) == offsetof(mdc_change, info) &&
              BodyFieldAt(kMdcChangeBody, 0, offsetof(mdc_change, uviip), sizeof(mdc_change::uviip)) &&
              BodyFieldAt(kMdcChangeBody, 1, offsetof(mdc_change, process_type), sizeof(mdc_change::process_type)) &&
              BodyFieldAt(kMdcChangeBody, 2, offsetof(mdc_change, mdc_info_len), sizeof(mdc_change::mdc_info_len)));
static_assert(BodyRecordSize(kMdcChangeBody, 0) == sizeof(mdc_info) &&
              BodyRecordFieldAt(kMdcChangeBody, 0, offsetof(mdc_info, mdc_id), sizeof(mdc_info::mdc_id)) &&
              BodyRecordFieldAt(kMdcChangeBody, 1, offsetof(mdc_info, mdc_ip), sizeof(mdc_info::mdc_ip)) &&
              BodyRecordFieldAt(kMdcChangeBody, 2, offsetof(mdc_info, mdc_be_ip), sizeof(mdc_info::mdc_be_ip)) &&
              BodyRecordFieldAt(kMdcChangeBody, 3, offsetof(mdc_info, mdc_port), sizeof(mdc_info::mdc_port)));
// The wide head is the record the versioned head is read into; the short one fits it.
static_assert(BodyLayoutSize(kMdcChangeV51Body, 0) == sizeof(mdc_change_v52) &&
              BodyLayoutSize(kMdcChangeV52Body, 0) == sizeof(mdc_change_v52) &&
              BodyFieldAt(kMdcChangeV51Body, 0, offsetof(mdc_change_v52, uviip), sizeof(mdc_change_v52::uviip)) &&
              BodyFieldAt(kMdcChangeV51Body, 1, offsetof(mdc_change_v52, process_type),
                          sizeof(mdc_change_v52::process_type)) &&
              BodyFieldAt(kMdcChangeV51Body, 2, offsetof(mdc_change_v52, mdc_info_len),
                          sizeof(mdc_change_v52::mdc_info_len)) &&
              BodyFieldSize(kMdcChangeV1HeadFields[0], 0) <= sizeof(mdc_change_v52::uviip));
template <typename Record>
constexpr bool MdcRecordIs(const BodyLayout &form) {
  return BodyRecordSize(form, 0) == sizeof(Record) &&
         BodyRecordFieldAt(form, 0, offsetof(Record, mdc_id), sizeof(Record::mdc_id)) &&
         BodyRecordFieldAt(form, 1, offsetof(Record, mdc_ips), sizeof(Record::mdc_ips)) &&
         BodyRecordFieldAt(form, 2, offsetof(Record, mdc_be_ips), sizeof(Record::mdc_be_ips)) &&
         BodyRecordFieldAt(form, 3, offsetof(Record, mdc_port), sizeof(Record::mdc_port));
}
static_assert(MdcRecordIs<mdc_info_v1>(kMdcChangeV1Body) && MdcRecordIs<mdc_info_v51_from_v1>(kMdcChangeV51Body) &&
              MdcRecordIs<mdc_info_v52_from_v1>(kMdcChangeV52Body));

namespace {

// The versioned form of a message version. The versioned handler serves the versions above 0; a body of
// version 0, which the dispatcher never hands it, reads as version 1.
const BodyLayout &VersionedForm(uint8_t version) {
  return *BodyFormAt(kMdcChangeV1Body, std::max<uint8_t>(version, 1));
}

// Copies at most max_chars characters of a fixed field of width src_len into dst (zeroed, wider).
void copy_cut(char *dst, const char *src, size_t src_len, size_t max_chars) {
  size_t n = strnlen(src, src_len);
  if (n > max_chars) n = max_chars;
  memcpy(dst, src, n);
}

// Puts a record's id and port, of any form, in host order and ends its two address texts inside their
// fields.
template <typename Record, size_t kFront, size_t kBack>
void mdc_record_to_host(Record &r, char (&front)[kFront], char (&back)[kBack]) {
  r.mdc_id = ntohs(r.mdc_id);
  r.mdc_port = ntohs(r.mdc_port);
  front[kFront - 1] = '\0';
  back[kBack - 1] = '\0';
}

}  // namespace

int check_change_mdc_req(norvane_agent_req_hdr *p_req, nrv_u8 version) {
  if (p_req == nullptr) return DA_ERR_PARA;
  const uint32_t least = BodyLayoutSize(*BodyFormAt(kMdcChangeBody, version), version);
  if (p_req->length < least) {
    ORU_LOG(ORU_LOG_ERROR, "req len too short,req_len=%u,lease_len=%u", p_req->length, least);
    return DA_ERR_PARA;
  }
  return 0;
}

int change_mdc_msg_ntoh(norvane_agent_req_hdr *p_req) {
  constexpr uint32_t kHead = BodyLayoutSize(kMdcChangeBody, 0), kRecord = BodyRecordSize(kMdcChangeBody, 0);
  mdc_change *head = reinterpret_cast<mdc_change *>(p_req->value);
  head->process_type = ntohs(head->process_type);
  head->mdc_info_len = ntohs(head->mdc_info_len);
  int num = head->mdc_info_len / static_cast<int>(kRecord);
  if (num < 1 || num > MDC_INFO_MAX_NUM || p_req->length < kHead + head->mdc_info_len) {
    ORU_LOG(ORU_LOG_ERROR, "mdc info length invalid, req_len=%u, mdc_info_len=%hu, mdc_num=%d", p_req->length,
            static_cast<nrv_u16>(head->mdc_info_len), num);
    return DA_ERR_PARA;
  }
  head->uviip[sizeof(head->uviip) - 1] = '\0';
  ORU_LOG(ORU_LOG_INFO, "change mdc info:process_type=%hu,mdc_info_len=%hu", static_cast<nrv_u16>(head->process_type),
          static_cast<nrv_u16>(head->mdc_info_len));
  for (int i = 0; i < num; ++i) {
    mdc_info &r = head->info[i];
    mdc_record_to_host(r, r.mdc_ip, r.mdc_be_ip);
    ORU_LOG(ORU_LOG_INFO, "change mdc info:mdc_id=%hu,mdc_ip=%s,mdc_be_ip=%s,mdc_port=%hu",
            static_cast<nrv_u16>(r.mdc_id), r.mdc_ip, r.mdc_be_ip, static_cast<nrv_u16>(r.mdc_port));
  }
  return 0;
}

int analyze_mdc_msg_v52(norvane_agent_req_hdr *p_req, mdc_change_v52 *head, int *mdc_num, int *offset) {
  if (p_req == nullptr || p_req->value == nullptr || head == nullptr || mdc_num == nullptr || offset == nullptr) {
    return 1;
  }
  const BodyLayout &form = VersionedForm(p_req->version);
  const int ip_len = static_cast<int>(BodyFieldSize(form.fields[0], 0));
  if (p_req->length < static_cast<uint32_t>(ip_len)) return 1;
  memset(head, 0, sizeof(*head));
  memcpy(head->uviip, p_req->value, static_cast<size_t>(ip_len));
  head->uviip[sizeof(head->uviip) - 1] = '\0';
  // Each field needs its two bytes inside the body.
  const uint32_t type_at = BodyFieldOffset(form, 1, 0), len_at = BodyFieldOffset(form, 2, 0);
  uint16_t v = 0;
  if (p_req->length < len_at) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u, position: %d", p_req->length, static_cast<int>(type_at));
    ORU_LOG(ORU_LOG_ERROR, "analyze process_type fail");
    return 1;
  }
  memcpy(&v, p_req->value + type_at, sizeof(v));
  head->process_type = ntohs(v);
  if (p_req->length < BodyLayoutSize(form, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u, position: %d", p_req->length, static_cast<int>(len_at));
    ORU_LOG(ORU_LOG_ERROR, "analyze mdc_info_len fail");
    return 1;
  }
  memcpy(&v, p_req->value + len_at, sizeof(v));
  head->mdc_info_len = ntohs(v);
  const int rec_len = static_cast<int>(BodyRecordSize(form, 0));
  int num = head->mdc_info_len / rec_len;
  *offset = static_cast<int>(BodyLayoutSize(form, 0));
  if (num < 1 || num > MDC_INFO_MAX_NUM || p_req->length < static_cast<uint32_t>(*offset) + head->mdc_info_len) {
    ORU_LOG(ORU_LOG_ERROR, "mdc info length invalid, req_len=%u, mdc_info_len=%hu, mdc_num=%d, struct_len=%d",
            p_req->length, static_cast<nrv_u16>(head->mdc_info_len), num, rec_len);
    return 1;
  }
  *mdc_num = num;
  ORU_LOG(ORU_LOG_INFO, "change mdc info:uviip=%s,process_type=%hu,mdc_info_len=%hu", head->uviip,
          static_cast<nrv_u16>(head->process_type), static_cast<nrv_u16>(head->mdc_info_len));
  return 0;
}

void change_mdc_msg_ntoh_v52(norvane_agent_req_hdr *p_req, int offset, mdc_info_v52_from_v1 *out, int mdc_num) {
  // The record size tells the form's record (static_asserts above tie each to its form).
  const uint32_t rec_len = BodyRecordSize(VersionedForm(p_req->version), 0);
  const uint8_t *src = p_req->value + offset;
  for (int i = 0; i < mdc_num; ++i, src += rec_len) {
    mdc_info_v52_from_v1 &r = out[i];
    if (rec_len == sizeof(mdc_info_v52_from_v1)) {
      memcpy(&r, src, sizeof(r));
    } else if (rec_len == sizeof(mdc_info_v51_from_v1)) {
      const mdc_info_v51_from_v1 *s = reinterpret_cast<const mdc_info_v51_from_v1 *>(src);
      r.mdc_id = s->mdc_id;
      copy_cut(r.mdc_ips, s->mdc_ips, sizeof(s->mdc_ips), sizeof(s->mdc_ips) - 1);
      copy_cut(r.mdc_be_ips, s->mdc_be_ips, sizeof(s->mdc_be_ips), sizeof(s->mdc_be_ips) - 1);
      r.mdc_port = s->mdc_port;
    } else {
      const mdc_info_v1 *s = reinterpret_cast<const mdc_info_v1 *>(src);
      r.mdc_id = s->mdc_id;
      copy_cut(r.mdc_ips, s->mdc_ips, sizeof(s->mdc_ips), sizeof(s->mdc_ips));
      copy_cut(r.mdc_be_ips, s->mdc_be_ips, sizeof(s->mdc_be_ips), sizeof(s->mdc_be_ips));
      r.mdc_port = s->mdc_port;
    }
    mdc_record_to_host(r, r.mdc_ips, r.mdc_be_ips);
    ORU_LOG(ORU_LOG_INFO, "change mdc info:mdc_id=%hu,mdc_ips=%s,mdc_be_ips=%s,mdc_port=%hu",
            static_cast<nrv_u16>(r.mdc_id), r.mdc_ips, r.mdc_be_ips, static_cast<nrv_u16>(r.mdc_port));
  }
}
