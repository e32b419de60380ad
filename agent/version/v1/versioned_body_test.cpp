/*
 * Runs the MDC and OSD list readers and the two width functions over tables of versions, lengths
 * and positions. A body from the shared builders goes into a Req, a reader is called on its
 * pointer, and the result is compared field by field or expected to be null. Accepted lists are
 * freed by a small holder or by hand, and several tests also ask the Req whether the body stayed
 * as sent. The tests share no state and may run in any order.
 */
#include "version/v1/versioned_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/deploy_test_support.h"
#include "version/v1/versioned_test_support.h"
#include "utility/oru_util.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;

using versioned_test::MdcBytes;
using versioned_test::Osd;
using versioned_test::OsdBytes;

// Frees a list at the end of the scope, also when an ASSERT returns early from the test. It must
// not be copied, since both copies would free the same pointer.
template <typename T>
struct Freed {
  T *p;
  ~Freed() {
    if (p != nullptr) UVO_MEM_FREE(p);
  }
};

TEST(VersionedOsdList, EveryClassGivesTheSameRecord) {
  struct Case {
    uint8_t version;
    uint32_t width;
    uint16_t vnode;  // the 160-byte form has none
  };
  // The versions sit on both sides of each class change: 41 to 42, 49 to 50, 50 to 51 and 51 to
  // 52.
  const Case cases[] = {{1, 160, 0}, {41, 160, 0}, {50, 160, 0}, {42, 352, 9}, {49, 352, 9}, {51, 352, 9}, {52, 1122, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int{c.version});
    Osd second;
    second.sn = "OSDSN0002";
    second.slot = 8;
    // Three filler bytes put the first entry at offset 3, so the reader has to cope with entries
    // that are not aligned.
    Wire body = Wire().Fill(3).Add(OsdBytes(Osd{}, c.width)).Add(OsdBytes(second, c.width));
    Req r(body, c.version);
    Freed<osd_info_v52> list{analyze_osd_info_v52_from_v1(r.p(), 3, 2 * c.width)};
    ASSERT_NE(list.p, nullptr);
    EXPECT_TRUE(r.Unchanged());
    const osd_info_v52 &a = list.p[0];
    EXPECT_STREQ(a.osd_sn, "OSDSN0001");
    // The unary plus makes a promoted temporary, so EXPECT_EQ binds no reference to a record field
    // and prints 8-bit values as numbers.
    EXPECT_EQ(+a.pool_id, 3);
    EXPECT_EQ(+a.osd_rack, 1);
    EXPECT_EQ(+a.osd_chassis, 2);
    EXPECT_EQ(+a.osd_server, 4);
    EXPECT_EQ(+a.slot_no, 7);
    EXPECT_EQ(+a.osd_storage_ips_num, 2);
    EXPECT_STREQ(a.osd_storage_ips[0], "10.1.0.7");
    EXPECT_STREQ(a.osd_storage_ips[1], "10.2.0.7");
    EXPECT_EQ(+a.osd_port, 10007);
    EXPECT_EQ(+a.osd_status, 1);
    EXPECT_EQ(+a.total_cap, 1000u);
    EXPECT_EQ(+a.used_cap, 10u);
    EXPECT_EQ(+a.add_monitor_reason, 2);
    EXPECT_EQ(+a.az_id, 5);
    EXPECT_EQ(+a.osd_storage_be_ips_num, 2);
    EXPECT_STREQ(a.osd_storage_be_ips[1], "10.4.0.7");
    EXPECT_EQ(+a.vnode_id, c.vnode);
    // The second entry shows that the reader steps by the wire width in the source and by the wide
    // record in the result.
    EXPECT_STREQ(list.p[1].osd_sn, "OSDSN0002");
    EXPECT_EQ(+list.p[1].slot_no, 8);
  }
}

// Each text is sent without a terminator where it fills its field, so the last character has to
// give way to the NUL.
TEST(VersionedOsdList, TextsEndInsideTheirFields) {
  struct Case {
    uint8_t version;
    uint32_t width;
    std::string ip;     // as sent, filling its field
    std::string kept;   // as read
  };
  const std::string ip15 = "192.168.100.200";
  const std::string ip64(64, '1');
  // Address fields hold 16 bytes in the 160-byte form and 64 in the others, so 15 or 63 characters
  // can survive.
  const Case cases[] = {
      {50, 160, ip15, ip15},                      // 15 characters survive whole
      {50, 160, "1234567890123456", "123456789012345"},  // 16 cut to 15
      {51, 352, ip64, std::string(63, '1')},
      {52, 1122, ip64, std::string(63, '1')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int{c.version} << " ip " << c.ip);
    Osd o;
    o.sn = std::string(64, 'S');
    o.ips = {c.ip, c.ip};
    o.be_ips = {c.ip, c.ip};
    Req r(OsdBytes(o, c.width), c.version);
    Freed<osd_info_v52> list{analyze_osd_info_v52_from_v1(r.p(), 0, c.width)};
    ASSERT_NE(list.p, nullptr);
    EXPECT_TRUE(r.Unchanged());
    // The string is built up to the first NUL, so a missing end would show as a longer text than
    // 63 characters.
    EXPECT_EQ(std::string(list.p[0].osd_sn), std::string(63, 'S'));
    EXPECT_EQ(std::string(list.p[0].osd_storage_ips[1]), c.kept);
    EXPECT_EQ(std::string(list.p[0].osd_storage_be_ips[0]), c.kept);
  }
}

