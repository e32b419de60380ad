// Test support of the configuration tests: a sandbox root laid from sandbox/ in a fresh temp folder
// (NORVANE_ROOT points at it for the test's lifetime), with readers and writers of its files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace conf_test {

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

enum class Lay {
  kNone,     // only the agent's conf folder
  kConf,     // the tree, the stand-in scripts and the configuration files (fast)
  kSandbox,  // the whole sandbox/lay
};

// A temp root with NORVANE_ROOT pointing at it.
class Root {
 public:
  explicit Root(bool lay = true, int port = oru_test::kLayPort) : Root(lay ? Lay::kConf : Lay::kNone, port) {}
  explicit Root(Lay lay, int port = oru_test::kLayPort) : Root(lay, {}, port) {}
  // more: lay.d parts laid besides kConf's, so that they come with the copy of the laid template
  // instead of being run for every root.
  Root(Lay lay, const std::vector<std::string> &more, int port = oru_test::kLayPort) {
    if (!more.empty() && lay != Lay::kConf) abort();  // only kConf lays named parts
    // Removed at the process's exit too: a case whose statement ends the process (an EXPECT_EXIT child)
    // never destroys its fixture's root.
    root_ = NrvMakeTempRoot("nrv_conf_");
    if (root_.empty()) abort();
    if (lay == Lay::kSandbox) {
      laid_ = oru_test::LayRoot(root_, "", port);
    } else if (lay == Lay::kConf) {
      std::vector<std::string> parts = {"10-tree.sh", "20-scripts.sh", "30-conf.sh", "32-log-conf.sh"};
      parts.insert(parts.end(), more.begin(), more.end());
      laid_ = oru_test::LayParts(root_, parts, port);
    } else {
      std::filesystem::create_directories(root_ + "/opt/kelvane/agent/conf");
      laid_ = true;
    }
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    oru_dir_init();
  }
  ~Root() {
    oru_test::RemoveKeyStoreObjects(root_);
    unsetenv("NORVANE_ROOT");
    oru_dir_init();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Root(const Root &) = delete;
  Root &operator=(const Root &) = delete;

  bool laid() const { return laid_; }
  const std::string &root() const { return root_; }
  std::string Path(const std::string &abs) const { return root_ + abs; }
  std::string Conf(const std::string &name) const { return root_ + "/opt/kelvane/agent/conf/" + name; }
  std::string Read(const std::string &abs) const { return ReadFile(Path(abs)); }
  void Write(const std::string &abs, const std::string &text, mode_t mode = 0600) const {
    WriteFile(Path(abs), text, mode);
  }
  std::string Calls() const { return ReadFile(root_ + "/calls"); }
  void AddReply(const std::string &line) const { std::ofstream(root_ + "/replies", std::ios::app) << line << "\n"; }

 private:
  std::string root_;
  bool laid_ = false;
};

}  // namespace conf_test
