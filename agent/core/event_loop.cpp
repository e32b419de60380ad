// The event loop over epoll. The registration table is indexed by descriptor; ready registrations are
// queued under activeque_lock and called with the lock released, so callbacks may add and remove
// registrations (their own included) and other threads may do the same at any time. The registration
// being called is the loop's until its callback returns: a removal meanwhile leaves freeing it to the
// loop.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/agent_epoll.h"
#include "core/core_mutex.h"
#include "core/agent_sockio.h"
#include "utility/oru_log.h"

ev_loop_t *g_p_event_loop = nullptr;

namespace {

constexpr int kMaxWaitMs = 1000;

std::atomic<void (*)(ev_io_t *)> g_on_taken{nullptr};

void que_append(ev_loop_t *evlp, ev_io_t *evio) {
  evio->activenext = nullptr;
  if (evlp->activeque_tail != nullptr) {
    evlp->activeque_tail->activenext = evio;
  } else {
    evlp->activeque = evio;
  }
  evlp->activeque_tail = evio;
}

// Takes evio out of the ready queue; true when it was there.
bool que_remove(ev_loop_t *evlp, ev_io_t *evio) {
  ev_io_t *prev = nullptr;
  for (ev_io_t *cur = evlp->activeque; cur != nullptr; prev = cur, cur = cur->activenext) {
    if (cur != evio) continue;
    if (prev != nullptr) {
      prev->activenext = cur->activenext;
    } else {
      evlp->activeque = cur->activenext;
    }
    if (evlp->activeque_tail == cur) evlp->activeque_tail = prev;
    cur->activenext = nullptr;
    return true;
  }
  return false;
}

ev_io_t *que_pop(ev_loop_t *evlp) {
  ev_io_t *evio = evlp->activeque;
  if (evio == nullptr) return nullptr;
  evlp->activeque = evio->activenext;
  if (evlp->activeque == nullptr) evlp->activeque_tail = nullptr;
  evio->activenext = nullptr;
  return evio;
}

int ev_op_init(ev_loop_t *evlp) {
  evlp->evmp = static_cast<ev_mp *>(calloc(1, sizeof(ev_mp)));
  if (evlp->evmp == nullptr) return -1;
  evlp->evmp->epfd = epoll_create(1024);
  if (evlp->evmp->epfd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, epoll_create failed", errno);
    free(evlp->evmp);
    evlp->evmp = nullptr;
    return -1;
  }
  // Without close-on-exec the loop still works (the failure is logged inside); a script run later
  // would only inherit the descriptor.
  (void)set_dupfd_cloesec(evlp->evmp->epfd);
  return 0;
}

int CheckOpAddFuncParams(ev_loop_t *evlp, ev_io_t *evio) {
  if (evlp == nullptr || evio == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[ev_op_add]null param %s", evlp == nullptr ? "evlp" : "evio");
    return -1;
  }
  if (evio->evmask != EV_READ && evio->evmask != EV_WRITE) {
    ORU_LOG(ORU_LOG_ERROR, "[ev_op_add]Invalid event mask(%d), only EV_READ(%d) or EV_WRITE(%d) is supported.",
            evio->evmask, EV_READ, EV_WRITE);
    return -1;
  }
  if (evio->evfd < 0 || evio->evfd >= EV_MAX_FD) {
    ORU_LOG(ORU_LOG_ERROR, "[ev_op_add]can't process so much task, %d", evio->evfd);
    return -1;
  }
  return 0;
}

// An event's data: the descriptor number in the low half (where epoll_data's fd reads it) and the
// generation of its registration above it.
uint64_t ev_key(int fd, uint32_t gen) { return static_cast<uint64_t>(gen) << 32 | static_cast<uint32_t>(fd); }

// epoll_ctl with the fall-backs of a registration; 0 when epoll took it.
int epoll_register(ev_loop_t *evlp, int op, int fd, struct epoll_event *ev) {
  if (epoll_ctl(evlp->evmp->epfd, op, fd, ev) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "errno=%d, Fail to add(op=%d) fd(%d) event on epfd(%d)", errno, op, fd, evlp->evmp->epfd);
  if (errno == EEXIST && op == EPOLL_CTL_ADD) {
    // The silent entry of a one-shot registration that was forgotten while its socket stayed open
    // (its owner registers it again): take it over.
    if (epoll_ctl(evlp->evmp->epfd, EPOLL_CTL_MOD, fd, ev) == 0) return 0;
  }
  if (errno == ENOENT && op == EPOLL_CTL_MOD) {
    if (epoll_ctl(evlp->evmp->epfd, EPOLL_CTL_ADD, fd, ev) == 0) return 0;
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, still Fail to add(op=%d) fd(%d) event on epfd(%d)", errno, EPOLL_CTL_ADD, fd,
            evlp->evmp->epfd);
  }
  // epoll refused the descriptor: report it, so the caller closes the connection instead of leaving a
  // registration that can never fire.
  return -1;
}

