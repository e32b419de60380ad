// The version of the ping-check list network sub-health holds, which every heartbeat reports back.
#include <string.h>

#include <mutex>

#include "net_module/net_subhealth.h"
#include "utility/oru_log.h"

char g_uvi_version[16] = "0";

namespace {
// Request threads, the heartbeat and the connection's reader read and write the text: whole copies
// under this lock only.
std::mutex g_uvi_version_lock;
}  // namespace

void init_uvi_version() {
  std::lock_guard<std::mutex> lk(g_uvi_version_lock);
  memset(g_uvi_version, 0, sizeof(g_uvi_version));
  g_uvi_version[0] = '0';
}

void set_uvi_version(const char *version) {
  std::lock_guard<std::mutex> lk(g_uvi_version_lock);
  memset(g_uvi_version, 0, sizeof(g_uvi_version));
  if (version != nullptr) strncpy(g_uvi_version, version, sizeof(g_uvi_version) - 1);
}

int net_subhealth_receive_uvi_heart_beat(ping_heart_beat_resp *resp) {
  if (resp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rsp is null");
    return 1;
  }
  char version[sizeof(g_uvi_version)];
  {
    std::lock_guard<std::mutex> lk(g_uvi_version_lock);
    memcpy(version, g_uvi_version, sizeof(version));
  }
  version[sizeof(version) - 1] = '\0';
  memset(resp->version, 0, sizeof(resp->version));
  strncpy(resp->version, version, sizeof(resp->version) - 1);
  ORU_LOG(ORU_LOG_DEBUG, "rsp->version=%s", resp->version);
  return 0;
}
