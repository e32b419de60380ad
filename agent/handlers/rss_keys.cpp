#include "handlers/rss_keys.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

rss_device_step keys_of(const cJSON *dev) {
  const cJSON *rss = cJSON_GetObjectItemCaseSensitive(dev, "rss_hash_key");
  const cJSON *hash_type = cJSON_GetObjectItemCaseSensitive(dev, "hash_key_type");
  const cJSON *indir = cJSON_GetObjectItemCaseSensitive(dev, "indir_table");
  const cJSON *que = cJSON_GetObjectItemCaseSensitive(dev, "que_num");
  if (cJSON_GetObjectItemCaseSensitive(dev, "name") == nullptr ||
      cJSON_GetObjectItemCaseSensitive(dev, "type") == nullptr || rss == nullptr || hash_type == nullptr ||
      indir == nullptr || que == nullptr || !cJSON_IsString(rss) || !cJSON_IsString(hash_type) ||
      !cJSON_IsString(indir)) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo get getjsoninfo  failed ");
    return {DA_ERR_PARA, {}};
  }
  char num[32];
  snprintf(num, sizeof(num), "%u", static_cast<unsigned>(que->valueint));
  return {0, {rss->valuestring, hash_type->valuestring, indir->valuestring, num}};
}

}  // namespace

int parse_rss_devices(const char *json_text, const char *driver, std::vector<rss_device_step> *steps) {
  if (json_text == nullptr || driver == nullptr || steps == nullptr) return 1;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json_text), &cJSON_Delete);
  if (!root) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo parse failed");
    return 1;
  }
  const cJSON *devices = cJSON_GetObjectItemCaseSensitive(root.get(), "devices");
  if (devices == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo get get devices Item failed");
    return 1;
  }
  const int n = cJSON_GetArraySize(devices);
  for (int i = 0; i < n; ++i) {
    const cJSON *dev = cJSON_GetArrayItem(devices, i);
    const cJSON *drivers = cJSON_GetObjectItemCaseSensitive(dev, "driver_names");
    if (drivers == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo get JSON_Drivers failed");
      steps->push_back({DA_ERR_WRITE_NORVANE_FILE, {}});
      return 0;
    }
    if (!cJSON_IsArray(drivers)) continue;
    const int names = cJSON_GetArraySize(drivers);
    for (int j = 0; j < names; ++j) {
      const cJSON *name = cJSON_GetArrayItem(drivers, j);
      if (name == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo get DriverInfo failed");
        steps->push_back({DA_ERR_WRITE_NORVANE_FILE, {}});
        return 0;
      }
      if (!cJSON_IsString(name) || strncmp(name->valuestring, driver, strlen(name->valuestring)) != 0) continue;
      steps->push_back(keys_of(dev));
      if (steps->back().code != 0) return 0;
    }
  }
  return 0;
}
