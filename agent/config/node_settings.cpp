// Integer keys of the agent configuration, the two-node isolation switch and the node-number request.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "conf_internal.h"
#include "config/oru_conf.h"
#include "config/oru_conf_var.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"

namespace {

constexpr char kIsolateSwitchKey[] = "2node_isolate_switch";
constexpr char kNodeNumKey[] = "storage_node_num";

std::string settings_agent_conf() { return oru_conf::rooted(oru_conf::kAgentConfFile); }

}  // namespace

int UvoGetIntValueFromConfig(const char *key, int *value) {
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null buffer to save the obtained value");
    return DA_ERR_PARA;
  }
  char *text = nullptr;
  int ret = get_conf_var(settings_agent_conf().c_str(), key, &text);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get value of the key[%s] from config failed %d", key != nullptr ? key : "", ret);
    return 1;
  }
  oru_conf::CBuf owned(text);
  // A value that does not begin with a number is refused; one that goes on after its digits ("42abc")
  // is read as these keys always were (42), with a warning that names it as written. A number beyond an
  // int is refused: no value of these keys.
  const std::string path = settings_agent_conf();
  const std::string_view digits = text[0] == '+' || text[0] == '-' ? text + 1 : text;
  int n = 0;
  std::string note;
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') {
    note = OruSettingRefusal(key, OruSettingWritten(path.c_str(), key, text), path.c_str(),
                             OruSettingVerdict::kNotNumber, OruSettingRange::Of<int>());
  } else if (OruSettingTakeLeading(path.c_str(), key, text, &n, &note)) {
    if (!note.empty()) ORU_LOG(ORU_LOG_WARN, "%s", note.c_str());
    *value = n;
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "parse int value failed [%s]", note.c_str());
  return 1;
}

int UvoSetIntValueToConfig(const char *key, int value) {
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  int ret = set_conf_var(settings_agent_conf().c_str(), key, text);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set value of the key[%s] to config failed %d", key != nullptr ? key : "", ret);
    return 1;
  }
  return 0;
}

int UvoGet2NodeIsolaceSwitch(bool *enable) {
  if (enable == nullptr) return DA_ERR_PARA;
  int v = 0;
  int ret = UvoGetIntValueFromConfig(kIsolateSwitchKey, &v);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get isolate switch from config failed %d", ret);
    return 1;
  }
  if (v != 0 && v != 1) {
    ORU_LOG(ORU_LOG_ERROR, "invalid parsed switch %d", v);
    return 1;
  }
  *enable = v == 1;
  return 0;
}

int UvoModify2NodeIsolaceSwitch(const char *newSwitch) {
  if (newSwitch == nullptr || *newSwitch == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "null isolate switch to be set");
    return DA_ERR_PARA;
  }
  int v;
  if (strcmp(newSwitch, "1") == 0 || strcasecmp(newSwitch, "on") == 0 || strcasecmp(newSwitch, "enable") == 0) {
    v = 1;
  } else if (strcmp(newSwitch, "0") == 0 || strcasecmp(newSwitch, "off") == 0 ||
             strcasecmp(newSwitch, "disable") == 0) {
    v = 0;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "unknown isolate switch value %s", newSwitch);
    return DA_ERR_PARA;
  }
  int ret = UvoSetIntValueToConfig(kIsolateSwitchKey, v);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify 2 node isolate switch failed %d", ret);
    return 1;
  }
  return 0;
}

int UvoModifyNodeNumHandler(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  const char *body = reinterpret_cast<const char *>(req->value);
  if (body == nullptr || req->length == 0 || memchr(body, '\0', req->length) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request without string terminator");
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  cJSON *root = cJSON_Parse(body);
  if (root == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parse the request as json failed [%s]", nrv_mask_secret_fields(body).c_str());
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  cJSON *item = cJSON_GetObjectItem(root, kNodeNumKey);
  if (item == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get node number from parsed request failed [%s]", nrv_mask_secret_fields(body).c_str());
    rsp->status = DA_ERR_PARA;
  } else if (!cJSON_IsString(item) || item->valuestring == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid type of the key %d, request: [%s]", item->type,
            nrv_mask_secret_fields(body).c_str());
    rsp->status = DA_ERR_PARA;
  } else if (oru_conf::has_line_end(item->valuestring)) {
    // One line per key: a value that would add lines to the file is not stored.
    ORU_LOG(ORU_LOG_ERROR, "invalid value of the key %s, request: [%s]", item->string,
            nrv_mask_secret_fields(body).c_str());
    rsp->status = DA_ERR_PARA;
  } else {
    int ret = set_conf_var(settings_agent_conf().c_str(), item->string, item->valuestring);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set value of the key[%s] to config failed %d", item->string, ret);
      rsp->status = DA_FAIL;
    }
  }
  cJSON_Delete(root);
  return rsp->status;
}
