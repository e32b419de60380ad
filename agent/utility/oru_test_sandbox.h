// Test support: a sandbox root laid from sandbox/ in a fresh temp folder, with NORVANE_ROOT pointing at
// it for the test's lifetime. Header-only; used by the unit tests of the script runner and user map.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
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

// What the regular file at path holds when it is this user's own with no other name (a hard link to
// another's file would be that file), read without following a link at the name or opening a FIFO
// there to wait for another process's writer; "" for anything else.
inline std::string ReadOwnFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  unlink(path.c_str());  // replaces a stand-in link, never its target
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// The names in a folder, "." and ".." left out, in the order the folder gives them.
inline std::vector<std::string> FolderNames(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d != nullptr) closedir(d);
  return out;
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

// A laid template of sandbox/lay's cache (NRV_LAY_CACHE) copied into an empty root in this process, as
// the script's copy does: the tree with modes and times, the files naming the template or its port word
// rewritten, the links into the template pointed into the root. The script's copy is about ten process
// starts (the key's listings and hash, cp, sed), most of a unit case's set-up on a loaded machine.
namespace lay_copy {

inline bool CopyTimes(const std::string &to, const struct stat &st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Copies the entries of the folder from into the existing folder to.
inline bool CopyEntries(const std::string &from, const std::string &to) {
  DIR *dir = opendir(from.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (ok) {
    errno = 0;
    struct dirent *e = readdir(dir);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string src = from + "/" + e->d_name, dst = to + "/" + e->d_name;
    struct stat st {};
    if (lstat(src.c_str(), &st) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = mkdir(dst.c_str(), st.st_mode & 07777) == 0 && chmod(dst.c_str(), st.st_mode & 07777) == 0 &&
           CopyEntries(src, dst);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = readlink(src.c_str(), target.data(), target.size());
      ok = n >= 0 && static_cast<size_t>(n) < target.size() && symlink(target.substr(0, static_cast<size_t>(n)).c_str(), dst.c_str()) == 0;
    } else if (S_ISREG(st.st_mode)) {
      std::error_code ec;
      // Over a file there already, as cp -a copies: the mark of a root marked before it was laid.
      ok = std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec) &&
           chmod(dst.c_str(), st.st_mode & 07777) == 0;
    } else if (S_ISFIFO(st.st_mode)) {
      ok = mkfifo(dst.c_str(), st.st_mode & 07777) == 0;
    } else {
      ok = false;  // nothing else is laid
    }
    if (ok) ok = CopyTimes(dst, st);
  }
  closedir(dir);
  return ok;
}

// The NUL-separated list the script keeps beside a template.
inline std::vector<std::string> NulList(const std::string &path) {
  std::string all = ReadFile(path);
  std::vector<std::string> items;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    items.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

inline void ReplaceAll(std::string &s, const std::string &what, const std::string &with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

inline bool Copy(const std::string &tmpl, const std::string &root, int port) {
  struct stat st {};
  if (lstat(tmpl.c_str(), &st) != 0 || !CopyEntries(tmpl, root)) return false;
  for (const std::string &rel : NulList(tmpl + ".rewrite")) {
    const std::string path = root + rel.substr(1);  // "./..."
    std::string text = ReadFile(path);
    ReplaceAll(text, tmpl, root);
    ReplaceAll(text, "@PORT@", std::to_string(port));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return false;
  }
  const std::vector<std::string> links = NulList(tmpl + ".links");
  for (size_t i = 0; i + 1 < links.size(); i += 2) {
    const std::string link = root + "/" + links[i], target = root + links[i + 1].substr(tmpl.size());
    if ((unlink(link.c_str()) != 0 && errno != ENOENT) || symlink(target.c_str(), link.c_str()) != 0) return false;
  }
  // The template's mode is every account's to pass (0755); the root is closed to other accounts (0700):
  // the cases run its stand-ins, as root too, and the stand-ins' command lines name it.
  return chmod(root.c_str(), 0700) == 0 && CopyTimes(root, st);
}

// What the script's template key reads that may change while a test program runs: the parts asked for and
// the fakes' ports (the stand-ins and tools do not change under a running program).
inline std::string Key(const std::string &only) {
  std::string key = only;
  for (const char *var : {"NRV_LAY_SKIP", "NRV_LAY_WITH", "MANAGER_PORT", "agent_service_port", "DEVMON_PORT",
                          "VBS_PORT", "VFS_PORT", "KVS_PORT", "MDC_PORT", "DGW_PORT", "NRV_LAY_CACHE"}) {
    const char *v = getenv(var);
    key.append("\n").append(var).append("=").append(v != nullptr ? v : "");
  }
  return key;
}

}  // namespace lay_copy

// Lays root (an empty folder) by sandbox/lay with the lay.d parts named in only (blank-separated; empty:
// every part) for port. The first root of a set of parts in this process runs the script, which lays the
// cache's template if it has to and says which it copied (NRV_LAY_TEMPLATE_TO: a new file in a folder
// of its own made for it, never a name beside the root, whose folder others may share); later roots of
// that set are copied from the template here.
// The shell execs bash rather than waiting on it: one process start less per laid root.
inline bool LayRoot(const std::string &root, const std::string &only, int port) {
  static std::mutex lock;
  static std::map<std::string, std::string> templates;  // key -> template
  const std::string key = lay_copy::Key(only);
  std::string tmpl;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = templates.find(key);
    if (it != templates.end()) tmpl = it->second;
  }
  // Empty as sandbox/lay takes it: nothing but the mark of a root (a fixture's root marked before it is laid).
  DIR *dir = opendir(root.c_str());
  bool empty = dir != nullptr;
  for (struct dirent *e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, kNrvRootMark) != 0) {
      empty = false;
    }
  }
  if (dir != nullptr) closedir(dir);
  if (!tmpl.empty() && empty) return lay_copy::Copy(tmpl, root, port);
  const std::string said_in = NrvMakeTempDir("lay-said."), said = said_in + "/template";
  if (said_in.empty()) return false;
  std::string cmd = (only.empty() ? std::string() : "NRV_LAY_ONLY='" + only + "' ") + "NRV_LAY_TEMPLATE_TO='" + said +
                    "' exec bash '" + std::string(NRV_SOURCE_DIR) + "/sandbox/lay' '" + root + "' " +
                    std::to_string(port) + " >/dev/null";
  bool ok = system(cmd.c_str()) == 0;
  tmpl = ReadOwnFile(said);
  unlink(said.c_str());
  rmdir(said_in.c_str());
  if (ok && empty && !tmpl.empty() && tmpl.back() == '\n') {
    tmpl.pop_back();
    std::lock_guard<std::mutex> hold(lock);
    templates.emplace(key, tmpl);
  }
  // Laid with the template's mode, as a copy is: closed to other accounts the same way.
  return ok && chmod(root.c_str(), 0700) == 0;
}

