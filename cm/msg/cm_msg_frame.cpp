// Reading received CM blocks and agent messages within their bytes; no CM state, no log (the callers
// log), so the fuzz target takes this file alone.
#include <string.h>

#include "cm_msg_head.h"

namespace {

struct OpcodeRow {
  u64 opcode;
  u64 cmd;
};

// Searched in this order; the agent numbers its operations differently, so the table maps by operation.
constexpr OpcodeRow kUvoOpcodes[] = {
    {0xE00000001ull, CM_CMD_TYPE_CREATE_DS},  {0xE00000002ull, CM_CMD_TYPE_DELETE_DS},
    {0xE00000005ull, CM_CMD_TYPE_EXPAND_DS},  {0xE00000006ull, CM_CMD_TYPE_SHRINK_DS},
    {0xE00000004ull, CM_CMD_TYPE_MODIFY_DS},  {0xE00000003ull, CM_CMD_TYPE_QUERY_DS},
    {0xE00000011ull, CM_CMD_TYPE_SUBHEALTH_CM}, {0xE00000021ull, CM_CMD_TYPE_CREATE_MD},
    {0xE00000022ull, CM_CMD_TYPE_DELETE_MD},  {0xE00000023ull, CM_CMD_TYPE_EXPAND_MD},
    {0xE00000024ull, CM_CMD_TYPE_SHRINK_MD},
};

}  // namespace

s32 cm_msg_get_cmd_from_opcode(u64 uvo_opcode, u64 *cmd_type) {
  for (const OpcodeRow &row : kUvoOpcodes) {
    if (row.opcode == uvo_opcode) {
      *cmd_type = row.cmd;
      return 0;
    }
  }
  return -1;
}

bool cm_msg_has_adapter_prefix(u64 opCode) { return opCode > MA_CMD_TYPE_START && opCode < MA_CMD_TYPE_END; }

s32 cm_msg_uvo_frame_check(const void *data, u32 len, u64 *opcode, u32 *recordLen) {
  if (data == nullptr || len < NRV_DR_MSG_HEAD_LEN + CM_MSG_UVO_OPCODE_LEN) {
    return -1;
  }
  NRV_DR_MSG_H head;
  memcpy(&head, data, sizeof(head));
  // The opcode is read even from an empty record; the copy takes recordLen bytes, so they must be there
  // (the sum in 64 bits: no recordLen wraps it).
  if (u64{NRV_DR_MSG_HEAD_LEN} + head.recordLen > len) {
    return -1;
  }
  memcpy(opcode, static_cast<const char *>(data) + NRV_DR_MSG_HEAD_LEN, sizeof(*opcode));
  *recordLen = head.recordLen;
  return 0;
}

s32 cm_msg_block_payload(const cm_msg_block_s *block, u64 dataLen, bool checkLen, const char **payload,
                         u32 *payloadLen, u64 *reqId) {
  const u32 length = block->head.length;
  if (checkLen && dataLen < u64{CM_MSG_HEAD_LEN} + length) {
    return -1;
  }
  if (!cm_msg_has_adapter_prefix(block->head.opCode)) {
    *payload = block->buf;
    *payloadLen = length;
    return 0;
  }
  if (length < CM_ADAPTER_PREFIX_LEN) {
    return -2;
  }
  u64 id = 0;
  u32 bufLen = 0;
  memcpy(&id, block->buf, sizeof(id));
  memcpy(&bufLen, block->buf + 12, sizeof(bufLen));
  if (bufLen > length - CM_ADAPTER_PREFIX_LEN) {
    return -2;
  }
  *payload = block->buf + CM_ADAPTER_PREFIX_LEN;
  *payloadLen = bufLen;
  *reqId = id;
  return 0;
}
