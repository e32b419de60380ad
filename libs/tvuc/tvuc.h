// Message-communication library: request/response messaging between the processes of one node.
//
// A manager (`tvuc_all_init`) owns one I/O thread and one callback thread. Endpoints are registered on a
// manager under a 64-bit EID with a request and a response receive function. An endpoint given a server
// source address listens on it (TCP, loop-back only, IPv4 "127.0.0.1:port" or IPv6 "[::1]:port"); a
// destination EID given an address is reached by a connection made on the first send to it and kept for
// later sends. Every callback runs on the callback thread, never inside a send call, so a sender may hold
// a lock that the callbacks take.
//
// A request handed over with `tvuc_request_send` (0) belongs to the library: its send-result callback runs
// once with the message (which it frees); after a zero send result the response function of the sending
// endpoint runs once with the same context, with the answer or with a non-zero result and no message
// (time-out, lost peer, manager stopped). An answer returns on its request's connection; one that comes
// after its request ended is dropped. Messages come from the size classes registered for the endpoint.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define TVUC_OK 0
#define TVUC_ERR_PARA 1        // a null or malformed argument
#define TVUC_ERR_NO_ADDR 2     // the destination EID has no address, or the response has no request
#define TVUC_ERR_CONNECT 3     // the destination could not be reached
#define TVUC_ERR_TIMEOUT 4     // no answer within the request's time-out
#define TVUC_ERR_PEER_LOST 5   // the connection closed before the answer
#define TVUC_ERR_STOPPED 6     // the manager stopped
#define TVUC_ERR_NO_MEM 7      // no message of the size class left
#define TVUC_ERR_ADDR 8        // an address that cannot be used (not loop-back, bad text, bind failure)
#define TVUC_ERR_EXIST 9       // the EID is registered already

#define TVUC_SELF_FREE 1  // a receive function that sets this free mode keeps the message

#define TVUC_NORMAL_TYPE 0
#define TVUC_LOCALE_TYPE 2

#define TVUC_ADDR_IPV4 0
#define TVUC_ADDR_IPV6 1

#define TVUC_ROLE_CLIENT 0
#define TVUC_ROLE_SERVER 1

#define TVUC_DATA_CTRL 1
#define TVUC_DATA_DATA 2
#define TVUC_MSG_REQUEST 2
#define TVUC_MSG_RESPONSE 3

#define TVUC_PRIO_2 1

#define TVUC_URL_LEN 32
#define TVUC_MSG_CLASSES 16
// The largest data area a frame may carry.
#define TVUC_MAX_DATA (64u * 1024u)

struct TvucMgr;
struct TvucEidObj;
struct TvucMsg;

struct tagTvucCommMgrParam {
  uint32_t uiRecvQueueSize;
  uint32_t uiRstQueueSize;
  uint16_t usPid;
  uint32_t uiServiceId;
  uint8_t ucMode;
};

typedef int32_t (*TvucRecvReqFunc)(TvucMsg *msg, uint32_t *free_mode);
typedef int32_t (*TvucRecvRspFunc)(int32_t result, TvucMsg *msg, void *ctx, uint32_t *free_mode);
typedef void (*TvucSendCallback)(int32_t result, TvucMsg *msg, void *ctx);

struct tagTvucRecvFuncs {
  TvucRecvReqFunc request;
  TvucRecvRspFunc response;
};

struct tagTvucEidAddr {
  uint32_t PlaneType;
  uint32_t AddrFamily;
  char Url[TVUC_URL_LEN];
};

// Size classes of one endpoint: control messages to send and to receive, each class with messages
// reserved and at most `max` alive at once.
struct tagTvucCtrlMsgClass {
  uint32_t size;
  uint32_t reserve;
  uint32_t max;
};
struct tagTvucCtrlMsgReg {
  uint32_t sendNum;
  tagTvucCtrlMsgClass send[TVUC_MSG_CLASSES];
  uint32_t recvNum;
  tagTvucCtrlMsgClass recv[TVUC_MSG_CLASSES];
  uint32_t memMode;
};
struct tagTvucDatamsgMemOps {
  uint32_t sendReserve;
  uint32_t sendMax;
  uint32_t recvReserve;
  uint32_t recvMax;
};

struct tagTvucMsgAllocParam {
  TvucEidObj *eidObj;
  const void *tmpl;
  uint32_t size;
  uint8_t dataType;
  uint8_t msgType;
};

TvucMgr *tvuc_all_init(const tagTvucCommMgrParam *param, const char *func = __builtin_FUNCTION(),
                       int line = __builtin_LINE());
// Stops the manager: requests in flight end with TVUC_ERR_STOPPED, then the threads are joined and the
// endpoints released. Never called from a callback.
int tvuc_all_fini(TvucMgr *mgr, const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());

int tvuc_eid_make(uint32_t type, uint32_t pid, uint32_t sub_pid, uint32_t service_id, uint64_t *eid,
                  const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// The service id an EID carries (its low 24 bits); func names the caller.
uint32_t tvuc_get_serviceid_from_eid(uint64_t eid, const char *func = __builtin_FUNCTION());
int tvuc_eid_reg(TvucMgr *mgr, uint64_t eid, const tagTvucRecvFuncs *funcs, TvucEidObj **obj,
                 const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// A server address makes the endpoint listen there (port 0: a free port); a client address is only
// recorded; none clears both and closes the listener.
int tvuc_set_src_eid_addr(TvucEidObj *obj, const tagTvucEidAddr *addr, uint32_t count, uint32_t role,
                          const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_set_dst_eid_addr(TvucMgr *mgr, uint64_t eid, const tagTvucEidAddr *addr, uint32_t count,
                          const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_msgmem_reg_integrate(TvucEidObj *obj, const tagTvucCtrlMsgReg *ctrl, const tagTvucDatamsgMemOps *data,
                              const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// The port the endpoint listens on, 0 when it does not.
uint16_t tvuc_listen_port_get(const TvucEidObj *obj);

TvucMsg *tvuc_msg_alloc(const tagTvucMsgAllocParam *param, const char *func = __builtin_FUNCTION(),
                        int line = __builtin_LINE());
void tvuc_msg_free(TvucMsg *msg, const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
void *tvuc_data_addr_get(TvucMsg *msg);
uint32_t tvuc_msglen_get(const TvucMsg *msg);
int tvuc_msg_set_prio(TvucMsg *msg, uint32_t prio);
int tvuc_msgparam_set(TvucMsg *msg, uint64_t src, uint64_t dst, uint16_t opcode);
int tvuc_result_set(TvucMsg *msg, int32_t result);
uint16_t tvuc_opcode_get(const TvucMsg *msg);
uint64_t tvuc_requestid_get(const TvucMsg *msg);
uint64_t tvuc_src_eid_get(const TvucMsg *msg);
uint64_t tvuc_dst_eid_get(const TvucMsg *msg);
uint32_t tvuc_mbuftype_get(const TvucMsg *msg);

int tvuc_request_send(TvucMsg *msg, uint32_t timeout_ms, TvucSendCallback cb, void *ctx,
                      const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucSendCallback cb, void *ctx,
                       const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
