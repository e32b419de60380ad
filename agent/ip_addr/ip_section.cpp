// IP sections in unsigned arithmetic: IPv4 as one 32-bit number, IPv6 as one 128-bit number.
#include "ip_addr/ip_section.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

using u128 = unsigned __int128;

constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;
constexpr size_t kIpTextLen = 64;

int mask_len(const char *mask) { return atoi(mask); }  // leading digits; none give 0

u128 to_u128(const in6_addr &a) {
  u128 v = 0;
  for (unsigned char b : a.s6_addr) v = (v << 8) | b;
  return v;
}

in6_addr from_u128(u128 v) {
  in6_addr a{};
  for (int i = 15; i >= 0; --i) {
    a.s6_addr[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  return a;
}

}  // namespace

int ip_valid_check(const char *ip, int *ip_type) {
  if (ip == nullptr || ip_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para is null");
    return 1;
  }
  unsigned char addr[sizeof(in6_addr)];
  if (inet_pton(AF_INET, ip, addr) == 1) {
    *ip_type = 0;
    return 0;
  }
  if (inet_pton(AF_INET6, ip, addr) == 1) {
    *ip_type = 1;
    return 0;
  }
  *ip_type = -1;
  return 1;
}

int ip_compare_by_value(const char *ip1, const char *ip2, int ip_type, int *reslut) {
  if (ip1 == nullptr || ip2 == nullptr || reslut == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", ip1 == nullptr ? "IP1" : (ip2 == nullptr ? "IP2" : "reslut"));
    return DA_ERR_PARA;
  }
  if (ip_type != 0 && ip_type != 1) {
    ORU_LOG(ORU_LOG_ERROR, "input para ip_type(%d) is invalid", ip_type);
    return 1;
  }
  int family = ip_type == 0 ? AF_INET : AF_INET6;
  size_t size = ip_type == 0 ? sizeof(in_addr) : sizeof(in6_addr);
  unsigned char a[sizeof(in6_addr)];
  unsigned char b[sizeof(in6_addr)];
  const char *bad = inet_pton(family, ip1, a) != 1 ? ip1 : (inet_pton(family, ip2, b) != 1 ? ip2 : nullptr);
  if (bad != nullptr) {
    if (ip_type == 0) {
      ORU_LOG(ORU_LOG_ERROR, "input IPV4 type ip(%s)invalid", bad);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "input IPV6 type ip(%s)invalid", bad);
    }
    return DA_ERR_INVALID_IP_FORMAT;
  }
  // Network byte order: a byte-wise comparison is the unsigned comparison, highest word first.
  int c = memcmp(a, b, size);
  *reslut = c < 0 ? 1 : (c > 0 ? -1 : 0);
  return 0;
}

int get_ip_by_ip_and_mask(char *begip, const char *mask, int ip_type, char *endip) {
  if (begip == nullptr || mask == nullptr || endip == nullptr) return DA_ERR_PARA;
  int m = mask_len(mask);
  if (m <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "input mask(%s) invalid", mask);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  if (ip_type != 0 && ip_type != 1) {
    ORU_LOG(ORU_LOG_ERROR, "input ip_type(%d) invalid", ip_type);
    return 1;
  }
  if (ip_type == 0) {
    if (m > kIpv4Bits) {
      ORU_LOG(ORU_LOG_ERROR, "input mask(%s) invalid", mask);
      return DA_ERR_INVALID_IP_FORMAT;
    }
    in_addr a{};
    if (inet_pton(AF_INET, begip, &a) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "input IPV4 type ip(%s)invalid", begip);
      return 1;
    }
    uint32_t addr = ntohl(a.s_addr);
    uint32_t net_mask = m == kIpv4Bits ? 0xFFFFFFFFu : ~((1u << (kIpv4Bits - m)) - 1u);
    uint32_t net = addr & net_mask;
    uint32_t bcast = addr | ~net_mask;
    // Counted in 64 bits and stopped at the ends of the space, so that a /32 at 0.0.0.0 or
    // 255.255.255.255 keeps first above last instead of wrapping into a whole-space section.
    int64_t first = static_cast<int64_t>(net) + 1;
    int64_t last = static_cast<int64_t>(bcast) - 1;
    if (first > 0xFFFFFFFFll) first = 0xFFFFFFFFll;
    if (last < 0) last = 0;
    in_addr f{htonl(static_cast<uint32_t>(first))};
    in_addr l{htonl(static_cast<uint32_t>(last))};
    if (inet_ntop(AF_INET, &f, begip, kIpTextLen) == nullptr || inet_ntop(AF_INET, &l, endip, kIpTextLen) == nullptr) {
      return 1;
    }
    return 0;
  }
  if (m > kIpv6Bits) {
    ORU_LOG(ORU_LOG_ERROR, "input mask(%s) invalid", mask);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  in6_addr a{};
  if (inet_pton(AF_INET6, begip, &a) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "input IPV6 type ip(%s)invalid", begip);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  u128 addr = to_u128(a);
  u128 first = addr;
  u128 last = addr;
  if (m < kIpv6Bits) {
    u128 host = (static_cast<u128>(1) << (kIpv6Bits - m)) - 1;
    first = (addr & ~host) + 1;  // m < 128: the network address is never all ones
    last = (addr | host) - 1;    // nor the last address all zeros
  }
  in6_addr f = from_u128(first);
  in6_addr l = from_u128(last);
  if (inet_ntop(AF_INET6, &f, begip, kIpTextLen) == nullptr || inet_ntop(AF_INET6, &l, endip, kIpTextLen) == nullptr) {
    return DA_ERR_INVALID_IP_FORMAT;
  }
  return 0;
}