// Called with reg_lock held. On failure the slot holds what it held before.
int ev_op_add(ev_loop_t *evlp, ev_io_t *evio) {
  if (CheckOpAddFuncParams(evlp, evio) != 0) return -1;
  int fd = evio->evfd;
  ev_rwio_t &slot = evlp->evrwio[fd];
  struct epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  int op = EPOLL_CTL_ADD;
  ev_io_t **target = nullptr;
  {
    nrv_core::MutexGuard lock(evlp->activeque_lock);
    if (evio->evmask == EV_READ) {
      if (slot.evrio != nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "EV_READ already exist for socket %d, ignore this event.", fd);
        return 1;
      }
      ev.events = EPOLLIN;
      if (evio->oneshot != 0) {
        if (slot.evwio != nullptr) {
          ORU_LOG(ORU_LOG_ERROR, "[ev_op_add]one-shot read on socket %d beside a write registration", fd);
          return -1;
        }
        ev.events |= EPOLLONESHOT;
      }
      if (slot.evwio != nullptr) {
        ev.events |= EPOLLOUT;
        op = EPOLL_CTL_MOD;
      }
      target = &slot.evrio;
    } else {
      if (slot.evwio != nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "EV_WRITE already exist for socket %d, ignore this event.", fd);
        return 1;
      }
      ev.events = EPOLLOUT;
      if (slot.evrio != nullptr && slot.evrio->oneshot != 0) {
        ORU_LOG(ORU_LOG_ERROR, "[ev_op_add]write on socket %d beside a one-shot read registration", fd);
        return -1;
      }
      if (slot.evrio != nullptr) {
        ev.events |= EPOLLIN;
        op = EPOLL_CTL_MOD;
      }
      target = &slot.evwio;
    }
    if (op == EPOLL_CTL_MOD) {
      // Beside a registration whose events the loop already takes: published once epoll has the change.
      ev.data.u64 = ev_key(fd, slot.gen);
      if (epoll_register(evlp, op, fd, &ev) != 0) return -1;
      *target = evio;
      return 0;
    }
    // A descriptor new to the loop gets a generation no event carries yet, so the registration can be
    // published before epoll hears of it: the loop finds it when woken by its first event.
    slot.gen = ++evlp->reg_gen;
    ev.data.u64 = ev_key(fd, slot.gen);
    *target = evio;
  }
  if (epoll_register(evlp, op, fd, &ev) == 0) return 0;
  nrv_core::MutexGuard lock(evlp->activeque_lock);
  *target = nullptr;  // never queued: no event of its generation was reported
  return -1;
}

