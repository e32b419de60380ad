// LS views built on the wire that the native records cannot hold: each is refused before anything is
// written, nothing is read past the entries present (the sanitizer watches) and nothing stays allocated.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_ls_view_codec.h"
#include "cm_msg_test_util.h"

namespace {

using cm_msg_test::Shape;
using cm_msg_test::View;
using cm_msg_test::WireView;
using cm_test::CmLog;
using cm_test::CmMemory;

// Gives a case its name and leaves the other fields at Shape's defaults, so a row in the table
// below spells out only what sets it apart.
Shape shape(const char *name) {
  Shape s;
  s.name = name;
  return s;
}

// Runs one decode per row over a view pre-filled with a byte pattern. A refused row must leave the
// pattern intact, an accepted one must stop after lsNum records, and in both the LV memory in use
// must be back at zero.
TEST(CmLsViewHostile, ViewsTheRecordsCannotHoldAreRefusedUntouched) {
  std::vector<Shape> cases;
  auto add = [&](Shape s) { cases.push_back(s); };
  { Shape s = shape("lsNum above the entries"); s.entries = 2; s.lsNum = 3; add(s); }
  { Shape s = shape("641 LS"); s.entries = 641; s.lsNum = 641; add(s); }
  { Shape s = shape("lsNum 641 over 640 entries"); s.entries = 640; s.lsNum = 641; add(s); }
  { Shape s = shape("9 deploy KVs"); s.deployEntries = 9; s.deployNum = 9; add(s); }
  { Shape s = shape("deploy kvNum above its entries"); s.deployEntries = 2; s.deployNum = 3; add(s); }
  { Shape s = shape("9 private KVs"); s.privEntries = 9; s.privNum = 9; add(s); }
  { Shape s = shape("private kvNum above its entries"); s.privEntries = 0; s.privNum = 1; add(s); }
  { Shape s = shape("a 257-byte value"); s.valueBytes = 257; s.valueLenField = 257; add(s); }
  { Shape s = shape("valueLen 300 over 4 bytes"); s.valueLenField = 300; add(s); }
  { Shape s = shape("lsNum 2^32-1"); s.lsNum = 0xffffffffu; add(s); }
  // Accepted: what the records hold.
  { Shape s = shape("no dynamicInfo"); s.dynamic = false; s.accepted = true; add(s); }
  { Shape s = shape("640 LS"); s.entries = 640; s.lsNum = 640; s.accepted = true; add(s); }
  { Shape s = shape("lsNum below the entries"); s.entries = 3; s.lsNum = 2; s.accepted = true; add(s); }
  { Shape s = shape("8 + 8 KVs of 256 bytes"); s.deployEntries = s.deployNum = s.privEntries = s.privNum = 8;
    s.valueBytes = 256; s.valueLenField = 256; s.accepted = true; add(s); }
  { Shape s = shape("kvNum below its entries"); s.deployEntries = 5; s.deployNum = 2; s.accepted = true; add(s); }

  cm_test::FreshClock clock;
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  for (const Shape &s : cases) {
    SCOPED_TRACE(s.name);
    WireView wire(s);
    View back;
    // 0xab marks bytes the decoder did not write; zeros would not do, since a decoder that cleared
    // the output before refusing would go unnoticed.
    memset(back.ls.get(), 0xab, View::kEntries * sizeof(CM_LS_S));
    memset(back.v.dsName, 0xab, sizeof(back.v.dsName));
    back.v.lsNum = 0xabababab;
    CmLog log;
    const int32 ret = decodeCmLsView(wire.bytes().data(), static_cast<uint32_t>(wire.bytes().size()), &back.v);
    EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
    if (!s.accepted) {
      EXPECT_EQ(ret, -1);
      EXPECT_FALSE(log.lines().empty());
      EXPECT_EQ(back.v.lsNum, 0xababababu);
      // Plain char may be signed, where 0xab reads back as -85 and would not equal 171.
      EXPECT_EQ(static_cast<unsigned char>(back.v.dsName[0]), 0xab);
      EXPECT_TRUE(back.entries_all(0xab));
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(back.v.lsNum, s.lsNum);
    EXPECT_STREQ(back.v.dsName, "ds");
    const CM_LS_S &e = back.ls[0];
    EXPECT_EQ(e.staticInfo.deployInfo.kvNum, s.deployNum);
    // Indexing by deployNum - 1 and valueBytes - 1 needs both to be at least 1 in an accepted row.
    // With 8 KVs of 256 bytes this looks at kvArray[7], and the next check at value[255].
    EXPECT_EQ(e.staticInfo.deployInfo.kvArray[s.deployNum - 1].valueLen, s.valueLenField);
    EXPECT_EQ(e.staticInfo.deployInfo.kvArray[0].value[s.valueBytes - 1], 'v');
    if (s.dynamic) {
      EXPECT_EQ(e.dynamicInfo.sessionId, 7u);
      EXPECT_EQ(e.dynamicInfo.privateStatus.kvNum, s.privNum);
    } else {
      // The record held 0xab before the call, so zeros here show that a missing dynamicInfo is
      // cleared and not just skipped.
      EXPECT_EQ(e.dynamicInfo.sessionId, 0u);
      EXPECT_EQ(e.dynamicInfo.privateStatus.kvNum, 0u);
    }
    // Entries past lsNum stay as they came.
    if (s.lsNum < View::kEntries) {
      const auto *p = reinterpret_cast<const uint8_t *>(&back.ls[s.lsNum]);
      EXPECT_EQ(p[0], 0xab);
      EXPECT_EQ(p[sizeof(CM_LS_S) - 1], 0xab);
    }
  }
}

TEST(CmLsViewHostile, AViewWithoutAnLsArrayToFillIsRefused) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  WireView wire(shape("one LS"));
  // The zeroed view offers no records to write to, so the decoder has to notice that before it
  // copies the first entry.
  CM_LS_VIEW_S v{};
  EXPECT_EQ(decodeCmLsView(wire.bytes().data(), static_cast<uint32_t>(wire.bytes().size()), &v), -1);
  EXPECT_EQ(cm_msg_test::lv_live(mem), 0);
}

}  // namespace
