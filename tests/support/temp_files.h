// Temporary files and folders of the test programs and fuzz targets. They lie in TMPDIR: scripts/test
// gives each run a folder of its own there and removes it at the run's end, so that a run leaves
// nothing behind; a test program run without one (TMPDIR unset, or a folder others may write, as /tmp)
// makes a folder of its own there at its start and sets TMPDIR to it (test_dirs.cpp), so that no name it
// makes, nor one beside such a name, lies in a folder another account shares. /tmp only where TMPDIR is
// unset or empty (a fuzz target run alone). Every test program has these (test_dirs.h includes this
// header); a fuzz target includes it by its path.
// What they make here is removed when the process that made it ends by exit() or by returning from
// main, if it is still there: a folder made once a process, and a fixture's folder in a case whose
// statement ends the process (an EXPECT_EXIT child runs no TearDown), are not left behind. A forked
// child that ends removes nothing of its parent's.
// What a case opens to other accounts, and what it runs, lies below a folder that no other account can
// pass (NrvClosedAbove): a folder of mode 0700 of this user's, or, for what a case runs as another user
// (user 65534, from root), of that user's own (NrvMakeTempDirFor).
#pragma once

#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../libs/rootpath/root_mark.h"

// The folder, without a trailing '/'.
inline std::string NrvTempDir() {
  const char *tmp = getenv("TMPDIR");
  std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

namespace nrv_temp_internal {

struct AtExit {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pid_t owner = 0;                          // the process the paths are of
  std::vector<std::string> *paths = nullptr;  // never freed: read at exit, after the destructors
};
inline AtExit g_at_exit;

inline int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
  (void)remove(path);
  return 0;
}

inline void RemoveLeft() {
  pthread_mutex_lock(&g_at_exit.mu);
  if (g_at_exit.paths != nullptr && g_at_exit.owner == getpid()) {
    for (const std::string &p : *g_at_exit.paths) (void)nftw(p.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  pthread_mutex_unlock(&g_at_exit.mu);
}

}  // namespace nrv_temp_internal

// path (a file, or a folder with all in it) is removed at this process's exit if it is still there.
inline void NrvRemoveAtExit(const std::string &path) {
  using namespace nrv_temp_internal;
  pthread_mutex_lock(&g_at_exit.mu);
  if (g_at_exit.paths == nullptr) {
    g_at_exit.paths = new std::vector<std::string>;
    atexit(RemoveLeft);
  }
  if (g_at_exit.owner != getpid()) {  // a forked child's own list (its parent's handler came along)
    g_at_exit.owner = getpid();
    g_at_exit.paths->clear();
  }
  g_at_exit.paths->push_back(path);
  pthread_mutex_unlock(&g_at_exit.mu);
}

// A new folder "<NrvTempDir()>/<prefix>XXXXXX" (mkdtemp), removed at exit if still there: its path, or
// "" (errno set) when it could not be made.
inline std::string NrvMakeTempDir(const std::string &prefix) {
  std::string tmpl = NrvTempDir() + "/" + prefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  NrvRemoveAtExit(tmpl);
  return tmpl;
}

// Marks the folder dir as a laid sandbox root: the mark sandbox/lay lays first in every root
// (libs/rootpath/root_mark.h), without which the programs that settle NORVANE_ROOT refuse it. For a
// root that a test makes by hand rather than lays. False (errno set) when it cannot be written.
inline bool NrvMarkRoot(const std::string &dir) {
  FILE *f = fopen((dir + "/" + kNrvRootMark).c_str(), "w");
  if (f == nullptr) return false;
  const bool written = fputs("a sandbox root made by a test\n", f) >= 0;
  return fclose(f) == 0 && written;
}

// A new folder made as NrvMakeTempDir makes it, marked as a sandbox root (NrvMarkRoot): a root that the
// programs take. Its path, or "" (errno set).
inline std::string NrvMakeTempRoot(const std::string &prefix) {
  std::string dir = NrvMakeTempDir(prefix);
  if (dir.empty() || !NrvMarkRoot(dir)) return "";
  return dir;
}

// A new empty file "<NrvTempDir()>/<prefix>XXXXXX<suffix>" (mkstemps, mode 0600), removed at exit if
// still there: its path, or "" (errno set) when it could not be made.
inline std::string NrvMakeTempFile(const std::string &prefix, const std::string &suffix = "") {
  std::string tmpl = NrvTempDir() + "/" + prefix + "XXXXXX" + suffix;
  const int fd = mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return "";
  close(fd);
  NrvRemoveAtExit(tmpl);
  return tmpl;
}

// True when path lies below a folder that no account but this process's user, or user uid (-1: none
// besides), can pass: mode 0700 (an ACL's mask shows in its group bits), of one of them. Otherwise false,
// why in *why. A case checks with it that a folder it opens to every account (mode 0777 or 1777, an ACL
// entry of another account's) or a program it runs is out of other accounts' reach: their names reach
// command lines, which every account reads.
inline bool NrvClosedAbove(const std::string &path, uid_t uid, std::string *why) {
  namespace fs = std::filesystem;
  for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st;
    if (stat(up.c_str(), &st) == 0 && (st.st_mode & 077) == 0 &&
        (st.st_uid == geteuid() || (uid != static_cast<uid_t>(-1) && st.st_uid == uid))) {
      return true;
    }
    if (up == up.root_path()) break;
  }
  *why = path + " lies below no folder of mode 0700 of uid " + std::to_string(geteuid()) +
         (uid != static_cast<uid_t>(-1) ? " or " + std::to_string(uid) : "") + ": another account could reach it";
  return false;
}

namespace nrv_temp_internal {

// True when user uid of group gid may pass the folder of st (root passes every one).
inline bool Passes(const struct stat &st, uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == gid) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

}  // namespace nrv_temp_internal

// A new folder "<NrvTempDir()>/<prefix>XXXXXX" (mkdtemp, mode 0700) of user uid and group gid (-1: this
// process's own), removed at exit: only that user and root pass it. Its path, or "" with the reason in
// *error, also where that user cannot pass the folders above it (a TMPDIR closed to others; the run's
// folder of scripts/test and the one a test program makes for itself are passable, mode 0711).
inline std::string NrvMakeTempDirFor(const std::string &prefix, uid_t uid, gid_t gid, std::string *error) {
  namespace fs = std::filesystem;
  const std::string dir = NrvMakeTempDir(prefix);
  if (dir.empty() || (uid != static_cast<uid_t>(-1) && chown(dir.c_str(), uid, gid) != 0)) {
    *error = "cannot make a folder " + prefix + "XXXXXX in " + NrvTempDir() + " for user " +
             std::to_string(static_cast<int>(uid)) + ": " + strerror(errno);
    return "";
  }
  const uid_t who = uid != static_cast<uid_t>(-1) ? uid : geteuid();
  const gid_t group = gid != static_cast<gid_t>(-1) ? gid : getegid();
  for (fs::path up = fs::path(dir).parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st;
    if (stat(up.c_str(), &st) != 0 || !nrv_temp_internal::Passes(st, who, group)) {
      *error = "user " + std::to_string(who) + " cannot pass " + up.string() + ", above " + dir;
      return "";
    }
    if (up == up.root_path()) break;
  }
  return dir;
}
