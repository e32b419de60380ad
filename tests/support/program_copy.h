// A copy of a test program that another user may run (cases that run one as nobody): the build folder
// may be one that only its owner can pass (a clone in a home folder, a tree made under umask 027 or
// 077), and a copied file keeps its source's mode, which such a umask narrows. And a folder of that
// user's for the program, where it may write and no other user can.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Copies program into dir (made when missing) and gives dir and the copy mode 0755, whatever the
// umask. The folders above dir must already let every user pass (a temp root that its case made 0755
// under a world-passable temp folder): the first one that does not is named in *error. Returns the
// copy's path, or "" with the reason in *error.
inline std::string NrvCopyForAnyUser(const std::string &program, const std::string &dir, std::string *error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string copy = (fs::path(dir) / fs::path(program).filename()).string();
  if (ec || !fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec) || chmod(dir.c_str(), 0755) != 0 ||
      chmod(copy.c_str(), 0755) != 0) {
    *error = "cannot copy " + program + " into " + dir + (ec ? ": " + ec.message() : "");
    return "";
  }
  for (fs::path up = fs::path(dir).parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st;
    if (stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      *error = "other users cannot pass " + up.string() + ", above " + dir;
      return "";
    }
    if (up == up.root_path()) break;
  }
  return copy;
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
