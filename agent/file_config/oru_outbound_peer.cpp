#include "file_config/oru_outbound_peer.h"

#include <errno.h>

#include <algorithm>

#include "file_config/oru_peer_users.h"
#include "peerowner/outbound_check.h"
#include "utility/oru_log.h"

bool OruOutboundPeerOk(int fd, OruLinkPeers peers, const char *link, std::chrono::milliseconds wait,
                       std::chrono::milliseconds *left) {
  const auto start = std::chrono::steady_clock::now();
  const OutboundVerdict v =
      outbound_link_check(fd, peers == OruLinkPeers::kMapUsers ? OruMapNamesUser : nullptr, wait);
  if (left != nullptr) {
    const auto spent = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Never 0: a socket's time-out of 0 waits for ever.
    *left = std::max(wait - spent, std::chrono::milliseconds(1));
  }
  if (!v.go) {
    ORU_LOG(v.first ? ORU_LOG_ERROR : ORU_LOG_DEBUG, "%s: %s", link != nullptr ? link : "link", v.text.c_str());
    errno = v.late ? ETIMEDOUT : ECONNREFUSED;
  }
  return v.go;
}
