// The identities shared by the server-client messages: CM client, CM server and process.
#include "cmc_codec_internal.h"

using cmc_codec::copyName;

// Expects a message that has been through its protobuf-c init, since only the fields are set here.
// The ip is borrowed, so such a message must not be given to free_unpacked, which would free the
// caller's string.
void fillPbCmcInfo(CMCINFO *pb, const cmc_info_t *in) {
  pb->ip = const_cast<char *>(in->ip);  // packed straight from the caller's record
  pb->ls_id = in->ls_id;
  pb->reserve = in->reserve;
}

void fillPbCmInfo(CMINFO *pb, const cm_info_t *in) {
  pb->ip = const_cast<char *>(in->ip);
  pb->cm_id = in->cm_id;
  pb->status = in->status;
  // The three reserve bytes travel as three separate fields, and fillCmInfo puts them back in the
  // same order.
  pb->reserve1 = in->reserve[0];
  pb->reserve2 = in->reserve[1];
  pb->reserve3 = in->reserve[2];
  pb->has_masterversion = 1;
  pb->masterversion = in->masterVersion;
}

void fillPbProcessInfo(CMCPROCESSINFO *pb, const CM_PROCESS_INFO_S *in) {
  pb->has_node_session = 1;
  pb->node_session = in->nodeSession;
  pb->has_process_session = 1;
  pb->process_session = in->processSession;
  pb->has_node_id = 1;
  pb->node_id = in->nodeId;
  pb->has_process_id = 1;
  pb->process_id = in->processId;
}

// The ip is copied, so the record outlives the unpacked message.
void fillCmcInfo(cmc_info_t *out, const CMCINFO *pb) {
  copyName(out->ip, CMC_IP_LEN, pb->ip);
  out->ls_id = pb->ls_id;
  out->reserve = pb->reserve;
}

void fillCmInfo(cm_info_t *out, const CMINFO *pb) {
  copyName(out->ip, CMC_IP_LEN, pb->ip);
  out->cm_id = pb->cm_id;
  // The message fields are narrowed to the record's bytes: a received 0x1FF would be stored as
  // 0xFF.
  out->status = static_cast<uint8_t>(pb->status);
  out->reserve[0] = static_cast<uint8_t>(pb->reserve1);
  out->reserve[1] = static_cast<uint8_t>(pb->reserve2);
  out->reserve[2] = static_cast<uint8_t>(pb->reserve3);
  if (pb->has_masterversion) out->masterVersion = pb->masterversion;
}

// Absent fields leave the record's values alone, so the caller decides the defaults by what it
// puts there beforehand.
void fillProcessInfo(CM_PROCESS_INFO_S *out, const CMCPROCESSINFO *pb) {
  if (pb->has_node_session) out->nodeSession = pb->node_session;
  if (pb->has_process_session) out->processSession = static_cast<uint32_t>(pb->process_session);
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  if (pb->has_node_id) out->nodeId = pb->node_id & 0xFFFFu;
  if (pb->has_process_id) out->processId = pb->process_id;
}
