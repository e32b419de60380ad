// Decoding the body of command 0x781.
#include "refresh_body.h"

#include <cjson/cJSON.h>

RefreshBody monitor_refresh_read_action(const uint8_t *body, uint32_t length, std::string *action) {
  if (body == nullptr || action == nullptr) return RefreshBody::kNotJson;
  cJSON *json = cJSON_ParseWithLength(reinterpret_cast<const char *>(body), length);
  if (json == nullptr) return RefreshBody::kNotJson;
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(json, "action");
  RefreshBody result = RefreshBody::kNoAction;
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    action->assign(item->valuestring);
    result = RefreshBody::kOk;
  }
  cJSON_Delete(json);
  return result;
}
