#include "shm_control.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "shm_log.h"
#include "shm_master.h"
#include "shm_segment.h"

namespace {

struct shm_poller_t {
  int shm_epoll_fd = -1;
  epoll_event events[128];
  sem_t shm_epoll_init_sem;
};
shm_poller_t shm_poller;

// A client that connects and sends nothing must not hold the control thread (and the master mutex).
constexpr int kHelloTimeoutMs = 1000;

int set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    SHM_LOG_E("get fd flag failed, errno=%d", errno);
    SHM_LOG_E("set_sock_nonblocking failed!");
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    SHM_LOG_E("set fd flag failed, errno=%d", errno);
    SHM_LOG_E("set_sock_nonblocking failed!");
    return -1;
  }
  return 0;
}

// Reads the 8-byte hello, across partial reads. 0, or -1 after the lines (the caller closes).
int read_hello(int fd, shm_hello_s *hello) {
  auto *p = reinterpret_cast<uint8_t *>(hello);
  size_t got = 0;
  while (got < sizeof *hello) {
    ssize_t n = read(fd, p + got, sizeof *hello - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      SHM_LOG_E("the proc_id recv failed, ret = %d, errno = %d, %s", static_cast<int>(n), err, strerror(err));
      SHM_LOG_E("cli_fd=%d read failed", fd);
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}

void accept_client(shm_seg_sysv_s *seg) {
  int cli = accept4(seg->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (cli < 0) {
    if (errno == EAGAIN) {
      SHM_LOG_E("listenfd=%d accept failed because temp resource not available, errno=%d", seg->listen_fd, errno);
    } else {
      SHM_LOG_E("listenfd=%d accept failed, errno=%d", seg->listen_fd, errno);
    }
    return;
  }
  timeval tv{kHelloTimeoutMs / 1000, (kHelloTimeoutMs % 1000) * 1000};
  setsockopt(cli, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  shm_hello_s hello{};
  if (read_hello(cli, &hello) != 0) {
    close(cli);
    return;
  }
  SHM_LOG_I("proc_id = %d, is_init = %d, cli_fd = %d", hello.proc_id, hello.is_init, cli);
  if (hello.proc_id < 0 || hello.proc_id >= SHM_MAX_PROC) {
    SHM_LOG_E("[%s] the proc_id = %d of cli_fd = %d is not a slot, closed", key_name(seg->shm_key), hello.proc_id, cli);
    close(cli);
    return;
  }
  shm_proc &p = seg->all_seg_shm->procs[hello.proc_id];
  int32_t st = __atomic_load_n(&p.state, __ATOMIC_ACQUIRE);
  if (st == SHM_PROC_ALIVE) {
    SHM_LOG_E("proc_id=%d is already set in the shmem procs[], is_alive = %d", hello.proc_id, st);
    close(cli);
    return;
  }
  __atomic_store_n(&p.state, SHM_PROC_ALIVE, __ATOMIC_RELEASE);
  p.sock_fd = cli;
  tv = timeval{0, 0};
  setsockopt(cli, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = true;
  linger l{1, 0};
  if (setsockopt(cli, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    SHM_LOG_E("cli_fd=%d setsockopt SO_LINGER fail, errno=%d", cli, errno);
    ok = false;
  } else if (fcntl(cli, F_SETFD, FD_CLOEXEC) != 0) {
    SHM_LOG_E("cli_fd=%d set close-on-exec fail, errno=%d", cli, errno);
    ok = false;
  } else if (shm_add_epoll_events(shm_poller.shm_epoll_fd, cli, EPOLLIN | EPOLLRDHUP) != 0) {
    SHM_LOG_E("efd = %d, cli_fd=%d [%s]proc_id = %d shm_add_epoll_events fail", shm_poller.shm_epoll_fd, cli,
              key_name(seg->shm_key), hello.proc_id);
    ok = false;
  }
  if (!ok) {
    __atomic_store_n(&p.state, SHM_PROC_UNKNOWN, __ATOMIC_RELEASE);
    p.sock_fd = -1;
    close(cli);
    return;
  }
  SHM_LOG_I("[mmap_name: %s ]the proc_id = %d is alive!", key_name(seg->shm_key), hello.proc_id);
}

void hang_up(int fd) {
  shm_seg_sysv_s *found = nullptr;
  int slot = -1;
  for (int i = 0; i < g_current_seg_num; ++i) {
    shm_seg_sysv_s *s = g_seg_array[i];
    if (s == nullptr || s->type != shm_segtype_master || s->all_seg_shm == nullptr) continue;
    for (int k = 0; k < SHM_MAX_PROC; ++k) {
      if (s->all_seg_shm->procs[k].sock_fd == fd) {
        found = s;
        slot = k;
      }
    }
  }
  if (found == nullptr) {
    SHM_LOG_E("the fd = %d is not in the shm!", fd);
  } else {
    SHM_LOG_E("[mmap_name: %s ]the proc_id = %d is dead!", key_name(found->shm_key), slot);
    __atomic_store_n(&found->all_seg_shm->procs[slot].state, SHM_PROC_NOT_RUNNING, __ATOMIC_RELEASE);
    found->all_seg_shm->procs[slot].sock_fd = -1;
    __atomic_add_fetch(&found->nr_proc, 1, __ATOMIC_ACQ_REL);
    pthread_t t;
    int rc = pthread_create(&t, nullptr, shm_recovery_thread, found);
    if (rc != 0) {
      SHM_LOG_E("pthread_create error, errno=%d", rc);
      __atomic_sub_fetch(&found->nr_proc, 1, __ATOMIC_ACQ_REL);
      SHM_LOG_E("[%s]proc_id =  %d start_recovery_proccess failed!", key_name(found->shm_key), slot);
    }
  }
  shm_del_epoll_events(shm_poller.shm_epoll_fd, fd, 0);
  close(fd);
}

void *control_thread(void *) {
  int efd = epoll_create1(EPOLL_CLOEXEC);
  if (efd < 0) {
    SHM_LOG_E("epoll_create fail, errno=%d", errno);
    sem_post(&shm_poller.shm_epoll_init_sem);
    return nullptr;
  }
  __atomic_store_n(&shm_poller.shm_epoll_fd, efd, __ATOMIC_RELEASE);
  sem_post(&shm_poller.shm_epoll_init_sem);
  int failures = 0;
  for (;;) {
    int n = epoll_wait(efd, shm_poller.events, 128, 10000);
    if (n < 0) {
      if (++failures > 100) {
        SHM_LOG_E("Epoll Wait Error [%d], exceed max circle time [%d].", errno, 100);
        exit(0);
      }
      usleep(1000);
      continue;
    }
    failures = 0;
    for (int i = 0; i < n; ++i) {
      int fd = shm_poller.events[i].data.fd;
      uint32_t ev = shm_poller.events[i].events;
      pthread_mutex_lock(&g_master_mutex);
      bool listener = false;
      for (int k = 0; k < g_current_seg_num; ++k) {
        shm_seg_sysv_s *s = g_seg_array[k];
        if (s != nullptr && s->type == shm_segtype_master && s->listen_fd == fd) {
          listener = true;
          accept_client(s);
          break;
        }
      }
      pthread_mutex_unlock(&g_master_mutex);
      if (!listener && (ev & EPOLLRDHUP) != 0) {
        pthread_mutex_lock(&g_master_mutex);
        hang_up(fd);
        pthread_mutex_unlock(&g_master_mutex);
      }
    }
  }
  return nullptr;
}

}  // namespace

int shm_control_epoll_fd(void) { return __atomic_load_n(&shm_poller.shm_epoll_fd, __ATOMIC_ACQUIRE); }

int shm_add_epoll_events(int epoll_fd, int fd, uint32_t events) {
  if (epoll_fd < 0 || fd < 0) {
    SHM_LOG_E("parameter error, iEpollFd:%d, iFd:%d", epoll_fd, fd);
    return -1;
  }
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e) != 0) {
    SHM_LOG_E("iEpollFd:%d add iFd:%d uEvents:0x%x failed, errno=%d", epoll_fd, fd, events, errno);
    return -1;
  }
  return 0;
}

int shm_del_epoll_events(int epoll_fd, int fd, uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  if (epoll_fd < 0 || fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, &e) != 0) {
    SHM_LOG_E("parameter error, iEpollFd:%d, iFd:%d", epoll_fd, fd);
    return -1;
  }
  return 0;
}

int shm_get_unix_sock_name(char *path) {
  char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    SHM_LOG_E("the index = -1 is error,shm not find the path");
    return -1;
  }
  slash[1] = '\0';
  return 0;
}

int shm_unix_sock_timer_start(void) {
  sem_init(&shm_poller.shm_epoll_init_sem, 0, 0);
  pthread_t t;
  int rc = pthread_create(&t, nullptr, control_thread, nullptr);
  if (rc != 0) {
    SHM_LOG_E("pthread_create error, errno=%d", rc);
    return -1;
  }
  pthread_detach(t);
  while (sem_wait(&shm_poller.shm_epoll_init_sem) != 0 && errno == EINTR) {
  }
  return 0;
}

int shm_add_one_seg_listenner(shm_seg_sysv_s *seg) {
  char dir[256];
  snprintf(dir, sizeof dir, "%s", seg->shm_key.mmap_name);
  auto failed = [](int fd) {
    if (fd >= 0) close(fd);
    SHM_LOG_E("shm_unix_sock_func thread failed");
    return -1;
  };
  if (seg->shm_key.type != SHM_KEY_MMAP || shm_get_unix_sock_name(dir) != 0) {
    SHM_LOG_E("shm start unix_thread failed");
    return failed(-1);
  }
  char path[256];
  int len = snprintf(path, sizeof path, "%s%s", dir, SHM_UNIX_SOCK_NAME);
  SHM_LOG_I("the socket file name is %s", path);
  sockaddr_un addr{};
  if (len < 0 || static_cast<size_t>(len) >= sizeof addr.sun_path) {
    SHM_LOG_E("the socket file name %s is longer than a socket address allows", path);
    return failed(-1);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SHM_LOG_E("create socket listener failed!");
    return failed(fd);
  }
  linger l{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    SHM_LOG_E("set socket linger opt fail, errno=%d", errno);
    return failed(fd);
  }
  if (set_nonblocking(fd) != 0) return failed(fd);
  unlink(path);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, static_cast<size_t>(len) + 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), static_cast<socklen_t>(len + 2)) != 0) {
    SHM_LOG_E("sock bind fail, errno=%d", errno);
    return failed(fd);
  }
  if (listen(fd, 20) != 0) {
    SHM_LOG_E("sock listen fail, errno=%d", errno);
    return failed(fd);
  }
  seg->listen_fd = fd;
  if (shm_add_epoll_events(shm_control_epoll_fd(), fd, EPOLLIN | EPOLLRDHUP) != 0) {
    SHM_LOG_E("shm_poller.shm_epoll_fd = %d, shm_sock_fd = %d add_epoll_events fail", shm_control_epoll_fd(), fd);
    close(fd);
    seg->listen_fd = -1;
    return -1;
  }
  return 0;
}
