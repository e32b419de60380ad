#include "nrv_root_others.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace {

// The account database's lookups into buf, which grows while one says ERANGE (a long member list).
constexpr size_t kFirstBuffer = 4096;
constexpr size_t kLastBuffer = 1 << 20;
template <typename Lookup>
int GrowingLookup(std::vector<char> &buf, Lookup lookup) {
  if (buf.empty()) buf.resize(kFirstBuffer);
  int err;
  while ((err = lookup(buf.data(), buf.size())) == ERANGE && buf.size() < kLastBuffer) buf.resize(buf.size() * 2);
  return err;
}

// "user NAME's (UID)", or "user UID's" for an owner without an account.
std::string OwnerOf(uid_t uid) {
  std::vector<char> buf;
  struct passwd pw, *found = nullptr;
  GrowingLookup(buf, [&](char *b, size_t n) { return getpwuid_r(uid, &pw, b, n, &found); });
  const std::string id = std::to_string(uid);
  return found != nullptr ? "user " + std::string(found->pw_name) + "'s (" + id + ")" : "user " + id + "'s";
}

// "NAME (GID)", or "GID" for a group without a name.
std::string GroupName(gid_t gid) {
  std::vector<char> buf;
  struct group gr, *found = nullptr;
  GrowingLookup(buf, [&](char *b, size_t n) { return getgrgid_r(gid, &gr, b, n, &found); });
  const std::string id = std::to_string(gid);
  return found != nullptr ? std::string(found->gr_name) + " (" + id + ")" : id;
}

std::string ModeOf(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool nrv_group_holds_other(gid_t gid, uid_t me, std::string *who) {
  // The account database is walked through one enumeration a process shares: one walk at a time.
  static std::mutex walk;
  const std::lock_guard<std::mutex> hold(walk);
  std::vector<char> buf;
  struct passwd pw, *found = nullptr;
  GrowingLookup(buf, [&](char *b, size_t n) { return getpwuid_r(me, &pw, b, n, &found); });
  const std::string my_name = found != nullptr ? found->pw_name : "";
  bool held = false;
  setpwent();
  while (GrowingLookup(buf, [&](char *b, size_t n) { return getpwent_r(&pw, b, n, &found); }) == 0 && found != nullptr) {
    if (pw.pw_gid == gid && pw.pw_uid != me && pw.pw_uid != 0) {
      *who = pw.pw_name;
      held = true;
      break;
    }
  }
  endpwent();
  if (held) return true;
  struct group gr, *group = nullptr;
  GrowingLookup(buf, [&](char *b, size_t n) { return getgrgid_r(gid, &gr, b, n, &group); });
  for (char **m = group != nullptr ? gr.gr_mem : nullptr; m != nullptr && *m != nullptr; ++m) {
    if (**m != '\0' && my_name != *m && std::string("root") != *m) {
      *who = *m;
      return true;
    }
  }
  return false;
}

bool nrv_others_can_change(const std::string &path, uid_t me, std::string *why) {
  std::string dir = path.empty() ? "/" : path;
  for (bool top = true;; top = false) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      *why = dir + " cannot be read";
      return true;
    }
    if (st.st_uid != me && st.st_uid != 0) {
      *why = dir + " is " + OwnerOf(st.st_uid);
      return true;
    }
    // The sticky bit keeps each entry of a folder above its owner's: nobody else may move the caller's
    // folder away and put another at its name. In the root itself they could still make entries.
    if (top || (st.st_mode & S_ISVTX) == 0) {
      if ((st.st_mode & S_IWOTH) != 0) {
        *why = dir + " may be written by every user (mode " + ModeOf(st.st_mode) + ")" + (top ? "" : " and is not sticky");
        return true;
      }
      std::string who;
      if ((st.st_mode & S_IWGRP) != 0 && nrv_group_holds_other(st.st_gid, me, &who)) {
        *why = dir + " may be written by its group " + GroupName(st.st_gid) + ", which holds user " + who + " (mode " +
               ModeOf(st.st_mode) + ")";
        return true;
      }
    }
    if (dir == "/") return false;
    const size_t slash = dir.rfind('/');
    dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  }
}

bool nrv_root_mark_refused(const std::string &mark, uid_t me, std::string *why) {
  struct stat st;
  if (lstat(mark.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    *why = mark + " cannot be read";
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = mark + " is a link, not a file";
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = mark + " is not a regular file";
    return true;
  }
  if (st.st_uid != me && st.st_uid != 0) {
    *why = mark + " is " + OwnerOf(st.st_uid);
    return true;
  }
  return false;
}