int ip_section_for_mask_resolve(char *min_ip, const char *ip_mask, char *max_IP) {
  if (min_ip == nullptr || ip_mask == nullptr || max_IP == nullptr) return DA_ERR_PARA;
  int m = mask_len(ip_mask);
  int type = -1;
  if (ip_valid_check(min_ip, &type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "IP format invalid, begIP=%s", min_ip);
    return 1;
  }
  if (m <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "mask(%s) invalid, it must > 0", ip_mask);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  if (type == 0 && m > kIpv4Bits) {
    ORU_LOG(ORU_LOG_ERROR, "error, mask(%s) invalid for ipv4", ip_mask);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  if (type == 1 && m > kIpv6Bits) {
    ORU_LOG(ORU_LOG_ERROR, "error, mask(%s) invalid for ipv6", ip_mask);
    ORU_LOG(ORU_LOG_ERROR, "error, mask(%s) >IPV6_BIT_NUM(%d) invalid for ipv6", ip_mask, kIpv6Bits);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  int r = get_ip_by_ip_and_mask(min_ip, ip_mask, type, max_IP);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get max ip by begIP=%s fail", min_ip);
    return r;
  }
  return 0;
}

int ip_section_resolve(const char *ip_section_buf, char *begIP, char *endIP, int *ip_type) {
  const char *null_name = ip_section_buf == nullptr ? "ip_section_buf"
                          : begIP == nullptr        ? "begIP"
                          : endIP == nullptr        ? "endIP"
                          : ip_type == nullptr      ? "ip_type"
                                                    : nullptr;
  if (null_name != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", null_name);
    return DA_ERR_PARA;
  }
  size_t len = strnlen(ip_section_buf, IP_SECTION_TEXT_LEN);
  if (len >= IP_SECTION_TEXT_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "input invalid ip section: %.127s", ip_section_buf);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  if (const char *slash = strchr(ip_section_buf, '/'); slash != nullptr) {
    char mask[8] = {};
    snprintf(mask, sizeof(mask), "%.6s", slash + 1);
    if (mask[0] == '\0') {
      ORU_LOG(ORU_LOG_ERROR, "mask is null, invalid ip section: %s", ip_section_buf);
      return DA_ERR_INVALID_IP_FORMAT;
    }
    size_t ip_len = static_cast<size_t>(slash - ip_section_buf);
    if (ip_len == 0 || ip_len >= IP_SECTION_TEXT_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "ip invalid, section: %s", ip_section_buf);
      return DA_ERR_INVALID_IP_FORMAT;
    }
    memcpy(begIP, ip_section_buf, ip_len);
    begIP[ip_len] = '\0';
    int r = ip_section_for_mask_resolve(begIP, mask, endIP);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "call ip_section_for_mask_resolve fail, %s", ip_section_buf);
      return r;
    }
  } else if (const char *minus = strchr(ip_section_buf, '-'); minus != nullptr) {
    size_t beg_len = static_cast<size_t>(minus - ip_section_buf);
    memcpy(begIP, ip_section_buf, beg_len);
    begIP[beg_len] = '\0';
    snprintf(endIP, IP_SECTION_TEXT_LEN, "%s", minus + 1);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "input invalid ip section: %s", ip_section_buf);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  if (ip_valid_check(begIP, ip_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "IP format invalid, begIP=%s", begIP);
    return 1;
  }
  int result = 0;
  int r = ip_compare_by_value(begIP, endIP, *ip_type, &result);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call ip_compare_by_value fail begIP=%s, endIP=%s ip_type=%d", begIP, endIP, *ip_type);
    return r;
  }
  if (result < 0) {
    ORU_LOG(ORU_LOG_ERROR, "ip section interval check invalid ip_section_buf=%s", ip_section_buf);
    return DA_ERR_INVALID_IP_FORMAT;
  }
  return 0;
}
