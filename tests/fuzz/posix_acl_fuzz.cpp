// A folder's POSIX ACL attribute (system.posix_acl_access or _default) as the root rule decodes it, on
// any bytes, and on any bytes behind a valid header: a value taken holds the header and whole entries,
// as many as it has bytes for, in the kernel's order (the owner first, others last, each of the owner,
// the owning group and others once, at most one mask and one with every named entry), permissions within rwx,
// and encodes back to the same bytes; each entry reads as getfacl prints it. A refused value says why and
// leaves the ACL it was given as it was.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "nrv_acl.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void CheckTaken(const uint8_t *data, size_t size, const NrvAcl &acl) {
  check(size > kNrvAclHeaderSize && (size - kNrvAclHeaderSize) % kNrvAclEntrySize == 0);
  check(acl.entries.size() == (size - kNrvAclHeaderSize) / kNrvAclEntrySize);
  std::vector<uint8_t> again;
  Put32(again, kNrvAclVersion);
  int owners = 0, groups = 0, others = 0, masks = 0, named = 0;
  for (const NrvAclEntry &e : acl.entries) {
    Put16(again, e.tag);
    Put16(again, e.perm);
    Put32(again, e.id);
    check(e.perm <= 7);
    owners += e.tag == kNrvAclUserObj;
    groups += e.tag == kNrvAclGroupObj;
    others += e.tag == kNrvAclOther;
    masks += e.tag == kNrvAclMask;
    named += e.tag == kNrvAclUser || e.tag == kNrvAclGroup;
    for (const bool is_default : {false, true}) {
      const std::string text = nrv_acl_entry_text(e, is_default);
      check(text.size() >= 3 && text.find('\n') == std::string::npos);
      const std::string perms = text.substr(text.size() - 3);
      check(perms[0] == ((e.perm & kNrvAclRead) != 0 ? 'r' : '-'));
      check(perms[1] == ((e.perm & kNrvAclWrite) != 0 ? 'w' : '-'));
      check(perms[2] == ((e.perm & kNrvAclExecute) != 0 ? 'x' : '-'));
      check(!is_default || text.compare(0, 8, "default:") == 0);
    }
  }
  check(again.size() == size && memcmp(again.data(), data, size) == 0);
  check(owners == 1 && groups == 1 && others == 1 && masks <= 1 && (named == 0 || masks == 1));
  check(acl.entries.front().tag == kNrvAclUserObj && acl.entries.back().tag == kNrvAclOther);
  // In order: no tag before one that must stand ahead of it.
  for (size_t i = 1; i < acl.entries.size(); ++i) check(acl.entries[i - 1].tag <= acl.entries[i].tag);
}

void Decode(const uint8_t *data, size_t size) {
  NrvAcl acl;
  acl.entries.push_back({kNrvAclMask, 7, 99});  // what a refusal must leave
  std::string why;
  if (nrv_acl_decode(data, size, &acl, &why)) {
    CheckTaken(data, size, acl);
  } else {
    check(!why.empty() && acl.entries.size() == 1 && acl.entries[0].id == 99);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Decode(data, size);
  // The same bytes as entries behind a valid header, which most random inputs lack.
  std::vector<uint8_t> value;
  Put32(value, kNrvAclVersion);
  value.insert(value.end(), data, data + size);
  Decode(value.data(), value.size());
  return 0;
}
