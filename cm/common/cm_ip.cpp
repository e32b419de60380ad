// Cutting, checking and walking address texts.
#include "cm_ip.h"

#include <arpa/inet.h>
#include <string.h>

#include "cm_log.h"
#include "cm_util.h"
#include "safemem.h"
#include "tvax_sys.h"

namespace {

// The port separator of an address, or null: after the last ']' only a ':' right behind it counts,
// without a ']' the last ':'. A separator with nothing after it is no port.
char *cm_findPortSeparator(const char *text) {
  // In a bracketed list the last ']' closes the last address, so the ':' behind it starts the port
  // of the whole list: "[fe80::1]@[fe80::2]:10" is split before "10", and the colons inside the
  // brackets are never candidates.
  const char *bracket = strrchr(text, ']');
  const char *sep = nullptr;
  if (bracket != nullptr) {
    if (bracket[1] == ':') sep = bracket + 1;
  } else {
    // An IPv6 text without brackets is split as well: "fe80::1" yields the separator before "1"
    // and would leave "fe80:". Callers have to keep the brackets on.
    sep = strrchr(text, ':');
  }
  // A trailing ':' is still returned here; CmCutPortOfIp removes it and then answers null, while
  // CmGetPortOfIp refuses it.
  return const_cast<char *>(sep);
}

// A copy of a list into the work buffer; 0 or the copy's error (logged).
errno_t cm_copyIpList(char (&work)[CM_IP_WORK_LEN], const char *list) {
  const errno_t rc = strcpy_s(work, sizeof(work), list);
  if (rc != EOK) CM_LOG(CM_LOG_ERR, "cpy ip addr (%s) failed (%d).", list, rc);
  return rc;
}

// The address tokens of a list copy whose port is already cut.
template <typename Fn>
void cm_forEachIpToken(char *list, Fn fn) {
  // The position lives in this local, not in a hidden static, so CmHasSameIpInList can run a
  // second walk inside the callback of the first. strtok_s skips empty tokens: "a@@b" gives two,
  // and an empty list never calls fn.
  char *ctx = nullptr;
  for (char *tok = strtok_s(list, "@", &ctx); tok != nullptr; tok = strtok_s(nullptr, "@", &ctx)) {
    if (!fn(tok)) return;
  }
}

// One address token of a list whose port is cut, without its brackets, into out.
void cm_bareAddr(const char *token, char (&out)[CM_IP_WORK_LEN]) {
  // For "[fe80::1]" the closing bracket is at index 8 and the copy starts at index 1, so 7
  // characters go out. A '[' without a ']' leaves the token as it is. The token must come from a
  // buffer of CM_IP_WORK_LEN bytes, because the bracketed length is not capped here.
  const char *close = token[0] == '[' ? strrchr(token, ']') : nullptr;
  const char *from = close != nullptr ? token + 1 : token;
  const size_t len = close != nullptr ? static_cast<size_t>(close - from) : strnlen(token, sizeof(out) - 1);
  memcpy(out, from, len);
  out[len] = '\0';
}

}  // namespace

tvuc_addr_family CmGetIpFamily(const char *ip) {
  // Null and a bare "::1" both count as IPv4; the check that follows then refuses them.
  return (ip != nullptr && ip[0] == '[') ? TVUC_ADDR_FAMILY_IPV6 : TVUC_ADDR_FAMILY_IPV4;
}

char *CmCutPortOfIp(char *ipAndPort) {
  if (ipAndPort == nullptr) return nullptr;
  char *sep = cm_findPortSeparator(ipAndPort);
  if (sep == nullptr) return nullptr;
  *sep = '\0';
  return sep[1] != '\0' ? sep + 1 : nullptr;
}

void CmCutPortOfIpExtend(char *ipAndPort) {
  if (ipAndPort == nullptr) return;
  (void)CmCutPortOfIp(ipAndPort);
  char *last = strrchr(ipAndPort, ']');
  if (last == nullptr) return;
  // With the ']' at index 0 the subtraction below would wrap around to a huge length, so this text
  // becomes empty instead.
  if (last == ipAndPort) {
    ipAndPort[0] = '\0';
    return;
  }
  const size_t inner = static_cast<size_t>(last - ipAndPort) - 1;
  // Source and target overlap by all but one character, which memmove allows and memcpy does not.
  // The first character is dropped without a look.
  memmove(ipAndPort, ipAndPort + 1, inner);
  ipAndPort[inner] = '\0';
}

