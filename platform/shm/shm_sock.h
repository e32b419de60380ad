// The socket transport: the library's calls for processes that share no memory. Blocks are heap areas
// with an 8-byte header and a reference count; a message sent to a process is written to its Unix
// stream connection (its 98-byte head, then its segment buffers' payloads) and rebuilt in new blocks
// on the receiving side. A server listens for up to 20 peers; a client connects to one.
#pragma once

#include <stdint.h>

#include "shm_layout.h"

struct shm_sock_blkhdr_s {
  uint16_t magic;  // SHM_BLK_MAGIC while allocated
  uint16_t refcnt;
  uint32_t reserve;
};
static_assert(sizeof(shm_sock_blkhdr_s) == 8);

shm_seg_s *shm_sock_init(shm_key_t *key, int is_server, void **addr);
int sock_is_shm(shm_seg_s *seg, void *blk);
void *shm_sock_alloc(shm_seg_s *seg, uint32_t size);
void shm_sock_add_ref(shm_seg_s *seg, void *blk);
void shm_sock_free(shm_seg_s *seg, void *blk);
int shm_sock_proc_alive(shm_seg_s *seg, int proc_id);
// Stores the callback and the own process number (the one the hellos announce); a server binds and
// listens at the key's unix_name. Starts thread_num worker threads. 0 or -1.
int shm_sock_proc_start(shm_seg_s *seg, int proc_id, int thread_num, shm_recv_msg_fn recv);
// Queues the message to the process's peer with a reference on it and its buffers. 0 or -1.
int shm_sock_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg);
// Releases a transport no process start served; once workers run, the state is theirs until the end.
void shm_sock_seg_exit(shm_seg_s *seg);

// The largest segment buffer a peer may announce in a message head (process-wide): a head announcing
// more drops that peer's connection, and the transport serves the others on. The default is the largest
// built-in block class (the 64 MiB buddy class); the owner of the class configuration sets the largest
// class it configures.
inline constexpr uint32_t SHM_SOCK_DEFAULT_MAX_SEG_LEN = 64u << 20;
void shm_sock_set_max_seg_len(uint32_t len);
uint32_t shm_sock_max_seg_len(void);

#ifdef NRV_SHM_TEST_HOOKS
// Test builds: decodes what arrives on fd (a connected stream) as one peer's messages, handing them to
// the callback given at init, until the stream ends. 1 when the peer was taken as gone, 0 at the
// stream's end, -1 when the peer could not be set up.
int shm_sock_decode_for_test(shm_seg_s *seg, int fd);
// Test builds: stores the receive callback without starting anything.
void shm_sock_set_recv_for_test(shm_seg_s *seg, shm_recv_msg_fn recv);
// Test builds: a client's connected socket (or -1).
int shm_sock_fd_for_test(shm_seg_s *seg);
#endif
