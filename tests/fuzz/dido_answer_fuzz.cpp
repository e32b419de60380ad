// The user-mode DIDO service's answer, read off a real socket pair: the first input byte picks the
// receive buffer (the single query's or the full scan's), the rest is what the service sends before it
// closes. Beyond the sanitizers it checks that an accepted answer fits the buffer and that the usable
// record count never passes what arrived.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "disk/dido_usr.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const size_t buf_len = (data[0] & 1) != 0 ? DIDO_USR_ALL_BUF_LEN : DIDO_USR_SINGLE_BUF_LEN;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  std::thread writer([&] {
    (void)aio_dm_write_buffer(sv[1], reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    shutdown(sv[1], SHUT_WR);
  });
  std::vector<char> buf(buf_len);
  // The exchange's form: every read ended by its deadline, never reached here (the writer closes).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int ret = aio_dm_read_message(sv[0], buf.data(), buf.size(), deadline);
  close(sv[0]);  // a writer still blocked on a refused payload ends with EPIPE
  writer.join();
  close(sv[1]);
  if (ret != 0) return 0;
  aio_jbod_msg_node_t head;
  memcpy(&head, buf.data(), sizeof head);
  check(head.msg_len <= 0 || static_cast<size_t>(head.msg_len) <= buf_len - sizeof head);
  check(size - 1 >= sizeof head + (head.msg_len > 0 ? static_cast<size_t>(head.msg_len) : 0));
  int num = dido_usr_answer_media_num(&head);
  check(num >= 0 && num <= DIDO_MAX_MEDIA_NUM);
  check(static_cast<size_t>(num) * sizeof(dido_media_intf_t) <= buf_len - sizeof head);
  return 0;
}
