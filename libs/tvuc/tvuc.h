// Message-communication library: request/response messaging between the processes of one node.
//
// A manager (`tvuc_all_init`) owns one I/O thread and one callback thread. Endpoints are registered on a
// manager under a 64-bit EID with a request and a response receive function. An endpoint given a server
// source address listens on it (TCP, loop-back only, IPv4 "127.0.0.1:port" or IPv6 "[::1]:port"); a
// destination EID given an address is reached by a connection made on the first send to it and kept for
// later sends. The connect never blocks the manager: while it is in progress (a listener whose accept
// queue is full leaves it so for as long as the kernel repeats its SYN) the manager's other links are
// served. A connection to this node carries nothing before the user that accepted it is known to run one
// of the node's components (the peer rule below); while its connect is in progress the listeners it goes
// to are judged so: one of another user refuses it at once. Behind an admitted user's listener a request
// waits for the connect and the accept within its time-out (and ends with it, as one queued on a slow
// link), a post at most 10 s (then its result is TVUC_ERR_CONNECT). A connection refused (at once or
// while it waited) or whose connect failed gives TVUC_ERR_CONNECT as the send result once no other
// address of the destination took it. Every callback runs on the callback thread, never inside a send
// call, so a sender may hold a lock that the callbacks take.
//
// A request handed over with `tvuc_request_send` (0) belongs to the library: its send-result callback runs
// once with the message (which it frees); after a zero send result the response function of the sending
// endpoint runs once with the same context, with the answer or with a non-zero result and no message
// (time-out, lost peer, manager stopped). An answer returns on its request's connection; one that comes
// after its request ended is dropped. Messages come from the size classes registered for the endpoint.
//
// A post (`tvuc_msg_send`) is a message without an answer: its result callback runs once, on a library
// thread, after the message was written to its connection or failed: TVUC_ERR_CONNECT when none of its
// destination's addresses took it (refused at once, or while it waited for its connect or its accept). A
// post to an EID without a destination address goes over the connection on which that EID's messages
// arrive, and ends with TVUC_ERR_PEER_LOST when that connection closed before the post could leave.
// Messages wait for their connection by priority: a queued 7 leaves before queued 5s. An endpoint given a
// client source address makes its connections from that address (port 0: any). Request functions of an
// endpoint given reactor threads (`tvuc_set_sched_info`) run there, one sender's messages always on the
// same thread, so they stay in order; after `tvuc_eid_unreg` returns, none of the endpoint's functions runs again.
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
#define TVUC_ERR_NOT_SUPPORT 10  // a mode or option this library does not offer

#define TVUC_SELF_FREE 1  // a receive function that sets this free mode keeps the message

#define TVUC_NORMAL_TYPE 0
#define TVUC_LOCALE_TYPE 2

#define TVUC_ADDR_IPV4 0
#define TVUC_ADDR_IPV6 1

#define TVUC_ROLE_CLIENT 0
#define TVUC_ROLE_SERVER 1
#define TVUC_ADDR_CLIENT TVUC_ROLE_CLIENT
#define TVUC_ADDR_SERVER TVUC_ROLE_SERVER
#define TVUC_MAX_ADDRS 6  // addresses of one list

#define TVUC_MOD_NORM 0

#define TVUC_DATA_CTRL 1
#define TVUC_DATA_DATA 2
#define TVUC_CTRL TVUC_DATA_CTRL
#define TVUC_MSG_POST 1
#define TVUC_MSG_REQUEST 2
#define TVUC_MSG_RESPONSE 3
#define TVUC_TYPE_POST TVUC_MSG_POST

#define TVUC_PRIO_2 1
#define TVUC_PRIO_6 5
#define TVUC_PRIO_8 7
#define TVUC_PRIO_MAX 7

#define TVUC_COPY_TAKE 2  // tvuc_copy_msg: the copy takes the received message's data over

#define TVUC_URL_LEN 64
#define TVUC_MSG_CLASSES 16
// The largest data area a frame may carry (the largest size class a CM endpoint registers is 3 MiB).
#define TVUC_MAX_DATA (4u * 1024u * 1024u)
#define TVUC_REACTOR_MAX_THREADS 8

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

typedef uint64_t tvuc_eid_t;
typedef uint64_t tvuc_request_id;
typedef TvucMsg tvuc_msg;
typedef uint32_t tvuc_addr_type;    // TVUC_ADDR_CLIENT, TVUC_ADDR_SERVER
typedef uint32_t tvuc_addr_family;  // TVUC_ADDR_IPV4, TVUC_ADDR_IPV6

