// Sealing and checking the record storage processes write into the agent's FIFOs.
#include "utility/core_agent_msg.h"

#include <string.h>

#include "utility/oru_log.h"
#include "utility/oru_util.h"

int core_agent_msg_seal(core_agent_msg_t *msg) {
  if (msg == nullptr) return -1;
  msg->msg_vision = CORE_AGENT_MSG_VISION_SEALED;
  nrv_u32 crc = 0;
  if (nrv_crc32_agent(msg, CORE_AGENT_MSG_CRC_OFFSET, &crc) != 0) return -1;
  msg->msg_crc = crc;
  return 0;
}

int da_process_heartbeat_crc_check(const void *hb_req) {
  if (hb_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "hb_req is null");
    return 1;
  }
  const unsigned char *rec = (const unsigned char *)hb_req;
  nrv_u32 vision;
  nrv_u32 stored;
  memcpy(&vision, rec + CORE_AGENT_MSG_VISION_OFFSET, sizeof(vision));
  if (vision != CORE_AGENT_MSG_VISION_SEALED) return 0;
  memcpy(&stored, rec + CORE_AGENT_MSG_CRC_OFFSET, sizeof(stored));
  nrv_u32 computed = 0;
  (void)nrv_crc32_agent(rec, CORE_AGENT_MSG_CRC_OFFSET, &computed);
  if (computed == stored) return 0;
  ORU_LOG(ORU_LOG_ERROR, "crc from hb_req is %d,crc form nrv_crc32_agent is %d", (int)stored, (int)computed);
  return 1;
}
