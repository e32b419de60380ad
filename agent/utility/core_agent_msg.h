// The 148-byte record a storage process writes into its FIFO for the agent (boot state, heartbeat,
// exit state), host byte order, one definition for the writers in the framework and the agent's reader.
// A sealed record has msg_vision 1 and msg_crc the CRC-32C (seed 0, no final inversion) of bytes 0 to
// 143, computed with msg_vision already 1; an unsealed one has both 0.
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

// hb_flag: what the record tells.
#define CORE_AGENT_HB_FLAG_START 0  // boot state, or an exit state at start
#define CORE_AGENT_HB_FLAG_BEAT 1   // heartbeat
#define CORE_AGENT_HB_FLAG_STOP 2   // exit state at stop

#define CORE_AGENT_MSG_LEN 148
#define CORE_AGENT_MSG_VISION_OFFSET 140
#define CORE_AGENT_MSG_CRC_OFFSET 144
#define CORE_AGENT_MSG_VISION_SEALED 1u

#pragma pack(push, 1)
struct core_agent_msg_t {
  int32_t hb_flag;  // CORE_AGENT_HB_FLAG_*
  int32_t pid;
  int32_t timeouts;  // silent monitor cycles allowed
  int32_t retcode;   // nrv_agent_init_retcode
  int32_t detail_retcode;
  char name[32];
  char para[64];
  uint8_t has_next_hb;  // OSD batches: another record of the batch follows
  uint8_t reserve[23];
  uint32_t msg_vision;
  uint32_t msg_crc;
};
#pragma pack(pop)
static_assert(sizeof(core_agent_msg_t) == CORE_AGENT_MSG_LEN, "heartbeat record is 148 bytes");

// Seals the record: msg_vision 1, then msg_crc over the first 144 bytes. 0, or -1 for null.
int core_agent_msg_seal(core_agent_msg_t *msg);

// hb_req points at a whole record. 0 when it is not sealed or its CRC matches; 1 on a mismatch (logged)
// or a null record.
int da_process_heartbeat_crc_check(const void *hb_req);