// A library instance of a process (tvuc_reg_instance): its limits and its manager's parameters.
struct tvuc_necessary_cfg {
  uint32_t maxDstServiceId;
  uint32_t maxEidNum;  // endpoints the instance registers at most (0: no limit)
  uint32_t planeNeed;
  uint32_t sendQuota;
  uint32_t recvQuota;
  uint32_t ctrlTcpConnNum;
  uint32_t ctrlRdmaConnNum;
  uint32_t dataTcpConnNum;
  uint32_t dataRdmaConnNum;
};
struct tvuc_instance_param {
  uint32_t recvQueueSize;
  uint32_t rstQueueSize;
  uint16_t pid;
  uint32_t serviceId;
  uint8_t mode;
  uint8_t eidType;
  uint8_t reserveMem;
};

// Reactor threads of an endpoint: its request functions run there (prio and cpu_mask are recorded).
struct tvuc_sched_thread_info {
  uint32_t prio;
  uint64_t cpu_mask;
};
struct tvuc_sched_info {
  uint32_t thread_num;  // 1 .. TVUC_REACTOR_MAX_THREADS
  tvuc_sched_thread_info threads[TVUC_REACTOR_MAX_THREADS];
  uint32_t bind_cpu;
  uint32_t dead_loop_check;
};

// Size classes as tables of the caller's (the CM endpoints' form).
struct tvuc_ctrl_msg_info {
  uint32_t uiMsgSize;
  uint32_t uiReserveNum;
  uint32_t uiMaxNum;
};
struct tvuc_ctrl_msg_reg {
  const tvuc_ctrl_msg_info *sendMsg;
  uint32_t sendNum;
  const tvuc_ctrl_msg_info *recvMsg;
  uint32_t recvNum;
  uint32_t memMode;
};

// What the result callback of a post or of a response given in this form receives: the message (the
// callback owns it and frees it), its endpoints, their node ids (0 on one node), their service ids and
// the opcode.
struct tvuc_msg_param_s {
  TvucMsg *msg;
  uint64_t sendEid;
  uint64_t recvEid;
  uint16_t srcNid;
  uint16_t dstNid;
  uint32_t srcSid;
  uint32_t dstSid;
  uint32_t opcode;
};
typedef int32_t (*TvucPostCallback)(int32_t result, tvuc_msg_param_s *param, void *ctx);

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

// Waits until every message handed to any manager before the call has been written to its connection
// or dropped with it, at most timeout_ms: TVUC_OK or TVUC_ERR_TIMEOUT. For a process about to end, so
// that its last notice leaves.
int tvuc_flush_sends(uint32_t timeout_ms);

// A library instance for the manager parameters of param: a manager of its own, limited by cfg (reserved
// must be null). Null for bad arguments or when the process holds an instance of this pid and service id
// already; tvuc_all_fini ends it.
TvucMgr *tvuc_reg_instance(const tvuc_necessary_cfg *cfg, const void *reserved, const tvuc_instance_param *param,
                           const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());

