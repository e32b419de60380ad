#include "nrv_message_net.h"

#include <atomic>

namespace {

// Without a network set up there is no peer to reach: the send is refused.
int no_network(uint8_t, nrv_message_block_t *) { return -1; }

std::atomic<nrv_message_net_transport_t> g_transport{no_network};

}  // namespace

int nrv_message_net_send(uint8_t net_host_mid, nrv_message_block_t *msg) {
  if (msg == nullptr) return -1;
  return g_transport.load(std::memory_order_acquire)(net_host_mid, msg);
}

void nrv_message_net_set_transport(nrv_message_net_transport_t transport) {
  g_transport.store(transport != nullptr ? transport : no_network, std::memory_order_release);
}
