// Test support shared by the foundation's unit tests: a temporary sandbox root, a run log written
// into it and a reader of its failure lines. Test code only.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_timer.h"
#include "utility/timer_test_support.h"

namespace nrv_test {

// NORVANE_ROOT set to a fresh folder for the life of the object; the folder is removed afterwards.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nrv_fnd_XXXXXX").string();
    char *made = mkdtemp(tmpl.data());
    path_ = made != nullptr ? made : "";
    EXPECT_TRUE(NrvMarkRoot(path_));
    setenv("NORVANE_ROOT", path_.c_str(), 1);
    (void)oru_dir_init();
  }
  ~TempRoot() {
    unsetenv("NORVANE_ROOT");
    (void)oru_dir_init();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return path_; }

  // Writes text to root + abs_path, creating the folders.
  void Write(const std::string &abs_path, const std::string &text) const {
    std::filesystem::path p = path_ + abs_path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  std::string Read(const std::string &abs_path) const {
    std::ifstream in(path_ + abs_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

// The ERROR and WARN lines of run-log text by call site ("file.cpp,123").
inline std::map<std::string, int> FailureSites(const std::string &log) {
  std::map<std::string, int> sites;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    size_t level = line.find("[ERROR] [");
    if (level == std::string::npos) level = line.find("[WARN] [");
    if (level == std::string::npos) continue;
    size_t site = line.find("] [", line.find("] [", level) + 3);  // past the thread id
    size_t end = site == std::string::npos ? site : line.find(']', site + 3);
    if (end != std::string::npos) sites[line.substr(site + 3, end - site - 3)] += 1;
  }
  return sites;
}

// The run log at debug level with flood control off, written under the root. Holds the timer service
// (the log tick is a timer) for its life, so a test using it must not initialise that itself.
class RunLog {
 public:
  explicit RunLog(const TempRoot &root) : RunLog(root.path()) {}
  // root_path: a root NORVANE_ROOT already names.
  explicit RunLog(const std::string &root_path) : root_(root_path) {
    std::filesystem::create_directories(root_ + "/opt/kelvane/agent/conf");
    std::ofstream(root_ + "/opt/kelvane/agent/conf/log.cfg") << "oru_log_level=0\nflow_control=0\n";
    std::filesystem::create_directories(root_ + "/var/log/oam/uvo/run");
    std::filesystem::create_directories(root_ + "/var/log/oam/uvo/audit/bak");
    ok_ = timers_.ok() && oru_log_init() == 0;
  }
  ~RunLog() { oru_log_exit(); }
  bool ok() const { return ok_; }

  // Everything logged so far.
  std::string Text() const {
    oru_log_buf_to_file();
    std::ifstream in(root_ + "/var/log/oam/uvo/run/norvane_agent.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string root_;
  oru_test::TimerService timers_;  // ended after the log (members end in reverse order)
  bool ok_ = false;
};

}  // namespace nrv_test
