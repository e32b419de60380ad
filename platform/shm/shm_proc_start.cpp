// A client process takes a slot of an attached segment: it connects to the master's control socket
// (how the master learns the slot is in use and notices the process going), then starts the slot's
// receive threads. A device-key slot keeps its liveness counter at 0 from a real-time thread instead.
#include "shm_proc_start.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "shm_control.h"
#include "shm_data.h"
#include "shm_data_internal.h"
#include "shm_ivshm.h"
#include "shm_log.h"
#include "shm_segment.h"

namespace {

constexpr int kMaxThreads = 64;
// Upper bound on one epoll wait, and so roughly how long the socket thread takes to notice that
// running has dropped.
constexpr int kEpollStepMs = 100;
// For device keys a slot can be taken only at exactly this count. Counts from 0 to kTicksMayLive
// mean its owner may live, and those in between mean wait.
constexpr uint32_t kTicksFree = 0xFFFF;
constexpr uint32_t kTicksMayLive = 6;

bool running(shm_seg_sysv_s *r) { return __atomic_load_n(&r->running, __ATOMIC_ACQUIRE) == 1; }

// Last step of the socket and scheduling threads. Nobody joins them, so they detach themselves,
// and the argument they were given is freed here. nr_proc is what the device failure path of
// shm_sysv_proc_start waits on before it returns.
void leave_thread(shm_seg_sysv_s *r, shm_proc_arg_s *arg) {
  __atomic_sub_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  pthread_detach(pthread_self());
  delete arg;
}

// Sends the whole hello; false when a send fails or sends nothing.
bool send_hello(int fd, const shm_hello_s &hello) {
  // A stream socket may accept only part of the struct, so the loop goes on from the first unsent
  // byte. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
  // end the process.
  const auto *p = reinterpret_cast<const char *>(&hello);
  size_t left = sizeof hello;
  while (left > 0) {
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SHM_LOG_E("the proc_id send failed, ret = %zd, errno = %d, %s", n, errno, strerror(errno));
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Connects, retrying once per second while the record runs. The socket, or -1 once running dropped.
int connect_master(shm_seg_sysv_s *r, const sockaddr_un &addr) {
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SHM_ASSERT(fd >= 0, "connect fd =%d create failed, errno=%d", fd, errno);
    while (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      SHM_LOG_E("client unpath=%s, cli_fd:%d connect fail, errno=%d", addr.sun_path, fd, errno);
      // One second in ten naps, so that a stop is noticed after about 100 ms rather than after the
      // full second.
      for (int i = 0; i < 10 && running(r); ++i) usleep(100 * 1000);
      if (!running(r)) {
        close(fd);
        return -1;
      }
      // A failed connect leaves the socket unusable for another attempt on some kernels.
      close(fd);
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      SHM_ASSERT(fd >= 0, "connect fd =%d create failed, errno=%d", fd, errno);
    }
    return fd;
  }
}

// Callers rely on this not returning: after a failed epoll_create1 they would otherwise carry on
// with a negative descriptor.
[[noreturn]] void connection_error(shm_seg_sysv_s *r, int proc) {
  SHM_LOG_E("epoll proc have been got an error, [%s]proc %d must to exit.", key_name(r->shm_key), proc);
  shm_assert_fail(__FILE_NAME__, __LINE__);
}

// Body of the thread that holds the master connection for non-device keys. Each turn of the outer
// loop connects, sends the hello, releases the start and then watches the socket until it reports
// an event or running drops. A lost connection leads to another turn, a stop ends the loop.
void *shm_create_app_socket_fun(void *p) {
  auto *arg = static_cast<shm_proc_arg_s *>(p);
  shm_seg_sysv_s *r = shm_record(arg->seg);
  const int proc = arg->proc_id;
  char dir[sizeof r->shm_key.mmap_name];
  // The name is worked out in a local copy, which leaves the record's mmap_name as it was for
  // later use.
  snprintf(dir, sizeof dir, "%s", r->shm_key.mmap_name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int len = -1;
  if (r->shm_key.type == SHM_KEY_MMAP && shm_get_unix_sock_name(dir) == 0) {
    len = snprintf(addr.sun_path, sizeof addr.sun_path, "%s%s", dir, SHM_UNIX_SOCK_NAME);
  }
  // len is still -1 for a key that isn't SHM_KEY_MMAP or whose directory wasn't found. snprintf
  // returns the length it wanted, so a cut path shows as well: with the 108 bytes of sun_path on
  // Linux, 107 characters fit and 108 are refused.
  if (len < 0 || static_cast<size_t>(len) >= sizeof addr.sun_path) {
    SHM_LOG_E("shm_get_unix_sock_name failed");
    // Cleared before the semaphore is posted, because the start tells failure from success by
    // looking at running once it wakes.
    __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
    sem_t *sem = &r->epoll_sem;
    leave_thread(r, arg);
    sem_post(sem);
    return nullptr;
  }
  SHM_LOG_I("the socket file name is %s", addr.sun_path);
  // is_init is 0 until a connection has been made and lost, then 1, so the master can tell a first
  // hello from a reconnect. A hello that fails to send leaves it unchanged.
  shm_hello_s hello{proc, 0};
  while (running(r)) {
    int fd = connect_master(r, addr);
    if (fd < 0) break;
    linger l{0, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
      SHM_LOG_E("clientfd:%d setsockopt SO_LINGER fail, errno=%d", fd, errno);
    }
    if (!send_hello(fd, hello)) {
      SHM_LOG_E("send eventfd fail, cli_fd = %d", fd);
      close(fd);
      continue;
    }
    __atomic_store_n(&r->listen_fd, fd, __ATOMIC_RELEASE);
    // Posted only after the whole hello was sent and listen_fd published, so a start that wakes
    // here finds both done.
    sem_post(&r->epoll_sem);
    SHM_LOG_I("the shm connect successful!");
    int efd = epoll_create1(EPOLL_CLOEXEC);
    if (efd < 0) {
      SHM_LOG_E("the shm_app_epoll_fd = %d, errno = %d", efd, errno);
      connection_error(r, proc);
    }
    if (shm_add_epoll_events(efd, fd, EPOLLRDHUP) != 0) SHM_LOG_E("clientfd:%d add_epoll_events fail", fd);
    for (;;) {
      epoll_event ev[2];
      int n = epoll_wait(efd, ev, 2, kEpollStepMs);
      if (n < 0 && errno == EINTR) {
        SHM_LOG_I("epoll_wait interrupted by system call, wait again");
        continue;
      }
      if (n < 0) {
        SHM_LOG_E("epoll_wait fail, errno=%d", errno);
        break;
      }
      // Only a hang-up is asked for, and epoll reports errors and full hang-ups unasked, so any
      // event here means the connection is gone.
      if (n > 0) {
        SHM_LOG_E("the connection to master have been disconneced, will try to connect");
        // claim_slot refuses a slot in this state as it does a live one, so the slot stays taken
        // while this thread reconnects.
        __atomic_store_n(&r->all_seg_shm->procs[proc].state, SHM_PROC_CHECKING, __ATOMIC_RELEASE);
        break;
      }
      if (!running(r)) {
        SHM_LOG_I("epoll get a signal of exit!");
        break;
      }
    }
    if (shm_del_epoll_events(efd, fd, EPOLLRDHUP) != 0) {
      SHM_LOG_E("clientfd:%d del_epoll_events fail", fd);
      connection_error(r, proc);
    }
    close(efd);
    __atomic_store_n(&r->listen_fd, -1, __ATOMIC_RELEASE);
    close(fd);
    hello.is_init = 1;
  }
  leave_thread(r, arg);
  SHM_LOG_I("epoll thread exit!");
  return nullptr;
}

// The nanosecond part may be negative and the sum still holds: from 1 s 900000000 ns to 2 s
// 100000000 ns gives 1000000000 - 800000000 = 200000000.
long elapsed_ns(const timespec &a, const timespec &b) {
  return (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
}

// Device keys: no master connection. The first run releases the start (nothing else would post it).
void *schedule_proc_func(void *p) {
  auto *arg = static_cast<shm_proc_arg_s *>(p);
  shm_seg_sysv_s *r = shm_record(arg->seg);
  shm_proc &slot = r->all_seg_shm->procs[arg->proc_id];
  sem_post(&r->epoll_sem);
  while (__atomic_load_n(&r->running, __ATOMIC_ACQUIRE) != 0) {
    // Rewritten about every 10 ms. If the thread is held off the CPU the count is no longer pulled
    // back to 0, which is why a pause of more than two seconds is logged below.
    __atomic_store_n(&slot.last_ticks, 0, __ATOMIC_RELAXED);
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    usleep(10 * 1000);
    clock_gettime(CLOCK_MONOTONIC, &b);
    long ns = elapsed_ns(a, b);
    if (ns > 2000000000L) SHM_LOG_E("usleep sleeped too long time..... sleep (%lu)ns", static_cast<unsigned long>(ns));
  }
  leave_thread(r, arg);
  SHM_LOG_I("schedule thread exit!");
  return nullptr;
}

// Real-time round robin at its highest priority; a failing attribute call is logged and the start goes on.
int start_schedule_thread(pthread_t *t, shm_proc_arg_s *arg) {
  pthread_attr_t attr;
  int ret = pthread_attr_init(&attr);
  if (ret != 0) {
    SHM_LOG_E("init attr error, ret=%d", ret);
    return pthread_create(t, nullptr, schedule_proc_func, arg);
  }
  // Without explicit scheduling the new thread would inherit its creator's policy, and the policy
  // and priority set below would be ignored.
  if ((ret = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) != 0) {
    SHM_LOG_E("get attr sched ERROR, ret=%d", ret);
  }
  if ((ret = pthread_attr_setschedpolicy(&attr, SCHED_RR)) != 0) SHM_LOG_E("set arrt schedpolicy ERROR, ret=%d", ret);
  sched_param sp{};
  sp.sched_priority = sched_get_priority_max(SCHED_RR);
  if ((ret = pthread_attr_setschedparam(&attr, &sp)) != 0) SHM_LOG_E("set attr sched ERROR, ret=%d", ret);
  ret = pthread_create(t, &attr, schedule_proc_func, arg);
  if (ret == EPERM) {
    // Without the right to real-time scheduling the slot is still kept alive, at normal priority.
    SHM_LOG_E("set attr sched ERROR, ret=%d", ret);
    ret = pthread_create(t, nullptr, schedule_proc_func, arg);
  }
  pthread_attr_destroy(&attr);
  return ret;
}

// A signal can interrupt sem_wait; without the retry the start would go on before its thread had
// posted.
void sem_wait_uninterrupted(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// Waits until the slot is free to take. 0, or -1 when its owner may live.
int claim_slot(shm_seg_sysv_s *r, int proc_id) {
  shm_area *a = r->all_seg_shm;
  shm_proc &p = a->procs[proc_id];
  if (r->shm_key.type != SHM_KEY_IVSHM) {
    int32_t st = __atomic_load_n(&p.state, __ATOMIC_ACQUIRE);
    if (st == SHM_PROC_ALIVE || st == SHM_PROC_CHECKING) {
      SHM_LOG_E("the seg[mmap_name: %s ] proc_id = %d has been double started!", key_name(r->shm_key), proc_id);
      return -1;
    }
    // A slot that is neither alive nor being checked may still be under recovery, so the claim
    // waits for the segment-wide flag to clear, polling every 100 ms.
    while (__atomic_load_n(&a->head.recovering, __ATOMIC_ACQUIRE) == 1) {
      SHM_LOG_I("the state = %d, recovering = %d , start wait master do with it.", st, 1);
      usleep(100 * 1000);
    }
    return 0;
  }
  uint32_t ticks = __atomic_load_n(&p.last_ticks, __ATOMIC_ACQUIRE);
  // A count of 3 is refused at once. A count of 40 passes, but then waits below until it reads
  // 0xFFFF and no recovery is running.
  if (ticks <= kTicksMayLive) {
    SHM_LOG_E("the proc_id = %d process may have alive. please check the code! tick = %u", proc_id, ticks);
    return -1;
  }
  for (;;) {
    ticks = __atomic_load_n(&p.last_ticks, __ATOMIC_ACQUIRE);
    int rec = __atomic_load_n(&a->head.recovering, __ATOMIC_ACQUIRE);
    if (ticks == kTicksFree && rec != 1) break;
    SHM_LOG_I("the p->last_ticks = 0x%x, recovering = %d , start wait master do with it.", ticks, rec);
    usleep(100 * 1000);
  }
  // Back to 0 before the scheduling thread exists, so a later claim already reads the slot as
  // possibly live.
  __atomic_store_n(&p.last_ticks, 0, __ATOMIC_RELEASE);
  return 0;
}

// Returns once `count` receive threads have entered, so an exit right after the start waits for them.
void wait_numbered(shm_seg_sysv_s *r, int count) {
  while (__atomic_load_n(&r->t_thread_nr, __ATOMIC_ACQUIRE) < count) usleep(1000);
}

}  // namespace

// Order of a start: claim the slot, start the connection or scheduling thread, wait for its post,
// fill in the slot, then start the receive threads and wait until they have entered. A null
// segment or a proc_id out of range is an assertion; a bad thread count or a null callback returns
// -1 before anything changes.
int shm_sysv_proc_start(shm_seg_s *seg, int proc_id, int thread_num, shm_recv_msg_fn recv_msg) {
  shm_seg_sysv_s *r = seg != nullptr ? shm_record(seg) : nullptr;
  SHM_ASSERT(r != nullptr, "the segment is NULL!please check the code!");
  SHM_ASSERT(proc_id >= 0 && proc_id < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc_id);
  if (thread_num < 1 || thread_num > kMaxThreads) {
    SHM_LOG_E("please input the number between 1-64, now the number is %d", thread_num);
    return -1;
  }
  if (recv_msg == nullptr) {
    SHM_LOG_E("the recv_msg = %p is NULL.", reinterpret_cast<void *>(recv_msg));
    return -1;
  }
  if (claim_slot(r, proc_id) != 0) return -1;
  // Set before any thread is created, since their loops test it and would end at once on 0.
  __atomic_store_n(&r->running, 1, __ATOMIC_RELEASE);
  r->recv_t_nr = thread_num;
  r->seg_proc = proc_id;
  sem_init(&r->epoll_sem, 0, 0);
  auto *arg = new (std::nothrow) shm_proc_arg_s{proc_id, seg};
  if (arg == nullptr) {
    SHM_LOG_E("arg == NULL, malloc failed, please check malloc!!");
    return -1;
  }
  // Counted before the thread exists, because the thread takes itself off the count when it leaves
  // and may do so early. If creation fails, the count and the argument are undone here instead.
  __atomic_add_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  pthread_t t;
  if (r->shm_key.type != SHM_KEY_IVSHM) {
    if (pthread_create(&t, nullptr, shm_create_app_socket_fun, arg) != 0) {
      SHM_LOG_E("epoll thread is failed!");
      __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
      __atomic_sub_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
      delete arg;
      return -1;
    }
  } else if (start_schedule_thread(&t, arg) != 0) {
    SHM_LOG_E("create schedule thread failed");
    __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
    delete arg;
    return -1;
  }
  sem_wait_uninterrupted(&r->epoll_sem);
  if (!running(r)) {
    SHM_LOG_E("shm_start_watch_thread func have been failed.");
    return -1;
  }
  shm_proc &p = r->all_seg_shm->procs[proc_id];
  p.shm_ref = 0;
  // Stored before the receive threads are created, so they find the callback in place.
  __atomic_store_n(&p.recv_msg, recv_msg, __ATOMIC_RELEASE);
  const bool device = r->shm_key.type == SHM_KEY_IVSHM;
  // Only a guest sets up its listener, and the interrupt is not requested if that fails.
  if (device && ((!r->is_server && init_ivshm_guest_proc_listen(proc_id) != 0) ||
                 shm_iv_irq_alloc(r, &p.ivadp_event) != 0)) {
    SHM_LOG_E("iv alloc irq failed, proc_id=%d.", proc_id);
    __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
    // The scheduling thread uses the record: the caller may free it once this returns.
    while (__atomic_load_n(&r->nr_proc, __ATOMIC_ACQUIRE) != 0) usleep(1000);
    return -1;
  }
  // The counter may not start at 0, so waits are relative to it. With 3 already counted and 4
  // requested, success waits for 7; if the third creation fails (i = 2), the wait is for 5, the
  // threads that did start.
  const int numbered = __atomic_load_n(&r->t_thread_nr, __ATOMIC_ACQUIRE);
  for (int i = 0; i < thread_num; ++i) {
    auto *ra = new (std::nothrow) shm_proc_arg_s{proc_id, seg};
    if (ra == nullptr) {
      SHM_LOG_E("arg == NULL, malloc failed, please check malloc!!");
      __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
      return -1;
    }
    int rc = pthread_create(&t, nullptr, device ? shm_iv_proc_func : shm_proc_func, ra);
    if (rc != 0) {
      SHM_LOG_E("[seg_shm = %p]thread %d is failed!", static_cast<void *>(r->all_seg_shm), i);
      __atomic_store_n(&r->running, 0, __ATOMIC_RELEASE);
      delete ra;
      wait_numbered(r, numbered + i);
      // This is the positive pthread error number, not -1, so callers must test for non-zero
      // rather than for a negative result.
      return rc;
    }
  }
  wait_numbered(r, numbered + thread_num);
  return 0;
}
