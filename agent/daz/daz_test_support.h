// Test support of the data-service processes: a sandbox root with the stand-in scripts and the laid
// process table (sandbox/lay.d/70-daz.sh), polling sleeps counted instead of slept, and body builders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_cfg_test_support.h"
#include "daz/daz_process.h"

namespace daz_test {

struct Rec {
  std::string key, value;
};

// Parameter records {key[48], value_len, value with its NUL}, host order.
inline std::vector<uint8_t> Records(const std::vector<Rec> &recs) {
  rtc_test::Body b;
  for (const Rec &r : recs) b.Text(r.key, 48).U16(static_cast<uint16_t>(r.value.size() + 1)).Text(r.value, r.value.size() + 1);
  return b.bytes();
}

inline std::atomic<int> g_sleeps{0};
inline std::atomic<int> g_last_sleep_ms{0};

class Fixture : public rtc_test::Fixture {
 protected:
  Fixture() : rtc_test::Fixture({"70-daz.sh"}) {}
  void SetUp() override {
    rtc_test::Fixture::SetUp();
    saved_sleep_ = g_daz_poll_sleep_ms;
    g_daz_poll_sleep_ms = [](int ms) {
      ++g_sleeps;
      g_last_sleep_ms = ms;
    };
    g_sleeps = 0;
    g_last_sleep_ms = 0;
    ClearCalls();
  }
  void TearDown() override {
    g_daz_poll_sleep_ms = saved_sleep_;
    rtc_test::Fixture::TearDown();
  }
  // The calls file with the sandbox root taken out of every path.
  std::string CallsRel() const {
    std::string s = root_.Calls();
    const std::string r = root_.root();
    for (size_t at = s.find(r); at != std::string::npos; at = s.find(r, at)) s.erase(at, r.size());
    return s;
  }
  // Writes a file of the sandbox, making its folder first.
  void Put(const std::string &abs, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(root_.Path(abs)).parent_path());
    root_.Write(abs, text);
  }
  bool Exists(const std::string &abs) const {
    struct stat st{};
    return stat(root_.Path(abs).c_str(), &st) == 0;
  }

  void (*saved_sleep_)(int) = nullptr;
};

}  // namespace daz_test
