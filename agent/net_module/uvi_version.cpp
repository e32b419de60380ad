// The version of the ping-check list network sub-health holds, which every heartbeat reports back.
#include <string.h>

#include "net_module/net_subhealth.h"
#include "utility/oru_log.h"

char g_uvi_version[16] = "0";

void init_uvi_version() {
  memset(g_uvi_version, 0, sizeof(g_uvi_version));
  g_uvi_version[0] = '0';
}

int net_subhealth_receive_uvi_heart_beat(ping_heart_beat_resp *resp) {
  if (resp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rsp is null");
    return 1;
  }
  // Copied whole into a local first: the writer changes it without a lock.
  char version[sizeof(g_uvi_version)];
  memcpy(version, g_uvi_version, sizeof(version));
  version[sizeof(version) - 1] = '\0';
  memset(resp->version, 0, sizeof(resp->version));
  strncpy(resp->version, version, sizeof(resp->version) - 1);
  ORU_LOG(ORU_LOG_DEBUG, "rsp->version=%s", resp->version);
  return 0;
}
