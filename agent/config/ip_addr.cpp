// Address conversions, loop-back tests and the IP widths of versioned request bodies.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <initializer_list>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

const nrv_ip_family_t g_inet_family[2] = {
    {AF_INET, "127.0.0.1", "127.0.0.1", 16, 16},
    {AF_INET6, "::1", "[::1]", 64, 28},
};

namespace {

const nrv_ip_family_t &family_row(int family) { return g_inet_family[family == IP_FAMILY_IPV6 ? 1 : 0]; }

// inet_ntop's dotted quad without its printf: every accepted connection converts its peer.
void ipv4_text(const in_addr &a, char *out) {
  const auto *b = reinterpret_cast<const unsigned char *>(&a.s_addr);
  char *p = out;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    *p++ = i < 3 ? '.' : '\0';
  }
}

}  // namespace

bool is_new_ip_struct_version(uint8_t v) { return v >= 42 && v != 50; }
bool is_multi_ip_struct_version(uint8_t v) { return v >= 52; }
int get_ip_len_from_version(uint8_t v) { return is_new_ip_struct_version(v) ? 64 : 16; }
int get_storage_ip_len_from_version(uint8_t v) { return v >= 52 ? 513 : get_ip_len_from_version(v); }

int get_osd_info_struct_len(uint8_t v) {
  if (is_multi_ip_struct_version(v)) return 1122;
  return is_new_ip_struct_version(v) ? 352 : 160;
}

int get_mdc_info_v1_struct_len(uint8_t v) {
  if (is_multi_ip_struct_version(v)) return 644;
  return is_new_ip_struct_version(v) ? 260 : 68;
}

bool is_multi_ip_env() { return g_agent_sys_val.cluster_ip_num > 1 || g_agent_sys_val.storage_ip_num > 1; }
bool is_cluster_multi_ip() { return g_agent_sys_val.cluster_ip_num > 1; }
bool is_storage_multi_ip() { return g_agent_sys_val.storage_ip_num > 1; }

bool is_multi_ip_by_storage_type(uint8_t storage_type) {
  if (storage_type == 1) return g_agent_sys_val.cluster_ip_num > 1;
  if (storage_type == 0) return g_agent_sys_val.storage_ip_num > 1;
  return false;
}

int get_node_control_ip(char *control_ip, int ip_len) {
  if (control_ip == nullptr || ip_len <= 0) return 1;
  char file[512];
  snprintf(file, sizeof(file), "%s/conf/node_control_ip", g_uvi_agent_dir);
  char *value = nullptr;
  if (get_conf_var(file, "node_control_ip", &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot get %s from %s", "node_control_ip", file);
    return 1;
  }
  size_t n = strnlen(value, static_cast<size_t>(ip_len - 1));
  memcpy(control_ip, value, n);
  control_ip[n] = '\0';
  free(value);
  return 0;
}

int32_t nrv_inet_pton(const char *ip, int32_t port, nrv_sockaddr_t *sock_addr, int32_t ip_family) {
  if (ip == nullptr || sock_addr == nullptr) return -1;
  memset(sock_addr, 0, sizeof(*sock_addr));
  int ret;
  if (ip_family == IP_FAMILY_IPV4) {
    sock_addr->v4.sin_family = AF_INET;
    sock_addr->v4.sin_port = htons(static_cast<uint16_t>(port));
    ret = inet_pton(AF_INET, ip, &sock_addr->v4.sin_addr);
  } else {
    sock_addr->v6.sin6_family = AF_INET6;
    sock_addr->v6.sin6_port = htons(static_cast<uint16_t>(port));
    ret = inet_pton(AF_INET6, ip, &sock_addr->v6.sin6_addr);
  }
  if (ret != 1) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, inet_pton error", errno);
    return -1;
  }
  return 0;
}

int32_t nrv_inet_ntop(char *ip, int32_t *port, nrv_sockaddr_t *sock_addr, int32_t ip_family) {
  if (ip == nullptr || port == nullptr || sock_addr == nullptr) return -1;
  const char *ret;
  if (ip_family == IP_FAMILY_IPV4) {
    ipv4_text(sock_addr->v4.sin_addr, ip);  // at most 16 bytes with its end
    ret = ip;
    *port = ntohs(sock_addr->v4.sin_port);
  } else {
    ret = inet_ntop(AF_INET6, &sock_addr->v6.sin6_addr, ip, 64);
    *port = ntohs(sock_addr->v6.sin6_port);
  }
  if (ret == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, inet_ntop error", errno);
    return -1;
  }
  return 0;
}

int nrv_addr_ntop(uint32_t addr, char *text) {
  if (text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "no memory space for addr");
    return 1;
  }
  struct in_addr a;
  a.s_addr = addr;
  return inet_ntop(AF_INET, &a, text, 16) == nullptr ? 1 : 0;
}