int ev_op_del(ev_loop_t *evlp, ev_io_t *evio) {
  int fd = evio->evfd;
  ev_rwio_t &slot = evlp->evrwio[fd];
  struct epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.data.u64 = ev_key(fd, slot.gen);
  int op = EPOLL_CTL_DEL;
  if (evio->evmask == EV_READ && slot.evwio != nullptr) {
    op = EPOLL_CTL_MOD;
    ev.events = EPOLLOUT;
  } else if (evio->evmask == EV_WRITE && slot.evrio != nullptr) {
    op = EPOLL_CTL_MOD;
    ev.events = EPOLLIN;
  }
  if (epoll_ctl(evlp->evmp->epfd, op, fd, &ev) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "errno=%d, Fail to delete op(%d) event on fd(%d)", errno, op, fd);
  if (errno == ENOENT || errno == EBADF) {
    // Already gone from epoll (closed descriptor or never accepted): the registration is removed.
    ORU_LOG(ORU_LOG_ERROR, "errno is ENOENT,as a successful");
    return 0;
  }
  return -1;
}

void pfd_cb(ev_io_t *evio, int fd, int mask, void *data) {
  (void)mask;
  if (evio == nullptr || data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pfd_cb input para is NULL");
    return;
  }
  char scratch[64];
  if (read(fd, scratch, sizeof(scratch)) <= 0) ORU_LOG(ORU_LOG_ERROR, "read data from evlp failed");
}

long long now_diff_ms(const struct timeval &later, const struct timeval &now) {
  long long us = (later.tv_sec - now.tv_sec) * 1000000LL + (later.tv_usec - now.tv_usec);
  if (us <= 0) return 0;
  return (us + 999) / 1000;
}

// Called with activeque_lock held: other threads append timers.
int ev_time_search_min(ev_loop_t *evlp, const struct timeval &now) {
  struct timeval best = now;
  best.tv_sec += 1;
  for (ev_time_t *t = evlp->evtms; t != nullptr; t = t->timenext) {
    if (timercmp(&t->timeout, &best, <)) best = t->timeout;
  }
  return static_cast<int>(now_diff_ms(best, now));
}

void ev_op_dispatch(ev_loop_t *evlp, int wait_ms) {
  if (wait_ms > kMaxWaitMs) wait_ms = kMaxWaitMs;
  int n = epoll_wait(evlp->evmp->epfd, evlp->evmp->events, EV_MAX_EVENTS, wait_ms);
  if (n < 0) {
    if (errno != EINTR) ORU_LOG(ORU_LOG_ERROR, "errno=%d, ev_op_dispatch:epoll_wait is -1.", errno);
    return;
  }
  nrv_core::MutexGuard lock(evlp->activeque_lock);
  for (int i = 0; i < n; ++i) {
    const struct epoll_event &ev = evlp->evmp->events[i];
    const int fd = static_cast<int>(static_cast<uint32_t>(ev.data.u64));
    if (fd < 0 || fd >= EV_MAX_FD) continue;
    ev_rwio_t &slot = evlp->evrwio[fd];
    // Reported before its descriptor was closed and registered again: not the new registration's.
    if (static_cast<uint32_t>(ev.data.u64 >> 32) != slot.gen) continue;
    // A hang-up or an error may come without EPOLLIN; the reader must still see it (and close), or the
    // level-triggered report would wake every wait until the descriptor goes.
    if ((ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && slot.evrio != nullptr && slot.evrio->rsmask == 0) {
      slot.evrio->rsmask |= EV_READ;
      que_append(evlp, slot.evrio);
    }
    if ((ev.events & EPOLLOUT) && slot.evwio != nullptr && slot.evwio->rsmask == 0) {
      slot.evwio->rsmask |= EV_WRITE;
      que_append(evlp, slot.evwio);
    }
  }
}

// Frees a registration taken out of the table, under activeque_lock; the one whose callback is running is
// freed by the loop after it.
void release_io(ev_loop_t *evlp, ev_io_t *evio) {
  if (evio == evlp->running) {
    evlp->running_removed = true;
    return;
  }
  free(evio);
}

void unlink_timer(ev_loop_t *evlp, ev_time_t *timer) {
  for (ev_time_t **pp = &evlp->evtms; *pp != nullptr; pp = &(*pp)->timenext) {
    if (*pp == timer) {
      *pp = timer->timenext;
      return;
    }
  }
}

}  // namespace

