// Request intake on the event-loop thread and routing to the pending queues.
#include <errno.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <openssl/err.h>

#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "core/agent_intake.h"
#include "core/agent_rx_conn.h"
#include "core/agent_sockio.h"
#include "core/agent_tls.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_mem_trim.h"
#include "utility/oru_util.h"

sdi_agent_server_type_t g_agent_server_flag = {-1, {0}};

namespace {

int neutral_risk(uvi_agent_comm_struct *) { return 0; }
int neutral_upgrade(uint32_t) { return 0; }
int neutral_common_code(uint32_t) { return 3; }
int neutral_common_handle(norvane_agent_req_hdr *, int, ev_user_data_t *) { return DA_ERR_NOT_SUPPORT_FUNCTION; }
int neutral_sdi(pending_msg_t *, int *released) {
  *released = 0;
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}

nrv_cmd_queue queue_of(uint16_t code) { return nrv_cmd_traits_of(code).queue; }

// Frees the request and releases the connection of a request that no queue took.
void drop_request(norvane_agent_req_hdr *req, ev_user_data_t *p_user_data, int fd) {
  norvane_agent_req_free(req);
  free_ssl_data(p_user_data, fd);
}

}  // namespace

agent_core_hooks_t g_agent_core_hooks = {neutral_risk,  neutral_upgrade, neutral_common_code, neutral_common_handle,
                                         neutral_sdi,   nullptr,         nullptr,             nullptr,
                                         nullptr};

int get_agent_server_flag() { return g_agent_server_flag.server_type; }

int is_send_msg_to_agent_thread_pool(uint16_t code) { return queue_of(code) == nrv_cmd_queue::thread_pool ? 0 : 1; }
int is_query_requeset_msg(uint16_t code) { return queue_of(code) == nrv_cmd_queue::query ? 0 : 1; }
int agent_is_daz_requeset_msg(uint16_t code) { return queue_of(code) == nrv_cmd_queue::daz ? 0 : 1; }
int agent_is_pool_requeset_msg(uint16_t code) { return queue_of(code) == nrv_cmd_queue::pool ? 0 : 1; }
int is_sdi_cmd(uint16_t code) { return (nrv_cmd_traits_of(code).flags & NRV_CMD_SDI) != 0 ? 1 : 0; }

int get_handle_type_by_msg_code(uint16_t code) {
  switch (queue_of(code)) {
    case nrv_cmd_queue::answer_now: return 0;
    case nrv_cmd_queue::relay: return 1;
    default: return 2;
  }
}

void free_userdata(ev_user_data_t *p_user_data) {
  if (p_user_data == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "p_user_data is NULL");
    return;
  }
  p_user_data->openssl_flag = 0;
  if (p_user_data->p_ssl != nullptr) {
    norvane_ssl_free(p_user_data->p_ssl);
    p_user_data->p_ssl = nullptr;
  }
  free(p_user_data);
}

void free_ssl_data(ev_user_data_t *p_user_data, int fd) {
  if (p_user_data != nullptr) free_userdata(p_user_data);
  if (fd != 0) OruCloseFd(fd, __func__, __LINE__);
}

int check_mask_and_openssl(ev_io_t *evio, int fd, int mask, ev_user_data_t *p_user_data) {
  (void)evio;
  if ((mask & EV_READ) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "fd(%d) maybe Abnormal,mask(0x%x)", fd, mask);
    return 1;
  }
  if (p_user_data->openssl_flag != 0 && p_user_data->p_ssl == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "message need openssl encode, but ssl is null, why?");
    return 1;
  }
  return 0;
}

void failedHandleParseMessage(ev_loop_t *evlp, int fd, ev_user_data_t *p_user_data, norvane_agent_req_hdr *req,
                              uint8_t *value) {
  ev_io_del(evlp, fd, EV_READ);
  free_ssl_data(p_user_data, fd);
  if (req != nullptr && req->value == value) req->value = nullptr;
  norvane_agent_req_free(req);
  free(value);
}

