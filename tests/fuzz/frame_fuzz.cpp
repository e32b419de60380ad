// The management framing on arbitrary bytes from a peer that then closes, on a plain connection with the
// TLS switch off and on. A request that is read must be exactly the frame that was sent: re-framing its
// type, version, length and body gives back the bytes it was read from.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>

#include "config/oru_sys_val.h"
#include "core/agent_frame.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The one call under test: one request from the connection (with its optional flow-trace frame).
int read_request(int fd, uvi_agent_comm_struct *msg, uint8_t *version) {
  ev_user_data_t plain = {0, nullptr};
  return recv_data_from_client(fd, msg, &plain, version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("frame", MFD_CLOEXEC);
  check(fd >= 0);
  check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  for (int tls_switch : {0, 1}) {
    g_agent_sys_val.norvane_openssl_switch = tls_switch;
    check(lseek(fd, 0, SEEK_SET) == 0);
    uvi_agent_comm_struct msg = {0, 0, nullptr};
    uint8_t version = 0;
    if (read_request(fd, &msg, &version) == 0) {
      const uint32_t type = static_cast<uint32_t>(msg.reserved);
      check(msg.length <= NRV_FRAME_MAX_BODY);
      check(tls_switch == 0 || (type >= NRV_TOOL_TYPE_MIN && type <= NRV_TOOL_TYPE_MAX));
      size_t consumed = static_cast<size_t>(lseek(fd, 0, SEEK_CUR));
      check(consumed >= NRV_FRAME_HDR_LEN + msg.length && consumed <= size);
      const uint8_t *frame = data + consumed - NRV_FRAME_HDR_LEN - msg.length;
      uint32_t hdr[2] = {htonl(type), htonl((static_cast<uint32_t>(version) << 24) | msg.length)};
      check(memcmp(frame, hdr, sizeof(hdr)) == 0);
      check(msg.length == 0 ? msg.value == nullptr
                            : memcmp(frame + NRV_FRAME_HDR_LEN, msg.value, msg.length) == 0 &&
                                  msg.value[msg.length] == 0);
    }
    free(msg.value);
  }
  close(fd);
  return 0;
}
