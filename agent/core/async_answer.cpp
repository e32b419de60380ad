// The back-data queue of asynchronous configuration answers and its answer thread, and the adapter
// that serves an asynchronous command with a synchronous handler.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <string_view>

#include "core/agent_async_answer.h"
#include "core/agent_intake.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

// The lock guards the list, and the semaphore carries one post for each entry linked by
// push_entry, so the answer thread sleeps while there is nothing to send.
cfgobj_back_data_q_t g_cfg_obj_back_data_q;
pthread_t g_cfg_data_deal_thread;
int (*g_oru_trans_struct_to_json_text)(void *data, uint32_t data_len, char **text) = nullptr;

namespace {

constexpr size_t kLoggedBodyMax = 256;
std::atomic<int> g_fail_allocs{0};

// The queue's allocations, with a test seam that makes the next ones fail.
void *answer_zalloc(size_t size) {
  // The old value returned by fetch_sub decides: with a count of 1 the first call sees 1 and
  // fails, and the next sees 0 in the load and allocates normally.
  if (g_fail_allocs.load() > 0 && g_fail_allocs.fetch_sub(1) > 0) return nullptr;
  return ORU_ZMALLOC(size);
}

// An error other than EDEADLK ends the process, since going on would touch the list without its
// lock; callers therefore have no result to check.
void lock_q() {
  int ret = pthread_mutex_lock(&g_cfg_obj_back_data_q.q_lock);
  if (ret != 0 && ret != EDEADLK) {
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] lock failed %d", ret);
    abort();
  }
}

void unlock_q() {
  int ret = pthread_mutex_unlock(&g_cfg_obj_back_data_q.q_lock);
  if (ret != 0 && ret != EPERM) {
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] unlock failed %d", ret);
    abort();
  }
}

void free_rsp(norvane_agent_rsp_hdr *resp) { norvane_agent_rsp_free(resp); }

// Gives up a request that will get no answer: request, connection, client block and context.
void drop_context(async_cfg_obj_cont_s *ctx) {
  // Null is accepted because deal_one passes on whatever context its entry carries. The context
  // itself goes last, as the other pointers are read from it.
  if (ctx == nullptr) return;
  norvane_agent_req_free(ctx->req);
  free_ssl_data(ctx->p_user_data, ctx->fd);
  free(ctx->common);
  free(ctx);
}

void push_entry(cfg_obj_back_data_S *entry) {
  // The entry must be linked before the post. Posted first, the thread could wake to an empty list
  // and use up the count, leaving the entry waiting for some later post.
  lock_q();
  list_add_tail(&entry->q_chain, &g_cfg_obj_back_data_q.data_q);
  unlock_q();
  sem_post(&g_cfg_obj_back_data_q.sem);
}

// A bounded, printable rendering of a reply body for the run log: never reads past len.
void render_body(const uint8_t *body, uint32_t len, char *out, size_t out_len) {
  // One byte is kept for the terminator, so out_len must be at least 1. With the 257-byte buffer
  // of the transport callback, a 300-byte body is cut to 256 characters.
  size_t n = len < out_len - 1 ? len : out_len - 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = body[i];
    out[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  out[n] = '\0';
}

// Owns the entry, its context and its response, and frees all three whether or not the send
// succeeds; a failed send is logged and not tried again.
void deal_one(cfg_obj_back_data_S *entry) {
  async_cfg_obj_cont_s *ctx = entry->req_context;
  norvane_agent_rsp_hdr *resp = entry->resp;
  if (ctx != nullptr && resp != nullptr) {
    // Read ahead of the send, which frees the request and clears the pointer, because the log
    // lines below still need the type.
    uint32_t type = ctx->req != nullptr ? static_cast<uint32_t>(ctx->req->type) : 0;
    int ret = cfg_async_sent_to_uvi(ctx, resp, resp->status);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "send async msg to client failed %d, type[%#x], status %d", ret, type, resp->status);
    } else {
      ORU_LOG(ORU_LOG_INFO, "send async msg to client success, type[%#x], status %d", type, resp->status);
    }
    // The send has already released the request and the connection, so just the client block and
    // the context remain. Calling drop_context here would release the connection a second time.
    free(ctx->common);
    free(ctx);
  } else {
    drop_context(ctx);
  }
  // Freed after the send, which writes straight from the response's value without copying it.
  free_rsp(resp);
  free(entry);
  ORU_LOG(ORU_LOG_DEBUG, "[cfg_back] cfg_async_sent_to_uvi callback data success ");
}

void *cfgObjRpcRespDealService(void *) {
  pthread_setname_np(pthread_self(), "cfg_back_data");
  ORU_LOG(ORU_LOG_INFO, "[cfg_back] cfg rpc resp data async deal thread init start");
  for (;;) {
    if (sem_wait(&g_cfg_obj_back_data_q.sem) != 0) continue;  // EINTR
    lock_q();
    // A wake-up with nothing queued goes back to waiting, so the removal below can rely on a first
    // node.
    if (list_is_empty(&g_cfg_obj_back_data_q.data_q)) {
      unlock_q();
      continue;
    }
    list_head_t *node = list_del_first_node(&g_cfg_obj_back_data_q.data_q);
    unlock_q();
    // Done outside the lock, so a client that is slow to take its answer does not hold up threads
    // that are queueing others.
    deal_one(list_entry(node, cfg_obj_back_data_S, q_chain));
  }
  return nullptr;
}

}  // namespace

