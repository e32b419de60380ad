// A client process's start of its slot in an attached segment: master connection and receive threads.
#pragma once

#include "shm_layout.h"

// Takes slot proc_id and serves it with thread_num (1..64) receive threads calling recv_msg. 0 when the
// slot is served; -1, or a thread-creation error number. A slot in state 1 or 2 is refused; a start
// before the master listens waits, retrying once per second.
int shm_sysv_proc_start(shm_seg_s *seg, int proc_id, int thread_num, shm_recv_msg_fn recv_msg);
