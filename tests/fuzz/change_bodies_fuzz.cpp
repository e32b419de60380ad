// The bodies of the management address change (0x28) and the MDC list change (0x445) in each of their
// forms. Input: a selector byte (its low bit picks the command), the message version, then the body in
// a heap block of exactly its length. A 0x28 body taken has one of its forms' lengths and every address
// ended inside its field, and is left unchanged; a 0x445 body taken holds its head and 1 to 96 whole
// records, every text of the converted records ended inside its field.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "config/oru_runtime_cfg.h"
#include "deploy/manager_ip_change.h"
#include "utility/norvane_agent_err.h"
#include "utility/request_layouts.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <size_t N>
bool ended(const char (&text)[N]) {
  return memchr(text, '\0', N) != nullptr;
}

void ManagerIp(norvane_agent_req_hdr *req, const uint8_t *copy) {
  AllIpInfo ips;
  const int status = analyze_change_manager_ip_req(req, &ips);
  if (status == 0) {
    check(req->length == BodyLayoutSize(kChangeManagerIpBody, req->version) ||
          req->length == BodyLayoutSize(kChangeManagerIpOwnBody, req->version));
    check(ended(ips.oldFloatIp) && ended(ips.newFloatIp) && ended(ips.firstUviIp) && ended(ips.secondUviIp) &&
          ended(ips.uvoManagerIp));
  } else {
    check(status == DA_ERR_CHANGE_MANAGER_IP || status == DA_ERR_INNER_ERROR);
  }
  check(req->length == 0 || memcmp(req->value, copy, req->length) == 0);
}

void MdcChange(norvane_agent_req_hdr *req) {
  if (check_change_mdc_req(req, req->version) != 0) return;
  if (req->version == 0) {
    if (change_mdc_msg_ntoh(req) != 0) return;
    const mdc_change *head = reinterpret_cast<const mdc_change *>(req->value);
    const int num = head->mdc_info_len / static_cast<int>(sizeof(mdc_info));
    check(num >= 1 && num <= MDC_INFO_MAX_NUM && sizeof(mdc_change) + head->mdc_info_len <= req->length);
    check(ended(head->uviip));
    for (int i = 0; i < num; ++i) check(ended(head->info[i].mdc_ip) && ended(head->info[i].mdc_be_ip));
    return;
  }
  mdc_change_v52 head;
  int num = 0, offset = 0;
  if (analyze_mdc_msg_v52(req, &head, &num, &offset) != 0) return;
  check(num >= 1 && num <= MDC_INFO_MAX_NUM && static_cast<uint32_t>(offset) + head.mdc_info_len <= req->length);
  check(ended(head.uviip));
  // Exactly the records asked for, so that a write past them shows.
  auto *records = static_cast<mdc_info_v52_from_v1 *>(calloc(static_cast<size_t>(num), sizeof(mdc_info_v52_from_v1)));
  check(records != nullptr);
  change_mdc_msg_ntoh_v52(req, offset, records, num);
  for (int i = 0; i < num; ++i) check(ended(records[i].mdc_ips) && ended(records[i].mdc_be_ips));
  free(records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t len = size - 2;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  check(body != nullptr);
  if (len != 0) memcpy(body, data + 2, len);
  const bool mdc = (data[0] & 1) != 0;
  norvane_agent_req_hdr req{mdc ? 0x445 : 0x28, static_cast<uint32_t>(len), data[1], body};
  if (mdc) {
    MdcChange(&req);
  } else {
    ManagerIp(&req, data + 2);
  }
  free(body);
  return 0;
}
