// The asynchronous channel's pending list, time-out scan, answer reading, queue thread and dispatch.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client_pool/agent_async_ev.h"
#include "client_pool/async_internal.h"
#include "core/agent_epoll.h"
#include "core/agent_intake.h"
#include "core/agent_manage_link.h"
#include "monitor/agent_watchdog.h"
#include "net/agent_net_conn.h"
#include "utility/agent_thread_slots.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

// Carries each asynchronous request from registration to its single reply. async_ev_save_req lists
// the request and watches its storage socket; the event loop reads the answer, or the timer scan
// makes a time-out, and both put it on south_msg_que. One queue thread takes answers off, removes
// the entry with the matching request id and then runs the callback, the notice, the client write
// and the release. Whichever of answer and time-out is taken first finds the entry; a later one
// finds none and is dropped. async_lock guards the list and the timer's armed flag, and
// InitAsyncEv must run before answers can be queued.
async_event_mgn async_mgn;
pending_msg_que_t south_msg_que;

namespace {

// The unit of timer_internal: 1200 ticks of 100 ms make a 120 s time-out.
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kQueueThreadTimeout = 60;  // seconds, scaled by the watchdog
// Request codes after which the management service gets a copy of the request, on success and also
// on a time-out, since a time-out does not tell whether the storage process carried the change
// out.
constexpr uint32_t kNotifyCodes[] = {0x51, 0x53, 0x5D, 0x5F, 0x65, 0x67, 0x73, 0x79, 0x57C, 0x604};

uint32_t async_timer_id = 0;
bool g_async_timer_armed = false;  // under async_lock: the scan runs while a request is pending
pthread_t g_async_que_thread;

// The zeroed header leaves value null and length 0, so a time-out or keep-alive travels as a bare
// status and can be released like an answer with a body.
norvane_agent_rsp_hdr *NewAnswer(int32_t status) {
  auto *rsp = static_cast<norvane_agent_rsp_hdr *>(calloc(1, sizeof(norvane_agent_rsp_hdr)));
  if (rsp != nullptr) rsp->status = status;
  return rsp;
}

// The id goes on the heap because it crosses to the queue thread through a pointer slot; the
// dispatch frees it.
uint64_t *NewId(uint64_t id) {
  auto *p = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
  if (p != nullptr) *p = id;
  return p;
}

// The queue carries answer headers in its request slot; only this file puts and takes them.
int Queue(int fd, uint64_t *id, norvane_agent_rsp_hdr *rsp, const char *from) {
  pending_msg_t m{};
  m.fd = fd;
  m.p_user_data = id;
  m.msg = reinterpret_cast<norvane_agent_req_hdr *>(rsp);
  return set_mdl_request_msg_to_que(&m, &south_msg_que, from, "south");
}

void FreeQueued(uint64_t *id, norvane_agent_rsp_hdr *rsp) {
  free(id);
  norvane_agent_rsp_free(rsp);
}

// Closes a storage socket on the event loop's thread: the socket has left the loop already, and the
// loop runs this between callbacks, so the close never overlaps an answer being read from it and the
// descriptor number is not reused under such a read.
void CloseOnLoop(ev_time_t *, int, void *data) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(data));
  ORU_LOG(ORU_LOG_DEBUG, "close sourth socket,(%d)", fd);
  OruCloseFd(fd, __func__, __LINE__);
}

// Takes the socket out of the loop first, then has a 0 ms loop timer close it. With no loop, or
// when the timer cannot be added, it closes at once so the descriptor does not leak. A negative fd
// means there is no socket.
void CloseSouth(int fd) {
  if (fd < 0) return;
  norvane_agent_rmv_io_ev(fd, EV_READ);
  if (g_p_event_loop == nullptr ||
      ev_timer_add(g_p_event_loop, 0, CloseOnLoop, reinterpret_cast<void *>(static_cast<intptr_t>(fd))) != 0) {
    OruCloseFd(fd, __func__, __LINE__);
  }
}

