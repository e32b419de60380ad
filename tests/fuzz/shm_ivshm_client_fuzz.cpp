// The ivshmem client's side of the server protocol: a stream of 8-byte peer ids, each with or without a
// descriptor, handled as server messages over a real socket pair. Input: records of one flag byte (bit 0:
// attach an eventfd) and eight value bytes. The sanitizers watch the peer table as peers come and go.
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shm_ivshm_client.h"

namespace {

bool send_record(int fd, int64_t value, bool with_fd) {
  iovec iov = {&value, sizeof value};
  union {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int))];
  } control{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  int efd = -1;
  if (with_fd) {
    efd = eventfd(0, EFD_CLOEXEC);
    if (efd < 0) return false;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &efd, sizeof(int));
  }
  bool ok = sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof value);
  if (efd >= 0) close(efd);  // the receiver holds its own copy
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kRecord = 9;
  if (size > 80 * kRecord) return 0;  // past 64 vectors for one peer, within the socket's buffer
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  IvshmemClient client;
  ivshmem_client_init(&client, "/nonexistent/ivshm.sock", nullptr, nullptr, false);
  client.sock_fd = fds[0];
  client.local.id = 0;
  size_t n = 0;
  for (size_t at = 0; at + kRecord <= size; at += kRecord, ++n) {
    int64_t value;
    memcpy(&value, data + at + 1, sizeof value);
    if (!send_record(fds[1], value, (data[at] & 1) != 0)) break;
  }
  for (size_t i = 0; i < n; ++i) ivshmem_client_handle_server_msg(&client);
  ivshmem_client_close(&client);  // closes fds[0]
  close(fds[1]);
  return 0;
}