ev_loop_t *ev_loop_init() {
  auto *evlp = static_cast<ev_loop_t *>(calloc(1, sizeof(ev_loop_t)));
  if (evlp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ev_loop_init input para is NULL");
    return nullptr;
  }
  evlp->evterm = 0;
  evlp->evbreak = 0;
  evlp->timer_sequence = 0;
  if (pipe(evlp->pfd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, pipe return error", errno);
    free(evlp);
    return nullptr;
  }
  if (set_dupfd_cloesec(evlp->pfd[0]) != 0 || set_dupfd_cloesec(evlp->pfd[1]) != 0 ||
      set_non_blocking(evlp->pfd[0]) != 0 || set_non_blocking(evlp->pfd[1]) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, unable to set pfd flags", errno);
    close(evlp->pfd[0]);
    close(evlp->pfd[1]);
    free(evlp);
    return nullptr;
  }
  if (ev_op_init(evlp) != 0) {
    close(evlp->pfd[0]);
    close(evlp->pfd[1]);
    free(evlp);
    return nullptr;
  }
  evlp->evtms = nullptr;
  evlp->activeque = nullptr;
  evlp->activeque_tail = nullptr;
  pthread_mutex_init(&evlp->activeque_lock, nullptr);
  pthread_mutex_init(&evlp->reg_lock, nullptr);
  if (ev_io_add(evlp, evlp->pfd[0], EV_READ, pfd_cb, evlp) != 0) {
    ev_loop_del(evlp);
    return nullptr;
  }
  return evlp;
}

int ev_loop_dispatch(ev_loop_t *evlp) {
  if (evlp == nullptr) return 0;
  while (evlp->evterm == 0) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    int wait_ms;
    {
      nrv_core::MutexGuard lock(evlp->activeque_lock);
      for (ev_time_t *t = evlp->evtms; t != nullptr; t = t->timenext) {
        if (t->rsmask == 0 && !timercmp(&t->timeout, &now, >)) {
          t->rsmask = EV_TIMER;
          que_append(evlp, reinterpret_cast<ev_io_t *>(t));
        }
      }
      wait_ms = ev_time_search_min(evlp, now);
    }
    ev_op_dispatch(evlp, wait_ms);
    for (;;) {
      ev_io_t *evio;
      int mask;
      ev_io_cb cb = nullptr;
      int fd = -1;
      void *data = nullptr;
      {
        nrv_core::MutexGuard lock(evlp->activeque_lock);
        evio = que_pop(evlp);
        if (evio == nullptr) break;
        mask = evio->rsmask;
        evio->rsmask = 0;
        if (mask & EV_TIMER) {
          unlink_timer(evlp, reinterpret_cast<ev_time_t *>(evio));
        } else {
          evlp->running = evio;
          evlp->running_removed = false;
          cb = evio->cb;
          fd = evio->evfd;
          data = evio->data;
        }
      }
      if (mask & (EV_READ | EV_WRITE)) {
        if (void (*hook)(ev_io_t *) = g_on_taken.load(); hook != nullptr) hook(evio);
        if (cb == nullptr) {
          ORU_LOG(ORU_LOG_ERROR, "pevio->cb is NULL, why? here mask is %d", mask);
        } else {
          cb(evio, fd, mask & (EV_READ | EV_WRITE), data);
        }
        nrv_core::MutexGuard lock(evlp->activeque_lock);
        if (evlp->running_removed) free(evio);
        evlp->running = nullptr;
        evlp->running_removed = false;
      } else if (mask & EV_TIMER) {
        auto *timer = reinterpret_cast<ev_time_t *>(evio);
        if (timer->cb != nullptr) timer->cb(timer, EV_TIMER, timer->data);
        free(timer);
      }
    }
  }
  return 0;
}