// Returns 0 once the thread runs and 1 if the semaphore or the thread cannot be made. Lock, list
// and semaphore are set up before the thread starts, because it uses them at once.
int InitAsyncCfgDataDeal() {
  ORU_LOG(ORU_LOG_INFO, "[cfg_back] cfg Resp Data Deal Init start");
  int ret = pthread_mutex_init(&g_cfg_obj_back_data_q.q_lock, nullptr);
  if (ret != 0 && ret != EBUSY) {
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] mutex init failed %d", ret);
    abort();
  }
  list_init_head(&g_cfg_obj_back_data_q.data_q);
  // The count starts at 0 to match the empty list; the middle 0 keeps the semaphore private to
  // this process's threads.
  if (sem_init(&g_cfg_obj_back_data_q.sem, 0, 0) != 0) {
    pthread_mutex_destroy(&g_cfg_obj_back_data_q.q_lock);
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] cfg Resp Data Deal Init failed");
    return 1;
  }
  ret = pthread_create(&g_cfg_data_deal_thread, nullptr, cfgObjRpcRespDealService, nullptr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] failed to create a cfgObjRpcRespDealService, ret:%d", ret);
    pthread_mutex_destroy(&g_cfg_obj_back_data_q.q_lock);
    sem_destroy(&g_cfg_obj_back_data_q.sem);
    ORU_LOG(ORU_LOG_ERROR, "[cfg_back] create a cfgObjRpcRespDealService failed");
    return 1;
  }
  // The service loop does not return and nobody joins the thread, so it is detached.
  pthread_detach(g_cfg_data_deal_thread);
  return 0;
}

// Takes over both arguments on either path: they go to the answer thread, or are released here
// when no entry can be allocated. The caller must not touch them afterwards.
void cfgBackDataEnqueue(async_cfg_obj_cont_s *req_context, norvane_agent_rsp_hdr *resp) {
  auto *entry = static_cast<cfg_obj_back_data_S *>(answer_zalloc(sizeof(cfg_obj_back_data_S)));
  if (entry == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "CFG_LOG  malloc faild");
    // No answer can be sent: release everything the request holds, its connection included, so
    // that neither memory nor the management connection is left behind.
    free_rsp(resp);
    drop_context(req_context);
    return;
  }
  entry->req_context = req_context;
  entry->resp = resp;
  push_entry(entry);
}

// Fills in a response whose value is heap memory of its own; data stays with the caller. When no
// body can be built the reply still carries the status, with length 0.
void oru_async_trans_gen_resp(norvane_agent_rsp_hdr *resp, int32_t req_type, int32_t result, void *data,
                              uint32_t data_len) {
  if (resp == nullptr) return;
  // All three fields are set before the first early return, so each failure below leaves a valid
  // status-only reply. An old value is overwritten, not freed.
  resp->status = result;
  resp->length = 0;
  resp->value = nullptr;
  if (data == nullptr || data_len == 0) return;
  if (req_type == ORU_INDEX_TRANSPORT_TYPE) {
    char *text = nullptr;
    int ret = g_oru_trans_struct_to_json_text == nullptr ? DA_ERR_NOT_SUPPORT_FUNCTION
                                                         : g_oru_trans_struct_to_json_text(data, data_len, &text);
    if (ret != 0 || text == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "transform response struct to json failed %d", ret);
      // The converter may have stored a text even though it reported an error; free accepts null
      // if it did not.
      free(text);
      return;
    }
    resp->value = reinterpret_cast<uint8_t *>(text);
    // The terminator is part of the reply: the text {"k":1} has 7 characters and is sent as 8
    // bytes.
    resp->length = static_cast<uint32_t>(strlen(text) + 1);
    return;
  }
  auto *copy = static_cast<uint8_t *>(ORU_ZMALLOC(data_len));
  if (copy == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail.");
    return;
  }
  // The answer thread sends the reply after the callback has returned, when the caller's buffer
  // may be gone.
  memcpy(copy, data, data_len);
  resp->value = copy;
  resp->length = data_len;
}

