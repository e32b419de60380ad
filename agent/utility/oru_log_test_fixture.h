// Shared fixture of the log tests: a temp sandbox root with conf/log.cfg, the logs initialised on it,
// and readers of the resulting files. Each test gets its own root and leaves the logs reset.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_inner.h"
#include "utility/oru_log_tick.h"
#include "utility/oru_sub_health_log.h"
#include "utility/oru_timer.h"

// Pattern match over the whole text: '#' matches one digit, '*' any run of characters (none included),
// every other character itself.
inline bool Like(const char *text, const char *pattern) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char *t = text;; ++t) {
      if (Like(t, pattern + 1)) return true;
      if (*t == '\0') return false;
    }
  }
  if (*text == '\0') return false;
  if (*pattern == '#' ? (*text >= '0' && *text <= '9') : *pattern == *text) return Like(text + 1, pattern + 1);
  return false;
}
inline bool Like(const std::string &text, const std::string &pattern) { return Like(text.c_str(), pattern.c_str()); }

// "[YYYY-MM-DD HH:MM:SS:mmm]"
#define LOG_STAMP "[####-##-## ##:##:##:###]"
// "YYYY-MM-DD_HH-MM-SS"
#define LOG_TIME_TEXT "####-##-##_##-##-##"

// Holds mutex on another thread from construction until destruction, so that the code under test
// finds it taken by someone else.
class LockHeldElsewhere {
 public:
  explicit LockHeldElsewhere(pthread_mutex_t *mutex)
      : holder_([this, mutex] {
          pthread_mutex_lock(mutex);
          held_ = true;
          while (!release_) std::this_thread::yield();
          pthread_mutex_unlock(mutex);
        }) {
    while (!held_) std::this_thread::yield();
  }
  ~LockHeldElsewhere() {
    release_ = true;
    holder_.join();
  }
  LockHeldElsewhere(const LockHeldElsewhere &) = delete;
  LockHeldElsewhere &operator=(const LockHeldElsewhere &) = delete;

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;
};

class LogFixture : public ::testing::Test {
 protected:
  static constexpr const char *kRunLog = "/var/log/oam/uvo/run/norvane_agent.log";
  static constexpr const char *kSubHealthLog = "/var/log/oam/uvo/run/norvane_agent_subhealth.log";
  static constexpr const char *kAuditLog = "/var/log/oam/uvo/audit/oru_audit.log";
  static constexpr const char *kDefaultConf =
      "oru_log_level=1\nflow_control=1\nds_log_fflush_interval=500\nds_log_separate_inerval=15\n"
      "oru_audit_log_switch_on=1\n";

  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "nrv_logs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ASSERT_TRUE(NrvMarkRoot(root_));
    ASSERT_EQ(setenv("NORVANE_ROOT", root_.c_str(), 1), 0);
    ASSERT_EQ(oru_dir_init(), 0);
    std::filesystem::create_directories(root_ + "/opt/kelvane/agent/conf");
    std::filesystem::create_directories(root_ + "/opt/kelvane/agent/script");
    std::filesystem::create_directories(root_ + "/var/log/oam/uvo/run");
    WriteFile("/opt/kelvane/agent/conf/log.cfg", kDefaultConf);
    WriteFile("/opt/kelvane/agent/conf/norvane_agent_conf", "server_log_backup_interval=15\n");
    // A fresh timer service for the log tick's timer (never run: tests call the tick themselves).
    ASSERT_EQ(agent_nrv_timer_initialize(), 0);
    // The start's write-out reads a clock that stands still unless a test moves it: the lines stay
    // buffered until the test writes them out, however slowly it runs.
    start_clock_ms_ = 0;
    oru_log_start_write_out_TEST_set_clock([] { return start_clock_ms_.load(); });
  }

  void TearDown() override {
    if (inited_) {
      oru_log_exit();
      oru_audit_log_exit();
      oru_sub_health_log_exit();
    }
    oru_log_inner::TEST_reset();
    oru_log_start_write_out_TEST_set_clock(nullptr);
    agent_nrv_timer_exit();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void Init() {
    ASSERT_EQ(oru_log_init(), 0);
    inited_ = true;
  }

  void WriteFile(const std::string &rel, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + rel).parent_path());
    std::ofstream(root_ + rel, std::ios::trunc) << text;
  }

  std::string ReadFile(const std::string &rel) const {
    std::ifstream in(root_ + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool Exists(const std::string &rel) const { return std::filesystem::exists(root_ + rel); }

  // Lines of a file, line feeds removed.
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }

  // The run log's text after writing the buffer out.
  std::string FlushedRunLog() {
    oru_log_buf_to_file();
    return ReadFile(kRunLog);
  }

  // Files in a rooted folder whose names begin with prefix.
  std::vector<std::string> FilesStartingWith(const std::string &rel_dir, const std::string &prefix) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(root_ + rel_dir, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  std::string root_;
  bool inited_ = false;
  // Milliseconds of the start's write-out clock.
  static inline std::atomic<long long> start_clock_ms_{0};
};
