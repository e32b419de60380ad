// Before the agent sends anything on a link it opened to this node itself: the user that accepted the
// connection must be one of the users that run the link's peer. A port its peer has left free (before the
// peer starts, while it restarts) can be taken by any local user, who would otherwise get keys and
// requests, even after letting the peer take the port back.
#pragma once

#include <stdint.h>

#include <chrono>

// Which users may listen where a link leads: root and the agent's user always; with kMapUsers the
// users the script user map names too (components, storage processes, the key and configuration
// services run as them); kNodeOnly for the device monitor, which only root or the agent's user runs.
enum class OruLinkPeers { kNodeOnly, kMapUsers };

// Whether the connected socket fd may carry the link: true for a remote TCP peer, for a local connection
// an allowed user accepted (waited for on the calling thread as long as wait, the caller's own time limit
// for the link) and for a UNIX listener of an allowed user. Otherwise logs one line naming the link, the
// port (or socket path) and the user found there (at the error level once until the link goes on again,
// then at debug), sets errno (ETIMEDOUT: not accepted within wait; ECONNREFUSED: another user's or none)
// and returns false; the caller closes fd and sends nothing. left, when given: what is left of wait once
// the connection was taken (at least 1 ms), for the link's first read, which shares the limit.
bool OruOutboundPeerOk(int fd, OruLinkPeers peers, const char *link, std::chrono::milliseconds wait,
                       std::chrono::milliseconds *left = nullptr);
