// Folders and program copies of the cases that run a program as another user (as nobody, from root):
// the build folder may be one that only its owner can pass (a clone in a home folder, a tree made under
// umask 027 or 077), and a copied file keeps its source's mode, which such a umask narrows. What such a
// case runs, and what it opens to other accounts, lies in a folder of the running user's own, mode 0700:
// the folders' names are on root's command lines, which every account reads, and a folder another
// account could pass would let it reach a program root or nobody then runs.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_files.h"

// Copies program into a new folder of user uid's own (NrvMakeTempDirFor, prefix "bin."), the copy mode
// 0755 whatever the umask, for a case that runs it as that user (-1: as this process's). Returns the
// copy's path, or "" with the reason in *error.
inline std::string NrvCopyForUser(const std::string &program, uid_t uid, gid_t gid, std::string *error) {
  namespace fs = std::filesystem;
  const std::string dir = NrvMakeTempDirFor("bin.", uid, gid, error);
  if (dir.empty()) return "";
  std::error_code ec;
  const std::string copy = (fs::path(dir) / fs::path(program).filename()).string();
  if (!fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec) || chmod(copy.c_str(), 0755) != 0) {
    *error = "cannot copy " + program + " into " + dir + (ec ? ": " + ec.message() : "");
    return "";
  }
  return copy;
}

// A copy of sleep named name, in a new folder of user uid's own as NrvCopyForUser makes it: a process that
// stands for a program of that name (run as "NAME infinity"). Its path, or "" with the reason in *error.
inline std::string NrvSleepCopyNamed(const std::string &name, uid_t uid, gid_t gid, std::string *error) {
  const char *sleep = access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
  const std::string copy = NrvCopyForUser(sleep, uid, gid, error);
  if (copy.empty()) return "";
  const std::string named = copy.substr(0, copy.rfind('/') + 1) + name;
  if (rename(copy.c_str(), named.c_str()) != 0) {
    *error = "cannot name " + copy + " " + name + ": " + strerror(errno);
    return "";
  }
  return named;
}

// Makes the folder dir (its parent must exist) for a program that a case runs as user uid and group gid
// (-1: this process's own): theirs, mode 0700, so that the program may write there and no other user
// can make an entry in it. False, with the reason in *error, when it cannot be made so.
inline bool NrvMakeFolderFor(const std::string &dir, uid_t uid, gid_t gid, std::string *error) {
  if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), 0700) != 0 ||
      (uid != static_cast<uid_t>(-1) && chown(dir.c_str(), uid, gid) != 0)) {
    *error = "cannot make " + dir + " for user " + std::to_string(static_cast<int>(uid)) + ": " + strerror(errno);
    return false;
  }
  return true;
}