int32 CmGetPortOfIp(const char *ipAndPort, uint32 *port) {
  if (ipAndPort == nullptr || port == nullptr) return -1;
  const char *sep = cm_findPortSeparator(ipAndPort);
  // The failing returns leave *port as it was.
  if (sep == nullptr || sep[1] == '\0') {
    CM_LOG(CM_LOG_ERR, "Can not find port in ip (%s)", ipAndPort);
    return -1;
  }
  *port = static_cast<uint32>(tvax_str_tou64(sep + 1));
  return 0;
}

int32 CmReplacePort2Zero(char *addr) {
  if (addr == nullptr) return -1;
  errno_t rc;
  char *bracket = strchr(addr, ']');
  char *colon = strchr(addr, ':');
  if (bracket != nullptr) {
    const size_t at = static_cast<size_t>(bracket - addr) + 1;
    // The comparison comes first because CM_ADDR_FIELD_LEN - at is unsigned and would wrap for a
    // position beyond the field.
    rc = at < CM_ADDR_FIELD_LEN ? strcpy_s(addr + at, CM_ADDR_FIELD_LEN - at, ":0") : SAFEMEM_ERANGE;
  } else if (colon != nullptr) {
    const size_t at = static_cast<size_t>(colon - addr);
    rc = at < CM_ADDR_FIELD_LEN ? strcpy_s(addr + at, CM_ADDR_FIELD_LEN - at, ":0") : SAFEMEM_ERANGE;
  } else {
    rc = strcat_s(addr, CM_ADDR_FIELD_LEN, ":0");
  }
  if (rc != EOK) CM_LOG(CM_LOG_ERR, "Replace the port of (%s) to be 0 failed(%d)", addr, rc);
  CM_LOG(CM_LOG_INFO, "Format addr to %s", addr);
  return rc;
}

int32 CmCheckIpv4Valid(const char *ipv4) {
  struct in_addr a {};
  if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &a) != 1) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Invalid ipv4 (%s).", ipv4 != nullptr ? ipv4 : "");
    return -1;
  }
  return 0;
}

int32 CmCheckIpv6Valid(const char *ipv6) {
  const size_t len = ipv6 == nullptr ? 0 : strlen(ipv6);
  // Covers null, "" and "[]", and keeps len - 2 from wrapping.
  if (len <= 2) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Invalid ipv6 (%s)", ipv6 != nullptr ? ipv6 : "");
    return -1;
  }
  const size_t inner = len - 2;
  if (inner > CM_IPV6_TEXT_LEN - 1) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Invalid ipv6 (%s)", ipv6);
    return -1;
  }
  char text[CM_IPV6_TEXT_LEN] = {0};
  // The end characters are skipped, not compared with brackets. At most 63 characters are copied
  // into the zeroed 64, so the text stays terminated.
  memcpy(text, ipv6 + 1, inner);
  struct in6_addr a {};
  if (inet_pton(AF_INET6, text, &a) != 1) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Invalid ipv6 (%s).", ipv6);
    return -1;
  }
  return 0;
}

int32 CmCheckIp(const char *ip) {
  return CmGetIpFamily(ip) == TVUC_ADDR_FAMILY_IPV6 ? CmCheckIpv6Valid(ip) : CmCheckIpv4Valid(ip);
}

int32 CmMultiIp2Array(const char *multiAddr, char ipArray[][CM_IP_ENTRY_LEN], uint32 maxArrayLen, uint32 *ipCnt) {
  if (multiAddr == nullptr || ipArray == nullptr || ipCnt == nullptr) {
    CM_LOG(CM_LOG_ERR, "Input para invalid.");
    return -1;
  }
  char work[CM_IP_WORK_LEN];
  // *ipCnt is not written on this return or the one above; past this point it always is.
  if (cm_copyIpList(work, multiAddr) != EOK) return -1;
  (void)CmCutPortOfIp(work);
  uint32 filled = 0;
  int32 result = 0;
  cm_forEachIpToken(work, [&](char *tok) {
    if (filled >= maxArrayLen) {
      CM_LOG(CM_LOG_ERR, "Addr (%s) has (%d) ips. it is too many.", multiAddr, static_cast<s32>(maxArrayLen));
      result = -1;
      return false;
    }
    if (CmCheckIp(tok) != 0) {
      CM_LOG(CM_LOG_ERR, "Addr (%s) has invalid ip(%s).", multiAddr, tok);
      result = -1;
      return false;
    }
    const errno_t rc = strcpy_s(ipArray[filled], CM_IP_ENTRY_LEN, tok);
    if (rc != EOK) {
      CM_LOG(CM_LOG_ERR, "invalid addr (%s).", tok);
      result = rc;
      return false;
    }
    ++filled;
    return true;
  });
  *ipCnt = filled;
  return result;
}