// Takes over the context in every case but null. The response is built in the caller's thread,
// while the socket write is left to the answer thread.
void async_transport_callback(void *context, int32_t result, void *data, uint32_t data_len) {
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input context parameter is null");
    return;
  }
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(context);
  int32_t type = ctx->req != nullptr ? ctx->req->type : 0;
  ORU_LOG(ORU_LOG_INFO, "async transport callback result %d, type[%#x], data len %u", result,
          static_cast<uint32_t>(type), data_len);
  // Both blocks are obtained before anything is built, so a failure has little to undo. A failed
  // entry skips the second allocation.
  auto *entry = static_cast<cfg_obj_back_data_S *>(answer_zalloc(sizeof(cfg_obj_back_data_S)));
  auto *resp = entry == nullptr ? nullptr
                                : static_cast<norvane_agent_rsp_hdr *>(answer_zalloc(sizeof(norvane_agent_rsp_hdr)));
  if (entry == nullptr || resp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", entry == nullptr ? "malloc message failed" : "malloc response failed");
    free(entry);
    drop_context(ctx);
    return;
  }
  oru_async_trans_gen_resp(resp, type, result, data, data_len);
  char shown[kLoggedBodyMax + 1];
  if (type == ORU_INDEX_TRANSPORT_TYPE && resp->value != nullptr) {
    // The service's reply is the message record it was sent, which may echo what it was given: its
    // values are shown by their length alone, as the request's are.
    const char *text = reinterpret_cast<const char *>(resp->value);
    const std::string masked = nrv_mask_json_values(std::string_view(text, strnlen(text, resp->length)));
    render_body(reinterpret_cast<const uint8_t *>(masked.data()), static_cast<uint32_t>(masked.size()), shown,
                sizeof(shown));
  } else {
    render_body(resp->value, resp->value == nullptr ? 0 : resp->length, shown, sizeof(shown));
  }
  // Logged before the push, because from then on the answer thread may free the response at any
  // moment.
  ORU_LOG(ORU_LOG_INFO, "put async transport response into queue, type[%#x], status %d, response len %u, response body [%s]",
          static_cast<uint32_t>(type), resp->status, resp->length, shown);
  entry->req_context = ctx;
  entry->resp = resp;
  push_entry(entry);
}

// Audits, writes, then releases the request and the connection whatever the write returned. The
// context and its client block stay with the caller. Returns 0 only when the answer was written.
int cfg_async_sent_to_uvi(async_cfg_obj_cont_s *cfg_cont, norvane_agent_rsp_hdr *resp, int result) {
  if (cfg_cont == nullptr) return 1;
  // The audit record is made from the request, so it has to come before the request is freed.
  response_write_aduit_log(cfg_cont->fd, cfg_cont->req, result, cfg_cont->p_user_data);
  // Stays 1 when there is no response, so that case is reported as a failed send.
  int ret = 1;
  if (resp != nullptr) {
    uvi_agent_comm_struct out = {resp->status, resp->length, resp->value};
    ret = write_data_to_client(cfg_cont->fd, &out, cfg_cont->p_user_data);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send async msg to client failed %d, type[%#x], status %d", ret,
            cfg_cont->req != nullptr ? static_cast<uint32_t>(cfg_cont->req->type) : 0u, result);
  }
  norvane_agent_req_free(cfg_cont->req);
  // Cleared because the context outlives this call and would otherwise keep a pointer to freed
  // memory.
  cfg_cont->req = nullptr;
  free_ssl_data(cfg_cont->p_user_data, cfg_cont->fd);
  cfg_cont->p_user_data = nullptr;
  return ret;
}

// On 0 the request and the connection have been released. On any other result both still belong to
// the caller, even when the handler succeeded and only the write failed.
int handle_async_req_by_sync_handler(norvane_agent_req_hdr *p_req, int socket, ev_user_data_t *p_data,
                                     norvane_agent_op_handler handler) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null request to be handle");
    return 1;
  }
  if (socket < 0 || p_data == nullptr || handler == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid param %s", socket < 0 ? "socket" : p_data == nullptr ? "p_data" : "sync_handler");
    return 1;
  }
  // The flag and the TLS object must agree: a flag of 1 without an object is refused, and so is an
  // object with a flag of 0.
  if ((p_data->openssl_flag != 0) != (p_data->p_ssl != nullptr)) {
    ORU_LOG(ORU_LOG_ERROR, "ssl flag %d mismatch with ssl context", p_data->openssl_flag);
    return 1;
  }
  auto *answer = static_cast<norvane_agent_rsp_hdr *>(ORU_ZMALLOC(sizeof(norvane_agent_rsp_hdr)));
  if (answer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for response failed");
    return 1;
  }
  // Preset so that a handler which returns 0 without setting a status does not report success by
  // accident.
  answer->status = DA_ERR_TYPE;
  uint32_t type = static_cast<uint32_t>(p_req->type);
  ORU_LOG(ORU_LOG_INFO, "begin to handle the async request [0x%x]", type);
  int ret = handler(p_req, answer);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle the request 0x%x failed %d", type, ret);
    free_rsp(answer);
    // The handler's own code is passed back and nothing has been written to the client, so the
    // caller can still answer.
    return ret;
  }
  ORU_LOG(ORU_LOG_INFO, "handle the async request [0x%x] success", type);
  response_write_aduit_log(socket, p_req, answer->status, p_data);
  uvi_agent_comm_struct out = {answer->status, answer->length, answer->value};
  ret = write_data_to_client(socket, &out, p_data);
  free_rsp(answer);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send the response for [0x%x] failed %d", type, ret);
    return 1;
  }
  norvane_agent_req_free(p_req);
  free_ssl_data(p_data, socket);
  ORU_LOG(ORU_LOG_INFO, "send the response for [0x%x] success", type);
  return 0;
}

void TEST_async_answer_fail_allocs(int count) { g_fail_allocs.store(count); }
