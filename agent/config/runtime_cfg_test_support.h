// Test support of the run-time configuration handlers: a laid sandbox root with the run log on it,
// request building, and readers of the stand-ins' calls file and the run log.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "utility/nrv_req.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_timer.h"
#include "utility/timer_test_support.h"

namespace rtc_test {

// A body under construction, with the writers of the wire fields.
class Body {
 public:
  Body &Text(const std::string &s, size_t width) {
    size_t at = b_.size();
    b_.resize(at + width, 0);
    memcpy(b_.data() + at, s.data(), s.size() < width ? s.size() : width);
    return *this;
  }
  Body &U16(uint16_t v) { return Raw(&v, 2); }                        // host order
  Body &U16Be(uint16_t v) { return U16(static_cast<uint16_t>((v >> 8) | (v << 8))); }
  Body &U32(uint32_t v) { return Raw(&v, 4); }
  Body &Raw(const void *p, size_t n) {
    const uint8_t *s = static_cast<const uint8_t *>(p);
    b_.insert(b_.end(), s, s + n);
    return *this;
  }
  Body &Fill(size_t n, uint8_t c = 0) {
    b_.resize(b_.size() + n, c);
    return *this;
  }
  size_t size() const { return b_.size(); }
  std::vector<uint8_t> &bytes() { return b_; }
  void SetU16(size_t at, uint16_t v) { memcpy(b_.data() + at, &v, 2); }

 private:
  std::vector<uint8_t> b_;
};

// A request over a copy of the body (handlers change bodies in place); the reply as the dispatcher
// hands it over: zeroed, status preset to 0.
struct Call {
  std::vector<uint8_t> body;
  norvane_agent_req_hdr req{};
  norvane_agent_rsp_hdr rsp{};
  Call(uint16_t code, uint8_t version, std::vector<uint8_t> b) : body(std::move(b)) {
    body.push_back(0);  // the reader's terminator, not counted
    req.type = code;
    req.length = static_cast<uint32_t>(body.size() - 1);
    req.version = version;
    req.value = body.data();
  }
  ~Call() { free(rsp.value); }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
};

// A sandbox root laid with the tree, the stand-ins and the configuration files, and the run log on it.
class Fixture : public ::testing::Test {
 protected:
  explicit Fixture(conf_test::Lay lay = conf_test::Lay::kConf) : root_(lay) {}
  // kConf and more lay.d parts (see conf_test::Root).
  explicit Fixture(const std::vector<std::string> &more) : root_(conf_test::Lay::kConf, more) {}
  void SetUp() override {
    ASSERT_TRUE(root_.laid());
    timers_.emplace();  // the log tick is a timer
    ASSERT_TRUE(timers_->ok());
    ASSERT_EQ(oru_log_init(), 0);
  }
  void TearDown() override {
    oru_log_exit();
    oru_audit_log_exit();
    oru_sub_health_log_exit();
    oru_log_inner::TEST_reset();
    timers_.reset();
  }

  // Lines of the calls file written by the named stand-in (sudo lines and other scripts left out).
  std::string CallsOf(const std::string &script) const {
    std::istringstream in(root_.Calls());
    std::string line, out;
    while (std::getline(in, line)) {
      if (line.rfind(script + " ", 0) == 0 || line == script) out += line + "\n";
    }
    return out;
  }
  void ClearCalls() const { conf_test::WriteFile(root_.Path("/calls"), "", 0644); }
  std::string RunLog() const {
    oru_log_buf_to_file();
    return root_.Read("/var/log/oam/uvo/run/norvane_agent.log");
  }

  conf_test::Root root_;
  std::optional<oru_test::TimerService> timers_;
};

}  // namespace rtc_test