// Taking the entry off the list under the lock transfers it to the caller, which is what limits a
// request to one reply. Null means another answer or time-out for the same id came first, or the
// id was never listed.
ev_async_entry *async_ev_rmv(uint64_t request_id) {
  std::lock_guard<std::mutex> lock(async_mgn.async_lock);
  for (auto it = async_mgn.entries.begin(); it != async_mgn.entries.end(); ++it) {
    if ((*it)->south_body->request_id == request_id) {
      ev_async_entry *e = *it;
      async_mgn.entries.erase(it);
      return e;
    }
  }
  return nullptr;
}

// Releases everything a registered request owns, and expects the entry to be off the list already.
// The agent node id exists only in the src_nid of the stored message head, so it must be read
// before north_req is freed.
void async_ev_free(ev_async_entry *e) {
  async_north_req_body *north = e->north_body;
  if (north != nullptr) {
    if (north->north_socket >= 0 || north->user_data != nullptr) free_ssl_data(north->user_data, north->north_socket);
    if (north->north_req != nullptr) {
      if (north->north_req->value != nullptr && north->north_req->length >= NRV_MSG_HEAD_LEN) {
        nrv_message_head_t head;
        memcpy(&head, north->north_req->value, sizeof(head));
        net_release_agent_node_id(head.src_nid);
      }
      norvane_agent_req_free(north->north_req);
    }
    free(north);
  }
  CloseSouth(e->south_socket);
  if (e->south_body != nullptr) {
    free(e->south_body->args);
    free(e->south_body);
  }
  free(e);
}

int async_ev_commit_timeout_msg(uint64_t request_id) {
  uint64_t *id = NewId(request_id);
  norvane_agent_rsp_hdr *rsp = NewAnswer(DA_ERR_REC_TIMEOUT);
  if (id == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail");
    FreeQueued(id, rsp);
    return 1;
  }
  if (Queue(-1, id, rsp, "timeout") != 0) {
    FreeQueued(id, rsp);  // the next tick tries again
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "requestid=%llu is receive timeout", static_cast<unsigned long long>(request_id));
  return 0;
}

void async_ev_check_timerout(const void *) {
  std::lock_guard<std::mutex> lock(async_mgn.async_lock);
  // The empty check, the timer's removal and the flag change share one hold of the lock with
  // registration. Otherwise a request added in between could see the scan as armed and then never
  // time out.
  if (async_mgn.entries.empty()) {
    (void)agent_nrv_timer_delete(async_timer_id);  // its own periodic timer: removed without waiting
    g_async_timer_armed = false;
    return;
  }
  for (ev_async_entry *e : async_mgn.entries) {
    // With timer_internal 5, ticks one to four are skipped and the fifth queues the time-out. The
    // scan may already be running at registration, so the first tick can come early and the wait
    // is then a little under 500 ms. The entry stays listed until the queue thread removes it, so
    // later ticks may queue further time-outs, which the dispatch drops.
    if (++e->timers < e->timer_internal) continue;
    const norvane_agent_req_hdr *req = e->north_body->north_req;
    *FlsGetFlowLogInfo() = e->logInfo;
    async_flow_trace(&e->logInfo, "async", e->south_socket, e->north_body->north_socket, DA_ERR_REC_TIMEOUT, __func__,
                     __LINE__);
    ORU_LOG(ORU_LOG_ERROR, "request is timeout,type=0x%x,requestid=%llu", req != nullptr ? req->type : 0,
            static_cast<unsigned long long>(e->south_body->request_id));
    async_ev_commit_timeout_msg(e->south_body->request_id);
  }
}

