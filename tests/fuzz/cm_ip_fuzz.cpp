// The CM's address texts from configuration and peers: multi-address lists split and walked, ports cut,
// read and zeroed, addresses parsed and lists compared. Every function stays within the text (each runs
// on a copy of exactly its size), every entry handed out is terminated within its field and valid, and
// the counts agree with what was handed out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_ip.h"

namespace {

// A heap copy of exactly the text and its terminator, so that a read or write past it is caught.
struct Exact {
  explicit Exact(const std::string &s) : buf(static_cast<char *>(malloc(s.size() + 1))) {
    memcpy(buf, s.c_str(), s.size() + 1);
    end = buf + s.size();
  }
  ~Exact() { free(buf); }
  bool inside(const char *p) const { return p >= buf && p <= end; }
  char *buf;
  char *end;
};

struct Walk {
  size_t visits = 0;
  const char *work = nullptr;
};

int32 visit(tvuc_addr_family family, char *ip, char *port, void *ctx) {
  auto *w = static_cast<Walk *>(ctx);
  if (family != TVUC_ADDR_FAMILY_IPV4 && family != TVUC_ADDR_FAMILY_IPV6) abort();
  if (ip == nullptr || strlen(ip) >= CM_IP_WORK_LEN || strchr(ip, '@') != nullptr) abort();
  if (port != nullptr && strlen(port) >= CM_IP_WORK_LEN) abort();
  ++w->visits;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 600) return 0;
  const uint32 room = data[0] % 5;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text = text.substr(0, strnlen(text.c_str(), text.size()));

  char (*ips)[CM_IP_ENTRY_LEN] = room == 0 ? nullptr : new char[room][CM_IP_ENTRY_LEN];
  uint32 cnt = 12345;
  const int32 split = CmMultiIp2Array(text.c_str(), ips, room, &cnt);
  if (ips == nullptr) {
    if (split != -1 || cnt != 12345) abort();
  } else if (text.size() >= CM_IP_WORK_LEN) {
    if (split != -1 || cnt != 12345) abort();  // refused at the copy, the count untouched
  } else {
    if (cnt > room) abort();
    for (uint32 i = 0; i < cnt; ++i) {
      if (strnlen(ips[i], CM_IP_ENTRY_LEN) >= CM_IP_ENTRY_LEN || CmCheckIp(ips[i]) != 0) abort();
    }
  }
  delete[] ips;

  Walk walk;
  const int32 walked = CmIpTravel(text.c_str(), visit, &walk);
  if (walked != 0 && walked != -1) abort();
  (void)CmCheckMultiIps(text.c_str());

  {
    Exact e(text);
    const char *port = CmCutPortOfIp(e.buf);
    if (port != nullptr && (!e.inside(port) || *port == '\0')) abort();
  }
  {
    Exact e(text);
    CmCutPortOfIpExtend(e.buf);
    if (strlen(e.buf) > text.size()) abort();
  }
  {
    Exact e(text);
    uint32 port = 0;
    (void)CmGetPortOfIp(e.buf, &port);
    if (text != e.buf) abort();  // read only
  }
  {
    Exact e(text);
    char *ip = nullptr, *port = nullptr;
    cm_parseIpAndPortFromAddr(e.buf, &ip, &port);
    if (ip != e.buf || port == nullptr || !e.inside(port)) abort();
  }
  if (text.size() < CM_ADDR_FIELD_LEN) {
    char *field = static_cast<char *>(malloc(CM_ADDR_FIELD_LEN));
    memcpy(field, text.c_str(), text.size() + 1);
    const int32 rc = CmReplacePort2Zero(field);
    if (strnlen(field, CM_ADDR_FIELD_LEN) >= CM_ADDR_FIELD_LEN) abort();
    if (rc == 0 && (strlen(field) < 2 || strcmp(field + strlen(field) - 2, ":0") != 0)) abort();
    free(field);
  }

  const size_t cut = text.empty() ? 0 : data[0] % text.size();
  const std::string first = text.substr(0, cut), second = text.substr(cut);
  const s8 same = CmHasSameIpInList(first.c_str(), second.c_str());
  if (same != 0 && same != 1 && same != -1) abort();
  if (same == -1 && first.size() < CM_IP_WORK_LEN && second.size() < CM_IP_WORK_LEN) abort();
  return 0;
}
