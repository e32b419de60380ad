// The collectors' device tables and the statistics scripts' answers: the four column layouts, the
// last-block rule and the key match, the volume statistics answer in both forms, the per-pool iSCSI
// entries and the cache device list.
#include "report/stat_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/norvane_agent_err.h"

namespace {

// Each row feeds one text to one layout. The wanted values follow the order of disk_stat_info,
// with await fifth. In the row above V2R9 the non-zero numbers equal their column positions, so
// r_iops 2, w_iops 8, r_mbps 3 and w_mbps 9 show directly which column was read. In the SPDK row
// the waits 1, 1500 and 2000 become 1, 2 and 2.
TEST(StatParse, DeviceLineByLayout) {
  struct Case {
    const char *name;
    const iostat_layout *layout;
    std::string line;
    int rc;
    disk_stat_info want;
  } cases[] = {
      {"classic 14 columns", &kIostatClassic,
       "sdb 0.00 1.00 10.00 20.00 400.00 800.00 0 0 2.50 1.00 3.00 0 55.00\nsdc 9 9 9 9 9 9 9 9 9 9 9 9 9\n", 0,
       {10, 20, 400, 800, 2.5, 1, 3, 55}},
      {"classic line of 13 columns does not borrow the next line", &kIostatClassic,
       "sdb 0.00 1.00 10.00 20.00 400.00 800.00 0 0 2.50 1.00 3.00 0\nsdc 1 1 1 1 1 1 1 1 1 1 1 1 1\n",
       DA_ERR_INNER_ERROR, {}},
      {"short form up to V2R9", &kIostatShortUpToV2R9,
       "nvme0n1 11 12 13 14 0 0 0 0 20 21 0 0 0 0 66", 0, {11, 12, 13, 14, -1, 20, 21, 66}},
      {"short form above V2R9", &kIostatShortAboveV2R9,
       "sdd 2 3 0 0 6 0 8 9 0 0 12 0 0 0 0 0 0 0 0 21", 0, {2, 8, 3, 9, -1, 6, 12, 21}},
      {"SPDK waits in microseconds rounded up", &kSpdkIostat, "nvme1 1 2 3 4 0 0 1500 2000 1 0 77", 0,
       {1, 2, 3, 4, 1, 2, 2, 77}},
      {"a needed column that is no number", &kIostatClassic,
       "sdb 0.00 1.00 x 20.00 400.00 800.00 0 0 2.50 1.00 3.00 0 55.00", DA_ERR_INNER_ERROR, {}},
      {"not a finite number", &kIostatClassic, "sdb 0 0 nan 2 3 4 0 0 1 1 1 0 5", DA_ERR_INNER_ERROR, {}},
      {"comma decimals", &kIostatClassic, "sdb 0,00 1,00 10,00 20 400 800 0 0 2 1 3 0 55", DA_ERR_INNER_ERROR, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_stat_info got{};
    // A value that none of the rows contains, so the -1 expected for the two short forms proves
    // that await was not written.
    got.await = -1;  // layouts without the column leave it
    ASSERT_EQ(c.rc, stat_parse_device_line(c.line, *c.layout, &got));
    // The failing rows state no values, so only their return code is checked.
    if (c.rc != 0) continue;
    // Exact comparison works because the wanted numbers, such as 2.5, have an exact binary form.
    EXPECT_EQ(c.want.r_iops, got.r_iops);
    EXPECT_EQ(c.want.w_iops, got.w_iops);
    EXPECT_EQ(c.want.r_mbps, got.r_mbps);
    EXPECT_EQ(c.want.w_mbps, got.w_mbps);
    EXPECT_EQ(c.want.await, got.await);
    EXPECT_EQ(c.want.r_await, got.r_await);
    EXPECT_EQ(c.want.w_await, got.w_await);
    EXPECT_EQ(c.want.util, got.util);
  }
}

// Covers both search directions: the section is looked up from the back, the key from there
// forwards. A row names the text at which the returned view must start, and the comparison runs to
// the end of the text, so lines after the match belong to the result.
TEST(StatParse, LastBlockAndFirstSubstringMatch) {
  // The last block holds sdba before sdb, so the key "sdb" stops at "sdba 4", while "sdb 3"
  // reaches the exact device.
  const std::string three = "avg-cpu x\nsdb 1\navg-cpu y\nsdb 2\navg-cpu z\nsdba 4\nsdb 3\n";
  struct Case {
    const char *name;
    std::string text, section, key;
    const char *want;  // the view's start, null: none
  } cases[] = {
      {"three blocks: the third block's line (sdba comes first)", three, "avg-cpu", "sdb", "sdba 4\nsdb 3\n"},
      {"exact device of the last block", three, "avg-cpu", "sdb 3", "sdb 3\n"},
      {"device only in an earlier block", "avg-cpu\nsdx 1\navg-cpu\nsdb 2\n", "avg-cpu", "sdx", nullptr},
      {"no header", "sdb 1\n", "avg-cpu", "sdb", nullptr},
      {"text shorter than the header", "avg", "avg-cpu", "sdb", nullptr},
      {"empty text", "", "avg-cpu", "sdb", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view got = get_iostat_out(c.text, c.section, c.key);
    if (c.want == nullptr) {
      // A null data() is what tells "not found" from a view into the text.
      EXPECT_EQ(nullptr, got.data());
    } else {
      EXPECT_EQ(std::string(c.want), std::string(got));
    }
  }
  EXPECT_EQ(3u, strrstr("abcabc", "abc"));
  // Overlapping places count: the search starts at offset 1, the last place where two characters
  // fit.
  EXPECT_EQ(1u, strrstr("aaa", "aa"));
  // The match at offset 0 must still be found, which is the last step of the backward scan.
  EXPECT_EQ(0u, strrstr("abcx", "abc"));
  EXPECT_EQ(std::string_view::npos, strrstr("abc", "abcd"));
  // The part's first character does not occur at all, so the scan ends without a single compare.
  EXPECT_EQ(std::string_view::npos, strrstr("xbcxbc", "abc"));
  double await = 0;
  // Column 1 is the device name, so column 5 is the fourth number, 4.25; the sixth column is
  // ignored.
  EXPECT_EQ(0, stat_parse_await_line("sdb 1 2 3 4.25 5", &await));
  EXPECT_EQ(4.25, await);
  // The first line has only four columns, and the reader must not take the fifth from the sdc
  // line.
  EXPECT_EQ(DA_ERR_INNER_ERROR, stat_parse_await_line("sdb 1 2 3\nsdc 9 9 9 9", &await));
}

// Wanted values are in the order of stat_iostat, with await fifth. With two parts,
// "sdb,1,2,3,4,5,6" and "sdb,7" give r_await 5, w_await 6 and await 7. When the second part has
// one piece for two entries, sdc falls back to the seven-number order and its fifth number is the
// await. In "sdc,1,x,3" reading stops at x, so the 3 is not stored either.
TEST(StatParse, VolumeAnswerInBothForms) {
  struct Case {
    const char *name;
    const char *value;
    std::vector<std::pair<std::string, stat_iostat>> want;
  } cases[] = {
      {"one part: seven numbers", "sdb,1,2,3,4,5,6,7|sdc,1.5,0,0,0,0,0,0|",
       {{"/dev/sdb", {1, 2, 3, 4, 5, 6, 7}}, {"/dev/sdc", {1.5, 0, 0, 0, 0, 0, 0}}}},
      {"two parts: six numbers, then the await per entry in order", "sdb,1,2,3,4,5,6|sdc,1,1,1,1,1,1#sdb,7|sdc,8",
       {{"/dev/sdb", {1, 2, 3, 4, 7, 5, 6}}, {"/dev/sdc", {1, 1, 1, 1, 8, 1, 1}}}},
      {"second part shorter: the rest read whole", "sdb,1,2,3,4,5,6|sdc,1,2,3,4,5,6,7#sdb,9|",
       {{"/dev/sdb", {1, 2, 3, 4, 9, 5, 6}}, {"/dev/sdc", {1, 2, 3, 4, 5, 6, 7}}}},
      {"text after a second # ignored", "sdb,1,1,1,1,1,1#sdb,2#sdb,3", {{"/dev/sdb", {1, 1, 1, 1, 2, 1, 1}}}},
      {"missing and malformed numbers stay 0", "sdb,1,2|sdc,1,x,3,4,5,6,7",
       {{"/dev/sdb", {1, 2, 0, 0, 0, 0, 0}}, {"/dev/sdc", {1, 0, 0, 0, 0, 0, 0}}}},
      {"empty answer", "\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto got = stat_parse_volume_iostat(c.value);
    // Must be an ASSERT: the loop below indexes c.want by the size of got.
    ASSERT_EQ(c.want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.want[i].first, got[i].dev_path);
      const stat_iostat &w = c.want[i].second, &g = got[i].values;
      EXPECT_EQ(w.r_iops, g.r_iops);
      EXPECT_EQ(w.w_iops, g.w_iops);
      EXPECT_EQ(w.r_mbps, g.r_mbps);
      EXPECT_EQ(w.w_mbps, g.w_mbps);
      EXPECT_EQ(w.await, g.await);
      EXPECT_EQ(w.r_await, g.r_await);
      EXPECT_EQ(w.w_await, g.w_await);
    }
  }
  // A device name that would not fit is cut so that the path stays within 63 characters.
  auto got = stat_parse_volume_iostat(std::string(100, 'd') + ",1,1,1,1,1,1,1");
  // Guards the access to got[0] on the next line.
  ASSERT_EQ(1u, got.size());
  // Five characters of "/dev/" and 58 of the 100 given.
  EXPECT_EQ(63u, got[0].dev_path.size());
}

// The count tells how far the reading got. "7:1,1,1,1,1,1,1" has the pool, the volume count and
// six numbers, so it gives 8 and await, the last field, stays 0. 70000 is above 65535, the largest
// 16-bit value, so nothing counts as read. In "5:x" the bad volume count ends the reading after
// the pool.
TEST(StatParse, IscsiEntries) {
  struct Case {
    const char *entry;
    int fields;
    nrv_u16 pool;
    nrv_u32 volumes;
    double await;
  } cases[] = {
      {"3:2,10.5,20,30,40,1.5,2.5,4", 9, 3, 2, 4},
      {"7:1,1,1,1,1,1,1", 8, 7, 1, 0},  // eight of nine
      {"70000:1,1,1,1,1,1,1,1", 0, 0, 0, 0},
      {"5", 1, 5, 0, 0},
      {"5:x,1,1,1,1,1,1,1", 1, 5, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    quato_info q{};
    // The fields checked below are zero where the reading did not reach them, because the reader
    // clears the struct first.
    EXPECT_EQ(c.fields, stat_parse_iscsi_entry(c.entry, &q));
    EXPECT_EQ(c.pool, q.pool_id);
    EXPECT_EQ(c.volumes, q.volume_num);
    EXPECT_EQ(c.await, q.await);
  }
}

// The row with five valid pieces expects four, so it depends on STAT_CACHE_DEV_MAX being 4. The
// row of rejected pieces has a name and a serial of 32 characters, one over the limit, then an
// empty name and an empty serial. Only z=ok is left, and it must land in the first slot, because
// rejected pieces use none.
TEST(StatParse, CacheDevices) {
  struct Case {
    const char *name;
    std::string value;
    std::vector<std::string> want;  // name=serial
  } cases[] = {
      {"empty piece and a last piece without =", "nvme0n1=SN1@@nvme1n1=SN2@broken", {"nvme0n1=SN1", "nvme1n1=SN2"}},
      {"five valid store four", "a=1@b=2@c=3@d=4@e=5", {"a=1", "b=2", "c=3", "d=4"}},
      {"name or serial too long or empty", std::string(32, 'n') + "=S@x=" + std::string(32, 's') + "@=S@y=@z=ok",
       {"z=ok"}},
      {"nothing", "\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    agent_stat_cache_disk out{};
    stat_parse_cache_disks(c.value, &out);
    // Checked before the loop, which reads as many slots as the row wants.
    ASSERT_EQ(c.want.size(), out.cache_io_num);
    for (size_t i = 0; i < c.want.size(); ++i) {
      // Reads both arrays as C strings, so this also checks that a zero follows the copied
      // characters.
      EXPECT_EQ(c.want[i], std::string(out.io_dev_list[i].device_name) + "=" + out.io_dev_list[i].sn);
    }
  }
}

}  // namespace
