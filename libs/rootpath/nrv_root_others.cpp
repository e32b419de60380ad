#include "nrv_root_others.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "root_names.h"

bool nrv_group_holds_other(gid_t gid, uid_t me, std::string *who) {
  // The account database is walked through one enumeration a process shares: one walk at a time.
  static std::mutex walk;
  const std::lock_guard<std::mutex> hold(walk);
  std::vector<char> buf;
  struct passwd pw, *found = nullptr;
  NrvGrowingLookup(buf, [&](char *b, size_t n) { return getpwuid_r(me, &pw, b, n, &found); });
  const std::string my_name = found != nullptr ? found->pw_name : "";
  bool held = false;
  setpwent();
  while (NrvGrowingLookup(buf, [&](char *b, size_t n) { return getpwent_r(&pw, b, n, &found); }) == 0 &&
         found != nullptr) {
    if (pw.pw_gid == gid && pw.pw_uid != me && pw.pw_uid != 0) {
      *who = pw.pw_name;
      held = true;
      break;
    }
  }
  endpwent();
  if (held) return true;
  struct group gr, *group = nullptr;
  NrvGrowingLookup(buf, [&](char *b, size_t n) { return getgrgid_r(gid, &gr, b, n, &group); });
  for (char **m = group != nullptr ? gr.gr_mem : nullptr; m != nullptr && *m != nullptr; ++m) {
    if (**m != '\0' && my_name != *m && std::string("root") != *m) {
      *who = *m;
      return true;
    }
  }
  return false;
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
    *why = mark + " is " + nrv_owner_phrase(st.st_uid);
    return true;
  }
  return false;
}
