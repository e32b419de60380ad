// The distributed notification library: one process-wide started state.
//
// pruv_init starts the library once per process; a second start while it runs answers
// PRUV_ERROR_DOUBLE_INIT and changes nothing. pruv_fini stops it; a stop of a stopped library answers
// PRUV_ERROR_NOT_INIT. Both are safe from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRUV_OK 0
#define PRUV_ERROR_DOUBLE_INIT 105
#define PRUV_ERROR_NOT_INIT 106

int32_t pruv_init(void);
int32_t pruv_fini(void);
// 1 while started, else 0.
int32_t pruv_is_started(void);

// Session events of a client's CM session, per host (the LS's group path) and LS id.
typedef enum {
  PRUV_EVENT_TYPE_SESSION_DISCONNECT = 2,
  PRUV_EVENT_TYPE_SESSION_CONNECT = 3,
} pruv_event_type_e;

// Records the session state of (host, ls_id): PRUV_OK, or -1 for a null host or another event type.
int32_t pruv_client_handle_session_event(const char *host, uint32_t ls_id, pruv_event_type_e event);
// The last session event recorded for (host, ls_id), or 0 when none was.
int32_t pruv_client_session_state(const char *host, uint32_t ls_id);

#ifdef __cplusplus
}
#endif
