#include "socket_table.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<const char *> g_tcp{nullptr};
std::atomic<const char *> g_tcp6{nullptr};

}  // namespace

const char *socket_table_path(int family) {
  if (family == AF_INET6) {
    const char *p = g_tcp6.load();
    return p != nullptr ? p : "/proc/net/tcp6";
  }
  const char *p = g_tcp.load();
  return p != nullptr ? p : "/proc/net/tcp";
}

void socket_table_test_paths(const char *tcp, const char *tcp6) {
  g_tcp = tcp;
  g_tcp6 = tcp6;
}

bool socket_table_scan(const char *path, const std::function<bool(const SocketRow &)> &visit) {
  FILE *f = fopen(path, "re");
  if (f == nullptr) {
    return false;
  }
  char line[512];
  SocketRow row;
  while (fgets(line, sizeof(line), f) != nullptr) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...; the heading line has no hex state.
    if (sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu %*s %lu", row.local, row.remote, &row.state, &row.uid,
               &row.inode) == 5 &&
        !visit(row)) {
      break;
    }
  }
  fclose(f);
  return true;
}

std::string socket_table_addr(const void *addr, size_t len, uint16_t port_be) {
  std::string out;
  char word[9];
  for (size_t at = 0; at + 4 <= len; at += 4) {
    uint32_t w;
    memcpy(&w, static_cast<const char *>(addr) + at, 4);
    snprintf(word, sizeof(word), "%08X", w);
    out += word;
  }
  snprintf(word, sizeof(word), ":%04X", ntohs(port_be));
  return out + word;
}

bool socket_table_addr_read(const char *text, uint8_t addr[16], size_t *len, uint16_t *port) {
  const char *colon = strchr(text, ':');
  if (colon == nullptr || (colon - text != 8 && colon - text != 32)) return false;
  for (const char *c = text; c != colon; ++c) {
    if (!isxdigit(static_cast<unsigned char>(*c))) return false;
  }
  const size_t n = static_cast<size_t>(colon - text) / 2;
  for (size_t at = 0; at < n; at += 4) {
    char word[9] = {};
    memcpy(word, text + at * 2, 8);
    const uint32_t w = static_cast<uint32_t>(strtoul(word, nullptr, 16));
    memcpy(addr + at, &w, 4);
  }
  char *end = nullptr;
  const unsigned long p = strtoul(colon + 1, &end, 16);
  if (end == colon + 1 || *end != '\0' || p > 0xffff) return false;
  *len = n;
  *port = static_cast<uint16_t>(p);
  return true;
}

bool ip_v4_mapped(const uint8_t *addr16) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(addr16, kPrefix, sizeof(kPrefix)) == 0;
}

bool socket_takes(bool to_v4, const uint8_t *to, int family, const uint8_t *addr, int v6only) {
  static constexpr uint8_t kZero[16] = {};
  if (family == AF_INET6 && ip_v4_mapped(addr)) {
    family = AF_INET;  // bound to a mapped address: an IPv4 socket in all but its family
    addr += 12;
  }
  if (family == AF_INET) return to_v4 && (memcmp(addr, kZero, 4) == 0 || memcmp(addr, to, 4) == 0);
  if (memcmp(addr, kZero, 16) == 0) return !to_v4 || v6only != 1;  // a dual-stack [::] takes IPv4 too
  return !to_v4 && memcmp(addr, to, 16) == 0;
}
