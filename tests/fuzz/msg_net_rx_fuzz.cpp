// The message library's network side on arbitrary bytes: one stream from a peer (this process, over a
// socket pair), read block by block and delivered to a recording module entry. Beyond the sanitizers
// it checks that every delivered block carries the segments its head describes, wholly received, and
// is marked as from the network.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "nrv_message_local.h"
#include "nrv_message_net.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int entry(nrv_message_block_t *msg) {
  check(nrv_message_is_from_network(msg) == 1);
  check(msg->head.seg_num <= NRV_MSG_SEG_MAX);
  for (uint8_t i = 0; i < msg->head.seg_num; ++i) {
    const uint32_t n = msg->head.seg_desc[i].length;
    check(n == 0 || msg->seg_buf[i] != nullptr);
    if (n > 0) {
      volatile char last = msg->seg_buf[i][n - 1];
      (void)last;
    }
  }
  nrv_message_free(msg);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static bool ready = [] {
    for (unsigned mid = 0; mid < NRV_MSG_LOCAL_MID_NUM; ++mid) nrv_message_set_module_entry(static_cast<uint8_t>(mid), entry);
    nrv_message_set_segment_release([](void *seg) { free(seg); });
    nrv_message_net_set_segment_alloc([](uint8_t, uint32_t n) { return malloc(n); });
    return true;
  }();
  (void)ready;
  int sv[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
  std::thread writer([&] {
    size_t off = 0;
    while (off < size) {
      const ssize_t w = send(sv[0], data + off, size - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(sv[0]);
  });
  nrv_message_net_serve(sv[1]);
  writer.join();
  while (nrv_message_local_in_flight() != 0) std::this_thread::yield();
  return 0;
}
