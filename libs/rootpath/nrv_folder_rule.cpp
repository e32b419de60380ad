// The folder rule of nrv_others_can_change (nrv_root_others.h): the owner, the mode's bits and the ACLs.
#include <sys/stat.h>

#include "nrv_acl.h"
#include "nrv_root_others.h"
#include "root_names.h"

namespace {

// A named entry's or the owning group's permissions as the mask lets them act (the mask is there with
// every named entry).
bool WritesUnderMask(const NrvAclEntry &e, const NrvAcl &acl) {
  const int mask = acl.PermOf(kNrvAclMask);
  return (e.perm & (mask < 0 ? 7 : mask) & kNrvAclWrite) != 0;
}

// The first named entry of acl (users before groups) that lets an account other than me and root write:
// that user, or a group holding such an account. Its words in *whom ("user nobody (65534)", "group
// nogroup (65534), which holds user nobody,") and the entry in *entry.
bool OthersEntry(const NrvAcl &acl, bool is_default, uid_t me, std::string *whom, std::string *entry) {
  for (const uint16_t tag : {kNrvAclUser, kNrvAclGroup}) {
    for (const NrvAclEntry &e : acl.entries) {
      if (e.tag != tag || !WritesUnderMask(e, acl)) continue;
      std::string who;
      if (tag == kNrvAclUser && e.id != me && e.id != 0) {
        *whom = nrv_user_phrase(e.id);
      } else if (tag == kNrvAclGroup && nrv_group_holds_other(e.id, me, &who)) {
        *whom = "group " + nrv_group_phrase(e.id) + ", which holds user " + who + ",";
      } else {
        continue;
      }
      *entry = nrv_acl_entry_text(e, is_default);
      return true;
    }
  }
  return false;
}

// The entry of acl with tag (the first), or nullptr.
const NrvAclEntry *EntryOf(const NrvAcl &acl, uint16_t tag) {
  for (const NrvAclEntry &e : acl.entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

}  // namespace

bool nrv_others_can_change(const std::string &path, bool above, uid_t me, std::string *why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *why = path + " cannot be read";
    return true;
  }
  const std::string owner = nrv_owner_phrase(st.st_uid);
  if (st.st_uid != me && st.st_uid != 0) {
    *why = path + " is " + owner;
    return true;
  }
  // The sticky bit keeps each entry of a folder above its owner's: nobody else may move the caller's
  // folder away and put another at its name. In the root itself they could still make entries. What is
  // made in it takes its default ACL all the same, which is judged on a sticky folder too.
  const bool exempt = above && (st.st_mode & S_ISVTX) != 0;
  const std::string tail = above ? " and is not sticky" : "";
  const std::string mode = "(mode " + nrv_mode_text(st.st_mode) + ", " + owner + ")";
  if (!exempt && (st.st_mode & S_IWOTH) != 0) {
    *why = path + " may be written by every user " + mode + tail;
    return true;
  }
  NrvAcl access, made;
  std::string fault;
  int has_access = 0;
  if (!exempt && (has_access = nrv_acl_read(path, "system.posix_acl_access", &access, &fault)) < 0) {
    *why = path + " has an extended ACL that cannot be judged here (its access ACL: " + fault + ")";
    return true;
  }
  const int has_default = nrv_acl_read(path, "system.posix_acl_default", &made, &fault);
  if (has_default < 0) {
    *why = path + " has an extended ACL that cannot be judged here (its default ACL: " + fault + ")";
    return true;
  }
  if (!exempt) {
    // With an ACL the mode's group bits are its mask; the owning group has an entry of its own.
    bool group_writes = (st.st_mode & S_IWGRP) != 0;
    if (has_access > 0) {
      const int mask = access.PermOf(kNrvAclMask);
      group_writes = (access.PermOf(kNrvAclGroupObj) & (mask < 0 ? 7 : mask) & kNrvAclWrite) != 0;
    }
    std::string who, entry;
    if (group_writes && nrv_group_holds_other(st.st_gid, me, &who)) {
      *why = path + " may be written by its group " + nrv_group_phrase(st.st_gid) + ", which holds user " + who + " " +
             mode + tail;
      return true;
    }
    if (has_access > 0 && OthersEntry(access, false, me, &who, &entry)) {
      *why = path + " may be written by " + who + " through its ACL entry " + entry + " (" + owner + ")" + tail;
      return true;
    }
  }
  std::string who, entry;
  if (has_default <= 0) return false;
  // What is made in the folder takes its default ACL in place of the umask: others' entry, and the
  // owning group's under the default mask, count as the mode's bits do.
  if (const NrvAclEntry *other = EntryOf(made, kNrvAclOther); other != nullptr && (other->perm & kNrvAclWrite) != 0) {
    *why = path + " lets every user write what is made in it through its default ACL entry " +
           nrv_acl_entry_text(*other, true) + " (" + owner + ")";
    return true;
  }
  if (const NrvAclEntry *group = EntryOf(made, kNrvAclGroupObj);
      group != nullptr && WritesUnderMask(*group, made) && nrv_group_holds_other(st.st_gid, me, &who)) {
    *why = path + " lets its group " + nrv_group_phrase(st.st_gid) + ", which holds user " + who +
           ", write what is made in it through its default ACL entry " + nrv_acl_entry_text(*group, true) + " (" +
           owner + ")";
    return true;
  }
  if (OthersEntry(made, true, me, &who, &entry)) {
    *why = path + " lets " + who + " write what is made in it through its default ACL entry " + entry + " (" + owner +
           ")";
    return true;
  }
  return false;
}