// Each connection on the plain port wakes the listener (the client's connect), the loop (the listener's
// registration) and a queue thread (the loop's hand-over). Woken under the default policy, the loop
// preempted the listener on their shared CPU at each registration, read one request, slept, and handed
// the CPU back, and a listener woken by a client preempted the thread answering: a switch or two per
// connection. Under SCHED_BATCH the running thread finishes its turn (the listener its pass up to its
// yield or wait, the queue thread its answer), and the woken one then takes every connection that came
// meanwhile in one pass. Each still gets its fair share of the CPU; only the preemption on wake-up is
// given up.
int ev_thread_batch() {
  struct sched_param param;
  memset(&param, 0, sizeof(param));
  int ret = pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, the thread keeps its scheduling policy", ret);
    return -1;
  }
  return 0;
}

void ev_loop_stop(ev_loop_t *evlp) {
  if (evlp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ev_loop_stop input para is NULL");
    return;
  }
  evlp->evterm = 1;
}

void ev_loop_del(ev_loop_t *evlp) {
  if (evlp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ev_loop_del input para is NULL");
    return;
  }
  for (int fd = 0; fd < EV_MAX_FD; ++fd) {
    free(evlp->evrwio[fd].evrio);
    free(evlp->evrwio[fd].evwio);
  }
  while (evlp->evtms != nullptr) {
    ev_time_t *t = evlp->evtms;
    evlp->evtms = t->timenext;
    free(t);
  }
  if (evlp->evmp != nullptr) {
    close(evlp->evmp->epfd);
    free(evlp->evmp);
  }
  close(evlp->pfd[0]);
  close(evlp->pfd[1]);
  pthread_mutex_destroy(&evlp->activeque_lock);
  pthread_mutex_destroy(&evlp->reg_lock);
  free(evlp);
}

namespace {

bool fd_and_mask_ok(ev_loop_t *evlp, int fd, unsigned evmask) {
  if (fd < 0 || fd >= EV_MAX_FD) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid fd [%lld]", static_cast<long long>(fd));
    return false;
  }
  if (evlp == nullptr || (evmask & (EV_READ | EV_WRITE)) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "event loop is NULL or evmask(%d) is not read nor write.", static_cast<int>(evmask));
    return false;
  }
  return true;
}

int add_one(ev_loop_t *evlp, int fd, int dir, int oneshot, ev_io_cb cb, void *data) {
  auto *evio = static_cast<ev_io_t *>(calloc(1, sizeof(ev_io_t)));
  if (evio == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc ev_io_t failed");
    return -1;
  }
  evio->evlp = evlp;
  evio->evmask = dir;
  evio->cb = cb;
  evio->data = data;
  evio->evfd = fd;
  evio->oneshot = oneshot;
  int ret = ev_op_add(evlp, evio);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ev_op_add %s failed..., %d, %d,retcode=%d", dir == EV_READ ? "Read" : "Write", fd, dir,
            ret);
    free(evio);
  }
  return ret;
}

int del_one(ev_loop_t *evlp, ev_io_t **slot) {
  ev_io_t *evio = *slot;
  if (evio == nullptr) return 0;
  if (ev_op_del(evlp, evio) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ev_op_del(%d) failed.", evio->evfd);
    return -1;
  }
  if (que_remove(evlp, evio)) {
    if (evio->evmask == EV_READ) {
      ORU_LOG(ORU_LOG_ERROR, "succeed remove one read event");
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "succeed remove one write event");
    }
  }
  *slot = nullptr;
  release_io(evlp, evio);
  return 0;
}

}  // namespace

