// The CM transport over the message-communication library (libs/tvuc) and the net adapter in front of it.
//
// The transport owns the library's manager of the process, registers the process's CM endpoints (at
// most five, from a fixed pool), gives each its source addresses, reactor threads and message memory,
// sends CM blocks as posts, posts to a recorded sender or responses to a recorded request, and hands
// each received request to the receive callback its endpoint was registered with (the messaging layer's
// up-call). The net adapter starts and stops it, dispatches sends through each message object's
// operation table, reads a library message's data, length and identities, and keeps the EID-object
// table (at most four shared endpoints, reference counted). The adapter memory holds the fixed pools
// of both and the size classes each endpoint registers by sub-module.
//
// Results: 0; -1 for general failures; -100 (CM_ERR_INVALID_ARG) for missing parameters
// and unknown EIDs; -101 (CM_ERR_MALLOC_FAIL) for missing memory; -102 (CM_ERR_UNABLE_WORKING) for sends
// while stopped; RETURN_PARAM_ERROR (0x3000003) for null pointers at the adapter's dispatch entries;
// the library's own codes pass through. Every line goes to the CM log (module 392).
#pragma once

#include <stddef.h>

#include "common/cm_hash.h"
#include "common/cm_types.h"
#include "tvax_atomic.h"
#include "tvax_sync.h"
#include "tvmm.h"
#include "tvuc.h"

#define CM_ERR_INVALID_ARG (-100)
#define CM_ERR_MALLOC_FAIL (-101)
#define CM_ERR_UNABLE_WORKING (-102)
#define RETURN_PARAM_ERROR 0x3000003
#define PID_INFRASTRUCTURE_CMC CM_CLIENT_MODULE_ID

// Sub-module ids: the role of an endpoint; they choose its message-memory tables.
typedef enum tagcm_msg_sub_mid_e {
  CM_MSG_SUB_MID_SERVER = 0,
  CM_MSG_SUB_MID_CM_CLIENT = 1,
  CM_MSG_SUB_MID_UVO = 2,
  CM_MSG_SUB_MID_NS_CLIENT = 3,
  CM_MSG_SUB_MID_NS_CLIENT_WITHOUT_WTACH = 4,
  CM_MSG_SUB_MID_CM_CLIENT_OM = 5,
  CM_MSG_SUB_MID_CM_AGENT = 6,
  CM_MSG_SUB_MID_CMS_WORKER = 7,
  CM_MSG_SUB_MID_BUTT = 8,
} cm_msg_sub_mid_e;

typedef enum tagcm_msg_reg_type_e {
  CM_MSG_REG_TYPE_LOCAL = 0,
  CM_MSG_REG_TYPE_NORMAL = 1,
} cm_msg_reg_type_e;

typedef enum tagcm_msg_mid_type_e {
  CM_MSG_MID_TYPE_CMS = 0,  // module id 392
  CM_MSG_MID_TYPE_CMC = 1,  // module id 395
  CM_MSG_MID_TYPE_BUTT = 2,
} cm_msg_mid_type_e;

// A send's message type: the library endpoint type of its destination.
#define CM_MSG_TYPE_LOCALE 0
#define CM_MSG_TYPE_NORMAL 1

struct tagCM_MSG_SEND_PARAM_S;
// A send's completion: the library's result and message (the callback frees it) and the send's context.
typedef s32 (*cm_send_rst_cb_func)(s32 result, tvuc_msg_param_s *msgParam, void *ctx);
// Writes the CM block into the data area of an allocated message.
typedef void (*cm_fill_block_data_func)(u32 src_ls_id, void *block, struct tagCM_MSG_SEND_PARAM_S *param);

// Transport send parameters, built by the messaging layer.
typedef struct tagCM_MSG_SEND_PARAM_S {
  char *pMsg_buf;        // the block, copied raw when there is no fill function
  u32 buf_len;           // bytes of the data area
  u32 cmd_type;          // CM command: priority, monitor count, logs
  u32 srcLsid;           // relayed sends
  u32 ls_id;             // destination LS id
  u32 mid;               // destination module id
  u8 sub_mid;            // destination sub-module
  u64 sessionId;         // relayed sends
  u64 send_time;
  u32 isForwardMsg;
  u8 isBackEndMsg;
  u64 forwardSndNo;
  u64 forwardAckNo;
  u32 rspSrcLsId;
  u8 reserve;
  tvuc_request_id request_id;
  char dstIp[256];       // destination address text; empty: none
  void *pCtx;
  cm_send_rst_cb_func pCb;
  cm_fill_block_data_func pfill_block_func;
} CM_MSG_SEND_PARAM_S;