int nrv_addr_pton(const char *text, uint32_t *addr) {
  if (text == nullptr || addr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the addr or addr2 is null.\n");
    return 1;
  }
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return 1;
  *addr = a.s_addr;
  return 0;
}

int nrv_addr_pton_ipv6(const char *text, uint32_t addr[4]) {
  if (text == nullptr || addr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "the addr or addr2 is null.\n");
    return 1;
  }
  struct in6_addr a;
  if (inet_pton(AF_INET6, text, &a) != 1) return 1;
  memcpy(addr, &a, sizeof(a));
  return 0;
}

int nrv_addr_ntop_ipv6(const uint32_t addr[4], char *text, uint32_t size) {
  if (addr == nullptr || text == nullptr) return 1;
  uint32_t net[4];
  for (int i = 0; i < 4; ++i) net[i] = htonl(addr[i]);
  return inet_ntop(AF_INET6, net, text, size) == nullptr ? 1 : 0;
}

int nrv_addr_ntop_ipv6_host(uint32_t addr[4], char *text) {
  if (addr == nullptr || text == nullptr) return 1;
  return inet_ntop(AF_INET6, addr, text, 64) == nullptr ? 1 : 0;
}

bool is_loop_ip(const char *dstIP, int32_t net_type) {
  int family;
  switch (net_type) {
    case 0: family = g_agent_sys_val.manager_ip_family; break;
    case 1: family = g_agent_sys_val.cluster_ip_family; break;
    case 2: family = g_agent_sys_val.storage_ip_family; break;
    default: return true;
  }
  if (dstIP == nullptr) return false;
  const nrv_ip_family_t &row = family_row(family);
  size_t n = strnlen(dstIP, row.ip_lenth - 1);
  return strncmp(dstIP, row.loop_ip, n) == 0;
}

int is_loop_addr(const char *local_addr, const char *remote_addr) {
  if (local_addr == nullptr || remote_addr == nullptr) return 0;
  constexpr size_t kMax = 64;
  for (const char *a : {local_addr, remote_addr}) {
    if (strncmp(a, "127.0.0.1", kMax) == 0 || strncmp(a, "::1", kMax) == 0) return 1;
  }
  return strncmp(local_addr, remote_addr, kMax) == 0 ? 1 : 0;
}

bool is_ip_valid_with_family(const char *ip, int ip_family) {
  if (ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip  is null ");
    return false;
  }
  unsigned char buf[sizeof(struct in6_addr)];
  int ret;
  if (ip_family == IP_FAMILY_IPV4) {
    ret = inet_pton(AF_INET, ip, buf);
  } else if (ip_family == IP_FAMILY_IPV6) {
    ret = inet_pton(AF_INET6, ip, buf);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "Invalid manage ip family %d .", ip_family);
    return false;
  }
  if (ret != 1) {
    ORU_LOG(ORU_LOG_ERROR, "errno=%d, inet_pton error", errno);
    return false;
  }
  return true;
}

int get_ip_family_by_enum(int ip_family_enum, char *ip_family, int32_t len) {
  if (ip_family == nullptr || len <= 0) return 1;
  const char *name;
  if (ip_family_enum == IP_FAMILY_IPV4) {
    name = "ipv4";
  } else if (ip_family_enum == IP_FAMILY_IPV6) {
    name = "ipv6";
  } else {
    ORU_LOG(ORU_LOG_ERROR, "invalid ip family %d", ip_family_enum);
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

int parse_ip_family_to_enum(char *ip_family, int *ip_family_enum) {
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

int32_t set_storage_ip_addr(msg_ip_addr_t *addr, ip_addr_family_t ip_family, const char *ip) {
  if (addr == nullptr || ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "copy string failed %d, source string [%s]", DA_ERR_PARA, ip == nullptr ? "" : ip);
    return DA_ERR_INNER_ERROR;
  }
  addr->ip_family = ip_family;
  size_t n = strlen(ip);
  if (n >= sizeof(addr->ip_addr)) {
    addr->ip_addr[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "copy string failed %d, source string [%s]", 34, ip);
    return DA_ERR_INNER_ERROR;
  }
  memcpy(addr->ip_addr, ip, n + 1);
  return 0;
}

int32_t set_storage_ipv6_addr(msg_ip_addr_t *addr, const char *ip) { return set_storage_ip_addr(addr, IP_FAMILY_IPV6, ip); }

int analyze_manager_ip_by_version(norvane_agent_req_hdr *p_req, char *manager_ip, int ip_len) {
  if (p_req == nullptr || manager_ip == nullptr || ip_len <= 0) return DA_ERR_PARA;
  memset(manager_ip, 0, static_cast<size_t>(ip_len));
  const char *body = reinterpret_cast<const char *>(p_req->value);
  uint32_t len = body == nullptr ? 0 : p_req->length;
  auto copy_text = [&](uint32_t width) -> int {
    bool terminated = len > 0 && memchr(body, '\0', len) != nullptr;
    if (!terminated && len < width) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request value: without terminator, len: %u", len);
      return DA_ERR_PARA;
    }
    size_t n = strnlen(body, width < len ? width : len);
    if (n > static_cast<size_t>(ip_len)) n = static_cast<size_t>(ip_len);
    memcpy(manager_ip, body, n);
    return 0;
  };
  int ret = 0;
  if (is_new_ip_struct_version(p_req->version)) {
    ret = copy_text(64);
  } else if (g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV4) {
    ret = copy_text(16);
  } else if (g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6) {
    if (len < 16) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u/%u", len, 16U);
      return DA_ERR_PARA;
    }
    uint32_t words[4];
    memcpy(words, body, sizeof(words));
    if (nrv_addr_ntop_ipv6(words, manager_ip, static_cast<uint32_t>(ip_len)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "nrv_addr_ntop_ipv6 failed");
      return DA_ERR_PARA;
    }
  }
  if (ret != 0) return ret;
  manager_ip[ip_len - 1] = '\0';
  return 0;
}

