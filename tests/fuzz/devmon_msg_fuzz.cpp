// The device monitor's loop-back framing and dispatcher on arbitrary bytes in arbitrary splits: the
// stream arrives on a real socket pair in pieces, every completed message is dispatched (answers go back
// over the pair; key blobs are kept by the key plugin), and the connection is released at the end. The first input byte picks the
// piece size and the storage IP family the handlers read.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "config/oru_sys_val.h"
#include "devmon/devmon.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_tesk.h"
#include "utility/oru_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static nrv_poller_t poller;
  // The key plugin's probe fills its net-point map, so negotiations of storage processes make watchers.
  static bool ready = nrv_init_poller_uvo(4, &poller) == 0 && (list_init_head(&g_sub_health_ctrl.delay_release_list), true) &&
                      devmon_tesk_init(nullptr) == 0;
  if (!ready || size == 0) return 0;
  const size_t piece = (data[0] & 0x3f) * 7 + 1;
  g_agent_sys_val.storage_ip_family = (data[0] & 0x40) ? 1 : 0;
  data++;
  size--;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  nrv_client_node *cn = nrv_create_client_node(&poller);
  cn->fd = sv[0];
  cn->cn_status = CN_ACCEPTED;
  NrvInitEventData(&cn->event, sv[0], cn, nullptr, nullptr, nullptr);
  cn->event.evmask = NRV_EV_READ;
  if (NrvPollerStartEvent(&poller, &cn->event) != 0) __builtin_trap();

  char sink[4096];
  size_t off = 0;
  bool open = true;
  while (off < size && open) {
    size_t n = std::min(piece, size - off);
    ssize_t w = write(sv[1], data + off, n);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
    // Read what is there: a message at most per call, as per readable event.
    for (int guard = 0; guard < 64 && open; ++guard) {
      nrv_message_block_t *msg = nullptr;
      int r = tcp_conn_msg_recv_uvo(cn, &msg);
      if (r == 1) {
        if (msg == nullptr) __builtin_trap();
        nrv_handle_msg(cn, msg);
        while (read(sv[1], sink, sizeof(sink)) > 0) {
        }
        continue;
      }
      if (r != 0) open = false;
      break;
    }
  }
  // Released as the delayed release does, its watchers finalised and freed with it.
  nrv_net_conn_pre_close_uvo(cn);
  cn->releaseTime = 0;
  nrv_check_delay_release_conn(&g_sub_health_ctrl);
  close(sv[1]);
  devmon_osd_info_clear();
  return 0;
}
