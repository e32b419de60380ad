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

namespace {

struct PhyRate {
  phy_status_t status;
  const char *text;
};
constexpr PhyRate kPhyRates[] = {
    {phy_status_t::PHY_STATUS_OK, "6.0 Gbit"},
    {phy_status_t::PHY_STATUS_SPEED_DOWN, " Gbit"},
    {phy_status_t::PHY_STATUS_UNKNOWN, "Unknown"},
};

cJSON *string_member(const cJSON *obj, const char *name) {
  cJSON *m = cJSON_GetObjectItemCaseSensitive(obj, name);
  return cJSON_IsString(m) && m->valuestring != nullptr && m->valuestring[0] != '\0' ? m : nullptr;
}

// The status of the first sensor whose name begins with prefix: 1 found (status set), 0 not.
int sensor_status(const cJSON *array, const std::string &prefix, exp_status_t *status) {
  const cJSON *item = nullptr;
  cJSON_ArrayForEach(item, array) {
    const cJSON *name = string_member(item, "Name");
    if (name == nullptr || strncmp(name->valuestring, prefix.c_str(), prefix.size()) != 0) continue;
    const cJSON *st = string_member(item, "Status");
    if (st == nullptr) return 0;
    *status = strcmp(st->valuestring, "ok") == 0 ? EXP_STATUS_OK : EXP_STATUS_WRONG;
    return 1;
  }
  return 0;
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
  for (int i = 0; i < TAVIRN_EXP_NUM; ++i) {
    int id = out[i].exp_id;
    if (sensor_status(root, "EXP" + std::to_string(id) + " Temp", &out[i].status) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "cannot find the status of the expander %d", id);
    }
    exp_status_t core = EXP_STATUS_OK;
    if (ctx->srvHdType == TAVIRN_4861_EXP_5307_AND_AFTER &&
        sensor_status(root, "EXP" + std::to_string(id) + " Core Temp", &core) == 1 && core != EXP_STATUS_OK) {
      out[i].status = core;
    }
  }
  cJSON_Delete(root);
  return 0;
}

phy_status_t parse_single_phy_status(const char *rate) {
  if (rate == nullptr) return phy_status_t::PHY_STATUS_OTHERS;
  for (const PhyRate &r : kPhyRates) {
    if (strstr(rate, r.text) != nullptr) return r.status;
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
    if (out[i].exp_id < 0) continue;
    for (phy_status_t &s : out[i].phy_status) s = phy_status_t::PHY_STATUS_UNKNOWN;
    const cJSON *found = nullptr;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, root) {
      const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "expander_id");
      if (id == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "get expander id object failed");
        break;
      }
      if (!cJSON_IsString(id)) {
        ORU_LOG(ORU_LOG_ERROR, "invalid expander id object, type = %d", id->type);
        break;
      }
      if (id->valuestring == nullptr || id->valuestring[0] == '\0') {
        ORU_LOG(ORU_LOG_ERROR, "invalid expander id object, null value string");
        break;
      }
      if (atoi(id->valuestring) == out[i].exp_id) {
        found = item;
        break;
      }
    }
    if (found == nullptr) continue;
    const cJSON *status = cJSON_GetObjectItemCaseSensitive(found, "status");
    if (!cJSON_IsObject(status)) {
      ORU_LOG(ORU_LOG_ERROR, "get status from expander status failed");
      continue;
    }
    for (int p = 0; p < TAVIRN_PHY_NUM; ++p) {
      const cJSON *rate = string_member(status, std::to_string(g_phy_id_list[p]).c_str());
      if (rate != nullptr) out[i].phy_status[p] = parse_single_phy_status(rate->valuestring);
    }
  }
  cJSON_Delete(root);
  return 0;
}

