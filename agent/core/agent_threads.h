// Request-queue threads, the worker-pool feeder, the keep-alive handlers the watchdog calls, and the
// thread starts of the service steps "FlowLogService", "ThreadPool", "AsyncThread",
// "StartCopReqQue" and "StartstatService".
#pragma once

#include <stddef.h>

#include <atomic>

#include "core/agent_frame.h"
#include "core/agent_queue.h"

inline constexpr int AGENT_KEEP_ALIVE_TYPE = 1349;  // 0x545: not a command code

// Set when the process monitor has taken over the local processes; until then the synchronous, query,
// pool-feeder, data-service and pool threads hold their requests.
extern std::atomic<int> g_norvane_agent_init_success;
// Cleared at node shutdown: every queue thread ends after its current cycle.
extern std::atomic<int> g_norvane_agent_loop_flag;

// Sets g_norvane_agent_init_success and releases the threads waiting for it at once.
void agent_set_init_success();
// Set by the process monitor's step when conf/agentMonitor already lists processes: the agent starts
// again over processes of an earlier run.
void agent_set_restarting(bool restarting);
// The start-up wait of a queue thread: until the flag is set (or the loop flag cleared), beats `slot`
// once a second, woken as soon as agent_set_init_success runs. A restarting agent says that it waits,
// once for all threads.
void agent_wait_for_start(uint8_t slot);
// Test hook: milliseconds between the wait's log lines and beats (0 restores one second).
void agent_TEST_set_start_wait_period_ms(unsigned ms);

// Queue thread functions.
void *agent_req_que_service_handle(void *arg);
void *agent_sdi_msg_handle(void *arg);
void *agent_compitable_service_handle(void *arg);
void *agent_async_service_handle(void *arg);
void *agent_async_query_msg_handle(void *arg);
void *agent_send_msg_to_thread_pool_handle(void *arg);
void *agent_daz_pool_service_handle(void *arg);  // arg: &g_pending_daz_msg_que or &g_pending_pool_msg_que
void *agent_uvi_req_que_service_handle(void *arg);
void *agent_component_req_que_service_handle(void *arg);

// Keep-alive handlers (watchdog callbacks).
void agent_req_que_service_hb_handle();
void agent_sdi_msg_hb_handle();
void agent_compitable_service_hb_handle();
void agent_async_service_hb_handle();
void agent_async_query_msg_hb_handle();
void agent_send_msg_thread_pool_service_hb_handle();
void agent_daz_service_hb_handle();
void agent_pool_service_hb_handle();
void agent_uvi_req_que_service_hb_handle();
void agent_component_req_que_service_hb_handle();

// Queues a keep-alive of `type`: 0, 500013 without memory, or the queue's refusal code.
[[nodiscard]] int oru_send_type_msg_to_queue(int type, pending_msg_que_t *queue, const char *cur_module, const char *next_module);
[[nodiscard]] int get_valid_msg_from_pool_que(pending_msg_t *task, pending_msg_que_t *queue, norvane_agent_req_hdr **req);
void agent_thread_pool_thread_handle(void *task);
int compoent_request_bussiness_handle(norvane_agent_req_hdr *req, int fd, void *user_data);

int agent_get_thread_pool_num();
// Service steps.
[[nodiscard]] int InitUvoThreadPoolService();
[[nodiscard]] int StartUvoAsyncThreadService();
[[nodiscard]] int StartComponentReqQueService();

// The thread starts of "AsyncThread", usable one by one, and their table (every row has its start;
// the runner skips a row without one, logged).
struct agent_thread_start_t {
  int (*start)();
  const char *name;
};
inline constexpr size_t UVO_ASYNC_THREAD_START_NUM = 7;
extern const agent_thread_start_t g_uvoAsyncThreadStarts[UVO_ASYNC_THREAD_START_NUM];
// Runs the starts in order; 0, or 1 at the first that fails (later ones are not run).
[[nodiscard]] int run_thread_starts(const agent_thread_start_t *starts, size_t count);
[[nodiscard]] int start_agent_timer_thread_service();
[[nodiscard]] int start_req_que_thread_service();
[[nodiscard]] int start_uvi_req_que_thread_service();
void start_thread_print_err(int ret, const char *text);
// Starts `fn` on a detached thread: 0, or 1 with `failure` logged by start_thread_print_err.
[[nodiscard]] int start_detached_thread(void *(*fn)(void *), const char *failure);
