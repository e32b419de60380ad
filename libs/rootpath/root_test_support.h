// What the root rule's tests share: a temp folder to name roots in, a child to judge as another user.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "nrv_root.h"
#include "nrv_root_start.h"

namespace nrv_root_test {

namespace fs = std::filesystem;

inline constexpr NrvRootStart kMustExist = {"prog: not started", "unset it, or name a root", true};
inline constexpr NrvRootStart kMayBeMissing = {"tool", "unset it, or name a root", false};

// A temp folder, by its real path, with folders, links and a file to name roots by; the working folder
// is the temp folder while the object lives.
class RootNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nrv-root-names-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    t_ = fs::canonical(tmpl).string();
    for (const char *d : {"real", "a b", "cost$", "it's"}) fs::create_directory(t_ + "/" + d);
    // Laid roots, as sandbox/lay marks them: the temp folder itself ("link/..") and real.
    ASSERT_TRUE(NrvMarkRoot(t_));
    ASSERT_TRUE(NrvMarkRoot(t_ + "/real"));
    fs::create_directory_symlink(t_ + "/real", t_ + "/link");
    fs::create_directory_symlink("link", t_ + "/chain");  // a relative link to a link
    fs::create_directory_symlink(t_ + "/a b", t_ + "/plain");
    fs::create_symlink("missing/x", t_ + "/dangling");
    fs::create_symlink("dangling", t_ + "/to-dangling");
    fs::create_symlink(t_ + "/real/new", t_ + "/abs-dangling");
    fs::create_symlink("loop-b", t_ + "/loop-a");
    fs::create_symlink("loop-a", t_ + "/loop-b");
    fs::create_directory_symlink("/", t_ + "/slash");
    std::ofstream(t_ + "/file") << "x";
    fs::create_symlink("file", t_ + "/file-link");
    old_cwd_ = fs::current_path();
    fs::current_path(t_);
    saved_ = getenv("NORVANE_ROOT") != nullptr ? std::optional<std::string>(getenv("NORVANE_ROOT")) : std::nullopt;
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(t_, ec);
    if (saved_) {
      setenv("NORVANE_ROOT", saved_->c_str(), 1);
    } else {
      unsetenv("NORVANE_ROOT");
    }
  }

  std::string t_;
  fs::path old_cwd_;
  std::optional<std::string> saved_;
};

// Runs f in a forked child and returns what it returned ("(child failed)" when it did not end so).
// What a child wrote to the pipe's read end fd, to its end; fd is closed.
inline std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline std::string InChild(const std::function<std::string()> &f) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  pid_t pid = fork();
  if (pid < 0) return "(no fork)";
  if (pid == 0) {
    close(fds[0]);
    const std::string out = f();
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(2);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out = ReadToEnd(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(child failed)";
  return out;
}

// What a refusal by who could change a root says after its reason, to a program whose user is uid.
inline std::string OwnRule(uid_t uid) {
  return "; a root, its mark and each folder above it must be root's or this user's (uid " + std::to_string(uid) +
         ") and writable by no other account (a folder above it by all only with the sticky bit, as /tmp)";
}

}  // namespace nrv_root_test
