// Test support of the outbound-link tests: a laid sandbox root per test and small file helpers.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "utility/oru_dir.h"

namespace nrv_outbound_test {

inline std::string run(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A sandbox root laid by sandbox/lay (agent port `port`), with NORVANE_ROOT pointing at it.
class LaidRoot {
 public:
  // An empty root of our own: nothing the test does writes outside it.
  void Bare() {
    char tmpl[256];
    const char *tmp = getenv("TMPDIR");
    snprintf(tmpl, sizeof(tmpl), "%s/outbound.XXXXXX", tmp != nullptr ? tmp : "/tmp");
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(oru_dir_init(), 0);
  }
  void Lay(int port) {
    Bare();
    int st = -1;
    std::string out = run("NRV_BIN_DIR=" NRV_BIN_DIR " " + std::string(NRV_SOURCE_DIR) + "/sandbox/lay " + root_ +
                              " " + std::to_string(port) + " 2>&1",
                          &st);
    ASSERT_EQ(st, 0) << out;
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(oru_dir_init(), 0);
  }
  ~LaidRoot() {
    if (!root_.empty()) run("rm -rf '" + root_ + "'");
  }
  const std::string &root() const { return root_; }
  std::string agent(const std::string &rel) const { return root_ + "/opt/kelvane/agent/" + rel; }
  std::string calls() const { return read_file(root_ + "/calls"); }
  void add_reply(const std::string &line) const {
    std::ofstream f(root_ + "/replies", std::ios::app);
    f << line << "\n";
  }

 private:
  std::string root_;
};

}  // namespace nrv_outbound_test
