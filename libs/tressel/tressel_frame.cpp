// Frame codec, channel addresses and the channel file of the local RPC library.
#include "tressel_frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int tressel_decode_req_head(const void *buf, size_t len, TresselReqHead *head) {
  if (buf == nullptr || head == nullptr || len < sizeof(TresselReqHead)) return -1;
  TresselReqHead h;
  memcpy(&h, buf, sizeof(h));
  if (h.magic != TRESSEL_REQ_MAGIC || h.len > TRESSEL_MAX_BODY) return -1;
  *head = h;
  return 0;
}

int tressel_decode_rsp_head(const void *buf, size_t len, TresselRspHead *head) {
  if (buf == nullptr || head == nullptr || len < sizeof(TresselRspHead)) return -1;
  TresselRspHead h;
  memcpy(&h, buf, sizeof(h));
  if (h.magic != TRESSEL_RSP_MAGIC || h.len > TRESSEL_MAX_BODY) return -1;
  *head = h;
  return 0;
}

std::string tressel_encode_req(uint32_t opcode, uint64_t srcEid, uint64_t dstEid, const void *body, uint32_t len) {
  TresselReqHead h{TRESSEL_REQ_MAGIC, opcode, srcEid, dstEid, len};
  std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
  if (body != nullptr && len > 0) out.append(static_cast<const char *>(body), len);
  return out;
}

std::string tressel_encode_rsp(int32_t status, const void *body, uint32_t len) {
  TresselRspHead h{TRESSEL_RSP_MAGIC, status, len};
  std::string out(reinterpret_cast<const char *>(&h), sizeof(h));
  if (body != nullptr && len > 0) out.append(static_cast<const char *>(body), len);
  return out;
}

int tressel_parse_loop_addr(const char *text, int family, sockaddr_storage *out, unsigned *outLen) {
  if (text == nullptr || out == nullptr || outLen == nullptr) return -1;
  std::string s = text;
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 >= s.size() || s.size() > 255) return -1;
  std::string host = s.substr(0, colon), port_text = s.substr(colon + 1);
  if (port_text.find_first_not_of("0123456789") != std::string::npos || port_text.size() > 5) return -1;
  unsigned long port = strtoul(port_text.c_str(), nullptr, 10);
  if (port == 0 || port > 65535) return -1;
  memset(out, 0, sizeof(*out));
  if (family == 0) {
    auto *a = reinterpret_cast<sockaddr_in *>(out);
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return -1;
    if ((ntohl(a->sin_addr.s_addr) >> 24) != 127) return -1;
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    *outLen = sizeof(sockaddr_in);
    return 0;
  }
  if (family == 1) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return -1;
    host = host.substr(1, host.size() - 2);
    auto *a = reinterpret_cast<sockaddr_in6 *>(out);
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return -1;
    if (!IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return -1;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    *outLen = sizeof(sockaddr_in6);
    return 0;
  }
  return -1;
}

namespace {

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "<key>value</key>" into key and value; false for any other shape.
bool split_element(const std::string &line, std::string *key, std::string *value) {
  if (line.size() < 7 || line.front() != '<' || line.back() != '>') return false;
  size_t close = line.find('>');
  *key = line.substr(1, close - 1);
  if (key->empty() || key->find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) return false;
  const std::string end = "</" + *key + ">";
  if (line.size() < close + 1 + end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0) return false;
  *value = trim(line.substr(close + 1, line.size() - end.size() - close - 1));
  return true;
}

bool read_number(const std::string &text, uint32_t lo, uint32_t hi, uint32_t *out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = strtoul(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int tressel_parse_channel_conf(const std::string &text, TresselChannelConf *conf, std::string *why) {
  TresselChannelConf c;
  std::string dummy;
  std::string &reason = why != nullptr ? *why : dummy;
  enum { kBefore, kInside, kAfter } where = kBefore;
  size_t pos = 0;
  int line_no = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (line.empty()) continue;
    if (line.rfind("<!--", 0) == 0 && line.size() >= 7 && line.compare(line.size() - 3, 3, "-->") == 0) continue;
    if (where == kBefore && line.rfind("<?xml", 0) == 0 && line.size() >= 7 &&
        line.compare(line.size() - 2, 2, "?>") == 0) {
      continue;
    }
    if (where == kBefore && line == "<lumo>") {
      where = kInside;
      continue;
    }
    if (where == kInside && line == "</lumo>") {
      where = kAfter;
      continue;
    }
    std::string key, value;
    bool ok = where == kInside && split_element(line, &key, &value);
    if (ok && key == "connect_timeout_ms") {
      ok = read_number(value, 1, 600000, &c.connectTimeoutMs);
    } else if (ok && key == "max_calls") {
      ok = read_number(value, 1, 65536, &c.maxCalls);
    } else {
      ok = false;
    }
    if (!ok) {
      reason = "line " + std::to_string(line_no) + " not understood";
      return -1;
    }
  }
  if (where != kAfter) {
    reason = where == kBefore ? "no <lumo> element" : "<lumo> not closed";
    return -1;
  }
  if (conf != nullptr) *conf = c;
  return 0;
}
