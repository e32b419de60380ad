#include "devmon/devmon_poller.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "devmon/devmon_ctrl.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

// The registrations a poller may dispatch, by number (the kernel's record carries the number, not the
// event's address, so readiness of a stopped registration finds nothing even when its record was
// registered again), and the descriptors whose close waits for a running handler.
struct nrv_poller_reg {
  std::mutex lock;
  nrv_u64 last = 0;
  std::unordered_map<nrv_u64, nrv_event_t *> live;
  nrv_u64 running = 0;       // the registration whose handler the poller's thread runs now
  std::vector<int> closing;  // closed by the poller's thread once that handler returns
};

namespace {
const char *Err(char *buf, size_t len) { return strerror_r(errno, buf, len); }

int nrv_poller_event_handler_uvo(void *data) {
  auto *poller = static_cast<nrv_poller_t *>(data);
  uint64_t count = 0;
  if (read(poller->pevent.fd, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count))) {
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "event fd read error: errno[%d], %s", errno, Err(buf, sizeof(buf)));
    return -1;
  }
  return 0;
}

bool NullParam(const void *poller, const void *event) {
  if (poller == nullptr || event == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "null param %s", poller == nullptr ? "poller" : "event");
    return true;
  }
  return false;
}

bool NoBook(const nrv_poller_t *poller) {
  if (poller->reg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "poller not initialised, epfd=%d", poller->epfd);
    return true;
  }
  return false;
}

epoll_event KernelRecord(nrv_u64 reg, nrv_u32 mask) {
  epoll_event ev{};
  if (mask & NRV_EV_READ) ev.events |= EPOLLIN;
  if (mask & NRV_EV_WRITE) ev.events |= EPOLLOUT;
  // Hang-up (EPOLLHUP) is always reported. A peer that only shuts its sending side is seen by the read,
  // so that the messages it sent before are all served.
  ev.data.u64 = reg;
  return ev;
}

// The caller holds the book's lock.
int StopLocked(nrv_poller_t *poller, nrv_event_t *event) {
  if (!event->active) return 0;
  if (epoll_ctl(poller->epfd, EPOLL_CTL_DEL, event->fd, nullptr) != 0) {
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to del rev on fd(%d), errno=%d, %s", event->fd, errno,
                       Err(buf, sizeof(buf)));
    return -1;
  }
  poller->reg->live.erase(event->reg);
  event->reg = 0;
  event->active = false;
  return 0;
}

// The handler of registration reg for one kind of readiness, with its data, marked as running; null
// when the registration has been stopped meanwhile or has no such handler.
nrv_event_handler_f TakeHandler(nrv_poller_reg *book, nrv_u64 reg, nrv_event_handler_f nrv_event_t::*which,
                                void **data) {
  std::lock_guard<std::mutex> lk(book->lock);
  auto it = book->live.find(reg);
  if (it == book->live.end() || it->second->*which == nullptr) return nullptr;
  *data = it->second->data;
  book->running = reg;
  return it->second->*which;
}

void RunHandler(nrv_poller_reg *book, nrv_event_handler_f handler, void *data) {
  (void)handler(data);
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> lk(book->lock);
    book->running = 0;
    closing.swap(book->closing);
  }
  for (int fd : closing) close(fd);
}
}  // namespace

void nrv_init_event_uvo(nrv_event_t *event) {
  if (event == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "illegal para, event is NULL");
    return;
  }
  *event = nrv_event_t{-1, 0, false, nullptr, nullptr, nullptr, nullptr, 0};
}

void NrvInitEventData(nrv_event_t *event, int fd, void *data, nrv_event_handler_f readHandler,
                      nrv_event_handler_f writeHandler, nrv_event_handler_f closeHandler) {
  if (event == nullptr || fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "illegal para: fd =%d, event =%#lx", fd, reinterpret_cast<unsigned long>(event));
    return;
  }
  event->fd = fd;
  event->data = data;
  event->readHandler = readHandler;
  event->writeHandler = writeHandler;
  event->closeHandler = closeHandler;
  event->evmask = (readHandler ? NRV_EV_READ : 0u) | (writeHandler ? NRV_EV_WRITE : 0u) |
                  (closeHandler ? NRV_EV_HUP : 0u);
  event->active = false;
}

