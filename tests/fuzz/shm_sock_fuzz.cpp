// The socket transport's receive side: a peer's byte stream of heads and segment payloads. Decoded
// through a real socket pair as one peer's connection; the sanitizers watch the buffer slots, the
// rebuilt blocks and their release.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shm_log.h"
#include "shm_msg.h"
#include "shm_ops.h"
#include "shm_sock.h"

namespace {

void quiet(const char *, int) {}

int release(void *seg, nrv_message_block_t *m) {
  auto *h = static_cast<shm_seg_s *>(seg);
  for (int j = 0; j < shm_msg_seg_num(m); ++j) shm_sock_free(h, shm_msg_seg_buf(m, j));
  shm_sock_free(h, m);
  return 0;
}

// Payload lengths are the peer's to choose: a head announcing a buffer above the largest block class
// drops the peer before anything is allocated, one within it is allocated as announced. Streams that
// announce between 1 MiB and that bound in one buffer are skipped, so the run tests the decoder, not the
// allocator.
bool small_lengths(const uint8_t *data, size_t size) {
  size_t at = 0;
  while (at + SHM_MSG_HEAD_SIZE <= size) {
    int n = data[at + SHM_MSG_SEG_NUM_OFF];
    if (n > SHM_MSG_SEG_MAX) return true;  // the decoder stops at this head
    uint64_t payload = 0;
    bool refused = false, large = false;
    for (int j = 0; j < n; ++j) {
      uint32_t len;
      memcpy(&len, data + at + SHM_MSG_SEG_DESC_OFF + j * SHM_MSG_SEG_DESC_SIZE + 4, sizeof len);
      refused = refused || len > shm_sock_max_seg_len();
      large = large || len > (1u << 20);
      payload += len;
    }
    if (refused) return true;  // the decoder stops at this head too
    if (large) return false;
    at += SHM_MSG_HEAD_SIZE + payload;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static shm_seg_s *seg = [] {
    shm_set_log_writer(quiet);
    shm_key_t key{};
    key.type = SHM_KEY_UNIX;
    strcpy(key.unix_name, "/nonexistent/fuzz_sock");
    shm_seg_s *h = shm_sock_init(&key, 1, nullptr);
    if (h == nullptr) __builtin_trap();
    shm_sock_set_recv_for_test(h, release);
    return h;
  }();
  // The whole input must fit the socket before the decoder reads it.
  if (size > 65536 || !small_lengths(data, size)) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buf = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  if (size > 0 && write(fds[0], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  shutdown(fds[0], SHUT_WR);
  shm_sock_decode_for_test(seg, fds[1]);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
