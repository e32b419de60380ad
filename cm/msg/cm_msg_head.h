// The CM message block: a 72-byte header and the payload behind it, the command enumeration and the
// agent opcode table. Integers travel in the sender's host byte order; nothing converts them. Of the
// flags byte receivers read only isDstLsidValid; `magic` is written by every writer and read by none.
#pragma once

#include <stddef.h>

#include "common/cm_types.h"
#include "msg/nrv_dr_msg.h"

#define CM_MSG_MAGIC 0x1a2b3c4du
#define CM_MSG_HEAD_LEN 72u
// An agent message converted into a CM block: the CM header, the agent header, its record.
#define CM_MSG_UVO_HEAD_LEN (CM_MSG_HEAD_LEN + NRV_DR_MSG_HEAD_LEN)
#define CM_MSG_UVO_OPCODE_LEN 8u

#pragma pack(push, 1)
typedef struct tagcm_msg_head_s {
  u32 magic;
  u32 padding1;
  u64 version;    // the sender's CM software version
  u64 sessionId;  // the sending LS's session with the destination LS
  u64 sndNo;
  u64 ackNo;
  u64 opCode;     // a tagcm_msg_cmd_type_e value
  u32 length;     // payload bytes
  u32 dstLsid;    // the addressed destination of a forwarded block (isDstLsidValid)
  u64 send_time;  // us
  u32 srcLsid;
  u8 isBackEndMsg;
  u8 isDstLsidValid : 1;
  u8 isForwardMsg : 1;
  u8 midType : 2;  // tagcm_msg_mid_type_e
  u8 subMid : 4;   // tagcm_msg_sub_mid_e
  u8 reserve[2];
} cm_msg_head_s;

typedef struct tagcm_msg_block_s {
  cm_msg_head_s head;
  char buf[];
} cm_msg_block_s;
#pragma pack(pop)

static_assert(sizeof(cm_msg_head_s) == CM_MSG_HEAD_LEN);
static_assert(offsetof(cm_msg_head_s, version) == 8);
static_assert(offsetof(cm_msg_head_s, sessionId) == 16);
static_assert(offsetof(cm_msg_head_s, sndNo) == 24);
static_assert(offsetof(cm_msg_head_s, ackNo) == 32);
static_assert(offsetof(cm_msg_head_s, opCode) == 40);
static_assert(offsetof(cm_msg_head_s, length) == 48);
static_assert(offsetof(cm_msg_head_s, dstLsid) == 52);
static_assert(offsetof(cm_msg_head_s, send_time) == 56);
static_assert(offsetof(cm_msg_head_s, srcLsid) == 64);
static_assert(offsetof(cm_msg_head_s, isBackEndMsg) == 68);
static_assert(offsetof(cm_msg_head_s, reserve) == 70);
static_assert(sizeof(cm_msg_block_s) == CM_MSG_HEAD_LEN);
// The agent message the conversion copies behind the CM header: 84 bytes.
static_assert(CM_MSG_UVO_HEAD_LEN == 156);

// The transport registration a message came through.
typedef enum tag_cm_msg_channel_enum {
  CM_MSG_CHANNEL_UVO = 0,
  CM_MSG_CHANNEL_CM = 1,
  CM_MSG_CHANNEL_BUTT = 2,
} cm_msg_channel_enum;

