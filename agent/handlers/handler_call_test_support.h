// Test support: runs one handler over an exact heap copy of a body (closed by the framing's zero byte,
// not counted in the length) and takes its answer, checking that a body comes with its length.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "utility/nrv_req.h"

namespace handler_test {

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

struct Answer {
  int status = -1;
  std::string body;
  template <typename T>
  T At(size_t off) const {
    T v{};
    if (off + sizeof v <= body.size()) memcpy(&v, body.data() + off, sizeof v);
    return v;
  }
  std::string Text(size_t off, size_t max) const {
    return off < body.size() ? std::string(body.c_str() + off, strnlen(body.c_str() + off, max)) : "";
  }
};

// body null: a request without a body.
inline Answer Call(Handler handler, const std::string *body, uint8_t version = 0, int32_t type = 0) {
  uint8_t *block = nullptr;
  norvane_agent_req_hdr req{};
  if (body != nullptr) {
    block = static_cast<uint8_t *>(malloc(body->size() + 1));
    memcpy(block, body->data(), body->size());
    block[body->size()] = 0;
    req.length = static_cast<uint32_t>(body->size());
    req.value = block;
  }
  req.type = type;
  req.version = version;
  norvane_agent_rsp_hdr rsp{};
  handler(&req, &rsp);
  Answer a;
  a.status = rsp.status;
  if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
  EXPECT_TRUE(rsp.value != nullptr || rsp.length == 0) << "a length without a body";
  if (a.status != 0) {
    EXPECT_TRUE(a.body.empty()) << "a failure carries no body";
  }
  free(rsp.value);
  free(block);
  return a;
}
inline Answer Call(Handler handler, const std::string &body, uint8_t version = 0, int32_t type = 0) {
  return Call(handler, &body, version, type);
}

// width bytes: the text, NUL-padded (cut when longer).
inline std::string Text(const std::string &s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}
template <typename T>
std::string Bytes(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

}  // namespace handler_test
