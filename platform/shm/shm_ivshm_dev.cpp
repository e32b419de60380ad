// The device transport's set-up: the host side through the ivshmem client, the guest side through the
// device's registers and its character device. These write to standard output and error, not through
// the library printer.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "rootpath/nrv_root.h"
#include "shm_ivshm.h"
#include "shm_ivshm_client.h"
#include "shm_iv_out.h"

namespace {

// Sets up both ends of the device transport and holds the per-process state behind it. The host
// path connects through the ivshmem client and later copies that client's eventfd details into an
// event. The guest path maps the device's registers for the peer id and the doorbell, and gets its
// vector from the character device by ioctl. Each side's record has its own mutex, and the set-up
// handlers post a semaphore once the outcome is recorded. Interrupt allocation relies on that
// set-up, and on a guest also on an earlier exchange with the driver.
struct ivadp_host_info {
  char ivdev_name[SHM_KEY_NAME_LEN];
  char ivdev_sockpath[SHM_KEY_NAME_LEN];
  int ivdev_size;
  int init;
  int proc_id;
  // Result of the client's set-up, kept apart from init: init stays 1 after a failure, so
  // readiness needs both.
  bool ok;
};
struct ivadp_guest_info {
  char dev_name[SHM_KEY_NAME_LEN];
  int dev_size;
  long dev_reg_size;
  int init;
  int proc_id;
  int reg_fd;
  // Start of the register mapping, null until mmap succeeds. Volatile makes the compiler carry out
  // each register access instead of caching or dropping it.
  volatile uint8_t *reg_ptr;
};

ivadp_host_info m_ivadp_host{};
std::mutex m_host_mutex;
ivadp_guest_info m_ivadp_guest{{0}, 0, IVADP_REG_SIZE, 0, -1, -1, nullptr};
std::mutex m_guest_mutex;

// The process-wide character device descriptor, -1 when closed. This code owns it, so callers
// handed the number must not close it themselves.
int g_cdev_fd = -1;
// Last answer of the driver's exchange; vector_id reads -1 until one has gone through.
tagivadp_cdev_init g_exchanged{-1, -1, -1};

int kernel_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }
ivadp_cdev_ioctl_fn g_cdev_ioctl = kernel_ioctl;

// Takes a byte offset, not a word index. The caller must hold m_guest_mutex and have checked that
// reg_ptr is set.
uint32_t reg_read(int off) { return *reinterpret_cast<volatile uint32_t *>(m_ivadp_guest.reg_ptr + off); }

}  // namespace

// Null restores the real ioctl, so g_cdev_ioctl can be called without a check.
void ivadp_set_cdev_ioctl(ivadp_cdev_ioctl_fn fn) { g_cdev_ioctl = fn != nullptr ? fn : kernel_ioctl; }

// Thread entry that always returns null: success is learned from ivadp_host_ready() after the
// semaphore is posted. A repeated call changes nothing in the record but still posts.
void *ivadp_host_init_handle(void *p) {
  auto *arg = static_cast<ivadp_init_thread_arg_t *>(p);
  {
    std::lock_guard<std::mutex> lock(m_host_mutex);
    if (m_ivadp_host.init) {
      iv_out(stderr, "ivadp is inited already.");
    } else {
      m_ivadp_host.init = 1;
      snprintf(m_ivadp_host.ivdev_name, sizeof m_ivadp_host.ivdev_name, "%s", arg->dev_name);
      snprintf(m_ivadp_host.ivdev_sockpath, sizeof m_ivadp_host.ivdev_sockpath, "%s", arg->sock_path);
      m_ivadp_host.ivdev_size = arg->dev_size;
      m_ivadp_host.ok = ivshmem_client_init_for_ivadp(m_ivadp_host.ivdev_sockpath) == 0;
      iv_out(stdout, "ivadp host init %s, devname=%s sockpath=%s devsize=%d.", m_ivadp_host.ok ? "success" : "failed",
          m_ivadp_host.ivdev_name, m_ivadp_host.ivdev_sockpath, m_ivadp_host.ivdev_size);
    }
  }
  sem_post(&arg->sem);  // the argument belongs to the waiting attach: not touched after this
  return nullptr;
}

