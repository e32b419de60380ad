// The first-series alarm tasks' readers of their scripts' answers: the BMC state text, the expander
// sensors' JSON and the PHY rates' JSON.
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "disk/hw_alarm_service.h"
#include "disk/hw_alarm_tavirn.h"
#include "utility/oru_log.h"

const int g_phy_id_list[TAVIRN_PHY_NUM] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 20, 21, 22};

int get_phy_id_by_index(int index) { return index >= 0 && index < TAVIRN_PHY_NUM ? g_phy_id_list[index] : -1; }

namespace {

constexpr phy_status_map_t kPhyStatusMap[] = {
    {phy_status_t::PHY_STATUS_OK, "6.0 Gbit"},
    {phy_status_t::PHY_STATUS_SPEED_DOWN, " Gbit"},
    {phy_status_t::PHY_STATUS_UNKNOWN, "Unknown"},
};

cJSON *string_member(const cJSON *obj, const char *name) {
  cJSON *m = cJSON_GetObjectItemCaseSensitive(obj, name);
  return cJSON_IsString(m) && m->valuestring != nullptr && m->valuestring[0] != '\0' ? m : nullptr;
}

// The first sensor whose "Name" begins with name, or null.
const cJSON *GetExpanderInfoByName(const cJSON *array, const std::string &name) {
  const cJSON *item = nullptr;
  cJSON_ArrayForEach(item, array) {
    const cJSON *n = string_member(item, "Name");
    if (n != nullptr && strncmp(n->valuestring, name.c_str(), name.size()) == 0) return item;
  }
  return nullptr;
}

// An expander's temperature sensor, or null.
const cJSON *GetExpanderInfoById(const cJSON *array, int exp_id) {
  return GetExpanderInfoByName(array, "EXP" + std::to_string(exp_id) + " Temp");
}

// A sensor's "Status": exactly "ok" is OK, any other text WRONG. 1 when it has one, else 0.
int GetExpStatusFromJson(const cJSON *sensor, exp_status_t *status) {
  const cJSON *st = sensor == nullptr ? nullptr : string_member(sensor, "Status");
  if (st == nullptr) return 0;
  *status = strcmp(st->valuestring, "ok") == 0 ? EXP_STATUS_OK : EXP_STATUS_WRONG;
  return 1;
}

int GetExpanderStatusByName(const cJSON *array, const std::string &name, exp_status_t *status) {
  return GetExpStatusFromJson(GetExpanderInfoByName(array, name), status);
}

// One expander's status from its temperature sensor and, on the newer expander generation, its core
// sensor; the entry keeps its pre-set status when the sensor is missing.
void parse_specified_expander_status(const cJSON *array, int hardware_type, exp_info_t *info) {
  if (GetExpStatusFromJson(GetExpanderInfoById(array, info->exp_id), &info->status) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find the status of the expander %d", info->exp_id);
  }
  exp_status_t core = EXP_STATUS_OK;
  if (hardware_type == TAVIRN_4861_EXP_5307_AND_AFTER &&
      GetExpanderStatusByName(array, "EXP" + std::to_string(info->exp_id) + " Core Temp", &core) == 1 &&
      core != EXP_STATUS_OK) {
    info->status = core;
  }
}

// The rates of one expander's element, PHY by PHY; a missing or malformed member leaves its PHY as it is.
void parse_phy_status_in_expander(const cJSON *element, exp_phy_status_t *entry) {
  const cJSON *status = cJSON_GetObjectItemCaseSensitive(element, "status");
  if (!cJSON_IsObject(status)) {
    ORU_LOG(ORU_LOG_ERROR, "get status from expander status failed");
    return;
  }
  for (int p = 0; p < TAVIRN_PHY_NUM; ++p) {
    const cJSON *rate = string_member(status, std::to_string(get_phy_id_by_index(p)).c_str());
    if (rate != nullptr) entry->phy_status[p] = parse_single_phy_status(rate->valuestring);
  }
}

// One expander's PHYs: UNKNOWN, then the rates of the first element naming its id. The walk stops at
// an element without a usable id.
void parse_phy_status_in_specified_expander(const cJSON *array, exp_phy_status_t *entry) {
  for (phy_status_t &s : entry->phy_status) s = phy_status_t::PHY_STATUS_UNKNOWN;
  const cJSON *item = nullptr;
  cJSON_ArrayForEach(item, array) {
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "expander_id");
    if (id == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get expander id object failed");
      return;
    }
    if (!cJSON_IsString(id)) {
      ORU_LOG(ORU_LOG_ERROR, "invalid expander id object, type = %d", id->type);
      return;
    }
    if (id->valuestring == nullptr || id->valuestring[0] == '\0') {
      ORU_LOG(ORU_LOG_ERROR, "invalid expander id object, null value string");
      return;
    }
    if (atoi(id->valuestring) == entry->exp_id) {
      parse_phy_status_in_expander(item, entry);
      return;
    }
  }
}

}  // namespace

int parse_bmc_service_status(const char *text, bmc_status_t *status) {
  if (text == nullptr || text[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "null status to be parsed");
    return 1;
  }
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 8) {
    ORU_LOG(ORU_LOG_ERROR, "invalid bmc status %s", text);
    return 1;
  }
  *status = static_cast<bmc_status_t>(v);
  return 0;
}

int parse_expander_work_status(const char *json, const TavirnExpCtx *ctx, exp_info_t out[TAVIRN_EXP_NUM]) {
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) out[i] = {ctx->last_exp_info[i].exp_id, EXP_STATUS_WRONG};
  cJSON *root = cJSON_Parse(json);
  if (root == nullptr || !cJSON_IsArray(root)) {
    ORU_LOG(ORU_LOG_ERROR, "parse the status as json format failed");
    cJSON_Delete(root);
    return 1;
  }
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) parse_specified_expander_status(root, ctx->srvHdType, &out[i]);
  cJSON_Delete(root);
  return 0;
}

phy_status_t parse_single_phy_status(const char *rate) {
  if (rate == nullptr) return phy_status_t::PHY_STATUS_OTHERS;
  for (const phy_status_map_t &r : kPhyStatusMap) {
    if (strstr(rate, r.status_str) != nullptr) return r.status;
  }
  return phy_status_t::PHY_STATUS_OTHERS;
}

int parse_phy_work_status(const char *json, const TavirnPhyCtx *ctx, exp_phy_status_t out[TAVIRN_EXP_NUM]) {
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    out[i] = exp_phy_status_t{};
    out[i].exp_id = ctx->last_status[i].exp_id;
    if (out[i].exp_id < 0) {
      ORU_LOG(ORU_LOG_ERROR, "no expander id of index %d", i);
      continue;
    }
    for (phy_status_t &s : out[i].phy_status) s = phy_status_t::PHY_STATUS_OTHERS;
  }
  cJSON *root = cJSON_Parse(json);
  if (root == nullptr || !cJSON_IsArray(root)) {
    ORU_LOG(ORU_LOG_ERROR, "parse the status as json format failed");
    cJSON_Delete(root);
    return 1;
  }
  int n = cJSON_GetArraySize(root);
  if (n < 1 || n > TAVIRN_EXP_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "invalid enclose num %d", n);
    cJSON_Delete(root);
    return 1;
  }
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    if (out[i].exp_id >= 0) parse_phy_status_in_specified_expander(root, &out[i]);
  }
  cJSON_Delete(root);
  return 0;
}