TEST(VersionedOsdList, AddressCountsAboveEightAreCut) {
  struct Case {
    uint8_t ips, be;
    uint8_t want_ips, want_be;
  };
  // Only the sent count goes beyond the list; the builder still writes eight slots. Each address
  // list is cut on its own: {9, 1} gives 8 and 1.
  const Case cases[] = {{8, 8, 8, 8}, {9, 1, 8, 1}, {1, 255, 1, 8}};
  for (const Case &c : cases) {
    Osd o;
    o.ips = std::vector<std::string>(8, std::string(64, 'a'));
    o.be_ips = std::vector<std::string>(8, std::string(64, 'b'));
    // A count of 0 passed to the builder means the size of the vector, so this call cannot send a
    // zero count.
    Req r(OsdBytes(o, 1122, c.ips, c.be), 52);
    Freed<osd_info_v52> list{analyze_osd_info_v52_from_v1(r.p(), 0, 1122)};
    ASSERT_NE(list.p, nullptr);
    EXPECT_EQ(+list.p[0].osd_storage_ips_num, c.want_ips);
    EXPECT_EQ(+list.p[0].osd_storage_be_ips_num, c.want_be);
    // The last slot of a full list ends inside it.
    if (c.want_ips == 8) {
      EXPECT_EQ(std::string(list.p[0].osd_storage_ips[7]), std::string(63, 'a'));
    }
    // With a count of 1 the reader does not reach slot 7, whose 64 characters then have no end, so
    // it may be read as a string only when the list is full.
    if (c.want_be == 8) {
      EXPECT_EQ(std::string(list.p[0].osd_storage_be_ips[7]), std::string(63, 'b'));
    }
  }
}

TEST(VersionedOsdList, RefusedLengths) {
  struct Case {
    const char *what;
    uint8_t version;
    uint32_t pos, len;
  };
  // Bodies of two 352-byte entries (704 bytes) or two 160-byte entries.
  const Case cases[] = {
      {"zero length", 51, 0, 0},
      {"not a multiple", 51, 0, 353},
      {"one byte past the end", 51, 1, 704},
      {"position past the end", 51, 705, 352},
      {"position near 2^32", 51, 0xFFFFFF00u, 352},
      {"more than 49,152 entries", 50, 0, 160u * 49153u},
      {"1,122-byte width on a 704-byte body", 52, 0, 1122},
  };
  // Every case reads this 704-byte body. Length 704 at position 1 is a whole number of entries but
  // ends at 705. Position 0xFFFFFF00 plus 352 would wrap to 96 in 32 bits and seem to fit, which
  // is why the reader must not add the two.
  Wire two = Wire().Add(OsdBytes(Osd{}, 352)).Add(OsdBytes(Osd{}, 352));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Req r(two, c.version);
    EXPECT_EQ(analyze_osd_info_v52_from_v1(r.p(), c.pos, c.len), nullptr);
  }
  // The null request has to be caught before its version is read for the width.
  EXPECT_EQ(analyze_osd_info_v52_from_v1(nullptr, 0, 352), nullptr);
}

// The announced length stays at two entries while the body grows from 0 bytes to one short of
// them, so the refusal must come from the body length and not from the remainder test.
TEST(VersionedOsdList, EveryPrefixOfAValidBodyIsRefused) {
  for (uint32_t width : {160u, 352u, 1122u}) {
    const uint8_t version = width == 160 ? 50 : width == 352 ? 51 : 52;
    const std::vector<uint8_t> whole = Wire().Add(OsdBytes(Osd{}, width)).Add(OsdBytes(Osd{}, width)).bytes();
    for (size_t n = 0; n < whole.size(); ++n) {
      Req r(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)), version);
      ASSERT_EQ(analyze_osd_info_v52_from_v1(r.p(), 0, 2 * width), nullptr) << "prefix " << n << " width " << width;
    }
  }
}

