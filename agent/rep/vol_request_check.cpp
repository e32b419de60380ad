// The record area of a metadata volume query, kept apart from the handlers so that it can be fuzzed
// on its own.
#include <stddef.h>
#include <string.h>

#include "rep/component_vol_cmd.h"
#include "utility/oru_log.h"

namespace {
constexpr nrv_u32 kCheckVolHead = sizeof(vol_parameter);  // 52
}  // namespace

int norvane_agent_check_vol_parameter(nrv_u32 tlv_len, uint8_t *records) {
  if (records == nullptr || tlv_len <= kCheckVolHead - 1) {
    ORU_LOG(ORU_LOG_ERROR, "param length is error");
    return 1;
  }
  nrv_u32 at = 0;
  while (at + kCheckVolHead <= tlv_len) {
    auto *param = reinterpret_cast<vol_parameter *>(records + at);
    param->key[sizeof(param->key) - 1] = '\0';
    nrv_u16 value_len = 0;
    memcpy(&value_len, records + at + offsetof(vol_parameter, value_len), sizeof(value_len));
    if (value_len == 0 || value_len > tlv_len - at - kCheckVolHead) {
      ORU_LOG(ORU_LOG_ERROR, "param length is error");
      return 1;
    }
    records[at + kCheckVolHead + value_len - 1] = '\0';
    at += kCheckVolHead + value_len;
  }
  // A tail too short for a record head would otherwise be walked by the resolution as a record.
  if (at != tlv_len) {
    ORU_LOG(ORU_LOG_ERROR, "param length is error");
    return 1;
  }
  return 0;
}
