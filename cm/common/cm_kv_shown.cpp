// A key-value pair's value as a log line may show it.
#include "cm_kv_shown.h"

#include <string.h>

#include <string_view>

#include "cm_ls_view_types.h"
#include "secretmask/secret_mask.h"

std::string cm_kv_shown(const char *key, const char *value, size_t max) {
  if (key != nullptr && nrv_secret_name(std::string_view(key, strnlen(key, CM_KV_KEY_LEN)))) return NRV_SECRET_SHOWN;
  if (value == nullptr) return std::string();
  return std::string(value, strnlen(value, max));
}