// An endpoint's receive callbacks; the transport calls only the request one, with the message (the
// callback owns it), its data area and the destination context (on the caller's stack).
typedef struct tagCM_MSG_RECV_CALLBACK_S {
  s32 (*req_msg_recv_cb)(void *pMsg, void *pData, void *pDstContext);
  s32 (*rsp_msg_recv_cb)(int result, void *pMsg, void *pContext);
} CM_MSG_RECV_CALLBACK_S;

typedef struct tagCM_NET_REG_PARAM_S {
  u32 lsid;
  u32 mid;
  u32 submid;
  char *ip;          // server addresses ("a@b:port"); null: none
  char *be_addr;     // back-end addresses; null: none
  char *manager_ip;  // not read by the transport
  CM_MSG_RECV_CALLBACK_S recvCallback;
} CM_NET_REG_PARAM_S;

// One registered endpoint.
typedef struct tagCM_NET_MGR_S {
  list_head node;  // in g_msgMgr.mgrHead
  u64 eid;
  TvucEidObj *pEid_obj;
  CM_MSG_RECV_CALLBACK_S recvCallback;
} CM_NET_MGR_S;

struct tagcm_msg_obj_s;
typedef struct tagcm_msg_obj_ops_s {
  s32 (*cm_msg_send_post)(CM_MSG_SEND_PARAM_S *param, u32 msg_type, struct tagcm_msg_obj_s *obj);
  s32 (*cm_msg_send_post_by_context)(CM_MSG_SEND_PARAM_S *param, void *dstCtx, struct tagcm_msg_obj_s *obj);
  s32 (*cm_msg_send_rsp_by_context)(CM_MSG_SEND_PARAM_S *param, void *dstCtx, struct tagcm_msg_obj_s *obj);
  s32 (*cm_msg_send_rsp)(CM_MSG_SEND_PARAM_S *param, u32 msg_type, struct tagcm_msg_obj_s *obj);
  s32 (*cm_msg_unreg)(struct tagcm_msg_obj_s *obj);
  s32 (*cm_msg_get_lsid)(struct tagcm_msg_obj_s *obj, u32 *lsid);
} cm_msg_obj_ops_s;

// The message object of a registered endpoint; callers hold it as an opaque void*.
typedef struct tagcm_msg_obj_s {
  CM_NET_MGR_S obj;
  const cm_msg_obj_ops_s *obj_ops;
} cm_msg_obj_s;
static_assert(sizeof(cm_msg_obj_s) == 56, "the pool CM_ADAPTER_MPOOL_msg_obj_s holds 56-byte objects");

typedef struct tagCM_MSG_NET_S {
  u32 startFlag;
  TvucMgr *pCommMgr;
  tvax_spinlock_t lock;  // guards mgrHead
  list_head mgrHead;
} CM_MSG_NET_S;

// Where a received request came from: its sender's EID and the library's request id.
typedef struct tagCM_ADAPTER_MSG_CONTEX_S {
  u64 eid;
  u64 reqId;
  u16 nodeId;
} CM_ADAPTER_MSG_CONTEX_S;
static_assert(sizeof(CM_ADAPTER_MSG_CONTEX_S) == 24, "the pool CM_ADAPTER_MPOOL_msg_contex_s holds 24 bytes");

#define CM_MULTI_ADDR_MAX 6
typedef struct tagCM_MULTI_TVUC_ADDR_S {
  u32 cnt;
  u32 type;  // TVUC_ADDR_CLIENT or TVUC_ADDR_SERVER
  tagTvucEidAddr addrs[CM_MULTI_ADDR_MAX];
} CM_MULTI_TVUC_ADDR_S;

// The identities of a message (src: the sending endpoint, dst: the receiving one).
typedef struct tagCM_COMM_ID_INFO_S {
  u32 srcLsid;
  u32 srcMid;
  u64 srcEid;
  u32 dstLsid;
  u32 dstMid;
  u8 srcSubMid;
  u8 dstSubMid;
  u16 srcNodeId;
  u32 reserved0;
  u64 dstEid;
} CM_COMM_ID_INFO_S;

// One entry of the EID-object table.
typedef struct tagcm_msg_eidobj_ht_data_s {
  tvax_hash_data_s hash;  // uiKey1 256, ullKey2 the EID
  void *pMsgObj;
  tvax_atomic_t refCount;
} cm_msg_eidobj_ht_data_s;
static_assert(sizeof(cm_msg_eidobj_ht_data_s) == 48, "the pool of table entries holds 48-byte objects");

