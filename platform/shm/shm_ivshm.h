// The device transport (key type 5): segments shared between the host and virtual machines through an
// ivshmem device. Layout, attach, process start and liveness are the System V ones; a block has exactly
// one owning process (its number plus 1 in the reference word, bit 63 while in flight), a message from
// private memory is copied into the segment before it is queued, and a receiver is woken through its
// interrupt vector: on the host an eventfd from the ivshmem server, in a virtual machine the device's
// doorbell register.
#pragma once

#include <semaphore.h>
#include <stdint.h>

#include "shm_layout.h"

inline constexpr uint64_t SHM_IV_INFLIGHT = 1ull << 63;
inline constexpr uint16_t SHM_IV_BLK_MAGIC2 = 0x3746;  // accepted by free besides the usual magic
inline constexpr long IVADP_REG_SIZE = 256;
inline constexpr long IVADP_DEV_PAGE = 4096;  // a guest maps the segment from this offset of its device node
// Device registers, by byte offset.
inline constexpr int IVADP_REG_INTR_MASK = 0;
inline constexpr int IVADP_REG_INTR_STATUS = 4;
inline constexpr int IVADP_REG_IVPOSITION = 8;
inline constexpr int IVADP_REG_DOORBELL = 12;
inline constexpr int IVADP_REG_LIVE_LIST = 16;
// Driver requests on the guest character device.
inline constexpr unsigned long IVADP_IOCTL_EXCHANGE = 0x800C6B00ul;
inline constexpr unsigned long IVADP_IOCTL_WAIT = 0x80046B01ul;

struct tagivadp_cdev_init {
  int32_t proc_id;    // in: the process number; out: the process group index
  int32_t vector_id;  // out
  int32_t ret;        // in -1; out the driver's result, 0 success
};
static_assert(sizeof(tagivadp_cdev_init) == 12);

struct ivadp_init_thread_arg_t {
  char dev_name[SHM_KEY_NAME_LEN];
  char sock_path[SHM_KEY_NAME_LEN];
  int dev_size;
  int proc_id;
  sem_t sem;
};

// Transport entries.
void *shm_ivadp_alloc(shm_seg_s *seg, uint32_t size);
void shm_ivadp_free(shm_seg_s *seg, void *blk);
void shm_ivadp_add_ref(shm_seg_s *seg, void *blk);
int shm_ivadp_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg);

// Set-up threads started by attach; each posts arg->sem when done.
void *ivadp_host_init_handle(void *arg);
void *ivadp_guest_init_handle(void *arg);
// Whether this process's host or guest set-up succeeded.
bool ivadp_host_ready();
bool ivadp_guest_ready();
// Interrupt set-up of a starting process. 0 or -1.
int shm_iv_irq_alloc(shm_seg_sysv_s *seg, shm_ivadp_event *event);
int init_ivshm_guest_proc_listen(int proc_id);
// Worker thread of a process; argument shm_proc_arg_s, freed by the thread.
void *shm_iv_proc_func(void *arg);
int shm_iv_proc_wait(int is_host, shm_proc *p, int proc_id);
void shm_iv_proc_post(shm_seg_sysv_s *seg, shm_proc *p, int proc_id);

// Writes the guest's doorbell register (nothing before the guest set-up).
void ivadp_guest_doorbell(uint32_t value);

// Guest character device ("/dev/ivadp_cdev%d" under the root).
int ivadp_cdev_open_proc(int number);
int ivadp_cdev_adp_open();
int ivadp_usr_open();
void ivadp_cdev_adp_close();
void ivadp_usr_close();
void ivadp_usr_cdev_exit();
int ivadp_usr_ioctl_exchange_info(int fd, int proc_id);
int ivadp_usr_cdev_vectorid_get();
int ivadp_usr_cdev_wait(int proc_id);
int ivadp_usr_cdev_init(int proc_id);

// The one seam of the driver requests (exchange, wait): the kernel's ioctl unless a stand-in is set.
typedef int (*ivadp_cdev_ioctl_fn)(int fd, unsigned long request, void *arg);
void ivadp_set_cdev_ioctl(ivadp_cdev_ioctl_fn fn);
