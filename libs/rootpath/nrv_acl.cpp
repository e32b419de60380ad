#include "nrv_acl.h"

#include <errno.h>
#include <sys/xattr.h>

#include <cstring>

#include "root_names.h"

namespace {

uint16_t U16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

const char *TagName(uint16_t tag) {
  switch (tag) {
    case kNrvAclUserObj: return "the owner's";
    case kNrvAclUser: return "a named user's";
    case kNrvAclGroupObj: return "the owning group's";
    case kNrvAclGroup: return "a named group's";
    case kNrvAclMask: return "the mask";
    default: return "others'";
  }
}

// Where each tag may stand, as the kernel checks an ACL it is given: the owner; named users; the owning
// group; named groups; the mask; others. The mask is there exactly when a named entry is.
enum Stage { kWantOwner, kInUsers, kInGroups, kWantOther, kDone };

}  // namespace

int NrvAcl::PermOf(uint16_t tag) const {
  for (const NrvAclEntry &e : entries) {
    if (e.tag == tag) return e.perm;
  }
  return -1;
}

bool nrv_acl_decode(const void *data, size_t size, NrvAcl *acl, std::string *why) {
  const auto *p = static_cast<const unsigned char *>(data);
  if (size < kNrvAclHeaderSize || (size - kNrvAclHeaderSize) % kNrvAclEntrySize != 0) {
    *why = "a value of " + std::to_string(size) + " bytes is no header and whole entries";
    return false;
  }
  if (const uint32_t version = U32(p); version != kNrvAclVersion) {
    *why = "version " + std::to_string(version) + ", not " + std::to_string(kNrvAclVersion);
    return false;
  }
  if (size == kNrvAclHeaderSize) {
    *why = "no entries";
    return false;
  }
  NrvAcl out;
  Stage stage = kWantOwner;
  bool named = false;
  for (size_t at = kNrvAclHeaderSize; at < size; at += kNrvAclEntrySize) {
    const NrvAclEntry e = {U16(p + at), U16(p + at + 2), U32(p + at + 4)};
    const std::string which = "entry " + std::to_string(out.entries.size() + 1);
    if (e.tag != kNrvAclUserObj && e.tag != kNrvAclUser && e.tag != kNrvAclGroupObj && e.tag != kNrvAclGroup &&
        e.tag != kNrvAclMask && e.tag != kNrvAclOther) {
      *why = which + " has the unknown tag " + std::to_string(e.tag);
      return false;
    }
    if ((e.perm & ~(kNrvAclRead | kNrvAclWrite | kNrvAclExecute)) != 0) {
      *why = which + " has the permissions " + std::to_string(e.perm) + ", beyond rwx";
      return false;
    }
    const Stage before = stage;
    bool in_place = false;
    switch (e.tag) {
      case kNrvAclUserObj: in_place = stage == kWantOwner; stage = kInUsers; break;
      case kNrvAclUser: in_place = stage == kInUsers; named = true; break;
      case kNrvAclGroupObj: in_place = stage == kInUsers; stage = kInGroups; break;
      case kNrvAclGroup: in_place = stage == kInGroups; named = true; break;
      case kNrvAclMask: in_place = stage == kInGroups; stage = kWantOther; break;
      default:
        in_place = stage == kWantOther || (stage == kInGroups && !named);
        stage = kDone;
        break;
    }
    if (!in_place) {
      *why = e.tag == kNrvAclOther && named && before == kInGroups ? "it has named entries but no mask"
                                                              : which + ", " + TagName(e.tag) + ", is out of its place";
      return false;
    }
    out.entries.push_back(e);
  }
  if (stage != kDone) {
    *why = stage == kWantOther ? "it has a mask but no entry for others"
                               : "it lacks the owner's, the owning group's or others' entry";
    return false;
  }
  *acl = std::move(out);
  return true;
}

std::string nrv_acl_entry_text(const NrvAclEntry &e, bool is_default) {
  std::string out = is_default ? "default:" : "";
  switch (e.tag) {
    case kNrvAclUserObj: out += "user::"; break;
    case kNrvAclUser: out += "user:" + nrv_user_name(e.id) + ":"; break;
    case kNrvAclGroupObj: out += "group::"; break;
    case kNrvAclGroup: out += "group:" + nrv_group_name(e.id) + ":"; break;
    case kNrvAclMask: out += "mask::"; break;
    default: out += "other::"; break;
  }
  out += (e.perm & kNrvAclRead) != 0 ? 'r' : '-';
  out += (e.perm & kNrvAclWrite) != 0 ? 'w' : '-';
  out += (e.perm & kNrvAclExecute) != 0 ? 'x' : '-';
  return out;
}

int nrv_acl_read(const std::string &path, const char *name, NrvAcl *acl, std::string *why) {
  // An ACL of a few named entries fits the first try; one that grew in between is asked for again.
  std::vector<unsigned char> buf(256);
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = lgetxattr(path.c_str(), name, buf.data(), buf.size());
    if (n >= 0) {
      if (!nrv_acl_decode(buf.data(), static_cast<size_t>(n), acl, why)) return -1;
      return 1;
    }
    if (errno == ENODATA || errno == ENOTSUP) return 0;
    if (errno != ERANGE) {
      *why = std::strerror(errno);
      return -1;
    }
    const ssize_t need = lgetxattr(path.c_str(), name, nullptr, 0);
    if (need < 0) continue;
    buf.resize(static_cast<size_t>(need) + kNrvAclEntrySize);
  }
  *why = "it kept changing while it was read";
  return -1;
}
