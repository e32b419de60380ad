#include "net_module/storage_net_info.h"

#include <stdio.h>
#include <string.h>

#include "net_module/net_script_cmd.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

storage_net_info g_storage_net_info[MAX_STORAGE_TYPE_NUM];
std::mutex g_storage_net_lock;

namespace {

constexpr int kNetInfoScriptTimeout = 600;

bool Loaded(uint8_t type) { return type == BACK_END || type == FONT_END; }

const char *DevName(const net_ip_info_t &e) {
  if (e.dev_type == STORAGE_DEV_PHY) return e.phyName;
  if (e.dev_type == STORAGE_DEV_BOND) return e.bondName;
  return e.on_devname;
}

}  // namespace

void storage_ip_ondev_info_init() {
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  memset(g_storage_net_info, 0, sizeof(g_storage_net_info));
}

int parse_storage_net_info(uint8_t storage_type, char *info) {
  if (!Loaded(storage_type) || info == nullptr) return 1;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  storage_net_info &plane = g_storage_net_info[storage_type];
  memset(&plane, 0, sizeof(plane));
  uint16_t num = 0;
  char *save = nullptr;
  for (char *item = strtok_r(info, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    if (num >= STORAGE_NET_IP_MAX) {
      ORU_LOG(ORU_LOG_INFO, "[reload_storage]ip_num reach max %d", STORAGE_NET_IP_MAX);
      break;
    }
    net_ip_info_t e = {};
    char name[32] = {};
    if (sscanf(item, "%63[^=]=%31[^=]=%hhu=%31[^=]", e.ip, e.on_devname, &e.dev_type, name) != 4) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage]parse storage info fail, buff=%s", item);
      memset(&plane, 0, sizeof(plane));  // a half-read plane is no plane
      return 1;
    }
    if (e.dev_type == STORAGE_DEV_PHY) {
      e.phy_num = 1;
      memcpy(e.phyName, name, sizeof(e.phyName));
    } else if (e.dev_type == STORAGE_DEV_BOND) {
      memcpy(e.bondName, name, sizeof(e.bondName));
    } else {
      e.dev_type = STORAGE_DEV_OTHER;
    }
    plane.ipInfo[num++] = e;
  }
  plane.ip_num = num;
  for (int i = 0; i < num; ++i) {
    const net_ip_info_t &e = plane.ipInfo[i];
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[reload_storage]%s_info[%d] ip=%s dev=%s dev_type=%hhu phy_dev=%s bondName=%s",
                       storage_type == FONT_END ? "fe" : "be", i, e.ip, e.on_devname, e.dev_type, e.phyName,
                       e.bondName);
  }
  return 0;
}

int query_storage_net_info_by_type(uint8_t storage_type) {
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("query_storage_ip_and_ondev_by_type").Num(storage_type);
  if (!cmd.ok()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage] snprintf_s error");
    return 1;
  }
  shell_rsp rsp = {};
  if (cmd.Run(&rsp, kNetInfoScriptTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage]cmd=%s exec fail, value=%s.", cmd.line().c_str(), rsp.value);
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[reload_storage] storage_type=%u, value=%s", storage_type, rsp.value);
  return parse_storage_net_info(storage_type, rsp.value);
}

int reload_storage_net_info() {
  int failed = 0;
  for (uint8_t type : {uint8_t{BACK_END}, uint8_t{FONT_END}}) {
    if (query_storage_net_info_by_type(type) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[reload_storage] query storage type:%u failed.", type);
      ++failed;
    }
  }
  return failed == 2 ? 1 : 0;
}

net_ip_info_t *query_storage_info_by_type_and_ip(uint8_t storage_type, const char *storage_ip) {
  if (storage_type >= MAX_STORAGE_TYPE_NUM || storage_ip == nullptr) return nullptr;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  storage_net_info &plane = g_storage_net_info[storage_type];
  for (int i = 0; i < plane.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    if (strncmp(plane.ipInfo[i].ip, storage_ip, sizeof(plane.ipInfo[i].ip)) == 0) return &plane.ipInfo[i];
  }
  return nullptr;
}

net_ip_info_t *query_storage_info_by_type_and_name(uint8_t storage_type, const char *dev_name) {
  if (storage_type >= MAX_STORAGE_TYPE_NUM || dev_name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  storage_net_info &plane = g_storage_net_info[storage_type];
  for (int i = 0; i < plane.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    // Device names are 32-byte fields: compare within them.
    if (strncmp(DevName(plane.ipInfo[i]), dev_name, 32) == 0) return &plane.ipInfo[i];
  }
  return nullptr;
}