typedef struct tagcm_msg_eidobj_global_s {
  cm_hash_s ht_eidobj;
} cm_msg_eidobj_global_s;

#define CM_EIDOBJ_HT_KEY1 256u

// ---- Adapter memory ----
typedef struct tagCM_ADAPTER_UMM_MEM_INFO_S {
  tvmm_slab_id_t memPoolId;  // 0 while the pool does not exist
  u32 idx;
  const char *name;
  u32 fixsize;
  u32 minnum;
  u32 maxnum;
  u32 multiuse;
  u64 memtype;
} CM_ADAPTER_UMM_MEM_INFO_S;

typedef enum tagCM_ADAPTER_MPOOL_INDEX_E {
  CM_ADAPTER_MPOOL_kv_cb_s = 0,
  CM_ADAPTER_MPOOL_msg_contex_s = 1,
  CM_ADAPTER_MPOOL_msg_obj_s = 2,
  CM_ADAPTER_MPOOL_cm_msg_eidobj_ht_data_s = 3,
  CM_ADAPTER_MPOOL_BUTT = 4,
} CM_ADAPTER_MPOOL_INDEX_E;

extern s32 g_is_adapter_memory_init;

s32 cm_adapter_init_umm(u16 pid, bool needMemLock);
// Destroys the pools and stops the user-mode memory; a success clears g_is_adapter_memory_init, so a
// messaging layer started again in the process makes its pools anew.
s32 cm_adapter_fini_umm(void);
void *__cm_adapter_mem_malloc(const char *file, s32 line, u32 pool_id, u64 size);
void __cm_adapter_mem_free(const char *file, s32 line, u32 pool_id, void *mem);
void *cm_adapter_malloc_umm(const char *file, s32 line, u32 pool_id, u64 size);
void cm_adapter_free_umm(const char *file, s32 line, u32 pool_id, void *mem);
s32 cm_adapter_init_mpool(u32 pid, bool needMemLock);
s32 cm_adapter_fini_mpool(void);
void cm_adapter_set_mem_lock(void);
u32 cm_adapter_mem_slab_num(void);
CM_ADAPTER_UMM_MEM_INFO_S *cm_adapter_mem_slab_by_idx(u32 idx);
s32 cm_getCtrlMsgMemFromSubMid(u32 sub_mid, const tvuc_ctrl_msg_info **sendMsg, u32 *sendSize,
                               const tvuc_ctrl_msg_info **recvMsg, u32 *recvSize);
// CM_MSG_TYPE_LOCALE gives TVUC_LOCALE_TYPE (2), anything else TVUC_NORMAL_TYPE (0).
u32 cm_msgGetMsgType(u32 msgType);

#define cm_adapter_mem_malloc(pool_id, size) __cm_adapter_mem_malloc(__FILE_NAME__, __LINE__, (pool_id), (size))
#define cm_adapter_mem_free(pool_id, mem) __cm_adapter_mem_free(__FILE_NAME__, __LINE__, (pool_id), (mem))

// ---- Transport ----
extern CM_MSG_NET_S g_msgMgr;

s32 cm_norvaneTvucInit(u32 lsId, bool isSecondLevelProc);
s32 cm_norvaneTvucReg(CM_NET_REG_PARAM_S *reg_param, u32 reg_type, void **ppmsg_obj);
s32 cm_norvaneTvucAllocMsg(void *rcvMsg, u32 bufLen, void **newMsg, void **newDataBuf, cm_msg_obj_s *msgObj);
s32 cm_norvaneTvucFinit(void);
s32 cm_norvaneTvucSendPost(CM_MSG_SEND_PARAM_S *param, u32 msg_type, cm_msg_obj_s *obj);
s32 cm_norvaneTvucSendPostByDstctx(CM_MSG_SEND_PARAM_S *param, void *dstCtx, cm_msg_obj_s *obj);
s32 cm_norvaneTvucSendRspByDstctx(CM_MSG_SEND_PARAM_S *param, void *dstCtx, cm_msg_obj_s *obj);
s32 cm_norvaneTvucSendRsp(CM_MSG_SEND_PARAM_S *param, u32 msg_type, cm_msg_obj_s *obj);
s32 cm_norvaneTvucUnreg(cm_msg_obj_s *obj);
s32 cm_norvaneTvucGetLsid(cm_msg_obj_s *obj, u32 *lsid);
// The library's receive functions of every endpoint.
s32 cm_norvaneHandleReqMsg(TvucMsg *msg, u32 *pMsgMemFreeMode);
s32 cm_norvaneCmucHandleRspMsg(s32 result, TvucMsg *msg, void *ctx, u32 *pMsgMemFreeMode);
// The priority a command travels at: TVUC_PRIO_8 for the heartbeat commands, TVUC_PRIO_6 for the rest.
u32 cm_norvaneTvucMsgPrio(u32 cmd_type);

