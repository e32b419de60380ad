// Answers of asynchronous configuration-object requests: a queue of finished answers and the one
// thread that writes each to its management connection, and the adapter that serves an asynchronous
// command with a synchronous handler.
//
// Ownership: once an answer is handed to cfgBackDataEnqueue or async_transport_callback, the queue
// owns the context (with its request, its `common` block and its connection) and the answer; each is
// released exactly once, whether the answer is sent, fails to send or cannot be queued.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "core/agent_dispatch.h"
#include "core/agent_frame.h"
#include "utility/oru_list.h"

inline constexpr int32_t ORU_INDEX_TRANSPORT_TYPE = 0x783;

#pragma pack(push, 1)
// One asynchronous configuration request, made by the configuration client. `common` is a malloc'ed
// block of the client's, freed with the context.
struct async_cfg_obj_cont_s {
  int32_t fd;
  norvane_agent_req_hdr *req;
  ev_user_data_t *p_user_data;
  void *common;
};
#pragma pack(pop)

struct cfg_obj_back_data_S {
  list_head_t q_chain;
  async_cfg_obj_cont_s *req_context;
  norvane_agent_rsp_hdr *resp;
};

struct cfgobj_back_data_q_t {
  pthread_mutex_t q_lock;
  sem_t sem;  // one count per queued answer
  list_head_t data_q;
};

extern cfgobj_back_data_q_t g_cfg_obj_back_data_q;
extern pthread_t g_cfg_data_deal_thread;

// The configuration client's converter of an index-transport reply into JSON text (*text malloc'ed,
// NUL-terminated; 0 on success). Null until that client is built: such replies then carry no body.
extern int (*g_oru_trans_struct_to_json_text)(void *data, uint32_t data_len, char **text);

// Initialises the queue and starts the answer thread. 0, or 1 (nothing left running). Once only.
[[nodiscard]] int InitAsyncCfgDataDeal();
// Queues an answer; takes ownership of both (malloc'ed context and answer with its body).
void cfgBackDataEnqueue(async_cfg_obj_cont_s *req_context, norvane_agent_rsp_hdr *resp);
// Completion of an index-transport request: builds the answer from the reply and queues it. Takes
// ownership of the context; data stays the caller's.
void async_transport_callback(void *context, int32_t result, void *data, uint32_t data_len);
// Fills an answer from a reply: status = result; body: JSON text with its NUL for 0x783, else a copy.
void oru_async_trans_gen_resp(norvane_agent_rsp_hdr *resp, int32_t req_type, int32_t result, void *data,
                              uint32_t data_len);
// Audit line, answer, then frees the request and releases the connection (always). The write result.
[[nodiscard]] int cfg_async_sent_to_uvi(async_cfg_obj_cont_s *cfg_cont, norvane_agent_rsp_hdr *resp, int result);
// Runs a synchronous handler for an asynchronous command and answers at once. 0: answered, request
// freed, connection released. Non-zero: nothing written or the write failed; the request and the
// connection stay with the caller.
int handle_async_req_by_sync_handler(norvane_agent_req_hdr *p_req, int socket, ev_user_data_t *p_data,
                                     norvane_agent_op_handler handler);

// Test hook: the next `count` allocations of queue entries and answer records fail.
void TEST_async_answer_fail_allocs(int count);
