// The volume request body of the attach and detach commands.
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/volume_attach.h"
#include "utility/oru_log.h"

int analyze_volume_info(norvane_agent_req_hdr *req, st_volume_info *volume) {
  if (req == nullptr || volume == nullptr) return 1;
  memset(volume, 0, sizeof(*volume));
  uint32_t need = BodyLayoutSize(kAttachVolumeBody, req->version);
  if (req->value == nullptr || req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %d,need %d",
            static_cast<int>(req->length), static_cast<int>(need));
    return 1;
  }
  if (analyze_manager_ip_by_version(req, volume->manager_ip, sizeof(volume->manager_ip)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze manager ip failed");
    return 1;
  }
  uint32_t off = BodyFieldOffset(kAttachVolumeBody, 1, req->version);
  memcpy(volume->vol_name, req->value + off, sizeof(volume->vol_name));
  memcpy(volume->resvered, req->value + off + sizeof(volume->vol_name), sizeof(volume->resvered));
  volume->manager_ip[sizeof(volume->manager_ip) - 1] = '\0';
  volume->vol_name[sizeof(volume->vol_name) - 1] = '\0';
  return 0;
}