// ---- Address lists ----
void CmMultiTvucAddrInit(CM_MULTI_TVUC_ADDR_S *list, tvuc_addr_type type);
s32 CmMultiTvucAddrAppendOne(tvuc_addr_family family, char *ip, char *port, void *context);
s32 CmMultiTvucAddrAppend(CM_MULTI_TVUC_ADDR_S *list, const char *ips);
void CmMultiTvucPrintToLog(CM_MULTI_TVUC_ADDR_S *list);
s32 CmSetMultiTvucAddr2SrcEidObj(CM_MULTI_TVUC_ADDR_S *list, TvucEidObj *obj);
s32 cm_netAapterSetSrcAddr(void *pMsgObj, const char *ip, tvuc_addr_type type);
void cm_norvaneNetSetDstAdrr(TvucMgr *mgr, u64 eid, const char *addr);

// Inside the transport: the source addresses of a new endpoint (server list, then for a normal endpoint
// the client list of ip with port 0).
s32 cm_norvaneTvucSetSrcAddr(TvucEidObj *pEid_obj, const CM_NET_REG_PARAM_S *reg_param, u32 reg_type);
s32 cm_norvaneTvucSetSrcAddClient(TvucEidObj *pEid_obj, const CM_NET_REG_PARAM_S *reg_param);

// ---- Net adapter ----
s32 cm_netAdapterInit(u32 lsId, u32 user_type, bool isSecondLevelProc);
s32 cm_netAdapterReg(CM_NET_REG_PARAM_S *regParam, u32 regType, void **ppMsgObj);
s32 cm_netAdapterUnreg(void *pMsgObj);
s32 cm_netAdapterFinit(void);
s32 cm_allocNewMsg(void *pMsg, u32 bufLen, void **pNewMsg, void **pDataBuf, void *pMsgObj);
s32 cm_netAdapterFreeMem(void *pMsg, u32 msgChannel);
void *cm_netAdapterGetDataAddr(void *pMsg, u32 msgChannel);
u32 cm_netAdapterGetMsgLen(void *pMsg, u32 msgChannel);
s32 cm_netAdapterGetIdInfoByMsg(void *pMsg, u32 msgChannel, CM_COMM_ID_INFO_S *idInfo);
s32 cm_sendPostMsg(CM_MSG_SEND_PARAM_S *pMsgSendParam, u32 msgType, const void *pMsgObj);
s32 cm_sendPostMsgByContext(CM_MSG_SEND_PARAM_S *pMsgSendParam, void *dstContext, const void *pMsgObj);
s32 cm_sendRspMsgByContext(CM_MSG_SEND_PARAM_S *pMsgSendParam, void *dstContext, const void *pMsgObj);
s32 cm_getLsidByMsgObj(void *pMsgObj, u32 *lsid);
u16 cmTypeToMid(cm_msg_mid_type_e type);
cm_msg_mid_type_e cmMidToType(u16 mid);

// ---- EID-object table ----
cm_msg_eidobj_global_s *cm_getEidobjMgr(void);
s32 cm_netAdapterCreateHt(void);
void cm_netAdapterFinitHt(void);
s32 cm_netAdapterInsertHt(void *pMsgObj);
cm_msg_eidobj_ht_data_s *cm_netAdapterFindHtByLsId(u32 reg_type, u32 mid, u32 sub_mid, u32 ls_id);
cm_msg_eidobj_ht_data_s *cm_netAdapterFindHt(void *pMsg, u32 msgChannel);
cm_msg_eidobj_ht_data_s *cm_L_netAdapterFindHtByEid(u64 eid);
u32 cm_netAdapterAddEidObjRefCount(cm_msg_eidobj_ht_data_s *entry);
// Drops one reference; the last removes the entry. One step under the table's mutex.
void cm_netAdapterDelHt(void *pMsgObj);
void cm_netAdapterDesHt(void *entry);