bool ivadp_host_ready() {
  std::lock_guard<std::mutex> lock(m_host_mutex);
  return m_ivadp_host.init && m_ivadp_host.ok;
}

void *ivadp_guest_init_handle(void *p) {
  auto *arg = static_cast<ivadp_init_thread_arg_t *>(p);
  {
    std::lock_guard<std::mutex> lock(m_guest_mutex);
    if (m_ivadp_guest.init) {
      iv_out(stderr, "ivadp is inited already.");
    } else {
      ivadp_guest_info &g = m_ivadp_guest;
      g.init = 1;
      g.proc_id = arg->proc_id;
      snprintf(g.dev_name, sizeof g.dev_name, "%s", arg->dev_name);
      g.dev_size = arg->dev_size;
      g.dev_reg_size = IVADP_REG_SIZE;
      int fd = open(g.dev_name, O_RDWR | O_CLOEXEC);
      // Starting from MAP_FAILED lets one test below catch both a failed open and a failed mmap.
      void *regs = MAP_FAILED;
      if (fd < 0) {
        iv_out(stderr, "open device failed, devname=%s.", g.dev_name);
      } else if ((regs = mmap(nullptr, static_cast<size_t>(g.dev_reg_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              0)) == MAP_FAILED) {
        iv_out(stderr, "mmap failed, devname=%s regsize=%ld.", g.dev_name, g.dev_reg_size);
      }
      // The mapping outlives the descriptor, so it can be closed whether or not mmap worked.
      if (fd >= 0) close(fd);
      if (regs == MAP_FAILED) {
        g.init = 0;  // a later attach may try again; this one fails
      } else {
        g.reg_ptr = static_cast<volatile uint8_t *>(regs);
        iv_out(stdout, "ivadp guest init success, devname=%s regsize=%ld.", g.dev_name, g.dev_reg_size);
      }
    }
  }
  sem_post(&arg->sem);  // also after a failure, so the waiting attach goes on (and fails)
  return nullptr;
}

bool ivadp_guest_ready() {
  std::lock_guard<std::mutex> lock(m_guest_mutex);
  return m_ivadp_guest.init && m_ivadp_guest.reg_ptr != nullptr;
}

// The value is written as given. For peer 7 and vector 2 a sender passes (7 << 16) | 2 = 458754.
// Before the registers are mapped the call does nothing.
void ivadp_guest_doorbell(uint32_t value) {
  std::lock_guard<std::mutex> lock(m_guest_mutex);
  if (m_ivadp_guest.reg_ptr == nullptr) return;
  *reinterpret_cast<volatile uint32_t *>(m_ivadp_guest.reg_ptr + IVADP_REG_DOORBELL) = value;
}

int shm_iv_irq_alloc(shm_seg_sysv_s *seg, shm_ivadp_event *event) {
  if (seg->is_server) {
    if (event == nullptr) return -1;
    // Set before the readiness check, so a refused allocation leaves no stale descriptor in the
    // event.
    event->efd = -1;
    std::lock_guard<std::mutex> lock(m_host_mutex);
    if (!m_ivadp_host.init || !m_ivadp_host.ok) {
      iv_out(stderr, "proc_id=%d alloc irq failed, ivshm host should be inited first.", seg->seg_proc);
      return -1;
    }
    fd_set fds;
    FD_ZERO(&fds);
    int efd = -1, efd_max = 0, peer = -1, vec = -1;
    // The own vectors as they stand: a second start in this process finds the update flag taken.
    int ret = ivshmem_client_own_info2(&efd, &efd_max, &peer, &vec, &fds);
    // The remaining fields are filled in on success alone; after a failure the event keeps its
    // other old values.
    if (ret == 0) {
      event->efd = efd;
      event->efd_max = efd_max;
      event->peer_id = peer;
      event->vector_id = vec;
      memcpy(event->fds, &fds, sizeof event->fds);
      m_ivadp_host.proc_id = seg->seg_proc;
    }
    iv_out(stdout, "iv host alloc irq %s, proc_id=%d efd=%d efd_max=%d peer_id=%d vector_id=%d.",
        ret == 0 ? "success" : "failed", seg->seg_proc, efd, efd_max, peer, vec);
    return ret;
  }
  std::lock_guard<std::mutex> lock(m_guest_mutex);
  if (!m_ivadp_guest.init || m_ivadp_guest.reg_ptr == nullptr) {
    iv_out(stderr, "proc_id=%d alloc irq failed, ivshm guest should be inited first.", seg->seg_proc);
    return -1;
  }
  if (event == nullptr) return -1;
  // A guest gets no eventfd: it waits through the character device's ioctl instead.
  event->efd = -1;
  event->peer_id = static_cast<int32_t>(reg_read(IVADP_REG_IVPOSITION));
  // Called with m_guest_mutex held, so the getter must not take that mutex, which is not
  // recursive.
  event->vector_id = ivadp_usr_cdev_vectorid_get();
  iv_out(stdout, "ivadp guest alloc irq success, devname=%s proc_id=%d peer_id=%d vector_id=%d.",
         m_ivadp_guest.dev_name, seg->seg_proc, event->peer_id, event->vector_id);
  return 0;
}

int init_ivshm_guest_proc_listen(int proc_id) {
  if (ivadp_usr_cdev_init(proc_id) != 0) {
    iv_out(stderr, "cdev proc init failed.");
    return -1;
  }
  return 0;
}

int ivadp_cdev_open_proc(int number) {
  std::string name = nrv_rooted("/dev/ivadp_cdev" + std::to_string(number));
  int fd = open(name.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    iv_out(stderr, "Open Dev ivadp_cdev0 failed.");
    return -1;
  }
  iv_out(stdout, "cdev open success, name=%s fd=%d.", name.c_str(), fd);
  // The old descriptor is closed after the new open has succeeded, so a failed reopen leaves the
  // current one working.
  if (g_cdev_fd >= 0) close(g_cdev_fd);
  g_cdev_fd = fd;
  return fd;
}

int ivadp_cdev_adp_open() { return ivadp_cdev_open_proc(0); }
int ivadp_usr_open() { return ivadp_cdev_adp_open(); }

void ivadp_cdev_adp_close() {
  if (g_cdev_fd >= 0) close(g_cdev_fd);
  // Resetting to -1 makes a second close harmless and lets ivadp_usr_cdev_init open the device
  // again.
  g_cdev_fd = -1;
}
void ivadp_usr_close() { ivadp_cdev_adp_close(); }
void ivadp_usr_cdev_exit() {
  ivadp_usr_close();
  iv_out(stdout, "ivadp cdev close fd success.");
}

int ivadp_usr_ioctl_exchange_info(int fd, int proc_id) {
  // Passed in and out: the driver answers in the same struct, so the ioctl's own result and x.ret
  // are two separate checks.
  tagivadp_cdev_init x{proc_id, 0, -1};
  if (g_cdev_ioctl(fd, IVADP_IOCTL_EXCHANGE, &x) < 0) {
    iv_out(stderr, "ivadp_usr_ioctl_exchange_info failed.");
    return -1;
  }
  g_exchanged = x;
  iv_out(stdout, "ivadp exchange info %s, fd=%d proc_group_index=%d vector_id=%d.",
         x.ret == 0 ? "success" : "failed", fd, x.proc_id, x.vector_id);
  return x.ret;
}

int ivadp_usr_cdev_vectorid_get() {
  iv_out(stdout, "ivadp_usr_cdev_vectorid_get, vector_id=%d", g_exchanged.vector_id);
  return g_exchanged.vector_id;
}

int ivadp_usr_cdev_wait(int proc_id) {
  // The driver gets the address of a local copy, so anything it writes there is dropped.
  int arg = proc_id;
  return g_cdev_ioctl(g_cdev_fd, IVADP_IOCTL_WAIT, &arg);
}

int ivadp_usr_cdev_init(int proc_id) {
  // An open descriptor is reused, so a repeated call just exchanges again.
  if (g_cdev_fd < 0 && ivadp_usr_open() < 0) return -1;
  return ivadp_usr_ioctl_exchange_info(g_cdev_fd, proc_id);
}
