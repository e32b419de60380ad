#include <stdlib.h>
#include <string.h>

#include "devmon/devmon_ctrl.h"
#include "net/tesk_cmd.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

nrv_message_block_t *nrv_message_alloc() {
  auto *msg = static_cast<nrv_message_block_t *>(calloc(1, sizeof(nrv_message_block_t)));
  if (msg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to allocate memory.\n");
    return nullptr;
  }
  msg->head.magic = NRV_MSG_MAGIC;
  msg->head.version = DEVMON_MSG_VERSION;
  msg->head.handle_id = NRV_MSG_HANDLE_ID;
  list_init_head(&msg->msg_node);
  return msg;
}

bool nrv_message_carries_key(const nrv_message_block_t *msg) {
  nrv_u32 t = msg->head.cmd_type;
  return t == NRV_CMD_DEVMON_QUERY_TESK_ACK || t == NRV_CMD_DEVMON_NOTIFY_TESK || t == NRV_CMD_VBP_NOTIFY_VBM_TESK ||
         t == NRV_CMD_DEVMON_CONFIG_TESK;
}

void nrv_message_free(nrv_message_block_t *msg) {
  if (msg == nullptr) return;
  if (msg->head.magic != NRV_MSG_MAGIC) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Magic error.\n");
    return;
  }
  // Buffers are freed wherever they are: a message in drop mode or with a bad count holds none beyond
  // the valid entries. A key message's segments are zeroed first (each buffer holds its descriptor's
  // length): key blobs must linger neither in freed memory nor in a crash dump.
  bool key = nrv_message_carries_key(msg);
  for (int i = 0; i < NRV_MESSAGE_SEGMENT_DESC_NUM_MAX; ++i) {
    if (msg->seg_buf[i] == nullptr && i < msg->head.seg_num && msg->ts == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "msg->seg_buf[%d] is NULL.", i);
    }
    if (key && msg->seg_buf[i] != nullptr && i < msg->head.seg_num) {
      explicit_bzero(msg->seg_buf[i], msg->head.seg_desc[i].length);
    }
    free(msg->seg_buf[i]);
  }
  free(msg);
}

int nrv_message_header_check_uvo(const nrv_message_head_t *head) {
  if (head->magic != NRV_MSG_MAGIC) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_message_header_check_uvo magic error, magic = %x, cmd_type = %x", head->magic,
                       head->cmd_type);
    return -1;
  }
  if (head->seg_num > NRV_MESSAGE_SEGMENT_DESC_NUM_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "frm_msg->head.seg_num = %u > NRV_MESSAGE_SEGMENT_DESC_NUM_MAX = %d.",
                       head->seg_num, NRV_MESSAGE_SEGMENT_DESC_NUM_MAX);
    return -1;
  }
  for (int i = 0; i < head->seg_num; ++i) {
    if (head->seg_desc[i].length > NRV_MSG_SEG_LEN_MAX) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid request length %u  cmd:0x%X", head->seg_desc[i].length,
                         head->cmd_type);
      return -1;
    }
  }
  return 0;
}
