/*
 * Turns numeric user and group ids into text through the account database, falling back to the
 * bare number when a lookup yields no entry. Two local helpers do the lookups, and the exported
 * functions shape the words around their result.
 */
#include "root_names.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>

namespace {

bool UserName(uid_t uid, std::string *name) {
  // The strings of pw point into buf, so buf must live until the name is copied out.
  std::vector<char> buf;
  struct passwd pw, *found = nullptr;
  NrvGrowingLookup(buf, [&](char *b, size_t n) { return getpwuid_r(uid, &pw, b, n, &found); });
  // A lookup that fails also leaves found null, so it reads like a missing account; name stays
  // untouched.
  if (found == nullptr) return false;
  *name = found->pw_name;
  return true;
}

bool GroupName(gid_t gid, std::string *name) {
  std::vector<char> buf;
  struct group gr, *found = nullptr;
  NrvGrowingLookup(buf, [&](char *b, size_t n) { return getgrgid_r(gid, &gr, b, n, &found); });
  if (found == nullptr) return false;
  *name = found->gr_name;
  return true;
}

}  // namespace

std::string nrv_user_name(uid_t uid) {
  std::string name;
  return UserName(uid, &name) ? name : std::to_string(uid);
}

std::string nrv_group_name(gid_t gid) {
  std::string name;
  return GroupName(gid, &name) ? name : std::to_string(gid);
}

std::string nrv_owner_phrase(uid_t uid) {
  std::string name;
  const std::string id = std::to_string(uid);
  return UserName(uid, &name) ? "user " + name + "'s (" + id + ")" : "user " + id + "'s";
}

std::string nrv_user_phrase(uid_t uid) {
  std::string name;
  const std::string id = std::to_string(uid);
  return UserName(uid, &name) ? "user " + name + " (" + id + ")" : "user " + id;
}

std::string nrv_group_phrase(gid_t gid) {
  std::string name;
  const std::string id = std::to_string(gid);
  return GroupName(gid, &name) ? name + " (" + id + ")" : id;
}

std::string nrv_mode_text(mode_t mode) {
  char text[16];
  // The mask drops the file type bits: a folder's 041777 gives "1777".
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}