typedef enum tagcm_msg_cmd_type_e {
  CM_CMD_TYPE_INIT = 0,
  CM_CMD_TYPE_CREATE_DS = 1,
  CM_CMD_TYPE_DELETE_DS = 2,
  CM_CMD_TYPE_EXPAND_DS = 3,
  CM_CMD_TYPE_SHRINK_DS = 4,
  CM_CMD_TYPE_QUERY_DS = 5,
  CM_CMD_TYPE_MODIFY_DS = 6,
  CM_CMD_TYPE_SUBHEALTH_CM = 15,
  CM_MSG_TYPE_ZK_EVENT_EXPIRED = 22,
  CM_MSG_TYPE_ZK_EVENT_CONNECTING = 23,
  CM_MSG_TYPE_ZK_EVENT_CONNECTED = 24,
  CM_MSG_TYPE_MASTER_CHANGE = 25,
  CM_MSG_TYPE_MDMASTER_CHANGE = 26,
  CM_MSG_TYPE_REDO_PUB_ALL_LSVIEW = 27,
  CM_MSG_TYPE_INIT_CCDB = 28,
  CM_MSG_TYPE_REPORT_ALARM = 29,
  CM_MSG_TYPE_REPORT_SYS = 30,
  CM_MSG_TYPE_RESET_LASTHB_TIME = 31,
  CM_MSG_TYPE_REPORT_FAULT = 38,
  CM_MSG_TYPE_REPORT_FAULT_ACK = 39,
  CM_MSG_TYPE_CMC_BOOTSTRAP = 40,
  CM_MSG_TYPE_CMC_BOOTSTRAP_ACK = 41,
  CM_MSG_TYPE_ROLE_SWITCH_TO_SLAVE = 42,
  CM_MSG_TYPE_ROLE_SWITCH_TO_MASTER = 44,
  CM_MSG_TYPE_ELECT_WATCH_DOG = 45,
  CM_MSG_TYPE_CMC_REPORT_DROP = 46,
  CM_MSG_TYPE_CMC_REPORT_RISE = 48,
  CM_MSG_TYPE_CMC_REPORT_BUSINESS_STATE = 50,
  CM_MSG_TYPE_CMC_CATCH_EXCEPTION = 51,
  CM_MSG_TYPE_HB_EX = 53,
  CM_MSG_TYPE_HB_EX_ACK = 54,
  CM_MSG_TYPE_PUBLISH_LS_VIEW = 55,
  CM_MSG_TYPE_ZK_CB = 56,
  CM_MSG_TYPE_MSG_WATCH_DOG = 57,
  CM_MSG_TYPE_VOTE = 58,
  CM_MSG_TYPE_REGISTER = 59,
  CM_MSG_TYPE_SYN = 60,
  CM_MSG_TYPE_SYN_ACK = 61,
  CM_MSG_TYPE_SERVER_HB_REQ = 62,
  CM_MSG_TYPE_SERVER_HB_RSP = 63,
  CM_MSG_TYPE_SEND_EVENT_TO_LS = 64,
  CM_MSG_TYPE_SET_LS_TO_RISE = 65,
  CM_MSG_TYPE_SET_LS_TO_DROP = 66,
  CM_MSG_TYPE_GET_MDGROUP_VIEW = 67,
  CM_MSG_TYPE_SEND_RESULT_CB_TO_LS = 69,
  CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED = 70,
  CM_MSG_TYPE_SEND_EVENT_TO_NS_CLIENT = 71,
  CM_MSG_TYPE_PUBLISH_NS_DATA = 72,
  CM_MSG_TYPE_HANDLE_COMMAND_RESULT = 73,
  CM_MSG_TYPE_SERVER_HB_REQ_EX = 76,
  CM_MSG_TYPE_SERVER_HB_RSP_EX = 77,
  CM_MSG_TYPE_GET_MD_NS = 78,
  CM_MSG_TYPE_DBG_SET_CMC_RESTART = 83,
  CM_MSG_TYPE_DBG_MUTIL_REPORT_STATE = 84,
  CM_MSG_TYPE_DBG_HANG_MSG_PTHREAD = 85,
  CM_MSG_TYPE_DBG_CMC_OPEN = 86,
  CM_MSG_TYPE_DBG_CMC_CLOSE = 87,
  CM_MSG_TYPE_DBG_START_CMC_HB = 90,
  CM_MSG_TYPE_DBG_STOP_CMC_HB = 91,
  CM_MSG_TYPE_DBG_REPORT_CMC_STATE = 92,
  CM_MSG_TYPE_DBG_SET_CMC_RISE_STATE = 93,
  CM_MSG_TYPE_DBG_SET_CMC_DROP_STATE = 94,
  CM_MSG_TYPE_DBG_CMC_SUBSCRIBE = 95,
  CM_MSG_TYPE_DBG_CMC_UNSUBSCRIBE = 96,
  CM_MSG_TYPE_DBG_REPORT_DS_STATE = 97,
  CM_MSG_TYPE_VERSION_DISMATCH = 98,
  CM_MSG_TYPE_QUERY_SLAVE = 110,
  CM_MSG_TYPE_QUERY_SLAVE_ACK = 111,
  CM_MSG_TYPE_CMC_REPORT_PROCESS_EVENT = 112,
  CM_MSG_TYPE_CM_QUERY_PROCESS_EVENT_REQ = 113,
  CM_MSG_TYPE_CM_QUERY_PROCESS_EVENT_RSP = 114,
  CM_MSG_TYPE_NOTIFY_STARTWORK_REQ = 115,
  CM_MSG_TYPE_NOTIFY_STARTWORK_RSP = 116,
  CM_MSG_TYPE_CMC_REPORT_NODE_EVENT = 117,
  CM_MSG_TYPE_CMC_REPORT_NODE_EVENT_ACK = 118,
  CM_MSG_TYPE_CMA_REPORT_NODE_EVENT = 119,
  CM_MSG_TYPE_CMA_REPORT_NODE_EVENT_ACK = 120,
  CM_MSG_TYPE_CMC_REPORT_BATCH_NODE_EVENT = 121,
  CM_MSG_TYPE_CMC_REPORT_BATCH_NODE_EVENT_ACK = 122,
  CM_MSG_TYPE_CMA_REPORT_BATCH_NODE_EVENT = 123,
  CM_MSG_TYPE_CMA_REPORT_BATCH_NODE_EVENT_ACK = 124,
  CM_MSG_TYPE_SUBSCRIBE_VIEW_INNER = 130,
  CM_MSG_TYPE_CMC_BOOTSTRAP_MD = 131,
  CM_MSG_TYPE_HB_MD = 132,
  CM_MSG_TYPE_GET_MD_GROUP_VIEW = 133,
  CM_CMD_TYPE_CREATE_MD = 140,
  CM_CMD_TYPE_DELETE_MD = 141,
  CM_CMD_TYPE_EXPAND_MD = 142,
  CM_CMD_TYPE_SHRINK_MD = 143,
  CMSROOT_MSG_TYPE_PUBLISH_PTVIEW = 180,
  CMSROOT_MSG_TYPE_WORKER_VIEW_EVENT = 181,
  CMSROOT_MSG_TYPE_MDOMAIN_FSM_LOOK_EVENT = 182,
  CMSROOT_MSG_TYPE_MDOMAIN_FSM_DROP_SUCC_EVENT = 183,
  CM_CMD_TYPE_RESPONCE = 199,
  MA_CMD_TYPE_START = 200,
  MA_CMD_TYPE_GET_LS_VIEW = 201,
  MA_CMD_NS_CREATE = 202,
  MA_CMD_NS_SET = 203,
  MA_CMD_NS_GET = 204,
  MA_CMD_NS_DELETE = 205,
  MA_CMD_CMC_REPORT_DS_STATE = 206,
  MA_CMD_CMC_REPORT_PROXY_DS_STATE = 207,
  MA_CMD_CMC_REPORT_LS_STATE = 208,
  MA_CMD_CMC_MUTIL_REPORT_LS_STATE = 209,
  MA_CMD_FORWARD_CREATE_DS = 210,
  MA_CMD_FORWARD_DELETE_DS = 211,
  MA_CMD_FORWARD_EXPAND_DS = 212,
  MA_CMD_FORWARD_SHRINK_DS = 213,
  MA_CMD_FORWARD_QUERY_DS = 214,
  MA_CMD_FORWARD_MODIFY_DS = 215,
  MA_CMD_TYPE_PRUV = 216,
  MA_CMD_NS_SYNC = 217,
  MA_CMD_CMC_BROADCAST_NODE_FAULT = 225,
  MA_CMD_TYPE_DBG_GET_LSVIEW = 232,
  MA_OM_CMC_CREATE_DS = 233,
  MA_OM_CMC_DELETE_DS = 234,
  MA_OM_CMC_EXPAND_DS = 235,
  MA_OM_CMC_SHRINK_DS = 236,
  MA_OM_CMC_GET_DS = 238,
  MA_OM_CMC_GET_LS_VIEW = 239,
  MA_OM_CMC_GET_MDLS_VIEW = 240,
  MA_OM_CMC_GET_CM_ROLE_STATE = 245,
  MA_OM_CMC_SUBHEALTH = 246,
  MA_CMD_TYPE_SEQ_ALLOC_BUF = 257,
  MA_CMD_TYPE_CREATE_SEQ_GEN = 258,
  MA_CMD_TYPE_DEL_SEQ_GEN = 259,
  MA_CMD_FORWARD_SUBHEALTH = 260,
  MA_CMD_NS_CREATE_NAMESPACE = 261,
  MA_CMD_NS_GET_CHILD = 280,
  MA_CMD_TYPE_PRUV_EX = 285,
  MA_CMD_TYPE_GET_LS_VIEW_MD = 286,
  MA_CMD_CMC_REPORT_LS_STATE_MD = 290,
  MA_CMD_CMC_REPORT_PROXY_DS_STATE_MD = 291,
  MA_CMD_CMC_REPORT_DS_STATE_MD = 292,
  MA_CMD_CMC_MUTIL_REPORT_LS_STATE_MD = 293,
  MA_CMD_TYPE_QUERY_PTVIEW_REQ = 294,
  MA_CMD_TYPE_RAISE_MD = 295,
  MA_CMD_TYPE_DROP_MD = 296,
  MA_CMD_TYPE_CREATE_MD = 297,
  MA_CMD_TYPE_DELETE_MD = 298,
  MA_CMD_TYPE_EXPAND_MD = 299,
  MA_CMD_TYPE_SHRINK_MD = 300,
  MA_CMD_FORWARD_CREATE_MD = 301,
  MA_CMD_FORWARD_DELETE_MD = 302,
  MA_CMD_FORWARD_EXPAND_MD = 303,
  MA_CMD_FORWARD_SHRINK_MD = 304,
  MA_CMD_WORKER_KV_OP = 305,
  MA_CMD_WORKER_GET_CHILDREN = 306,
  MA_CMD_WORKER_PUBLISH_VIEW = 307,
  MA_CMD_TYPE_SUBSCRIBE_MD = 320,
  MA_CMD_TYPE_MD_NS_GET_MD = 321,
  MA_CMD_TYPE_MD_NS_SET_MD = 322,
  MA_CMD_TYPE_MD_NS_CREATE_MD = 323,
  MA_CMD_TYPE_MD_NS_DELETE_MD = 324,
  MA_CMD_TYPE_NS_DEL_ON_WORKER = 325,
  MA_CMD_TYPE_END = 399,
  CM_MSG_TYPE_NS_NAMESPACE_CB = 400,
  CM_CMD_TYPE_MAX = 500,
  CM_CMD_TYPE_BUTT = 501,
} cm_msg_cmd_type_e;

