// The distributed notification library: one process-wide started state and local subscriptions.
//
// pruv_init starts the library once per process (with its event thread); a second start while it runs
// answers PRUV_ERROR_DOUBLE_INIT and changes nothing. pruv_fini stops it, dropping the events not yet
// delivered and the completions of requests not yet answered; a stop of a stopped library answers PRUV_ERROR_NOT_INIT. Both are safe from any thread,
// but not from a handler (the stop joins the thread handlers run on).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRUV_OK 0
#define PRUV_ERROR (-1)
#define PRUV_ERROR_INVALID_ARGS 100
#define PRUV_ERROR_MALLOC_FAILED 102
#define PRUV_ERROR_DOUBLE_INIT 105
#define PRUV_ERROR_NOT_INIT 106
#define PRUV_ERROR_PUBLISHER_REPEAT_CREATE_TOPIC 402
#define PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC 501
#define PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED 502
#define PRUV_ERROR_SUBSCRIBER_REPEAT_UNSUB_TOPIC 503
#define PRUV_TOPIC_LEN 128  // topics and filter keys: at most 127 characters

int32_t pruv_init(void);
int32_t pruv_fini(void);
// 1 while started, else 0.
int32_t pruv_is_started(void);

// Session events of a client's CM session, per host (the LS's group path) and LS id.
typedef enum {
  PRUV_EVENT_TYPE_DATA = 0,
  PRUV_EVENT_TYPE_SYSTEM = 1,
  PRUV_EVENT_TYPE_SESSION_DISCONNECT = 2,
  PRUV_EVENT_TYPE_SESSION_CONNECT = 3,
} pruv_event_type_e;

typedef struct tag_pruv_event {
  pruv_event_type_e event_type;
  uint64_t event_no;
  uint64_t event_size;
  void *event;  // event_size bytes, the library's until the handler returns
} pruv_event_s;

typedef void (*pruv_event_handle_func)(pruv_event_s *event, char *topic);

// Subscribes (host, topic) in this process: from then on handler runs once per event published on
// it, on the library's event thread, in publication order. PRUV_OK; PRUV_ERROR_SUBSCRIBER_REPEAT_
// SUBSCRIBE_TOPIC when it is subscribed already (the first handler stays); PRUV_ERROR_INVALID_ARGS for
// a null host, topic or handler or a topic of 128 characters or more; PRUV_ERROR_NOT_INIT when stopped.
int32_t pruv_subscribe_local(const char *host, const char *topic, uint64_t event_no, const char *filter_key,
                             pruv_event_handle_func handler);
// Publishes an event on (host, topic): the payload is copied and handed to the subscriber's handler
// on the event thread. PRUV_OK when queued; PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED when nobody
// subscribes it; PRUV_ERROR_INVALID_ARGS, PRUV_ERROR_NOT_INIT as above.
int32_t pruv_publish_local(const char *host, const char *topic, pruv_event_type_e type, uint64_t event_no,
                           const void *payload, uint64_t size);
typedef struct pruv_subscribe_option {
  char topic[PRUV_TOPIC_LEN];
  uint64_t event_no;
  char filter_key[PRUV_TOPIC_LEN];
  bool no_pub;  // carried; the local library publishes nothing of its own
} pruv_subscribe_option_s;
typedef void (*pruv_callback_func)(int32_t result, void *context);

// The subscription with a completion. When a registered CM interface (pruv_reg_cm_itf) knows the host's
// master, the subscription is made here and requested at the master, and the completion hears the
// master's answer (PRUV_OK, or its code; the local subscription is then dropped) or PRUV_ERROR when the
// request failed on its way; otherwise it is made here alone. Either way PRUV_OK when accepted, and then
// completion runs once on the event thread, after the events queued before it. A topic subscribed here
// already completes with PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC and nothing sent (the first handler
// stays). Refused at once, with no completion: PRUV_ERROR_INVALID_ARGS, PRUV_ERROR_NOT_INIT, PRUV_ERROR
// (the interface did not take the request).
int32_t pruv_subscribe_ex(const char *host, const pruv_subscribe_option_s *option, pruv_event_handle_func handler,
                          pruv_callback_func completion, void *context);
