// Reading one storage-process message from arbitrary bytes of a peer that then closes. A message that
// is read must be a head with the magic, found at a multiple of 98 bytes, followed by exactly the body
// its first segment announces (1 byte to 40 MiB), and must be the very bytes that were sent.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "net/agent_net_msg.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("storage_msg", MFD_CLOEXEC);
  check(fd >= 0);
  check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  check(lseek(fd, 0, SEEK_SET) == 0);
  char *msg = nullptr;
  uint32_t len = 0;
  uint64_t id = 0;
  if (read_service_data(fd, &msg, &len, &id) == 0) {
    check(msg != nullptr);
    size_t consumed = static_cast<size_t>(lseek(fd, 0, SEEK_CUR));
    check(len > NRV_MSG_HEAD_LEN && len - NRV_MSG_HEAD_LEN <= NRV_MSG_BODY_MAX && consumed <= size);
    check(consumed >= len && (consumed - len) % NRV_MSG_HEAD_LEN == 0);
    check(memcmp(msg, data + consumed - len, len) == 0);
    nrv_message_head_t head;
    memcpy(&head, msg, sizeof(head));
    check(head.magic == NRV_MSG_MAGIC && head.seg_num != 0 && head.seg_desc[0].length == len - NRV_MSG_HEAD_LEN);
    check(id == head.request_id);
    free(msg);
  }
  close(fd);
  return 0;
}
