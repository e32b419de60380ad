// The distributed notification library: one process-wide started state and local subscriptions.
//
// pruv_init starts the library once per process (with its event thread); a second start while it runs
// answers PRUV_ERROR_DOUBLE_INIT and changes nothing. pruv_fini stops it, dropping the events not yet
// delivered; a stop of a stopped library answers PRUV_ERROR_NOT_INIT. Both are safe from any thread,
// but not from a handler (the stop joins the thread handlers run on).
#pragma once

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
// 1 while (host, topic) is subscribed, else 0.
int32_t pruv_is_subscribed_local(const char *host, const char *topic);

// Records the session state of (host, ls_id): PRUV_OK, or -1 for a null host or another event type.
int32_t pruv_client_handle_session_event(const char *host, uint32_t ls_id, pruv_event_type_e event);
// The last session event recorded for (host, ls_id), or 0 when none was.
int32_t pruv_client_session_state(const char *host, uint32_t ls_id);

#ifdef __cplusplus
}
#endif
