// A folder's POSIX ACLs as the kernel keeps them in the extended attributes system.posix_acl_access and
// system.posix_acl_default: a 4-byte header (version 2), then 8-byte entries of tag (u16), permissions
// (u16) and id (u32), little-endian. Read by our own decoder: the rule of who may change a sandbox root
// (nrv_root_others.h) counts an entry that lets another account write as it counts the mode's bits.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

enum NrvAclTag : uint16_t {
  kNrvAclUserObj = 0x01,
  kNrvAclUser = 0x02,
  kNrvAclGroupObj = 0x04,
  kNrvAclGroup = 0x08,
  kNrvAclMask = 0x10,
  kNrvAclOther = 0x20,
};
constexpr uint16_t kNrvAclRead = 4, kNrvAclWrite = 2, kNrvAclExecute = 1;
constexpr uint32_t kNrvAclVersion = 2;
constexpr size_t kNrvAclHeaderSize = 4, kNrvAclEntrySize = 8;

struct NrvAclEntry {
  uint16_t tag;
  uint16_t perm;  // kNrvAclRead | kNrvAclWrite | kNrvAclExecute
  uint32_t id;    // the uid or gid of a named entry; undefined for the others
};

// One ACL, its entries in the order the attribute holds them.
struct NrvAcl {
  std::vector<NrvAclEntry> entries;
  // The permissions of the entry with tag (the first), or -1 when there is none.
  int PermOf(uint16_t tag) const;
};

// Decodes an attribute's value as the kernel would take it: the version-2 header and whole entries, at
// least one; each tag one of the six, permissions within rwx; in the kernel's order (the owner, named
// users, the owning group, named groups, the mask, others), the owner, owning group and others once each,
// at most one mask, and one wherever there is a named entry. true with *acl filled; false with why in
// *why ("a value of 13 bytes is no header and whole entries", ...) and *acl left as it was.
bool nrv_acl_decode(const void *data, size_t size, NrvAcl *acl, std::string *why);

// An entry as getfacl prints it, without the mask applied: "user:nobody:rwx", "group:1234:r-x",
// "mask::rwx"; with prefix "default:" for a default entry. The id by its account's or group's name where
// it has one.
std::string nrv_acl_entry_text(const NrvAclEntry &e, bool is_default);

// Reads the ACL attribute name ("system.posix_acl_access" or "system.posix_acl_default") of the file at
// path, never following a link there. 1 with *acl filled; 0 when the file has none (or its file system
// keeps none); -1 when it cannot be read or decoded, why in *why.
int nrv_acl_read(const std::string &path, const char *name, NrvAcl *acl, std::string *why);
