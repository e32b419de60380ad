// Test support of the deployment decoders: wire bodies built field by field, and requests whose body
// is a heap block of exactly `length` bytes, so that AddressSanitizer stops any read past it.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "utility/nrv_req.h"

namespace deploy_test {

class Wire {
 public:
  Wire &U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Wire &Be16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Wire &Be32(uint32_t v) { return Be16(static_cast<uint16_t>(v >> 16)).Be16(static_cast<uint16_t>(v)); }
  Wire &Le16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Wire &Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)).Le16(static_cast<uint16_t>(v >> 16)); }
  // width bytes: the text, NUL-padded (cut to width when longer).
  Wire &Text(const std::string &s, size_t width) {
    size_t at = b_.size();
    b_.resize(at + width, 0);
    memcpy(b_.data() + at, s.data(), s.size() < width ? s.size() : width);
    return *this;
  }
  Wire &Fill(size_t n, uint8_t c = 0) {
    b_.resize(b_.size() + n, c);
    return *this;
  }
  Wire &Add(const Wire &w) {
    b_.insert(b_.end(), w.b_.begin(), w.b_.end());
    return *this;
  }
  // One parameter record, value_len big-endian (host order when le), counting the terminator.
  Wire &Param(const std::string &key, const std::string &value, bool le = false) {
    Text(key, 48);
    uint16_t n = static_cast<uint16_t>(value.size() + 1);
    le ? Le16(n) : Be16(n);
    return Text(value, value.size() + 1);
  }
  size_t size() const { return b_.size(); }
  const std::vector<uint8_t> &bytes() const { return b_; }
  std::vector<uint8_t> &bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// A request over an exact heap copy of the body; Unchanged() tells whether a decoder wrote to it.
class Req {
 public:
  Req(const std::vector<uint8_t> &body, uint8_t version = 0, int32_t type = 0) : copy_(body) {
    block_ = static_cast<uint8_t *>(malloc(body.empty() ? 1 : body.size()));
    if (!body.empty()) memcpy(block_, body.data(), body.size());
    req.type = type;
    req.length = static_cast<uint32_t>(body.size());
    req.version = version;
    req.value = block_;
  }
  Req(const Wire &w, uint8_t version = 0, int32_t type = 0) : Req(w.bytes(), version, type) {}
  ~Req() { free(block_); }
  Req(const Req &) = delete;
  Req &operator=(const Req &) = delete;
  bool Unchanged() const { return copy_.empty() || memcmp(copy_.data(), block_, copy_.size()) == 0; }
  const norvane_agent_req_hdr *p() const { return &req; }

  norvane_agent_req_hdr req{};

 private:
  std::vector<uint8_t> copy_;
  uint8_t *block_;
};

}  // namespace deploy_test
