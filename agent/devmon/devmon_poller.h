// The device monitor's pollers (an epoll set woken through an eventfd) and the internal event queue by
// which other threads hand work to the dispatch thread.
//
// Threads: nrv_poller_wait_uvo runs on one thread, the poller's; events are started, updated, stopped
// and closed on any thread (the calls for one event are its owner's to order). The poller keeps a book
// of its registrations under its own lock and runs a handler only for a registration still in it: a
// stop on another thread keeps the handlers from readiness collected before it, also when the same
// record is registered again with a reused descriptor in that pass.
#pragma once

#include <stddef.h>
#include <sys/epoll.h>

#include <mutex>

#include "utility/nrv_types.h"

#define NRV_EV_READ 0x1u
#define NRV_EV_WRITE 0x4u
#define NRV_EV_HUP 0x10u

typedef int (*nrv_event_handler_f)(void *data);

struct nrv_event_t {
  int fd;
  nrv_u32 evmask;
  bool active;
  void *data;
  nrv_event_handler_f readHandler;
  nrv_event_handler_f writeHandler;
  nrv_event_handler_f closeHandler;
  nrv_u64 reg;  // the poller's number of this registration while active, 0 otherwise
};

struct nrv_poller_reg;  // the book of registrations (devmon_poller.cpp)

struct nrv_poller_t {
  int epfd;
  nrv_u32 epoll_eventmax;
  epoll_event *epoll_events;
  nrv_event_t pevent;
  nrv_poller_reg *reg;  // made by nrv_init_poller_uvo, freed by nrv_fnlz_poller_uvo
};

void nrv_init_event_uvo(nrv_event_t *event);
void NrvInitEventData(nrv_event_t *event, int fd, void *data, nrv_event_handler_f readHandler,
                      nrv_event_handler_f writeHandler, nrv_event_handler_f closeHandler);
int nrv_init_poller_uvo(nrv_u32 max_events, nrv_poller_t *poller);
// Closes the epoll set and the wake-up eventfd.
void nrv_fnlz_poller_uvo(nrv_poller_t *poller);
int NrvPollerStartEvent(nrv_poller_t *poller, nrv_event_t *event);
int NrvPollerStopEvent(nrv_poller_t *poller, nrv_event_t *event);
// Stops the event and closes its descriptor (event->fd is -1 afterwards); 0, or -1 when the stop failed
// (the descriptor is then left open). While the poller's thread runs one of this event's handlers the
// close is left to it, done as that handler returns: a handler never works on a closed or reused
// descriptor. Another thread that closes a started event's descriptor uses this, not a stop and close().
int NrvPollerCloseEvent(nrv_poller_t *poller, nrv_event_t *event);
int NrvPollerUpdateEvent(nrv_poller_t *poller, nrv_event_t *event, nrv_u32 newEventMask);
int nrv_poller_wakeup_uvo(nrv_poller_t *poller);
int nrv_poller_wait_uvo(nrv_poller_t *poller, int wait_timer_ms);

struct sub_health_ctrl_t;
struct devmon_event_t;
typedef void (*handle_event_fn_t)(sub_health_ctrl_t *shc, devmon_event_t *event);

// Head of every queued event; a producer allocates a larger record that begins with it.
struct devmon_event_t {
  list_head_t chain;
  int type;
  handle_event_fn_t handle_event_fn;
};
static_assert(sizeof(devmon_event_t) == 32, "event head is 32 bytes");

devmon_event_t *devmon_alloc_event_head(int alloc_size, int type, handle_event_fn_t handle_fn);
void devmon_destory_event_head(devmon_event_t *ev);
int nrv_sub_health_event_put(sub_health_ctrl_t *shc, devmon_event_t *event);
void nrv_sub_health_event_trigger();
void nrv_sub_health_event_handle(sub_health_ctrl_t *shc);