// The port a case's root is laid for. It and every port the lay derives from it (sandbox/ports.sh) lie
// below the kernel's range for outgoing connections (32768 and up by default), where the fakes' ports,
// which a case hands the lay (VBS_PORT ...), come from: the lay refuses a port given that is one of the
// root's own, and 40000's TLS port, 39999, was once a fake MDC's.
inline constexpr int kLayPort = 17020;

// Lays the named parts of sandbox/lay.d (in their name order) into the empty folder root, whose agent
// would listen on port; true when every part was laid (no parts: the root is only marked as one,
// NrvMarkRoot). Through sandbox/lay's template cache (NRV_LAY_CACHE, set by the test runner), so that a
// root is a copy instead of hundreds of processes.
inline bool LayParts(const std::string &root, const std::vector<std::string> &parts, int port = kLayPort) {
  if (parts.empty()) return NrvMarkRoot(root);
  std::string only;
  for (const std::string &part : parts) only += (only.empty() ? "" : " ") + part;
  return LayRoot(root, only, port);
}
inline bool LayParts(const std::string &root, std::initializer_list<const char *> parts, int port = kLayPort) {
  return LayParts(root, std::vector<std::string>(parts.begin(), parts.end()), port);
}

class SandboxRoot {
 public:
  enum Whole { kWholeLay };
  // A root laid by sandbox/lay with every part.
  explicit SandboxRoot(Whole) {
    MakeRoot();
    laid_ = LayRoot(root_, "", kLayPort);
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
    root_ = NrvMakeTempDir("nrv_scripts_");
    if (root_.empty()) abort();
    setenv("NORVANE_ROOT", root_.c_str(), 1);
  }
  std::string root_;
  bool laid_ = false;
};

}  // namespace oru_test