TEST(VersionedMdcList, Boundaries) {
  struct Case {
    const char *what;
    bool list_class;  // 644-byte entries, else 260
    int entries;      // whole entries in the body
    int32_t len_delta;  // added to entries * width for the announced count
    uint32_t pos;
    bool ok;
  };
  // The announced length is entries * width + len_delta: 2 * 644 - 643 = 645 leaves a remainder of
  // 1, and 644 + 644 = 1,288 claims twice the body. Position 261 lies one past the end of a
  // 260-byte body.
  const Case cases[] = {
      {"one 260-byte entry", false, 1, 0, 0, true},
      {"96 entries of 260", false, 96, 0, 0, true},
      {"97 entries of 260", false, 97, 0, 0, false},
      {"96 entries of 644", true, 96, 0, 0, true},
      {"97 entries of 644", true, 97, 0, 0, false},
      {"645 bytes", true, 2, -643, 0, false},
      {"count past the body", true, 1, 644, 0, false},
      {"position past the body", false, 1, 0, 261, false},
      {"count 0", false, 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t width = c.list_class ? 644 : 260;
    Wire body;
    for (int i = 0; i < c.entries; ++i) body.Add(MdcBytes(static_cast<uint16_t>(i + 1), "10.0.0.1", "10.9.0.1", 6000, width));
    // The sum is made in signed arithmetic so that a negative delta subtracts. The largest, 97 *
    // 644 = 62,468, still fits 16 bits.
    const uint16_t len = static_cast<uint16_t>(static_cast<int32_t>(c.entries * width) + c.len_delta);
    Req r(body, c.list_class ? 52 : 51);
    // The two readers return different pointer types, so both are cast to void to share one
    // conditional.
    void *got = c.list_class ? static_cast<void *>(analyze_mdc_info_v52_from_v1(r.p(), c.pos, len))
                             : static_cast<void *>(analyze_mdc_info_v51_from_v1(r.p(), c.pos, len));
    EXPECT_EQ(got != nullptr, c.ok);
    if (got != nullptr) UVO_MEM_FREE(got);
    EXPECT_TRUE(r.Unchanged());
  }
}

TEST(VersionedMdcList, CopiesEndTheirTextsAndKeepTheFields) {
  // The first entry fills both texts, and a missing end in mdc_ips would run on into mdc_be_ips
  // behind it. The second has short texts and checks the 644-byte step.
  Wire body = Wire().Fill(5).Add(MdcBytes(7, std::string(128, 'i'), std::string(512, 'b'), 6001, 644))
                  .Add(MdcBytes(8, "10.0.0.8", "10.9.0.8", 6002, 644));
  Req r(body, 52);
  Freed<mdc_info_v52_from_v1> list{analyze_mdc_info_v52_from_v1(r.p(), 5, 2 * 644)};
  ASSERT_NE(list.p, nullptr);
  EXPECT_TRUE(r.Unchanged());
  EXPECT_EQ(+list.p[0].mdc_id, 7);
  EXPECT_EQ(std::string(list.p[0].mdc_ips), std::string(127, 'i'));
  EXPECT_EQ(std::string(list.p[0].mdc_be_ips), std::string(511, 'b'));
  EXPECT_EQ(+list.p[0].mdc_port, 6001);
  EXPECT_STREQ(list.p[1].mdc_be_ips, "10.9.0.8");
  EXPECT_EQ(+list.p[1].mdc_port, 6002);

  // In the 260-byte form the second address field has 128 bytes instead of 512, so 127 characters
  // are kept.
  Wire old = MdcBytes(3, std::string(128, 'o'), std::string(128, 'p'), 7000, 260);
  Req r51(old, 50);
  Freed<mdc_info_v51_from_v1> l51{analyze_mdc_info_v51_from_v1(r51.p(), 0, 260)};
  ASSERT_NE(l51.p, nullptr);
  EXPECT_EQ(std::string(l51.p[0].mdc_be_ips), std::string(127, 'p'));
  EXPECT_EQ(+l51.p[0].mdc_port, 7000);
}

TEST(VersionedWidths, FollowTheVersionClasses) {
  struct Case {
    uint8_t version;
    uint32_t osd, mdc;
  };
  // The OSD width falls back to 160 at version 50 between two versions at 352, while the MDC width
  // changes only at 52.
  const Case cases[] = {{1, 160, 260}, {41, 160, 260}, {42, 352, 260}, {49, 352, 260},
                        {50, 160, 260}, {51, 352, 260}, {52, 1122, 644}};
  for (const Case &c : cases) {
    EXPECT_EQ(osd_info_wire_width_v1(c.version), c.osd) << int{c.version};
    EXPECT_EQ(mdc_info_wire_width_v1(c.version), c.mdc) << int{c.version};
  }
}

}  // namespace