int nrv_init_poller_uvo(nrv_u32 max_events, nrv_poller_t *poller) {
  if (max_events == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid Parameter, max_events is 0.");
    return -1;
  }
  if (poller == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid Parameter, poller is NULL.");
    return -1;
  }
  char buf[128];
  poller->epfd = -1;
  poller->epoll_events = nullptr;
  nrv_init_event_uvo(&poller->pevent);
  poller->reg = new (std::nothrow) nrv_poller_reg;
  if (poller->reg == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to alloc memory for the poller's registrations.");
    return -1;
  }
  poller->epoll_eventmax = max_events + 1;
  poller->epoll_events = static_cast<epoll_event *>(calloc(poller->epoll_eventmax, sizeof(epoll_event)));
  if (poller->epoll_events == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to alloc memory for epoll events. errno=%d, err: %s", errno,
                       Err(buf, sizeof(buf)));
    return -1;
  }
  poller->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (poller->epfd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to create epoll. errno=%d, err: %s", errno, Err(buf, sizeof(buf)));
    nrv_fnlz_poller_uvo(poller);
    return -1;
  }
  int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to get eventfd. errno=%d, err: %s", errno, Err(buf, sizeof(buf)));
    nrv_fnlz_poller_uvo(poller);
    return -1;
  }
  NrvInitEventData(&poller->pevent, efd, poller, nrv_poller_event_handler_uvo, nullptr, nullptr);
  if (NrvPollerStartEvent(poller, &poller->pevent) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to start poller read event. epfd = %d, pevent.fd = %d", poller->epfd,
                       efd);
    nrv_fnlz_poller_uvo(poller);
    return -1;
  }
  return 0;
}

void nrv_fnlz_poller_uvo(nrv_poller_t *poller) {
  if (poller == nullptr) return;
  if (poller->pevent.fd >= 0) {
    (void)NrvPollerStopEvent(poller, &poller->pevent);
    close(poller->pevent.fd);  // the eventfd goes with its poller
    poller->pevent.fd = -1;
  }
  free(poller->epoll_events);
  poller->epoll_events = nullptr;
  poller->epoll_eventmax = 0;
  if (poller->epfd >= 0) close(poller->epfd);
  poller->epfd = -1;
  if (poller->reg != nullptr) {
    for (int fd : poller->reg->closing) close(fd);
    delete poller->reg;
    poller->reg = nullptr;
  }
}

int NrvPollerStartEvent(nrv_poller_t *poller, nrv_event_t *event) {
  if (NullParam(poller, event)) return -1;
  if (event->fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid fd:[%d]", event->fd);
    return -1;
  }
  if (NoBook(poller)) return -1;
  std::lock_guard<std::mutex> lk(poller->reg->lock);
  if (event->active) return 0;
  nrv_u64 reg = poller->reg->last + 1;
  epoll_event ev = KernelRecord(reg, event->evmask);
  if (epoll_ctl(poller->epfd, EPOLL_CTL_ADD, event->fd, &ev) != 0) {
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Fail to add event on fd(%d), errno=%d, %s", event->fd, errno,
                       Err(buf, sizeof(buf)));
    return -1;
  }
  poller->reg->last = reg;
  poller->reg->live[reg] = event;
  event->reg = reg;
  event->active = true;
  return 0;
}

int NrvPollerStopEvent(nrv_poller_t *poller, nrv_event_t *event) {
  if (NullParam(poller, event)) return -1;
  if (event->fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid fd:[%d]", event->fd);
    return -1;
  }
  if (NoBook(poller)) return -1;
  std::lock_guard<std::mutex> lk(poller->reg->lock);
  return StopLocked(poller, event);
}

int NrvPollerCloseEvent(nrv_poller_t *poller, nrv_event_t *event) {
  if (NullParam(poller, event)) return -1;
  if (event->fd < 0) return 0;
  if (NoBook(poller)) return -1;
  int fd = event->fd;
  bool later = false;
  {
    std::lock_guard<std::mutex> lk(poller->reg->lock);
    nrv_u64 reg = event->reg;
    if (StopLocked(poller, event) != 0) return -1;
    later = reg != 0 && poller->reg->running == reg;
    if (later) poller->reg->closing.push_back(fd);
    event->fd = -1;
  }
  if (!later) close(fd);
  return 0;
}

