// The shared-memory library's debug command connection: text from whoever connects. Served through a
// real socket pair, as a connection is; the sanitizers watch the line and word bounds and the output.
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shm_debug_cmd.h"
#include "shm_log.h"

namespace {

void quiet(const char *, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (shm_set_log_writer(quiet), init_test_server(), true);
  (void)once;
  if (size > 8192) return 0;  // the replies of a longer input could fill the socket before it is read
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size > 0 && write(fds[0], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  shutdown(fds[0], SHUT_WR);
  test_connect_server_thr(fds[1]);
  char buf[4096];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  return 0;
}
