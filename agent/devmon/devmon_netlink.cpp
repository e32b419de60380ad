// The netlink route messages the device monitor listens to: link changes and address changes, walked
// within the bounds of what was received.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>

#include "devmon/devmon_down.h"
#include "utility/oru_sub_health_log.h"

namespace {

// One attribute walk: calls fn(type, data, len) for each attribute within [p, p + len).
template <typename Fn>
void WalkAttrs(const char *p, size_t len, Fn fn) {
  while (len >= sizeof(rtattr)) {
    rtattr a;
    memcpy(&a, p, sizeof(a));
    if (a.rta_len < sizeof(rtattr) || a.rta_len > len) return;
    fn(a.rta_type, p + sizeof(rtattr), a.rta_len - sizeof(rtattr));
    size_t step = RTA_ALIGN(a.rta_len);
    if (step >= len) return;
    p += step;
    len -= step;
  }
}

void HandleLinkPayload(const char *p, size_t len) {
  if (len < sizeof(ifinfomsg)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Get a short msg(size = %d).", static_cast<int>(len));
    return;
  }
  ifinfomsg ifi;
  memcpy(&ifi, p, sizeof(ifi));
  if ((ifi.ifi_flags & IFF_LOOPBACK) != 0) return;
  int state = (ifi.ifi_flags & IFF_RUNNING) != 0 ? 1 : 0;
  WalkAttrs(p + sizeof(ifi), len - sizeof(ifi), [&](unsigned type, const char *data, size_t n) {
    if (type != IFLA_IFNAME) return;
    char name[16] = "";
    memcpy(name, data, strnlen(data, n < 15 ? n : 15));
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s link: %s\n", name, state != 0 ? "up" : "down");
    handle_link_msg(name, state);
  });
}

void HandleAddrPayload(const char *p, size_t len, bool add) {
  if (len < sizeof(ifaddrmsg)) return;
  ifaddrmsg ifa;
  memcpy(&ifa, p, sizeof(ifa));
  WalkAttrs(p + sizeof(ifa), len - sizeof(ifa), [&](unsigned type, const char *data, size_t n) {
    if (type != IFA_LOCAL) return;
    char name[IF_NAMESIZE] = "";
    if (if_indextoname(ifa.ifa_index, name) == nullptr) return;
    if (n >= 4) {
      const auto *a = reinterpret_cast<const unsigned char *>(data);
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s %s address %u.%u.%u.%u", name, add ? "add" : "del", a[0], a[1], a[2], a[3]);
    }
    handle_addr_msg(name);
  });
}

}  // namespace

int nrv_netlink_walk(const void *buf, size_t len) {
  const char *p = static_cast<const char *>(buf);
  while (len >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    memcpy(&h, p, sizeof(h));
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len) break;
    const char *payload = p + sizeof(nlmsghdr);
    size_t plen = h.nlmsg_len - sizeof(nlmsghdr);
    switch (h.nlmsg_type) {
      case NLMSG_DONE:
        return 0;
      case NLMSG_ERROR: {
        int err = 0;
        if (plen >= sizeof(int)) memcpy(&err, payload, sizeof(err));
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "netlink msg from kernel error, errno = %d", err);
        return -1;
      }
      case RTM_NEWLINK:
        HandleLinkPayload(payload, plen);
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        HandleAddrPayload(payload, plen, h.nlmsg_type == RTM_NEWADDR);
        break;
      default:
        break;
    }
    size_t step = NLMSG_ALIGN(h.nlmsg_len);
    if (step >= len) break;
    p += step;
    len -= step;
  }
  return 0;
}
