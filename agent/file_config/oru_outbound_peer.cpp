#include "file_config/oru_outbound_peer.h"

#include <errno.h>

#include <algorithm>

#include "file_config/oru_peer_users.h"
#include "peerowner/outbound_check.h"
#include "utility/oru_log.h"

namespace {

using Clock = std::chrono::steady_clock;

bool (*AllowOf(OruLinkPeers peers))(uint32_t) { return peers == OruLinkPeers::kMapUsers ? OruMapNamesUser : nullptr; }

// What wait leaves after what passed since start. Never 0: a socket's time-out of 0 waits for ever.
std::chrono::milliseconds Left(std::chrono::milliseconds wait, Clock::time_point start) {
  const auto spent = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start);
  return std::max(wait - spent, std::chrono::milliseconds(1));
}

const char *Named(const char *link) { return link != nullptr ? link : "link"; }

// A refusal is said where it is found (once loudly per port and user), so that its line names the call.
int RefusalLevel(const OutboundVerdict &v) { return v.first ? ORU_LOG_ERROR : ORU_LOG_DEBUG; }
int RefusalErrno(const OutboundVerdict &v) { return v.late ? ETIMEDOUT : ECONNREFUSED; }

}  // namespace

bool OruOutboundPeerOk(int fd, OruLinkPeers peers, const char *link, std::chrono::milliseconds wait,
                       std::chrono::milliseconds *left) {
  const auto start = Clock::now();
  const OutboundVerdict v = outbound_link_check(fd, AllowOf(peers), wait);
  if (left != nullptr) *left = Left(wait, start);
  if (!v.go) {
    ORU_LOG(RefusalLevel(v), "%s: %s", Named(link), v.text.c_str());
    errno = RefusalErrno(v);
  }
  return v.go;
}

OruConnect OruOutboundConnect(int fd, const sockaddr *dest, socklen_t dest_len, OruLinkPeers peers, const char *link,
                              std::chrono::milliseconds wait, std::chrono::milliseconds *left,
                              std::chrono::milliseconds connect_wait) {
  const auto start = Clock::now();
  const OutboundVerdict v = outbound_connect_check(fd, dest, dest_len, AllowOf(peers), wait, connect_wait);
  if (left != nullptr) *left = Left(wait, start);
  if (v.go) return OruConnect::kOk;
  if (v.connect_error != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "%s: %s", Named(link), v.text.c_str());
    errno = v.connect_error;
    return OruConnect::kFailed;
  }
  ORU_LOG(RefusalLevel(v), "%s: %s", Named(link), v.text.c_str());
  errno = RefusalErrno(v);
  return OruConnect::kRefused;
}