int NrvPollerUpdateEvent(nrv_poller_t *poller, nrv_event_t *event, nrv_u32 newEventMask) {
  if (NullParam(poller, event)) return -1;
  if (event->fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid fd:%#x\n", static_cast<unsigned>(event->fd));
    return -1;
  }
  if (NoBook(poller)) return -1;
  std::lock_guard<std::mutex> lk(poller->reg->lock);
  if (!event->active || event->evmask == newEventMask) return 0;
  event->evmask = newEventMask;
  epoll_event ev = KernelRecord(event->reg, newEventMask);
  if (epoll_ctl(poller->epfd, EPOLL_CTL_MOD, event->fd, &ev) != 0) {
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to mod on fd=%#x, errno=%d, %s\n", static_cast<unsigned>(event->fd),
                       errno, Err(buf, sizeof(buf)));
    return -1;
  }
  return 0;
}

int nrv_poller_wakeup_uvo(nrv_poller_t *poller) {
  if (poller == nullptr || poller->pevent.fd < 0) return -1;
  uint64_t one = 1;
  return write(poller->pevent.fd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one)) ? 0 : -1;
}

int nrv_poller_wait_uvo(nrv_poller_t *poller, int wait_timer_ms) {
  if (poller == nullptr || poller->epfd < 0 || poller->reg == nullptr) return -1;
  int n = epoll_wait(poller->epfd, poller->epoll_events, static_cast<int>(poller->epoll_eventmax), wait_timer_ms);
  if (n < 0) {
    if (errno == EINTR) return 0;
    char buf[128];
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "epoll_wait is fail, retval[%d], errno[%d], errstr:%s", n, errno,
                       Err(buf, sizeof(buf)));
    return -1;
  }
  // Each handler is looked up in the book just before it runs: a handler may stop its own event and free
  // its owner, and another thread may stop any event meanwhile; a stopped registration gets nothing
  // more of this pass, and its record is not touched again.
  constexpr struct {
    nrv_u32 ready;
    nrv_event_handler_f nrv_event_t::*handler;
  } kOrder[] = {{EPOLLIN, &nrv_event_t::readHandler},
                {EPOLLOUT, &nrv_event_t::writeHandler},
                {EPOLLHUP, &nrv_event_t::closeHandler}};
  for (int i = 0; i < n; ++i) {
    nrv_u64 reg = poller->epoll_events[i].data.u64;
    nrv_u32 ready = poller->epoll_events[i].events;
    for (const auto &step : kOrder) {
      if ((ready & step.ready) == 0) continue;
      void *data = nullptr;
      nrv_event_handler_f handler = TakeHandler(poller->reg, reg, step.handler, &data);
      if (handler != nullptr) RunHandler(poller->reg, handler, data);
    }
  }
  return 0;
}

devmon_event_t *devmon_alloc_event_head(int alloc_size, int type, handle_event_fn_t handle_fn) {
  if (alloc_size < static_cast<int>(sizeof(devmon_event_t))) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "alloc size(%d) error! Should not less than %u.", alloc_size,
                       static_cast<unsigned>(sizeof(devmon_event_t)));
    return nullptr;
  }
  auto *ev = static_cast<devmon_event_t *>(calloc(1, static_cast<size_t>(alloc_size)));
  if (ev == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "can not alloc devmon_event_t.\n");
    return nullptr;
  }
  list_init_head(&ev->chain);
  ev->type = type;
  ev->handle_event_fn = handle_fn;
  return ev;
}

void devmon_destory_event_head(devmon_event_t *ev) { free(ev); }

int nrv_sub_health_event_put(sub_health_ctrl_t *shc, devmon_event_t *event) {
  if (shc == nullptr || event == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Param error. NULL pointer.\n");
    return -1;
  }
  std::lock_guard<std::mutex> lk(shc->sub_health_event_lock);
  list_add_tail(&event->chain, &shc->sub_health_event_q);
  return 0;
}

void nrv_sub_health_event_trigger() { (void)nrv_poller_wakeup_uvo(&g_sub_health_ctrl.poller); }

void nrv_sub_health_event_handle(sub_health_ctrl_t *shc) {
  list_head_t local;
  list_init_head(&local);
  {
    std::lock_guard<std::mutex> lk(shc->sub_health_event_lock);
    if (list_is_empty(&shc->sub_health_event_q)) return;
    list_replace(&shc->sub_health_event_q, &local);
    list_init_head(&shc->sub_health_event_q);
  }
  while (!list_is_empty(&local)) {
    auto *ev = list_entry(list_del_first_node(&local), devmon_event_t, chain);
    if (ev->handle_event_fn != nullptr) {
      ev->handle_event_fn(shc, ev);
    } else {
      devmon_destory_event_head(ev);
    }
  }
}
