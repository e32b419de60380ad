// The CM messaging's readings of a peer's bytes: an agent request taken for conversion only when its
// header, opcode and announced record lie within the bytes (and then copied from nowhere else), and a
// CM block's payload (the adapter prefix's included) handed to a handler only within the block.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "msg/cm_msg_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // A copy of exactly the bytes that came, so that any read past them is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const u32 len = static_cast<u32>(size);

  u64 opcode = 0;
  u32 recordLen = 0;
  if (cm_msg_uvo_frame_check(bytes.data(), len, &opcode, &recordLen) == 0) {
    if (u64{NRV_DR_MSG_HEAD_LEN} + recordLen > size || size < NRV_DR_MSG_HEAD_LEN + CM_MSG_UVO_OPCODE_LEN) {
      __builtin_trap();
    }
    // The conversion's copy: the CM header, then the agent header and record from the message.
    std::vector<uint8_t> converted(CM_MSG_UVO_HEAD_LEN + u64{recordLen});
    memcpy(converted.data() + CM_MSG_HEAD_LEN, bytes.data(), NRV_DR_MSG_HEAD_LEN + u64{recordLen});
    u64 cmd = 0;
    (void)cm_msg_get_cmd_from_opcode(opcode, &cmd);
  }

  if (size >= CM_MSG_HEAD_LEN) {
    const auto *block = reinterpret_cast<const cm_msg_block_s *>(bytes.data());
    const char *payload = nullptr;
    u32 payloadLen = 0;
    u64 reqId = 0;
    if (cm_msg_block_payload(block, size, true, &payload, &payloadLen, &reqId) == 0) {
      const char *begin = reinterpret_cast<const char *>(bytes.data()) + CM_MSG_HEAD_LEN;
      const char *end = reinterpret_cast<const char *>(bytes.data()) + size;
      if (payload < begin || payload > end || static_cast<size_t>(end - payload) < payloadLen) __builtin_trap();
      volatile char sink = 0;
      for (u32 i = 0; i < payloadLen; ++i) sink = static_cast<char>(sink ^ payload[i]);
      (void)sink;
    }
  }
  return 0;
}
