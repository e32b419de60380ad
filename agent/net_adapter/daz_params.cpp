// The parameter block in front of a data-service request's records.
#include <string.h>

#include "config/oru_conf_var.h"
#include "net_adapter/comm_relay.h"
#include "secretmask/secret_mask.h"
#include "utility/oru_log.h"

bool daz_parse_params(const uint8_t *data, size_t len, daz_params *out, bool log_records) {
  if (data == nullptr || len < 2) {
    return false;
  }
  nrv_u16 count;
  memcpy(&count, data, sizeof(count));
  if (log_records) ORU_LOG(ORU_LOG_INFO, "parameter num is %d.", count);
  size_t at = 2;
  for (nrv_u16 i = 0; i < count; ++i) {
    if (len - at < 50) {
      return false;
    }
    const char *key = reinterpret_cast<const char *>(data + at);
    nrv_u16 value_len;
    memcpy(&value_len, data + at + 48, sizeof(value_len));
    if (memchr(key, '\0', 48) == nullptr || len - at - 50 < value_len) {
      return false;
    }
    const char *value = reinterpret_cast<const char *>(data + at + 50);
    if (value_len == 0 || memchr(value, '\0', value_len) == nullptr) {
      return false;
    }
    if (log_records) {
      // A secret-named value never reaches the run log.
      ORU_LOG(ORU_LOG_INFO, "parameter %d is (type: %s, length: %d, value: %s)", i, key, value_len,
              nrv_secret_shown(key, value));
      ORU_LOG(ORU_LOG_INFO, "msg_len = %d ,  data_len = %d", static_cast<int>(at + 50 + value_len),
              static_cast<int>(len));
    }
    if (strncmp(key, "processConfigFile", 48) == 0) out->config_file = value;
    if (strncmp(key, "section", 48) == 0) out->section = value;
    at += 50 + value_len;
  }
  out->records_offset = at;
  return true;
}
