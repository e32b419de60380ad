// The command of an agent message.
#include <string.h>

#include "cm_msg_head.h"
#include "common/cm_log.h"

// Gets an agent message's command by reading the u64 opcode right behind the NRV_DR_MSG_HEAD_LEN
// header and mapping it; no length is passed in, so the caller must know that header and opcode
// are present.
s32 cm_msg_get_uvo_opcode(const void *pMsg, u64 *opcode) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pMsg is NULL.");
    return -1;
  }
  // A byte copy, since the opcode may not be aligned for a u64 load.
  memcpy(opcode, pMsg, sizeof(*opcode));
  return 0;
}

s32 cm_get_cmd_type_from_uvo_msg(void *pMsg, u64 *cmd_type) {
  if (pMsg == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "pMsg");
    return -1;
  }
  u64 opcode = 0;
  if (cm_msg_get_uvo_opcode(static_cast<char *>(pMsg) + NRV_DR_MSG_HEAD_LEN, &opcode) != 0) {
    CM_LOG(CM_LOG_ERR, "cmUvoGetMsgOpcode failed.");
    return -1;
  }
  if (cm_msg_get_cmd_from_opcode(opcode, cmd_type) != 0) {
    CM_LOG(CM_LOG_ERR, "Invalid uvo opcode=%lu", opcode);
    return -1;
  }
  return 0;
}
