// Helpers of the black box tests: a temp root, running programs, reading files.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bbox_test {

class TempRoot {
 public:
  TempRoot() {
    path_ = NrvMakeTempDir("bbox_test.");
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // wait status
  std::string out;
};

// How a child runs beyond its arguments and root: by default as this process, in its folder.
struct RunAs {
  bool emptyRoot = false;  // NORVANE_ROOT set but empty
  std::string cwd;
  std::string home;  // HOME
  uid_t uid = static_cast<uid_t>(-1);  // and gid: -1 keeps ours
  gid_t gid = static_cast<gid_t>(-1);
  bool errToo = false;  // standard error into out as well
};

// Runs argv with NORVANE_ROOT=root (when given), standard output captured, standard error passed on. A
// child that cannot take the folder or the user exits 126 before the program runs.
inline RunResult Run(const std::vector<std::string> &argv, const std::string &root = "", const RunAs &as = {}) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    if (as.emptyRoot) {
      setenv("NORVANE_ROOT", "", 1);
    } else if (!root.empty()) {
      setenv("NORVANE_ROOT", root.c_str(), 1);
    }
    if (!as.home.empty()) setenv("HOME", as.home.c_str(), 1);
    if (!as.cwd.empty() && chdir(as.cwd.c_str()) != 0) _exit(126);
    if (as.gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0)) _exit(126);
    if (as.uid != static_cast<uid_t>(-1) && setuid(as.uid) != 0) _exit(126);
    dup2(fds[1], 1);
    if (as.errToo) dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

inline RunResult Shell(const std::string &cmd) { return Run({"/bin/sh", "-c", cmd}); }

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

inline int CountLines(const std::string &text, const std::string &needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace bbox_test
