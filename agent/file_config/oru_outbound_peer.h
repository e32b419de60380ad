// Before the agent sends anything on a link it opened to this node itself: the user that accepted the
// connection must be one of the users that run the link's peer. A port its peer has left free (before the
// peer starts, while it restarts) can be taken by any local user, who would otherwise get keys and
// requests, even after letting the peer take the port back.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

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

// What OruOutboundConnect came to.
enum class OruConnect {
  kOk,       // connected, and the link may carry its bytes
  kFailed,   // the connect itself failed: errno is its own (ETIMEDOUT: not made within the limit); nothing
             // logged, the caller says it as its connect failure
  kRefused,  // a listener or accepter the link may not use, or not accepted in time: logged and errno set as
             // OruOutboundPeerOk does
};

// The connect and OruOutboundPeerOk's check within one limit, wait: connects fd (an IPv4 or IPv6 TCP
// socket, not connected yet; its file status flags are as they were on return) to dest on the calling
// thread, which no other link shares. While the connect to this node is in progress (a full accept queue
// drops its SYN), the listener it goes to decides: another user's refuses at once; an allowed user's is
// waited for. connect_wait bounds the connect alone when shorter. left, when given: what is left of wait
// once the connection was taken (at least 1 ms), for the link's first read.
OruConnect OruOutboundConnect(int fd, const sockaddr *dest, socklen_t dest_len, OruLinkPeers peers, const char *link,
                              std::chrono::milliseconds wait, std::chrono::milliseconds *left = nullptr,
                              std::chrono::milliseconds connect_wait = std::chrono::milliseconds::max());
