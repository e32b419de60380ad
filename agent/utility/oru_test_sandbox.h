// Test support: a sandbox root laid from sandbox/ in a fresh temp folder, with NORVANE_ROOT pointing at
// it for the test's lifetime. Header-only; used by the unit tests of the script runner and user map.
#pragma once

#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

// Only a program with the key-store library can make a root's key-store objects itself; the lay's
// tools remove theirs.
#if __has_include("norvane_tesk.h")
#include "norvane_tesk.h"
#define ORU_TEST_KEY_STORE 1
#endif

namespace oru_test {

// Removes the key-store lock and counter made under a temp root this test made (the keys derive from
// the root's path, so no other root's objects go).
inline void RemoveKeyStoreObjects([[maybe_unused]] const std::string &root) {
#ifdef ORU_TEST_KEY_STORE
  (void)NORVANE_TESK_RemoveRootObjects(root.c_str());
#endif
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  unlink(path.c_str());  // replaces a stand-in link, never its target
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// File writes of this process (and of children started meanwhile) fail past `bytes` with EFBIG while
// the guard lives: a full disk in small.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// The sandbox parts the script runner needs: the tree, the stand-ins with sudo and the user map, and
// the log settings.
inline constexpr std::initializer_list<const char *> kScriptParts = {"10-tree.sh", "20-scripts.sh",
                                                                      "32-log-conf.sh"};
inline constexpr std::initializer_list<const char *> kNoParts = {};

// Lays the named parts of sandbox/lay.d (in their name order) into the empty folder root, whose agent
// would listen on port; true when every part was laid. Through sandbox/lay, so that a template laid
// once (NRV_LAY_CACHE, set by the test runner) is copied instead of laid part by part: a few processes
// instead of hundreds.
// The shell execs bash rather than waiting on it: one process start less per laid root.
inline bool LayParts(const std::string &root, const std::vector<std::string> &parts, int port = 40000) {
  if (parts.empty()) return true;
  std::string only;
  for (const std::string &part : parts) only += (only.empty() ? "" : " ") + part;
  std::string cmd = "NRV_LAY_ONLY='" + only + "' exec bash '" + std::string(NRV_SOURCE_DIR) + "/sandbox/lay' '" +
                    root + "' " + std::to_string(port) + " >/dev/null";
  return system(cmd.c_str()) == 0;
}
inline bool LayParts(const std::string &root, std::initializer_list<const char *> parts, int port = 40000) {
  return LayParts(root, std::vector<std::string>(parts.begin(), parts.end()), port);
}

class SandboxRoot {
 public:
  enum Whole { kWholeLay };
  // A root laid by sandbox/lay with every part.
  explicit SandboxRoot(Whole) {
    MakeRoot();
    std::string cmd = "bash '" + std::string(NRV_SOURCE_DIR) + "/sandbox/lay' '" + root_ + "' 40000 >/dev/null";
    laid_ = system(cmd.c_str()) == 0;
  }
  // A root laid with the named parts of sandbox/lay.d only, in their name order (none: an empty root).
  explicit SandboxRoot(std::initializer_list<const char *> parts = kScriptParts) {
    MakeRoot();
    laid_ = LayParts(root_, parts);
  }
  ~SandboxRoot() {
    RemoveKeyStoreObjects(root_);
    unsetenv("NORVANE_ROOT");
    nftw(root_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  SandboxRoot(const SandboxRoot &) = delete;
  SandboxRoot &operator=(const SandboxRoot &) = delete;

  bool laid() const { return laid_; }
  const std::string &root() const { return root_; }
  std::string Path(const std::string &abs) const { return root_ + abs; }
  std::string Calls() const { return ReadFile(root_ + "/calls"); }
  void AddReply(const std::string &line) const {
    std::ofstream(root_ + "/replies", std::ios::app) << line << "\n";
  }
  void AddSecretStdin(const std::string &line) const {
    std::ofstream(root_ + "/secret_stdin", std::ios::app) << line << "\n";
  }
  // Puts an executable bash script with this body at a product path (replacing a stand-in).
  std::string WriteScript(const std::string &abs, const std::string &body) const {
    std::string p = Path(abs);
    WriteFile(p, "#!/bin/bash\n" + body + "\n", 0755);
    return p;
  }

 private:
  void MakeRoot() {
    char tmpl[] = "/tmp/nrv_scripts_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr) abort();
    root_ = dir;
    setenv("NORVANE_ROOT", root_.c_str(), 1);
  }
  std::string root_;
  bool laid_ = false;
};

}  // namespace oru_test