// The 100 ms scan has nothing to count while no request is pending: it is armed by the first
// registration and ends itself on the first tick that finds the list empty, so that an idle agent's
// timer thread does not wake ten times a second for it. Under async_lock.
int arm_timeout_scan() {
  if (g_async_timer_armed) return 0;
  if (agent_nrv_timer_create(async_ev_check_timerout, kTickMs, 0, &async_timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create ev_check timer failed.");
    return 1;
  }
  g_async_timer_armed = true;
  return 0;
}

// One answer off a storage socket. 0 and the answer; otherwise nothing to queue.
int async_read_south_msg(int fd, norvane_agent_rsp_hdr *rsp, uint64_t *request_id) {
  char *msg = nullptr;
  uint32_t len = 0;
  if (read_service_data(fd, &msg, &len, request_id) != 0 || msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "read service data fail,fd(%d)", fd);
    return DA_ERR_NET_RECV;
  }
  nrv_message_head_t head;
  memcpy(&head, msg, sizeof(head));
  ORU_LOG(ORU_LOG_DEBUG, "read south info:requestid=%llu,response cmd_type=0x%x",
          static_cast<unsigned long long>(*request_id), head.cmd_type);
  int ret = 0;
  // Unsigned arithmetic that relies on the reader delivering at least a whole head. A 104-byte
  // message leaves 6 body bytes: a 4-byte return code and 2 bytes of data.
  uint32_t body = len - NRV_MSG_HEAD_LEN;
  if (head.cmd_type == NRV_CMD_UNSUPPORTED) {
    ORU_LOG(ORU_LOG_DEBUG, "vbs unsupport the command_type, maybe vbs is old version.");
    // The refusal is given the layout of an ordinary answer, a four-byte code as body, so the
    // dispatch reads the same DA_ERR_TYPE back from it and the client receives it as both status
    // and body.
    int32_t code = DA_ERR_TYPE;
    rsp->value = static_cast<uint8_t *>(malloc(sizeof(code)));
    if (rsp->value == nullptr) {
      ret = 1;
    } else {
      memcpy(rsp->value, &code, sizeof(code));
      rsp->status = DA_ERR_TYPE;
      rsp->length = sizeof(code);
    }
  } else if (body < sizeof(int32_t)) {
    // The return code is the first four body bytes: a shorter body is refused like an empty one,
    // and the request ends by its time-out.
    ORU_LOG(ORU_LOG_ERROR, "rsp len is too short (%u)", body);
    ret = 1;
  } else {
    rsp->value = static_cast<uint8_t *>(malloc(body));
    if (rsp->value == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc fail len(%u)", body);
      ret = 1;
    } else {
      memcpy(rsp->value, msg + NRV_MSG_HEAD_LEN, body);
      rsp->status = 0;
      rsp->length = body;
    }
  }
  free(msg);
  return ret;
}

void async_io_handle(ev_io_t *, int fd, int mask, void *) {
  // Without a readable event the socket is only unhooked. The entry remains pending, and its
  // time-out later answers the client and closes the socket.
  if ((mask & EV_READ) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) occur error event (0x%x)", fd, mask);
    norvane_agent_rmv_io_ev(fd, EV_READ);
    return;
  }
  norvane_agent_rsp_hdr *rsp = NewAnswer(0);
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp_hdr fail");
    return;
  }
  uint64_t request_id = 0;
  int ret = async_read_south_msg(fd, rsp, &request_id);
  norvane_agent_rmv_io_ev(fd, EV_READ);  // a request's socket delivers one answer
  // A failed read queues nothing, so the request is still listed and ends through the scan. The
  // socket is not closed here because the entry still owns it.
  if (ret != 0) {
    norvane_agent_rsp_free(rsp);
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) occur error event (0x%x)", fd, mask);
    return;
  }
  uint64_t *id = NewId(request_id);
  if (id == nullptr || Queue(fd, id, rsp, "aync_io") != 0) FreeQueued(id, rsp);
}

// Waits for the management service on the queue thread, so answers queued behind this one wait
// too. A failure is only logged and does not alter the client's status.
void notify_uvi_update_data(norvane_agent_req_hdr *req) {
  ORU_LOG(ORU_LOG_INFO, "start to notify CFG, type=0x%x", req->type);
  norvane_agent_req_hdr copy{req->type, req->length, 0, req->value};  // the body is shared, not copied
  norvane_agent_rsp_hdr rsp{};
  int ret = send_req_to_manage(&copy, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify CFG fail, type=0x%x, result=%d", req->type, ret);
  } else if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify CFG fail, type=0x%x, status=%d", req->type, rsp.status);
  } else {
    ORU_LOG(ORU_LOG_INFO, "notify CFG success, type=0x%x", req->type);
  }
  free(rsp.value);
}

