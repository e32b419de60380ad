// The OSD records storage processes file on the loop-back port, one per ESN.
#include <string.h>

#include <list>
#include <mutex>

#include "devmon/devmon.h"
#include "utility/oru_sub_health_log.h"

namespace {
std::mutex g_osd_info_lock;
std::list<osd_ip_info_v42> g_osd_info_list;
}  // namespace

void add_osd_info_to_list(const osd_ip_info_v42 &info) {
  std::lock_guard<std::mutex> lk(g_osd_info_lock);
  for (auto it = g_osd_info_list.begin(); it != g_osd_info_list.end(); ++it) {
    if (strncmp(it->esn, info.esn, 64) == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "new esn:%s conflict with old one,need to delete old one!", info.esn);
      g_osd_info_list.erase(it);
      break;
    }
  }
  g_osd_info_list.push_back(info);
}

std::vector<osd_ip_info_v42> devmon_osd_info_snapshot() {
  std::lock_guard<std::mutex> lk(g_osd_info_lock);
  return {g_osd_info_list.begin(), g_osd_info_list.end()};
}

int devmon_osd_info_walk(const std::function<int(osd_ip_info_v42 &, bool *erase)> &visit) {
  std::lock_guard<std::mutex> lk(g_osd_info_lock);
  for (auto it = g_osd_info_list.begin(); it != g_osd_info_list.end();) {
    bool erase = false;
    int ret = visit(*it, &erase);
    if (ret != 0) return ret;
    it = erase ? g_osd_info_list.erase(it) : std::next(it);
  }
  return 0;
}

void devmon_osd_info_clear() {
  std::lock_guard<std::mutex> lk(g_osd_info_lock);
  g_osd_info_list.clear();
}