int32 CmIpTravel(const char *ipsAndPort, CmIpTraveller traveller, void *context) {
  if (traveller == nullptr) {
    CM_LOG(CM_LOG_ERR, "traveller is null.");
    return -1;
  }
  if (ipsAndPort == nullptr) return -1;
  char work[CM_IP_WORK_LEN];
  if (cm_copyIpList(work, ipsAndPort) != EOK) return -1;
  // Read once from the first character and handed to the traveller for each token, even if a later
  // token is of the other family.
  const tvuc_addr_family family = CmGetIpFamily(work);
  char *port = CmCutPortOfIp(work);
  int32 result = 0;
  cm_forEachIpToken(work, [&](char *tok) {
    // Token and port point into the work buffer of this call, so a traveller that keeps them must
    // copy them. Its first nonzero result ends the walk and is returned unchanged.
    const int32 ret = traveller(family, tok, port, context);
    if (ret == 0) return true;
    CM_LOG(CM_LOG_ERR, "invalid addr (%s:%s).", tok, port != nullptr ? port : "");
    result = ret;
    return false;
  });
  return result;
}

int32 CmIpTravelChecker(tvuc_addr_family family, char *ip, char *port, void *context) {
  (void)family;
  (void)port;
  (void)context;
  // The family argument is not used: CmCheckIp looks at the token's own first character, so a
  // mixed list is checked address by address.
  if (CmCheckIp(ip) != 0) {
    CM_LOG(CM_LOG_ERR, "Invalid (%s).", ip != nullptr ? ip : "");
    return -1;
  }
  return 0;
}

int32 CmCheckMultiIps(const char *ips) {
  // An empty list has no token to refuse and passes with 0; the port text is not checked.
  const int32 ret = CmIpTravel(ips, CmIpTravelChecker, nullptr);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Invalid backend ip (%s).", ips != nullptr ? ips : "");
  return ret;
}

s8 CmHasSameIpInList(const char *ipList1, const char *ipList2) {
  if (ipList1 == nullptr || ipList2 == nullptr) return 0;
  char work1[CM_IP_WORK_LEN];
  if (cm_copyIpList(work1, ipList1) != EOK) return -1;
  char work2[CM_IP_WORK_LEN];
  if (cm_copyIpList(work2, ipList2) != EOK) return -1;
  (void)CmCutPortOfIp(work1);
  (void)CmCutPortOfIp(work2);
  s8 same = 0;
  cm_forEachIpToken(work1, [&](char *tok1) {
    if (strlen(tok1) <= 1) return true;
    char bare1[CM_IP_WORK_LEN];
    cm_bareAddr(tok1, bare1);
    // A fresh copy of the second list per token: its walk cuts it up.
    char list2[CM_IP_WORK_LEN];
    memcpy(list2, work2, sizeof(list2));
    cm_forEachIpToken(list2, [&](char *tok2) {
      char bare2[CM_IP_WORK_LEN];
      cm_bareAddr(tok2, bare2);
      // This compares text, not addresses: "[::1]" and "::1" match once bare, "::1" and
      // "0:0:0:0:0:0:0:1" do not. A match ends both walks.
      if (strcmp(bare1, bare2) == 0) same = 1;
      return same == 0;
    });
    return same == 0;
  });
  return same;
}

void cm_parseIpAndPortFromAddr(char *addrIp, char **ip, char **port) {
  if (addrIp == nullptr || ip == nullptr || port == nullptr) return;
  if (strchr(addrIp, '[') != nullptr) {
    *ip = addrIp;
    *port = nullptr;
    // Starting at the second character keeps p[-1] inside the string. Colons within the brackets
    // do not follow a ']' and are passed over.
    for (char *p = addrIp + 1; *p != '\0'; ++p) {
      if (*p == ':' && p[-1] == ']') {
        *p = '\0';
        *port = p + 1;
        break;
      }
    }
  } else {
    cm_splitByChar(addrIp, ip, port, ':');
  }
  if (*port == nullptr) *port = addrIp + strlen(addrIp);
}