void async_ev_dispatch_rsp_msg(pending_msg_t *msg) {
  auto *rsp = reinterpret_cast<norvane_agent_rsp_hdr *>(msg->msg);
  auto *id = static_cast<uint64_t *>(msg->p_user_data);
  if (id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "user_data");
    norvane_agent_rsp_free(rsp);
    return;
  }
  // A body starting 07 00 00 00 on a little-endian host gives status 7, and the code also stays in
  // the body. A time-out keeps its own status.
  if (rsp->status != DA_ERR_REC_TIMEOUT && rsp->length >= sizeof(int32_t)) {
    memcpy(&rsp->status, rsp->value, sizeof(int32_t));  // the storage process's return code
  }
  ev_async_entry *e = async_ev_rmv(*id);
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dont found ev_async_entry requestid(%llu)", static_cast<unsigned long long>(*id));
    FreeQueued(id, rsp);
    return;
  }
  norvane_agent_req_hdr *req = e->north_body->north_req;
  // The callback runs before anything else uses the answer, so a status or body it rewrites is
  // what the notice check, the log and the client see. It must not free args, which async_ev_free
  // releases.
  if (e->south_body->func != nullptr) e->south_body->func(req, rsp, e->south_body->args);
  ORU_LOG(ORU_LOG_DEBUG, "request type=0x%x,retcode=%d", req->type, rsp->status);
  if ((rsp->status == 0 || rsp->status == DA_ERR_REC_TIMEOUT) && is_need_notify_uvi(req->type)) {
    notify_uvi_update_data(req);
  }
  // Keys and certificates in an answer stay out of the log like those of a request.
  if (rsp->length > 0 && !nrv_msg_body_is_secret(static_cast<uint32_t>(req->type))) {
    oru_hex_log(ORU_LOG_DEBUG, __FILE__, __LINE__, __func__, rsp->value, static_cast<int>(rsp->length));
  }
  int north = e->north_body->north_socket;
  // A request without a client connection, such as an internal query, ends with its callback and
  // writes nothing.
  if (north >= 0 && e->north_body->user_data != nullptr) {
    response_write_aduit_log(north, req, rsp->status, e->north_body->user_data);
    // Points at the answer's body without copying it, so rsp may be freed only after the write.
    uvi_agent_comm_struct out{rsp->status, rsp->length, rsp->value};
    if (write_data_to_client(north, &out, e->north_body->user_data) != 0) {
      ORU_LOG(ORU_LOG_DEBUG, "write data to uvi failed, request type=0x%x,retcode=%d", req->type, rsp->status);
    }
  }
  async_ev_free(e);
  FreeQueued(id, rsp);
}

// The keep-alive passes through the same queue as the answers, so the slot is beaten only if the
// queue thread is really taking messages off.
void agent_async_ev_que_hb_handle() {
  norvane_agent_rsp_hdr *rsp = NewAnswer(ASYNC_EV_KEEP_ALIVE);
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(sizeof(norvane_agent_req_hdr)) failed.");
    return;
  }
  if (Queue(-1, nullptr, rsp, "heartbeat") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "status =%d,set que fail!", ASYNC_EV_KEEP_ALIVE);
    free(rsp);
  }
}

void *async_ev_que_handler(void *) {
  pthread_setname_np(pthread_self(), "agent_async_ev");
  agent_regsiter_inner_thread(AGENT_ASYNC_EV_T, kQueueThreadTimeout, agent_async_ev_que_hb_handle);
  for (;;) {
    pending_msg_t m{};
    if (get_request_msg_from_que(&m, &south_msg_que, "south") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error for get_request_msg_from_que");
      continue;
    }
    auto *rsp = reinterpret_cast<norvane_agent_rsp_hdr *>(m.msg);
    // Both tests are needed: the status marks a keep-alive and the null id shows that no request
    // belongs to it. It must be caught here, before the dispatch looks for an entry.
    if (rsp != nullptr && rsp->status == ASYNC_EV_KEEP_ALIVE && m.p_user_data == nullptr) {
      agent_thread_set_hb(AGENT_ASYNC_EV_T);
      norvane_agent_rsp_free(rsp);
      continue;
    }
    async_ev_dispatch_rsp_msg(&m);
    agent_thread_set_hb(AGENT_ASYNC_EV_T);
  }
  return nullptr;
}

}  // namespace

