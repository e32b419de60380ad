/*
 * Decides which local address a socket may bind, as text or as a socket address. Both forms ask
 * nrv_bind_confined on each call and store nothing here; nrv_bind applies the second form just
 * before the system call.
 */
#include "bind_rule.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include "rootpath/nrv_root.h"

namespace {

bool V4Loopback(const in_addr &a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

bool nrv_bind_confined() { return nrv_root()[0] != '\0'; }

bool nrv_bind_is_loopback_text(const char *ip, int af) {
  if (ip == nullptr) return false;
  if (af == AF_INET6) {
    in6_addr a{};
    return inet_pton(AF_INET6, ip, &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  return inet_pton(AF_INET, ip, &a) == 1 && V4Loopback(a);
}

bool nrv_bind_is_loopback(const sockaddr *sa) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) return V4Loopback(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
  if (sa->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
  return false;
}

const char *nrv_bind_loopback_text(int af) { return af == AF_INET6 ? "::1" : "127.0.0.1"; }

const char *nrv_bind_text(const char *wanted, int af) {
  // In a sandbox null fails the loop-back test and is replaced; on a node it comes back as null.
  if (!nrv_bind_confined() || nrv_bind_is_loopback_text(wanted, af)) return wanted;
  return nrv_bind_loopback_text(af);
}

// Takes no length, so sa must point to a full structure of its family.
bool nrv_bind_addr(sockaddr *sa) {
  if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) return false;
  if (!nrv_bind_confined() || nrv_bind_is_loopback(sa)) return false;
  if (sa->sa_family == AF_INET) {
    reinterpret_cast<sockaddr_in *>(sa)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(sa);
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_flowinfo = 0;
    v6->sin6_scope_id = 0;
  }
  return true;
}

int nrv_bind(int fd, const sockaddr *sa, socklen_t len) {
  sockaddr_storage copy{};
  if (sa == nullptr || len > sizeof(copy)) {
    errno = EINVAL;
    return -1;
  }
  // The size test above keeps this within copy. With len 0 the family stays zero, so the rule is
  // skipped.
  memcpy(&copy, sa, len);
  // A length too short for its family is bound as given: the kernel refuses it.
  const bool whole = (copy.ss_family == AF_INET && len >= sizeof(sockaddr_in)) ||
                     (copy.ss_family == AF_INET6 && len >= sizeof(sockaddr_in6));
  if (whole) (void)nrv_bind_addr(reinterpret_cast<sockaddr *>(&copy));
  return bind(fd, reinterpret_cast<const sockaddr *>(&copy), len);
}
