// The first input byte chooses the body: even, the 0x7D request (records read only from an exactly
// sized body, each text under 48 characters, the body left as it was); odd, the MDC's answer to 0x25A
// (11 bytes behind a zero retcode, else the answer as it came, with the retcode as status).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "handlers/vbs_mdc_bodies.h"
#include "utility/nrv_req.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  if (data[0] % 2 == 0) {
    norvane_agent_req_hdr req{0x7D, static_cast<uint32_t>(len), 0, len == 0 ? nullptr : body};
    std::vector<vbs_limit_record> records;
    if (analyze_vbs_limit_req(&req, &records) == 0) {
      check(len == VBS_LIMIT_RECORDS_AT + VBS_LIMIT_RECORD_LEN * records.size());
      for (const vbs_limit_record &r : records) check(r.key.size() < 48 && r.value.size() < 48);
    } else {
      check(records.empty());
    }
    check(len == 0 || memcmp(body, data + 1, len) == 0);
    free(body);
    return 0;
  }
  norvane_agent_rsp_hdr rsp{0, static_cast<uint32_t>(len), body};
  get_norvane_status_callback(nullptr, &rsp, nullptr);
  int32_t retcode = 0;
  if (len >= 4) memcpy(&retcode, data + 1, 4);
  if (len >= 15 && retcode == 0) {
    check(rsp.length == 11 && memcmp(rsp.value, data + 5, 11) == 0);
  } else {
    check(rsp.length == len && rsp.value == body && memcmp(body, data + 1, len) == 0);
    check(rsp.status == (len >= 15 ? retcode : 0));
  }
  free(rsp.value);
  return 0;
}