void async_flow_trace(const FlowLogInfo_S *flow, const char *token, int south_socket, int north_socket,
                      int64_t error_code, const char *fun, int line) {
  constexpr uint64_t kNoFlow = ~0ULL;
  constexpr int kTraceKind = 9;
  constexpr int kTraceLevel = 2;
  // Nothing is recorded without a flow, for the all-ones flow id, or while no trace hook is set.
  if (flow == nullptr || flow->flowId == kNoFlow || g_flsGlobl.flsTraceLog == nullptr) return;
  // Sixteen bytes hold the longest int, -2147483648, which takes 11 characters and the terminator.
  char south[16];
  char north[16];
  snprintf(south, sizeof(south), "%d", south_socket);
  snprintf(north, sizeof(north), "%d", north_socket);
  tagFlowLogTraceInfo trace = {token, nullptr, south, north, error_code, 0, fun, line};
  (void)g_flsGlobl.flsTraceLog(flow, &trace, kTraceKind, kTraceLevel);
}

int is_need_notify_uvi(int32_t type) {
  for (uint32_t code : kNotifyCodes) {
    if (static_cast<uint32_t>(type) == code) return 1;
  }
  return 0;
}

// On 0 the list owns both bodies and the socket, and the caller must not touch them again, as the
// queue thread may already have freed them. A null body, failed allocation, zero request id,
// unarmed timer or unwatched socket gives a non-zero result.
int async_ev_save_req(async_south_snd_body *south_body, async_north_req_body *north_body, int south_socket) {
  if (south_body == nullptr || north_body == nullptr) return DA_ERR_PARA;
  auto *e = static_cast<ev_async_entry *>(calloc(1, sizeof(ev_async_entry)));
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    return DA_ERR_MALLOC_FAIL;
  }
  *e = {north_body, south_body, south_socket, south_body->timer_internal, 0, *FlsGetFlowLogInfo()};
  if (south_body->request_id == 0) {
    ORU_LOG(ORU_LOG_ERROR, "south_requestid is invalid");
    ORU_LOG(ORU_LOG_ERROR, "async_ev_save_2_epoll,ret=%d", 1);
    free(e);
    return 1;
  }
  if (south_socket == 0 || north_body->north_socket == 0) {
    ORU_LOG(ORU_LOG_INFO, "south_socket=%d northsocket=%d", south_socket, north_body->north_socket);
  }
  async_flow_trace(&e->logInfo, "south", south_socket, north_body->north_socket, 0, __func__, __LINE__);
  {
    std::lock_guard<std::mutex> lock(async_mgn.async_lock);
    if (arm_timeout_scan() != 0) {
      free(e);  // never registered, so never answered by a time-out: the handler answers the failure
      return 1;
    }
    async_mgn.entries.push_back(e);
  }
  // The entry is listed before the socket is watched. In the reverse order a fast answer could
  // reach the dispatch, find no entry and be dropped, leaving the client to wait for the time-out.
  if (norvane_agent_add_io_ev(south_socket, EV_READ, async_io_handle, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async_ev_save_2_epoll,ret=%d south_socket(%d)", -1, south_socket);
    // Frees just the entry itself; the bodies and the socket are left for the caller to deal with.
    free(async_ev_rmv(south_body->request_id));
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "socket=%d add to epoll success", south_socket);
  return 0;
}

size_t async_ev_pending_count() {
  std::lock_guard<std::mutex> lock(async_mgn.async_lock);
  return async_mgn.entries.size();
}

int InitAsyncEv() {
  // The queue has to be ready before the thread starts, because the thread waits on it straight
  // away. The time-out timer is not created here but by the first registration.
  agent_pending_msg_que_init(&south_msg_que);
  if (pthread_create(&g_async_que_thread, nullptr, async_ev_que_handler, nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a g_async_que_thread thread.");
    return 1;
  }
  pthread_detach(g_async_que_thread);
  return 0;
}
