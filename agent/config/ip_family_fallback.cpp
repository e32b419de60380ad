// Weak stand-ins for the agent core's address-family texts, so this folder links and tests on its
// own. In the agent the core's strong definitions (core/agent_ip.h) take their place; both follow
// the same rules.
#include <cstdio>
#include <cstring>

#include "core/agent_ip.h"
#include "utility/oru_log.h"

__attribute__((weak)) int get_ip_family_by_enum(int ip_family_enum, char *ip_family, int32_t len) {
  if (ip_family == nullptr || len <= 0) return 1;
  const char *name = ip_family_enum == IP_FAMILY_IPV4 ? "ipv4" : (ip_family_enum == IP_FAMILY_IPV6 ? "ipv6" : nullptr);
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip family %d is invalid.", ip_family_enum);
    return 1;
  }
  int n = snprintf(ip_family, static_cast<size_t>(len), "\"%s\"", name);
  if (n < 0 || n >= len) {
    ip_family[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  return 0;
}

__attribute__((weak)) int parse_ip_family_to_enum(char *ip_family, int *ip_family_enum) {
  if (ip_family == nullptr || ip_family_enum == nullptr) return 1;
  if (strstr(ip_family, "ipv4") != nullptr) {
    *ip_family_enum = IP_FAMILY_IPV4;
    return 0;
  }
  if (strstr(ip_family, "ipv6") != nullptr) {
    *ip_family_enum = IP_FAMILY_IPV6;
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "ip family %s is invalid.", ip_family);
  return 1;
}