void async_ev_error_snd_2_uvi(pending_msg_t *pending_m, int errcode) {
  if (pending_m == nullptr || pending_m->msg == nullptr) return;
  auto *conn = static_cast<ev_user_data_t *>(pending_m->p_user_data);
  response_write_aduit_log(pending_m->fd, pending_m->msg, errcode, conn);
  uvi_agent_comm_struct rsp = {errcode, 0, nullptr};
  if (write_data_to_client(pending_m->fd, &rsp, conn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send error response failed, status=%d", errcode);
  }
}

int IsAsyncOrSdiRequest(norvane_agent_req_hdr *req) {
  uint32_t word = static_cast<uint32_t>(req->type);
  if (g_agent_core_hooks.norvane_agent_common_cmd_is_have_code(word) != 3) return 1;
  uint16_t code = get_code_type_from_req(word);
  if (norvane_agent_get_msg_op_type(code) == 1) return 1;
  if (get_agent_server_flag() == AGENT_SERVER_TYPE_SDI && is_sdi_cmd(code)) return 1;
  return 0;
}

int HandleAsyncAndSdiRequest(norvane_agent_req_hdr *req, pending_msg_t *pending_m) {
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  if (g_agent_core_hooks.norvane_agent_common_cmd_is_have_code(word) != 3) {
    if (set_mdl_request_msg_to_que(pending_m, &g_async_msg_que, "recv", "async") == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "add request msg to async queue, type=0x%x", word);
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "handle type=0x%x request fail!", word);
    return 1;
  }
  if (norvane_agent_get_msg_op_type(code) == 1) {
    if (set_mdl_request_msg_to_que(pending_m, &g_async_msg_que, "recv", "async") == 0) {
      ORU_LOG(ORU_LOG_DEBUG, "add reuest msg to async queue, type=0x%x", word);
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "handle type=%d request fail!", req->type);
    return 1;
  }
  if (get_agent_server_flag() == AGENT_SERVER_TYPE_SDI && is_sdi_cmd(code)) {
    if (set_mdl_request_msg_to_que(pending_m, &g_sdi_req_que, "recv", "sdi") == 0) {
      ORU_LOG(ORU_LOG_INFO, "put a msg to sdi_que, cmd_type[0x%x]", word);
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "handle type=%d request fail!", req->type);
    return 1;
  }
  ORU_LOG(ORU_LOG_ERROR, "invalid message type(%d)", req->type);
  return 1;
}

int request_bussiness_handle(norvane_agent_req_hdr *req, int fd, ev_user_data_t *p_user_data) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request is NULL");
    return 1;
  }
  if (p_user_data == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "p_user_data is NULL");
    norvane_agent_req_free(req);
    return 1;
  }
  if (p_user_data->openssl_flag != 0 && p_user_data->p_ssl == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "message need openssl encode, but ssl is null");
    norvane_agent_req_free(req);
    return 1;
  }
  int result = 1;
  norvane_agent_rsp_hdr *rsp = norvane_agent_handle(req);
  if (rsp != nullptr) {
    response_write_aduit_log(fd, req, rsp->status, p_user_data);
    uvi_agent_comm_struct out = {rsp->status, rsp->length, rsp->value};
    if (write_data_to_client(fd, &out, p_user_data) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write data to client failed");
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "request service handle complete");
      result = 0;
    }
  }
  norvane_agent_req_free(req);
  norvane_agent_rsp_free(rsp);
  return result;
}

void handle_request_msg_by_handle_type(norvane_agent_req_hdr *req, pending_msg_t *pending_m,
                                       ev_user_data_t *p_user_data, int fd) {
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  switch (get_handle_type_by_msg_code(code)) {
    case 0:
      if (request_bussiness_handle(req, fd, p_user_data) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "handle DA_TYPE_TOOL_API_QUERY_AGENT_STATUS request fail!");
      }
      free_ssl_data(p_user_data, fd);
      return;
    case 1:
      ORU_LOG(ORU_LOG_INFO, "recvice send uvi msg, msgCode=0x%x", code);
      if (set_mdl_request_msg_to_que(pending_m, &g_uvi_pending_msg_que, "recv", "uvi pending") == 0) return;
      break;
    default:
      ORU_LOG(ORU_LOG_DEBUG, "add reuest msg to sync queue, type=[0x%x]", word);
      if (set_mdl_request_msg_to_que(pending_m, &g_pending_msg_que, "recv", "pending") == 0) return;
      break;
  }
  ORU_LOG(ORU_LOG_ERROR, "handle type=[0x%x] request fail!", word);
  drop_request(req, p_user_data, fd);
}

void handle_request_msg_to_que(norvane_agent_req_hdr *req, pending_msg_t *pending_m, ev_user_data_t *p_user_data,
                               int fd) {
  uint32_t word = static_cast<uint32_t>(req->type);
  uint16_t code = get_code_type_from_req(word);
  int ret;
  if (is_send_msg_to_agent_thread_pool(code) == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "-------------handle type=[0x%x] IS sended to g_thread_pool_msg_que-----------", word);
    ret = set_mdl_request_msg_to_que(pending_m, &g_thread_pool_msg_que, "recv", "threadpool");
  } else if (is_query_requeset_msg(code) == 0) {
    ret = set_mdl_request_msg_to_que(pending_m, &g_async_query_msg_que, "recv", "async");
  } else if (agent_is_daz_requeset_msg(code) == 0) {
    ORU_LOG(ORU_LOG_INFO, "add reuest msg to daz queue, type=[0x%x]", word);
    ret = set_mdl_request_msg_to_que(pending_m, &g_pending_daz_msg_que, "recv", "daz");
  } else if (agent_is_pool_requeset_msg(code) == 0) {
    ORU_LOG(ORU_LOG_INFO, "add reuest msg to pool queue, type=[0x%x]", word);
    ret = set_mdl_request_msg_to_que(pending_m, &g_pending_pool_msg_que, "recv", "pool");
  } else {
    handle_request_msg_by_handle_type(req, pending_m, p_user_data, fd);
    return;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle type=[0x%x] request fail!", word);
    drop_request(req, p_user_data, fd);
  }
}

