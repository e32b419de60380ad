// Test helper: a stand-in for the guest's ivshmem driver behind the driver-request seam, and the guest
// set-up over a sandbox file whose first page holds the device registers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>

#include "shm_ivshm.h"
#include "shm_test_root.h"

namespace shm_test {

struct GuestDriver {
  static inline int wake_fd = -1;     // a wait returns when this is raised (or after 100 ms)
  static inline int vector_id = 2;    // handed out by the exchange
  static inline int exchange_ret = 0;
  static inline int exchanges = 0;
  static int ioctl(int, unsigned long request, void *arg) {
    if (request == IVADP_IOCTL_EXCHANGE) {
      auto *x = static_cast<tagivadp_cdev_init *>(arg);
      ++exchanges;
      x->proc_id += 100;  // the process group index
      x->vector_id = vector_id;
      x->ret = exchange_ret;
      return 0;
    }
    if (request == IVADP_IOCTL_WAIT) {
      pollfd p{wake_fd, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        uint64_t v;
        (void)!read(wake_fd, &v, sizeof v);
      }
      return 0;
    }
    return -1;
  }
};

// Lays ROOT/dev/ivadp_cdev0, installs the stand-in driver and runs the guest set-up on `dev_node` (a
// file laid here with IVPosition set when it does not exist). Whether the set-up succeeded.
inline bool guest_setup(const TempRoot &root, const std::string &dev_node, uint32_t ivposition, size_t size) {
  std::filesystem::create_directories(root.path() + "/dev");
  TempRoot::write_file(root.path() + "/dev/ivadp_cdev0", "");
  if (!std::filesystem::exists(dev_node)) {
    int fd = open(dev_node.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        pwrite(fd, &ivposition, 4, IVADP_REG_IVPOSITION) != 4) {
      return false;
    }
    close(fd);
  }
  if (GuestDriver::wake_fd < 0) GuestDriver::wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ivadp_set_cdev_ioctl(GuestDriver::ioctl);
  ivadp_init_thread_arg_t arg{};
  snprintf(arg.dev_name, sizeof arg.dev_name, "%s", dev_node.c_str());
  sem_init(&arg.sem, 0, 0);
  ivadp_guest_init_handle(&arg);
  sem_wait(&arg.sem);
  sem_destroy(&arg.sem);
  return ivadp_guest_ready();
}

}  // namespace shm_test