int tvuc_eid_make(uint32_t type, uint32_t pid, uint32_t sub_pid, uint32_t service_id, uint64_t *eid,
                  const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// The service id an EID carries (its low 24 bits); func names the caller.
// The disconnect types of tvuc_qlink_close.
enum tagTvucDisConnType {
  TVUC_DISCONNS_LINK = 0,
  TVUC_DESTROY_LINK = 1,
  TVUC_INVALID_DISCONN_TYPE = 255,
};
// Drops every manager's outbound links to the addresses of the endpoints of service ls_id; the next
// send to one of them opens a new link. Messages waiting on a dropped link are lost, and its requests
// end with TVUC_ERR_PEER_LOST. What the peer sent on a dropped link before it saw the drop still
// arrives: the link is read until the peer closes its end (at most 10 s), but nothing is sent on it.
// TVUC_OK, or TVUC_ERR_PARA for another disconnect type.
int tvuc_qlink_close(uint32_t ls_id, uint32_t disconn_type, uint32_t reason, const char *caller);
uint32_t tvuc_get_serviceid_from_eid(uint64_t eid, const char *func = __builtin_FUNCTION());
int tvuc_eid_reg(TvucMgr *mgr, uint64_t eid, const tagTvucRecvFuncs *funcs, TvucEidObj **obj,
                 const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// Removes the endpoint: it stops listening, its queued deliveries are dropped and, once this returns, none
// of its functions runs again (called from one of them, the others have ended). Its messages stay valid.
int tvuc_eid_unreg(TvucEidObj *obj, const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// Runs the endpoint's request functions on info->thread_num threads named reactor.
int tvuc_set_sched_info(TvucEidObj *obj, const char *reactor, const tvuc_sched_info *info,
                        const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// The parts of an EID (tvuc_eid_make's layout).
uint32_t tvuc_get_type_from_eid(uint64_t eid);
uint32_t tvuc_get_pid_from_eid(uint64_t eid);
uint32_t tvuc_get_subpid_from_eid(uint64_t eid);
// Server addresses (1 to 6) make the endpoint listen on each (port 0: a free port); client addresses are
// recorded, the first becoming the local address of the endpoint's connections; none clears both and
// closes the listeners. Destination addresses (1 to 6) are tried in order when a connection is made.
int tvuc_set_src_eid_addr(TvucEidObj *obj, const tagTvucEidAddr *addr, uint32_t count, uint32_t role,
                          const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_set_dst_eid_addr(TvucMgr *mgr, uint64_t eid, const tagTvucEidAddr *addr, uint32_t count,
                          const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_msgmem_reg_integrate(TvucEidObj *obj, const tagTvucCtrlMsgReg *ctrl, const tagTvucDatamsgMemOps *data,
                              const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_msgmem_reg_integrate(TvucEidObj *obj, const tvuc_ctrl_msg_reg *ctrl, const tagTvucDatamsgMemOps *data,
                              const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
// The port the endpoint listens on (its first server address), 0 when it does not.
uint16_t tvuc_listen_port_get(const TvucEidObj *obj);

// Bounds on the connections a manager accepts on its listeners. Only a peer whose socket belongs to root,
// to the process's own user or to a user the manager's peer rule admits is kept; the others, and a peer
// whose owner cannot be told (one that closed before it was accepted among them), are closed at once. A
// frame is refused by its head, before its data is read, when its data is longer than the largest
// receive size class registered on the manager's endpoints.
struct tvuc_conn_bounds {
  uint32_t max_conns;   // accepted connections held at once
  uint32_t peer_share;  // percent of the pool (max_conns less reserve) one peer user other than root and
                        // the process's own may hold (1 to 100), at least one connection
  uint32_t idle_ms;     // an accepted connection silent this long, with nothing in flight on it, is closed
  uint32_t reserve;     // connections only root's and the process's own peers may take (below max_conns):
                        // the other users together hold at most max_conns less this
};
// The agent's component port takes the connections of a full node's component processes, one each (a
// manager keeps one connection per destination address): at most 50 replication processes (the component
// monitor takes at most 50 processes of a component type), one process per data-service process type (20
// types, each with one control script and configuration file on the node) and the key-management service,
// 71 in all. Storage processes (OSD, VBS, MDC, ZooKeeper) reach the agent over their own sockets and
// heartbeat FIFOs, not here. The components may run as root, as the process's own user or as a user of
// the peer rule: each of these gets room for a full node and a quarter more (processes restarting while
// the end of their old connection is still unread), 96: root's and the own user's as a reserve no other
// user can take, and each of two rule users as half of the pool beside it.
#define TVUC_NODE_COMPONENT_CONNS (50u + 20u + 1u)
#define TVUC_DEFAULT_RESERVE 96u
#define TVUC_DEFAULT_MAX_CONNS (TVUC_DEFAULT_RESERVE + 2u * 96u)
#define TVUC_DEFAULT_PEER_SHARE 50u
static_assert(TVUC_DEFAULT_RESERVE < TVUC_DEFAULT_MAX_CONNS, "the reserve leaves a pool");
static_assert(TVUC_DEFAULT_RESERVE >= TVUC_NODE_COMPONENT_CONNS,
              "a full node's components of root or the own user fit while other users hold the whole pool");
static_assert((TVUC_DEFAULT_MAX_CONNS - TVUC_DEFAULT_RESERVE) * TVUC_DEFAULT_PEER_SHARE / 100 >=
                  TVUC_NODE_COMPONENT_CONNS,
              "a full node's components fit under one rule user's share");
static_assert((TVUC_DEFAULT_MAX_CONNS - TVUC_DEFAULT_RESERVE) * TVUC_DEFAULT_PEER_SHARE / 100 * 2 <=
                  TVUC_DEFAULT_MAX_CONNS - TVUC_DEFAULT_RESERVE,
              "two rule users at their share stay within the pool");
#define TVUC_DEFAULT_IDLE_MS (600u * 1000u)
// Replaces the manager's bounds (the defaults above until then); connections held already stay.
int tvuc_conn_bounds_set(TvucMgr *mgr, const tvuc_conn_bounds *bounds, const char *func = __builtin_FUNCTION(),
                         int line = __builtin_LINE());
// The peer rule of the manager's listeners: admit(uid) tells whether a peer of that user, neither root nor
// the process's own, may stay (null, the default: none may); the same rule tells whether a connection the
// manager makes to this node may carry its frames once that user accepted it. Called on the manager's
// I/O thread for each such peer, so it should answer at once; the caller keeps what it reads current (a reloaded user list
// is in force for the peers that come after the reload; tvuc_peer_rule_recheck closes the peers held
// already that it no longer admits).
void tvuc_peer_rule_set(TvucMgr *mgr, bool (*admit)(uint32_t uid));
// Asks the manager's I/O thread to close the connections whose peer users the peer rule no longer admits
// (the caller's user list changed and a user left it): those accepted, and those it made to this node that
// such a user accepted; any thread, returns at once.
void tvuc_peer_rule_recheck(TvucMgr *mgr);

TvucMsg *tvuc_msg_alloc(const tagTvucMsgAllocParam *param, const char *func = __builtin_FUNCTION(),
                        int line = __builtin_LINE());
void tvuc_msg_free(TvucMsg *msg, const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
void *tvuc_data_addr_get(TvucMsg *msg);
uint32_t tvuc_msglen_get(const TvucMsg *msg);
int tvuc_msg_set_prio(TvucMsg *msg, uint32_t prio);
uint32_t tvuc_msg_prio_get(const TvucMsg *msg);
int tvuc_msgparam_set(TvucMsg *msg, uint64_t src, uint64_t dst, uint16_t opcode);
int tvuc_result_set(TvucMsg *msg, int32_t result);
uint16_t tvuc_opcode_get(const TvucMsg *msg);
uint64_t tvuc_requestid_get(const TvucMsg *msg);
uint64_t tvuc_src_eid_get(const TvucMsg *msg);
uint64_t tvuc_dst_eid_get(const TvucMsg *msg);
uint32_t tvuc_mbuftype_get(const TvucMsg *msg);
uint32_t tvuc_msgtype_get(const TvucMsg *msg);  // TVUC_MSG_POST, _REQUEST or _RESPONSE
// Mode TVUC_COPY_TAKE: a message owned by the caller that takes over the data of msg, a message handed
// to a request function, while it runs (which then sets TVUC_SELF_FREE; the library releases what is
// left of msg).
// Null for another mode or a message taken over already.
TvucMsg *tvuc_copy_msg(TvucMsg *msg, uint32_t mode, const char *func = __builtin_FUNCTION(),
                       int line = __builtin_LINE());

// A post: 0 and the library owns msg until it calls cb once (cb null: it frees msg); non-zero (no
// address and no connection from the destination, stopped) and the caller keeps msg.
int tvuc_msg_send(TvucMsg *msg, TvucPostCallback cb, void *ctx, const char *func = __builtin_FUNCTION(),
                  int line = __builtin_LINE());

int tvuc_request_send(TvucMsg *msg, uint32_t timeout_ms, TvucSendCallback cb, void *ctx,
                      const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucSendCallback cb, void *ctx,
                       const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());
int tvuc_response_send(TvucMsg *msg, uint64_t request_id, TvucPostCallback cb, void *ctx,
                       const char *func = __builtin_FUNCTION(), int line = __builtin_LINE());

// The library's own lines (refused arguments, addresses it cannot listen on, connections it closes): the
// caller's function and line, or the library's, whether the line is for the debug level (the repeats of
// one said before) rather than an error, and the text. Called on the thread that hit the fault, library
// threads among them, at times under a library lock: a sink must not call the library.
typedef void (*tvuc_log_sink_t)(const char *func, int line, bool debug, const char *text);
// Sends later lines to sink (any thread); null, the default, writes the error lines to standard error. A
// program registers its log's sink at start so that the lines reach its log.
void tvuc_set_log_sink(tvuc_log_sink_t sink);