int parse_url_ipv6(char *url, char *id, int id_len, char *port, int port_len) {
  if (url == nullptr || id == nullptr || port == nullptr || id_len <= 0 || port_len <= 0) return 1;
  char f_id[32] = {0};
  char f_port[32] = {0};
  char a[4][64];
  int got = 0;
  int want = 0;
  if (strchr(url, '[') != nullptr) {
    switch (g_agent_sys_val.cluster_ip_num) {
      case 4:
        want = 6;
        got = sscanf(url, "%31[^:]:[%63[^]]]@[%63[^]]]@[%63[^]]]@[%63[^]]]:%31[^:]", f_id, a[0], a[1], a[2], a[3],
                     f_port);
        break;
      case 3:
        want = 5;
        got = sscanf(url, "%31[^:]:[%63[^]]]@[%63[^]]]@[%63[^]]]:%31[^:]", f_id, a[0], a[1], a[2], f_port);
        break;
      case 2:
        want = 4;
        got = sscanf(url, "%31[^:]:[%63[^]]]@[%63[^]]]:%31[^:]", f_id, a[0], a[1], f_port);
        break;
      case 1:
        want = 3;
        got = sscanf(url, "%31[^:]:[%63[^]]]:%31[^:]", f_id, a[0], f_port);
        break;
      default:
        return 1;
    }
  } else {
    want = 3;
    got = sscanf(url, "%31[^:]:%63[^:]:%31[^:]", f_id, a[0], f_port);
  }
  if (got != want) return 1;
  snprintf(id, static_cast<size_t>(id_len), "%s", f_id);
  snprintf(port, static_cast<size_t>(port_len), "%s", f_port);
  return 0;
}

namespace {

int dump_side(int socket, char *buf, size_t size, bool local) {
  nrv_sockaddr_t sa;
  memset(&sa, 0, sizeof(sa));
  int family = g_agent_sys_val.cluster_ip_family;
  socklen_t len = family_row(family).sockaddr_size;
  int ret = local ? getsockname(socket, reinterpret_cast<sockaddr *>(&sa), &len)
                  : getpeername(socket, reinterpret_cast<sockaddr *>(&sa), &len);
  if (ret != 0) return DA_ERR_INNER_ERROR;
  char ip[64] = {0};
  int port = 0;
  // The socket's own family decides how to print it.
  int32_t fam = sa.v4.sin_family == AF_INET6 ? IP_FAMILY_IPV6 : IP_FAMILY_IPV4;
  if (nrv_inet_ntop(ip, &port, &sa, fam) != 0) return DA_ERR_INNER_ERROR;
  int n = snprintf(buf, size, "%s:%d", ip, port);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return 1;
  }
  return 0;
}

}  // namespace

int OruDumpLocalSockInfo(int socket, char *buf) {
  if (socket < 0 || buf == nullptr) return DA_ERR_PARA;
  return dump_side(socket, buf, 128, true);
}

int OruDumpPeerSockInfo(int socket, char *buf) {
  if (socket < 0 || buf == nullptr) return DA_ERR_PARA;
  return dump_side(socket, buf, 128, false);
}

int OruDumpSockInfo(int socket, char *buf) {
  if (socket < 0 || buf == nullptr) return DA_ERR_PARA;
  char local[128];
  char peer[128];
  int ret = OruDumpLocalSockInfo(socket, local);
  if (ret == 0) ret = OruDumpPeerSockInfo(socket, peer);
  if (ret != 0) return ret;
  int n = snprintf(buf, 256, "socket: %d, local addr: [%s], peer addr: [%s]", socket, local, peer);
  if (n < 0 || n >= 256) {
    buf[0] = '\0';
    return 1;
  }
  return 0;
}
