// Before the agent sends anything on a link it opened to this node itself: the listener there must be
// one of the users that run the link's peer. A port its peer has left free (before the peer starts,
// while it restarts) can be taken by any local user, who would otherwise get keys and requests.
#pragma once

#include <stdint.h>

// Which users may listen where a link leads: root and the agent's user always; with kMapUsers the
// users the script user map names too (components, storage processes, the key and configuration
// services run as them); kNodeOnly for the device monitor, which only root or the agent's user runs.
enum class OruLinkPeers { kNodeOnly, kMapUsers };

// Whether the connected socket fd may carry the link: true for a remote TCP peer and for a local
// listener of an allowed user. Otherwise logs one line naming the link, the port (or socket path) and
// the listener's user (at the error level once until the link goes on again, then at debug) and
// returns false; the caller closes fd and sends nothing.
bool OruOutboundPeerOk(int fd, OruLinkPeers peers, const char *link);
