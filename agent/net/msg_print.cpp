// Debug dumps of storage-process heads and messages.
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/agent_net_msg.h"
#include "utility/oru_log.h"

// Decides what agent_print_msg may dump after the head. The default is false, so a command type
// that carries a secret body stays readable in the log until it is listed here.
bool nrv_msg_body_is_secret(uint32_t cmd_type) {
  switch (cmd_type) {
    case 0xF46:       // key-management settings
    case 0xF47:       // gateway certificate
    case 0x29009081:  // the same towards a VBS
    case 0x29009083:
      return true;
    default:
      return false;
  }
}

void agent_print_head(const nrv_message_head_t *head) {
  if (head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message head is null!");
    return;
  }
  const auto &h = *head;
  ORU_LOG(ORU_LOG_DEBUG,
          "Message head information is: magic=0x%x version=0x%x cmd_type=0x%x dst_mid=0x%x dst_nid=0x%x "
          "src_mid=0x%x src_nid=0x%x slice_id=0x%x net_point=0x%x equest_id=0x%x priority=0x%x seg_num=0x%x "
          "seg0=0x%x/0x%x seg1=0x%x/0x%x seg2=0x%x/0x%x seg3=0x%x/0x%x",
          h.magic, h.version, h.cmd_type, h.dst_mid, h.dst_nid, h.src_mid, h.src_nid, h.slice_id, h.net_point,
          static_cast<uint32_t>(h.request_id), h.priority, h.seg_num, h.seg_desc[0].type, h.seg_desc[0].length,
          h.seg_desc[1].type, h.seg_desc[1].length, h.seg_desc[2].type, h.seg_desc[2].length, h.seg_desc[3].type,
          h.seg_desc[3].length);
}

void agent_print_msg(const void *msg, uint32_t len) {
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Message is null !");
    return;
  }
  // A message shorter than a head must stop here: len is unsigned, so the later len -
  // NRV_MSG_HEAD_LEN would wrap to a huge count instead of going negative.
  if (norvane_agent_logger.oru_log_level > ORU_LOG_DEBUG || len < NRV_MSG_HEAD_LEN) return;
  nrv_message_head_t head;
  memcpy(&head, msg, sizeof(head));
  agent_print_head(&head);
  if (nrv_msg_body_is_secret(head.cmd_type)) return;  // keys and certificates never reach the log
  // The limit counts the head too, so with a 98-byte head at most 158 body bytes are dumped. The
  // head of a longer message has already been logged by now.
  if (len > 256) {
    ORU_LOG(ORU_LOG_ERROR, "Message is too long len=%u!", len);
    return;
  }
  const auto *body = static_cast<const unsigned char *>(msg) + NRV_MSG_HEAD_LEN;
  std::string text;
  char cell[8];
  for (uint32_t i = 0; i < len - NRV_MSG_HEAD_LEN; ++i) {
    // One cell is two hex digits, a space and the terminator, 4 of the 8 bytes. A line break
    // follows each 16th byte.
    snprintf(cell, sizeof(cell), "%02x ", body[i]);
    text += cell;
    if (i % 16 == 15) text += '\n';
  }
  ORU_LOG(ORU_LOG_DEBUG, "%s", text.c_str());
}