namespace {

constexpr size_t kReadChunk = 64 * 1024;

enum class RxRead { kBytes, kWait, kClosed, kError };

// One read of what the socket has, without waiting.
RxRead rx_read(nrv_rx_conn *c, uint8_t *buf, size_t want, size_t *got) {
  *got = 0;
  if (c->ud->openssl_flag != 0) {
    ERR_clear_error();
    int n = SSL_read(c->ud->p_ssl, buf, static_cast<int>(want));
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return RxRead::kBytes;
    }
    int code = SSL_get_error(c->ud->p_ssl, n);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return RxRead::kWait;
    if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && n == 0)) return RxRead::kClosed;
    ssl_error_log_print();
    ORU_LOG(ORU_LOG_ERROR, "read data fail, ssl_code=%d", code);
    return RxRead::kError;
  }
  for (;;) {
    ssize_t n = recv(c->fd, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return RxRead::kBytes;
    }
    if (n == 0) return RxRead::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return RxRead::kWait;
    ORU_LOG(ORU_LOG_ERROR, "read data failed, %s", strerror(errno));
    return RxRead::kError;
  }
}

void log_rx_failure(const nrv_rx_conn *c) {
  const nrv_rx_state &st = c->st;
  switch (st.why) {
    case NRV_RX_WHY_PLAIN_REFUSED:
      ORU_LOG(ORU_LOG_ERROR, "error, openssl_switch is open, can not receive msg from no openssl chanle, type=%u",
              st.type);
      ORU_LOG(ORU_LOG_ERROR, "openssl chanle is open, msg(%0x) can not go through common channel!", st.type);
      break;
    case NRV_RX_WHY_NO_MEMORY:
      ORU_LOG(ORU_LOG_ERROR, "errno=%d, malloc for p_norvane_agent_req failed", errno);
      break;
    case NRV_RX_WHY_FLOW_LENGTH:
      ORU_LOG(ORU_LOG_ERROR, "flow-trace frame of %u bytes refused", st.length);
      break;
    case NRV_RX_WHY_NONE:
      if (st.hdr_got < NRV_FRAME_HDR_LEN) {
        ORU_LOG(ORU_LOG_ERROR, "read hdr failed for %s, len=%u, readlen=%d",
                c->ud->openssl_flag != 0 ? "openssl_read" : "do_read", NRV_FRAME_HDR_LEN,
                static_cast<int>(st.hdr_got));
      } else {
        ORU_LOG(ORU_LOG_ERROR, "read p_norvane_agent_req value failed, len=%u, readlen=%d", st.length,
                static_cast<int>(st.body_got));
      }
      break;
  }
  ORU_LOG(ORU_LOG_ERROR, "read data from client failed");
}

// Drives the handshake and reads what has arrived. True once the whole request is in c->st; false
// while it waits (the connection stays registered) and after closing the connection.
bool rx_advance(nrv_rx_conn *c) {
  if (c->handshaking) {
    int hs = openssl_accept_continue(c->ud->p_ssl);
    if (hs < 0) {
      nrv_core::rx_conn_close(c);
      return false;
    }
    nrv_core::rx_conn_touch(c, nrv_core::rx_now_ms());
    if (hs > 0) {
      nrv_core::rx_conn_wait(c);
      return false;
    }
    c->handshaking = false;
  }
  thread_local std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    size_t want = std::min(nrv_rx_want(&c->st), kReadChunk);
    size_t got = 0;
    switch (rx_read(c, chunk.data(), want, &got)) {
      case RxRead::kWait:
        nrv_core::rx_conn_wait(c);
        return false;
      case RxRead::kClosed:
      case RxRead::kError:
        log_rx_failure(c);
        nrv_core::rx_conn_close(c);
        return false;
      case RxRead::kBytes:
        break;
    }
    nrv_core::rx_conn_touch(c, nrv_core::rx_now_ms());
    size_t used = 0;
    nrv_rx_result r = nrv_rx_feed(&c->st, chunk.data(), got, &used);
    if (r == NRV_RX_BAD) {
      log_rx_failure(c);
      nrv_core::rx_conn_close(c);
      return false;
    }
    if (!nrv_core::rx_conn_account(c)) {
      nrv_core::rx_conn_close(c);
      return false;
    }
    if (r == NRV_RX_DONE) return true;
  }
}

