// The agent's event loop: one epoll instance, callbacks per descriptor and direction, run on one
// thread. Registration and removal may come from any thread; callbacks run only on the loop's thread
// and never with the loop's lock held, so a callback may remove its own registration.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/time.h>

#include <atomic>

inline constexpr int EV_TIMER = 1;
inline constexpr int EV_READ = 2;
inline constexpr int EV_WRITE = 4;
// With EV_READ alone: the registration reports one event and then stays silent until re-armed
// (ev_io_rearm). Its owner may then drop it with ev_io_forget, without telling epoll: closing the
// descriptor takes it out of epoll.
inline constexpr int EV_ONESHOT = 8;
inline constexpr int EV_MAX_FD = 10240;     // descriptors 0 .. EV_MAX_FD - 1 can be registered
inline constexpr int EV_MAX_EVENTS = 1024;  // events collected by one wait

struct ev_loop_t;
struct ev_io_t;
struct ev_time_t;
using ev_io_cb = void (*)(ev_io_t *evio, int fd, int mask, void *data);
using ev_time_cb = void (*)(ev_time_t *timer, int mask, void *data);

struct ev_io_t {
  ev_io_t *activenext;  // ready-queue link
  ev_loop_t *evlp;
  int evmask;           // EV_READ or EV_WRITE
  int rsmask;           // pending ready bits, 0 when not queued
  int priority;
  ev_io_cb cb;
  void *data;           // the caller's, never freed by the loop
  int evfd;
  int oneshot;          // 1: registered with EV_ONESHOT
};

struct ev_time_t {
  ev_io_t *activenext;
  ev_loop_t *evlp;
  int evmask;
  int rsmask;
  int priority;
  ev_time_cb cb;
  void *data;
  struct timeval timeout;  // absolute
  uint64_t id;
  ev_time_t *timenext;
};

struct ev_mp {
  int epfd;
  struct epoll_event events[EV_MAX_EVENTS];
};

struct ev_rwio_t {
  ev_io_t *evrio;
  ev_io_t *evwio;
  // The generation of the descriptor's epoll entry, carried in its events beside the descriptor
  // number: an event reported for a descriptor that was closed and registered again meanwhile is
  // not handed to the new registration.
  uint32_t gen;
};

struct ev_loop_t {
  ev_mp *evmp;
  int pfd[2];                 // wake-up pipe, read end first
  ev_rwio_t evrwio[EV_MAX_FD];
  ev_time_t *evtms;           // timers, insertion order
  uint64_t timer_sequence;
  std::atomic<int> evterm;    // non-zero stops the loop (set from any thread)
  int evbreak;
  ev_io_t *activeque;         // ready queue head (FIFO)
  ev_io_t *activeque_tail;
  // The registration whose callback the loop is calling (taken off the ready queue, its callback not
  // yet returned), and whether it was removed meanwhile: the loop then frees it after the callback.
  ev_io_t *running;
  bool running_removed;
  pthread_mutex_t activeque_lock;  // guards activeque, evrwio, evtms, running and running_removed
  // Serialises registrations and removals with their epoll calls; the loop's wait never takes it. A
  // new descriptor's registration is published under activeque_lock first and handed to epoll with
  // this lock alone: the loop, woken by epoll for a socket that is already readable, does not block
  // on activeque_lock while the registering thread is still inside epoll_ctl.
  pthread_mutex_t reg_lock;
  uint32_t reg_gen;                // the last generation handed out
};

extern ev_loop_t *g_p_event_loop;

// A new loop or null.
ev_loop_t *ev_loop_init();
// Runs until evterm is set; returns 0.
int ev_loop_dispatch(ev_loop_t *evlp);
// Puts the calling thread (the loop's, a listener's) under SCHED_BATCH: woken by a registration, a
// ready socket or a connection, it waits for the running thread's turn to end instead of preempting
// it. 0, or -1 (logged) when the policy could not be set; the thread runs either way.
int ev_thread_batch();
void ev_loop_stop(ev_loop_t *evlp);
// Frees the loop (its registrations and timers, the pipe and the epoll descriptor).
void ev_loop_del(ev_loop_t *evlp);

// Registers fd for EV_READ, EV_WRITE or both, or for EV_READ | EV_ONESHOT. 0 on success; -1 on bad
// arguments, no memory or epoll refusing; 1 when the direction is already registered (the first
// registration stays).
[[nodiscard]] int ev_io_add(ev_loop_t *evlp, int fd, unsigned evmask, ev_io_cb cb, void *data);
// Arms a one-shot read registration of fd for its next event; 0 on success (also when fd has no
// one-shot registration: nothing to do), -1 when epoll refuses.
int ev_io_rearm(ev_loop_t *evlp, int fd);
// Drops the one-shot read registration of fd after its event, without an epoll call: epoll reports
// nothing more for it, and the descriptor leaves epoll when its new owner closes it. A registration
// that is not one-shot is removed as by ev_io_del. 0 on success, -1 on failure.
int ev_io_forget(ev_loop_t *evlp, int fd);
// Removes the registrations of fd for the given directions; 0 on success (also when none), -1 on
// failure. A registration waiting in the ready queue is taken out, so its callback is never called;
// one the loop has already taken for its callback (removed from another thread, or by the callback
// itself) is freed once that callback returns.
int ev_io_del(ev_loop_t *evlp, int fd, unsigned evmask);
// A one-shot timer `ms` milliseconds from now; 0 on success.
[[nodiscard]] int ev_timer_add(ev_loop_t *evlp, unsigned ms, ev_time_cb cb, void *data);

// Test hook: called on the loop's thread after it took a registration off the ready queue, with no
// lock held, before the registration's callback (null: none).
void ev_loop_TEST_set_on_taken(void (*hook)(ev_io_t *evio));

// The same on g_p_event_loop; what the other subsystems call.
[[nodiscard]] int norvane_agent_add_io_ev(int fd, unsigned evmask, ev_io_cb cb, void *data);
int norvane_agent_rmv_io_ev(int fd, unsigned mask);