// Drops (host, topic) likewise, at the master too when it was subscribed there: the completion hears
// PRUV_OK, the master's code or PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED; on PRUV_OK no event of the
// topic reaches its handler afterwards.
int32_t pruv_unsubscribe_ex(const char *host, const char *topic, pruv_callback_func completion, void *context);
// Test switch for the two calls above: refusal other than INT32_MIN is returned at once; else
// completion_result other than INT32_MIN is what the completion hears, with nothing changed.
// pruv_test_force(INT32_MIN, INT32_MIN) restores the normal working.
void pruv_test_force(int32_t refusal, int32_t completion_result);

// 1 while (host, topic) is subscribed, else 0.
int32_t pruv_is_subscribed_local(const char *host, const char *topic);

// Records the session state of (host, ls_id): PRUV_OK, or -1 for a null host or another event type.
int32_t pruv_client_handle_session_event(const char *host, uint32_t ls_id, pruv_event_type_e event);
// The last session event recorded for (host, ls_id), or 0 when none was.
int32_t pruv_client_session_state(const char *host, uint32_t ls_id);

// The CM interface a CM module (client, server, name-service client, worker) hands the library: the
// calls through which the library registers its message handler and sends its requests and answers
// over that module's CM connection. The library reads the record, so its layout is fixed: 64 bytes,
// host order, seven call addresses, then the module type and the registering LS id.
typedef enum tagCM_PRUV_MODULE_TYPE_E {
  CM_PRUV_MODULE_TYPE_SERVER = 0,
  CM_PRUV_MODULE_TYPE_CM_CLIENT = 1,
  CM_PRUV_MODULE_TYPE_NS_CLIENT = 2,
  CM_PRUV_MODULE_TYPE_WORKER = 3,
  CM_PRUV_MODULE_TYPE_BUTT = 4,
} CM_PRUV_MODULE_TYPE_E;

typedef void (*pruv_rsp_cb)(void *ctx, void *rsp_buf, uint32_t rsp_len);

// What the library hands sendReq (as its req): buf_len bytes for the CM server dst_ls_id (the master),
// sent as command cmd_type from src_ls_id (the interface's LS id). The interface copies the bytes during
// the call; done then runs once, with 0 and the answer's bytes or with the transport's failure code,
// unless sendReq refused (non-zero), and then never.
typedef void (*pruv_req_done_func)(int32_t result, void *ctx, const void *rsp_buf, uint32_t rsp_len);
typedef struct pruv_cm_req {
  const char *buf;
  uint32_t buf_len;
  uint32_t cmd_type;
  uint32_t src_ls_id;
  uint32_t dst_ls_id;
  void *ctx;
  pruv_req_done_func done;
} pruv_cm_req_s;

typedef struct tag_cm_intf {
  int32_t (*regHandle)(void (*handle)(char *buf, uint32_t len, void *ctx));
  int32_t (*sendReq)(void *req, bool is_sync, pruv_rsp_cb cb, bool is_need_check);
  int32_t (*sendRsp)(uint64_t req_id, uint64_t src_eid, uint32_t client_lsid, char *buf, uint32_t buf_len,
                     bool is_need_check);
  void *(*getLsViewServer)(char *name);
  int32_t (*getLsViewClient)(uint32_t ls_id, const char *name, void *view_cb, void *ctx);
  int32_t (*freeLsView)(void *view);
  int32_t (*getCmsMasterLsId)(char *host, uint32_t *master_ls_id);
  int32_t type;
  uint32_t ls_id;
} cm_intf;
#ifdef __cplusplus
static_assert(sizeof(cm_intf) == 64, "the library reads a 64-byte record");
#endif

// Keeps a copy of the record for its module type (a later record of the same type replaces it) and hands
// its regHandle the library's receiver of message 216: events published to this process reach their
// subscribers through it. PRUV_OK, or -1 for a null record, a type out of range or a refusing regHandle.
int32_t pruv_reg_cm_itf(const cm_intf *intf);
// The record kept for the type: PRUV_OK with *out filled, or -1 when none was registered.
int32_t pruv_get_cm_itf(int32_t type, cm_intf *out);

#ifdef __cplusplus
}
#endif