// The record of an agent message (84 bytes behind its header) begins with the agent opcode: 0 and the
// opcode, or -1 ("input pMsg is NULL.") for null.
s32 cm_msg_get_uvo_opcode(const void *pMsg, u64 *opcode);
// The command of an agent opcode: 0, or -1 with *cmd_type untouched (no log).
s32 cm_msg_get_cmd_from_opcode(u64 uvo_opcode, u64 *cmd_type);
// The command of a whole agent message (pMsg: its header). 0 or -1.
s32 cm_get_cmd_type_from_uvo_msg(void *pMsg, u64 *cmd_type);

// Frame checks of outside input, kept free of CM state for the fuzz target.
//
// An agent message of len bytes is converted only when it holds its 84-byte header and the 8-byte opcode
// behind it, and its recordLen record bytes (84 + recordLen, summed in 64 bits): 0 with opcode and
// recordLen, else -1.
s32 cm_msg_uvo_frame_check(const void *data, u32 len, u64 *opcode, u32 *recordLen);
// The bytes a handler of the block gets: the header announces length payload bytes and the message holds
// dataLen bytes; 72 + length must fit. Commands 201 to 398 carry the 16-byte adapter prefix {u64 req_id,
// u32 ma_cmd_type, u32 buf_len}: at least 16 payload bytes and buf_len at most length - 16, and the
// handler gets the buf_len bytes behind it. 0 with *payload, *payloadLen and (prefix only) *reqId; -1
// when the message is short ("pMsg buf len..."), -2 when the prefix does not fit.
s32 cm_msg_block_payload(const cm_msg_block_s *block, u64 dataLen, bool checkLen, const char **payload,
                         u32 *payloadLen, u64 *reqId);
// Commands whose payload begins with the adapter prefix.
bool cm_msg_has_adapter_prefix(u64 opCode);
#define CM_ADAPTER_PREFIX_LEN 16u
