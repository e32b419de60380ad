#include "file_config/oru_outbound_peer.h"

#include <errno.h>

#include "file_config/oru_peer_users.h"
#include "peerowner/outbound_check.h"
#include "utility/oru_log.h"

bool OruOutboundPeerOk(int fd, OruLinkPeers peers, const char *link, std::chrono::milliseconds wait) {
  const OutboundVerdict v =
      outbound_link_check(fd, peers == OruLinkPeers::kMapUsers ? OruMapNamesUser : nullptr, wait);
  if (!v.go) {
    ORU_LOG(v.first ? ORU_LOG_ERROR : ORU_LOG_DEBUG, "%s: %s", link != nullptr ? link : "link", v.text.c_str());
    errno = v.late ? ETIMEDOUT : ECONNREFUSED;
  }
  return v.go;
}
