// How the rule of who may change a sandbox root (nrv_root_others.h) names accounts and groups in its
// verdicts, in the words sandbox/root.sh uses too.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The account database's lookups into buf, which grows while one says ERANGE (a long member list).
template <typename Lookup>
int NrvGrowingLookup(std::vector<char> &buf, Lookup lookup) {
  constexpr size_t kFirst = 4096, kLast = 1 << 20;
  if (buf.empty()) buf.resize(kFirst);
  int err;
  while ((err = lookup(buf.data(), buf.size())) == ERANGE && buf.size() < kLast) buf.resize(buf.size() * 2);
  return err;
}

// The account's name, else its number.
std::string nrv_user_name(uid_t uid);
// The group's name, else its number.
std::string nrv_group_name(gid_t gid);
// An owner: "user NAME's (UID)", or "user UID's" for one without an account.
std::string nrv_owner_phrase(uid_t uid);
// A user an ACL entry names: "user NAME (UID)", or "user UID".
std::string nrv_user_phrase(uid_t uid);
// A group: "NAME (GID)", or "GID" for one without a name.
std::string nrv_group_phrase(gid_t gid);
// A mode's permission bits in octal, as the verdicts give them: "755", "1777".
std::string nrv_mode_text(mode_t mode);