// The thread's flow record from the request's flow-trace frame, or none.
void set_flow(const nrv_rx_state &st) {
  FlowLogInfo_S *flow = FlsGetFlowLogInfo();
  if (!st.has_flow) {
    flow->parentSeqId = 0;
    flow->flowId = ~0ULL;
    return;
  }
  flow->flowId = st.flow_id;
  flow->parentSeqId = st.parent_seq;
  ORU_LOG(ORU_LOG_WARN, "Receive log flow info, flowlogid=%llu, parentseqid=%llu",
          static_cast<unsigned long long>(flow->flowId), static_cast<unsigned long long>(flow->parentSeqId));
}

}  // namespace

void rx_handle(ev_io_t *p_evio, int fd, int mask, void *p_data) {
  if (p_evio == nullptr || p_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_evio == nullptr ? "p_evio" : "p_data");
    return;
  }
  ev_loop_t *evlp = p_evio->evlp;
  auto *p_user_data = static_cast<ev_user_data_t *>(p_data);
  nrv_rx_conn *conn = nrv_core::rx_conn_find(fd);
  if (conn == nullptr) conn = nrv_core::rx_conn_adopt(fd, p_user_data);
  if (conn == nullptr || check_mask_and_openssl(p_evio, fd, mask, p_user_data) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_mask_and_openssl failed");
    if (conn != nullptr) {
      nrv_core::rx_conn_close(conn);
    } else {
      ev_io_del(evlp, fd, EV_READ);
      free_ssl_data(p_user_data, fd);
    }
    return;
  }
  if (!rx_advance(conn)) return;
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, malloc norvane_agent_req failed", errno);
    nrv_core::rx_conn_close(conn);
    return;
  }
  const nrv_rx_state &st = conn->st;
  set_flow(st);
  ORU_LOG(ORU_LOG_DEBUG, "fd=%d,type=0x%x,len=%d,verson=%hhu", fd, st.type, st.length, st.version);
  uvi_agent_comm_struct frame = {static_cast<int32_t>(st.type), st.length, nrv_rx_take_body(&conn->st)};
  uint8_t version = st.version;
  if (frame.value != nullptr) {
    if (nrv_frame_body_is_secret(st.type)) {
      ORU_LOG(ORU_LOG_DEBUG, "type=0x%x: body of %u bytes not dumped (secret)", st.type, st.length);
    } else {
      oru_hex_log(ORU_LOG_DEBUG, oru_log_basename(__FILE__), __LINE__, __func__, frame.value,
                  static_cast<int>(frame.length));
    }
  }
  // From here on the connection is off the loop and travels with the request; the threads that answer
  // write with the socket's time-outs, as before.
  nrv_core::rx_conn_release(conn);
  if (p_user_data->openssl_flag != 0) (void)set_blocking(fd);
  if (g_agent_core_hooks.risk_operation(&frame) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "high-risk operation verification failed, command type(0x%x)",
            static_cast<uint32_t>(frame.reserved));
    oru_mgmt_trim_gate().Freed(frame.length);
    free(frame.value);
    norvane_agent_req_free(req);
    free_ssl_data(p_user_data, fd);
    return;
  }
  req->type = frame.reserved;
  req->length = frame.length;
  req->version = version;
  req->value = frame.value;
  if (req->length == 0 && req->value != nullptr) {
    free(req->value);
    req->value = nullptr;
  }
  pending_msg_t pending_m = {fd, p_user_data, req, {0, 0}};
  request_write_audit_log(fd, req, p_user_data);
  if (version > NRV_MAX_MSG_VERSION) {
    ORU_LOG(ORU_LOG_ERROR, "message version=%hhu,agent min version=%hhu,max verion=%hhu", version,
            static_cast<uint8_t>(0), NRV_MAX_MSG_VERSION);
    async_ev_error_snd_2_uvi(&pending_m, DA_ERR_NO_SUPPORT_VERSION);
    drop_request(req, p_user_data, fd);
    return;
  }
  if (IsAsyncOrSdiRequest(req) != 0) {
    int ret = HandleAsyncAndSdiRequest(req, &pending_m);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "handle async or sdi message failed(%d).", ret);
      drop_request(req, p_user_data, fd);
    }
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG, "receive sync message, put in sync queue, cmd_type[0x%x]", static_cast<uint32_t>(req->type));
  handle_request_msg_to_que(req, &pending_m, p_user_data, fd);
}
