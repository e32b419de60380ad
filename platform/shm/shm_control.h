// The master's control socket: a listener per mapped-file or System V segment in its key's directory,
// one process-wide thread watching listeners and client connections with epoll. A client's 8-byte hello
// marks its slot alive; its hang-up marks it dead and starts the segment's recovery.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

struct shm_hello_s {
  int32_t proc_id;
  int32_t is_init;  // 0 on a process start's first connection, 1 on reconnections
};
static_assert(sizeof(shm_hello_s) == 8);

inline constexpr const char *SHM_UNIX_SOCK_NAME = "shm_unix_sock";

int shm_add_epoll_events(int epoll_fd, int fd, uint32_t events);
int shm_del_epoll_events(int epoll_fd, int fd, uint32_t events);
// Cuts path after its last '/', in place. 0, or -1 without a '/'.
int shm_get_unix_sock_name(char *path);
// The control thread's epoll instance (-1 before the thread made it or when it failed).
int shm_control_epoll_fd(void);
