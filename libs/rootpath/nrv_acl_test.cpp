#include "nrv_acl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xffffffff;  // the id the kernel gives the entries that name no one

std::vector<uint8_t> Value(const std::vector<NrvAclEntry> &entries, uint32_t version = kNrvAclVersion) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(version, 4);
  for (const NrvAclEntry &e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

const NrvAclEntry kOwner = {kNrvAclUserObj, 7, kNone}, kGroup = {kNrvAclGroupObj, 5, kNone},
                  kMask = {kNrvAclMask, 5, kNone}, kOther = {kNrvAclOther, 5, kNone},
                  kNobody = {kNrvAclUser, 7, 65534}, kNogroup = {kNrvAclGroup, 7, 65534};

// What the kernel stores is taken entry by entry; anything it would never store is refused, saying why.
TEST(PosixAcl, DecodesTheKernelsFormAndRefusesAnythingElse) {
  std::vector<uint8_t> cut = Value({kOwner, kGroup, kOther});
  cut.pop_back();
  const struct {
    const char *what;
    std::vector<uint8_t> value;
    std::string why;  // "" when taken
  } cases[] = {
      {"the owner, group and others", Value({kOwner, kGroup, kOther}), ""},
      {"named entries and their mask", Value({kOwner, kNobody, kGroup, kNogroup, kMask, kOther}), ""},
      {"a mask without named entries", Value({kOwner, kGroup, kMask, kOther}), ""},
      {"shorter than a header", {2, 0, 0}, "a value of 3 bytes is no header and whole entries"},
      {"an entry cut short", cut, "a value of 27 bytes is no header and whole entries"},
      {"another version", Value({kOwner, kGroup, kOther}, 1), "version 1, not 2"},
      {"a header alone", Value({}), "no entries"},
      {"an unknown tag", Value({kOwner, {0x40, 5, kNone}, kGroup, kOther}), "entry 2 has the unknown tag 64"},
      {"permissions beyond rwx", Value({kOwner, {kNrvAclGroupObj, 8, kNone}, kOther}),
       "entry 2 has the permissions 8, beyond rwx"},
      {"the group before the owner", Value({kGroup, kOwner, kOther}), "entry 1, the owning group's, is out of its place"},
      {"two owners", Value({kOwner, kOwner, kGroup, kOther}), "entry 2, the owner's, is out of its place"},
      {"a named user after the group", Value({kOwner, kGroup, kNobody, kMask, kOther}),
       "entry 3, a named user's, is out of its place"},
      {"named entries without a mask", Value({kOwner, kNobody, kGroup, kOther}), "it has named entries but no mask"},
      {"a mask but no others", Value({kOwner, kGroup, kMask}), "it has a mask but no entry for others"},
      {"no others", Value({kOwner, kGroup}), "it lacks the owner's, the owning group's or others' entry"},
      {"an entry after others", Value({kOwner, kGroup, kOther, kOther}), "entry 4, others', is out of its place"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    NrvAcl acl;
    acl.entries.push_back(kMask);  // a refusal leaves it
    std::string why;
    const bool taken = nrv_acl_decode(c.value.data(), c.value.size(), &acl, &why);
    EXPECT_EQ(c.why.empty(), taken) << why;
    if (taken) {
      EXPECT_EQ(Value(acl.entries), c.value);
    } else {
      EXPECT_EQ(c.why, why);
      ASSERT_EQ(1u, acl.entries.size());
    }
  }
}

TEST(PosixAcl, AnEntryReadsAsGetfaclPrintsIt) {
  const struct {
    NrvAclEntry e;
    bool is_default;
    const char *text;
  } cases[] = {
      {kNobody, false, "user:nobody:rwx"},
      {{kNrvAclGroup, 5, 65534}, true, "default:group:nogroup:r-x"},
      {{kNrvAclUser, 2, 4242424}, false, "user:4242424:-w-"},  // no account: its number
      {{kNrvAclUserObj, 6, kNone}, false, "user::rw-"},
      {kMask, true, "default:mask::r-x"},
      {{kNrvAclOther, 0, kNone}, false, "other::---"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, nrv_acl_entry_text(c.e, c.is_default));
}

}  // namespace
