// The request adapter's response (sent as command 199) and the last-heartbeat reset command. Their
// decoders unpack first and size the record from what arrived.
#include "cmc_codec_internal.h"
#include "common/cm_protobuf.h"

using namespace cmc_codec;

using AdapterRspOps = CM_PB_OPS(ADAPTERRESPONSEMSG, cm_adapter_response_msg_);
using LastHbOps = CM_PB_OPS(CMCRESETLASTHBCOMMAND, cmc_set_lasthb_command_msg_);
// Converts the two records to protobuf bytes and back. Encoding passes a create and a delete
// function to encodeRecord, which uses the message only as an intermediate. Decoding goes through
// decodeUnpacked, whose lambda allocates the record once the message is unpacked, because the
// response's size depends on its payload. The payload is borrowed while encoding and copied while
// decoding, so a decoded record outlives the message it came from.
CMC_PB_WRAPPERS(cm_adapter_response_msg_, adapter__response__msg__, ADAPTERRESPONSEMSG)
CMC_PB_WRAPPERS(cmc_set_lasthb_command_msg_, cmc__reset__lasthb__command__, CMCRESETLASTHBCOMMAND)

void deletePbAdapterResponseMsg(ADAPTERRESPONSEMSG *pb) {
  // Frees the message struct alone. buf.data still points into the caller's record, so releasing
  // it here, or using the generated free_unpacked, would free memory this message does not own.
  if (pb != nullptr) cm_mem_free_lv(pb);
}

// The result borrows in->buf, so the input record must stay alive and unchanged until the message
// has been packed and deleted.
ADAPTERRESPONSEMSG *createPbAdapterResponseMsg(const adapter_response_msg_t *in) {
  auto *pb = newMsg<ADAPTERRESPONSEMSG, adapter__response__msg__init>();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for ADAPTERRESPONSEMSG failed, size=%lu.",
           static_cast<unsigned long>(sizeof(ADAPTERRESPONSEMSG)));
    return nullptr;
  }
  pb->req_id = in->req_id;
  pb->buf_len = in->buf_len;
  pb->reserve = in->reserve;
  pb->buf.len = in->buf_len;
  pb->buf.data = const_cast<uint8_t *>(in->buf);  // the caller's payload, not copied
  return pb;
}

int32 encodeAdapterResponseMsg(const adapter_response_msg_t *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<adapter_response_msg_t, ADAPTERRESPONSEMSG, AdapterRspOps, createPbAdapterResponseMsg,
                      deletePbAdapterResponseMsg>(in, pMsg, pMsgLen);
}

adapter_response_msg_t *allocAdapterResponseMsg(const ADAPTERRESPONSEMSG *pb) {
  // Record and payload share one block: for 100 payload bytes it is the record's size plus 100.
  // One free therefore releases both.
  return static_cast<adapter_response_msg_t *>(cm_mem_malloc_lv(sizeof(adapter_response_msg_t) + pb->buf.len));
}

// Expects a record from allocAdapterResponseMsg for the same message, as the copy length is the
// pb->buf.len that sized the block.
void fillAdapterResponseMsg(adapter_response_msg_t *out, const ADAPTERRESPONSEMSG *pb) {
  out->req_id = pb->req_id;
  out->buf_len = pb->buf_len;
  out->reserve = pb->reserve;
  // An empty bytes field may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (pb->buf.len != 0) memcpy(out->buf, pb->buf.data, pb->buf.len);
}

void freeAdapterResponseMsg(adapter_response_msg_t *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

// A response whose buf_len disagrees with the bytes it carries is refused: a requester copies buf_len
// bytes out of the record and would otherwise read past it, or take a zero payload for an answer.
int32 decodeAdapterResponseMsg(const void *pMsg, uint32_t pMsgLen, adapter_response_msg_t **out) {
  return decodeUnpacked<ADAPTERRESPONSEMSG, AdapterRspOps>(
      pMsg, pMsgLen, out, [](const ADAPTERRESPONSEMSG *pb, adapter_response_msg_t **rec) {
        // Checked before allocating, so a refusal has no record to free. For example, buf_len 16
        // with 0 bytes carried returns -1, while 0 with 0 is accepted as an empty payload.
        if (pb->buf_len != pb->buf.len) {
          CM_LOG(CM_LOG_ERR, "response buf_len %u differs from its %lu bytes, req_id=%lu.", pb->buf_len,
                 static_cast<unsigned long>(pb->buf.len), static_cast<unsigned long>(pb->req_id));
          return -1;
        }
        if ((*rec = allocAdapterResponseMsg(pb)) == nullptr) {
          CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc for pAdapterResponseMsg failed.");
          return -1;
        }
        fillAdapterResponseMsg(*rec, pb);
        return 0;
      });
}

void delete_pb_set_lasthb_command_msg(CMCRESETLASTHBCOMMAND *pb) {
  if (pb != nullptr) cm_mem_free_lv(pb);
}

CMCRESETLASTHBCOMMAND *create_pb_set_lasthb_command_msg(const cmc_set_lasthb_command_s *in) {
  auto *pb = newMsg<CMCRESETLASTHBCOMMAND, cmc__reset__lasthb__command__init>();
  if (pb == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "CM: alloc mem for CMCRESETLASTHBCOMMAND failed");
    return nullptr;
  }
  pb->ls_id = in->ls_id;
  pb->reset_time_ms = in->reset_lasthb_time;
  // session_id is optional in the schema, and protobuf-c leaves it out of the packed bytes unless
  // this flag is set.
  pb->has_session_id = 1;
  pb->session_id = in->session_id;
  return pb;
}

int32 encode_set_lasthb_command_msg(const cmc_set_lasthb_command_s *in, void **pMsg, uint32_t *pMsgLen) {
  return encodeRecord<cmc_set_lasthb_command_s, CMCRESETLASTHBCOMMAND, LastHbOps, create_pb_set_lasthb_command_msg,
                      delete_pb_set_lasthb_command_msg>(in, pMsg, pMsgLen);
}

cmc_set_lasthb_command_s *alloc_cmc_set_lasthb_command_msg(void) {
  return static_cast<cmc_set_lasthb_command_s *>(cm_mem_malloc_lv(sizeof(cmc_set_lasthb_command_s)));
}
void free_cmc_set_lasthb_command_msg(cmc_set_lasthb_command_s *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

int32 decode_cmc_set_lasthb_command(const void *pMsg, uint32_t pMsgLen, cmc_set_lasthb_command_s **command) {
  // A command without session_id decodes to session 0, which the record cannot tell apart from a 0
  // that was sent. The record has a fixed size, but is still allocated only after a successful
  // unpack, so malformed input costs no record.
  return decodeUnpacked<CMCRESETLASTHBCOMMAND, LastHbOps>(
      pMsg, pMsgLen, command, [](const CMCRESETLASTHBCOMMAND *pb, cmc_set_lasthb_command_s **rec) {
        if ((*rec = alloc_cmc_set_lasthb_command_msg()) == nullptr) {
          CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc for command failed.");
          return -1;
        }
        (*rec)->session_id = pb->has_session_id ? pb->session_id : 0;
        (*rec)->reset_lasthb_time = pb->reset_time_ms;
        (*rec)->ls_id = pb->ls_id;
        return 0;
      });
}