int ev_io_add(ev_loop_t *evlp, int fd, unsigned evmask, ev_io_cb cb, void *data) {
  if (!fd_and_mask_ok(evlp, fd, evmask)) return -1;
  const int oneshot = (evmask & EV_ONESHOT) != 0 ? 1 : 0;
  if (oneshot != 0 && (evmask & (EV_READ | EV_WRITE)) != EV_READ) {
    ORU_LOG(ORU_LOG_ERROR, "event mask(%d): one-shot is for reading alone.", static_cast<int>(evmask));
    return -1;
  }
  nrv_core::MutexGuard reg(evlp->reg_lock);
  if (evmask & EV_READ) {
    int ret = add_one(evlp, fd, EV_READ, oneshot, cb, data);
    if (ret != 0) return ret;
  }
  if (evmask & EV_WRITE) {
    int ret = add_one(evlp, fd, EV_WRITE, 0, cb, data);
    if (ret != 0) return ret;
  }
  return 0;
}

int ev_io_del(ev_loop_t *evlp, int fd, unsigned evmask) {
  if (!fd_and_mask_ok(evlp, fd, evmask)) return -1;
  nrv_core::MutexGuard reg(evlp->reg_lock);
  nrv_core::MutexGuard lock(evlp->activeque_lock);
  if ((evmask & EV_READ) && del_one(evlp, &evlp->evrwio[fd].evrio) != 0) return -1;
  if ((evmask & EV_WRITE) && del_one(evlp, &evlp->evrwio[fd].evwio) != 0) return -1;
  return 0;
}

int ev_io_rearm(ev_loop_t *evlp, int fd) {
  if (!fd_and_mask_ok(evlp, fd, EV_READ)) return -1;
  nrv_core::MutexGuard reg(evlp->reg_lock);
  nrv_core::MutexGuard lock(evlp->activeque_lock);
  ev_io_t *evio = evlp->evrwio[fd].evrio;
  if (evio == nullptr || evio->oneshot == 0) return 0;
  struct epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.data.u64 = ev_key(fd, evlp->evrwio[fd].gen);
  ev.events = EPOLLIN | EPOLLONESHOT;
  if (epoll_ctl(evlp->evmp->epfd, EPOLL_CTL_MOD, fd, &ev) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "errno=%d, Fail to re-arm fd(%d) event on epfd(%d)", errno, fd, evlp->evmp->epfd);
  return -1;
}

int ev_io_forget(ev_loop_t *evlp, int fd) {
  if (!fd_and_mask_ok(evlp, fd, EV_READ)) return -1;
  {
    // No epoll call, and only the registration's owner forgets it: the registration lock, which a
    // listener may hold across its epoll_ctl, is not needed.
    nrv_core::MutexGuard lock(evlp->activeque_lock);
    ev_io_t *evio = evlp->evrwio[fd].evrio;
    if (evio == nullptr) return 0;
    if (evio->oneshot != 0) {
      (void)que_remove(evlp, evio);
      evlp->evrwio[fd].evrio = nullptr;
      release_io(evlp, evio);
      return 0;
    }
  }
  return ev_io_del(evlp, fd, EV_READ);
}

int ev_timer_add(ev_loop_t *evlp, unsigned ms, ev_time_cb cb, void *data) {
  if (evlp == nullptr || cb == nullptr) return -1;
  auto *t = static_cast<ev_time_t *>(calloc(1, sizeof(ev_time_t)));
  if (t == nullptr) return -1;
  gettimeofday(&t->timeout, nullptr);
  struct timeval add = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  timeradd(&t->timeout, &add, &t->timeout);
  t->evlp = evlp;
  t->cb = cb;
  t->data = data;
  nrv_core::MutexGuard lock(evlp->activeque_lock);
  t->id = ++evlp->timer_sequence;
  ev_time_t **pp = &evlp->evtms;
  while (*pp != nullptr) pp = &(*pp)->timenext;
  *pp = t;
  return 0;
}

void ev_loop_TEST_set_on_taken(void (*hook)(ev_io_t *evio)) { g_on_taken.store(hook); }

int norvane_agent_add_io_ev(int fd, unsigned evmask, ev_io_cb cb, void *data) {
  return ev_io_add(g_p_event_loop, fd, evmask, cb, data);
}

int norvane_agent_rmv_io_ev(int fd, unsigned mask) { return ev_io_del(g_p_event_loop, fd, mask); }
