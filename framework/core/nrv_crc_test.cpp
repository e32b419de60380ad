// CRC-32C vectors and chaining, the instruction path against the table path, the folded and empty
// entry points; bitmaps; the counting helpers; the careful open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/nrv_bitmap.h"
#include "core/nrv_common.h"
#include "core/nrv_crc.h"

using namespace nrv_frm;

namespace {

// Checks CRC-32C, the network CRC switches, the bitmap and counting helpers, the careful open and
// the random value. The checksum tests use known vectors first, then hold the instruction form
// against the table form on pseudo-random bytes, with lengths picked around the points where the
// instruction form changes its path. The CRC switches are process-wide, so their test leaves both
// at 0. The open test builds its files and links in a new temporary directory.
TEST(Crc32c, VectorsFromTheGivenStartWithoutInversion) {
  struct Case {
    std::string data;
    nrv_u32 start, want;
  } cases[] = {
      {"123456789", 0, 0x58E3FA20u},
      // The standard form (start and final inversion) over the same bytes.
      {"123456789", 0xFFFFFFFFu, 0xE3069283u ^ 0xFFFFFFFFu},
      {std::string(32, '\0'), 0, 0},
      {"", 0x12345678u, 0x12345678u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    nrv_u32 crc = c.start;
    ASSERT_EQ(0, nrv_crc32(c.data.data(), static_cast<nrv_u32>(c.data.size()), &crc));
    EXPECT_EQ(c.want, crc);
  }
  // Chained calls equal one call.
  nrv_u32 crc = 0;
  ASSERT_EQ(0, nrv_crc32("1234", 4, &crc));
  ASSERT_EQ(0, nrv_crc32("56789", 5, &crc));
  EXPECT_EQ(0x58E3FA20u, crc);
}

TEST(Crc32c, NullArgumentsAndTheFoldedAndEmptyEntryPoints) {
  // A recognisable start value: it must still be 7 after the refused call.
  nrv_u32 crc = 7;
  EXPECT_EQ(-1, nrv_crc32(nullptr, 4, &crc));
  EXPECT_EQ(7u, crc);
  EXPECT_EQ(-1, nrv_crc32("x", 1, nullptr));
  nrv_u16 c16 = 0;
  ASSERT_EQ(0, nrv_crc16("123456789", 9, &c16));
  // The two halves of 0x58E3FA20 folded together: 0x58E3 xor 0xFA20 is 0xA2C3.
  EXPECT_EQ(0xA2C3, c16);
  EXPECT_EQ(-1, nrv_crc16(nullptr, 9, &c16));
  nrv_u64 c64 = 99;
  EXPECT_EQ(-1, nrv_crc64("123456789", 9, &c64));
  EXPECT_EQ(99u, c64);
}

TEST(Crc32c, TheInstructionPathIsBitIdenticalToTheTablePath) {
  // The instruction form may run only where the processor has the instruction, so the comparison
  // is skipped elsewhere.
  if (!nrv_crc32_has_sse42()) GTEST_SKIP() << "no SSE4.2 on this processor";
  // The fixed seed gives the same bytes and start values on each run, so a failure can be
  // repeated.
  std::mt19937 rng(87);
  std::vector<unsigned char> buf(4096 + 16);
  for (unsigned char &b : buf) b = static_cast<unsigned char>(rng());
  // Every length up to 300 from every start offset of a word, with random running values, and a long one.
  for (nrv_u32 offset = 0; offset < 8; ++offset) {
    // These lengths stay below 768, so they exercise only the serial path: whole words, tails of 0
    // to 7 bytes and unaligned starts.
    for (nrv_u32 len = 0; len <= 300; ++len) {
      const nrv_u32 start = static_cast<nrv_u32>(rng());
      ASSERT_EQ(nrv_crc32c_table(start, buf.data() + offset, len), nrv_crc32c_sse42(start, buf.data() + offset, len))
          << "offset " << offset << " len " << len;
    }
  }
  // Around the block sizes of the parallel streams (three blocks of 256 and of 2,048 bytes).
  std::vector<unsigned char> big(3 * 6144 + 64);
  for (unsigned char &b : big) b = static_cast<unsigned char>(rng());
  // 767 is still serial, 768 is one chunk of three 256-byte blocks, and 769 adds a tail byte. 6144
  // is one chunk of three 2048-byte blocks, and 6912 (6144 + 768) runs both sizes. The last,
  // 18482, is three long chunks and 50 serial bytes; with offset 5 it ends at 18487, inside the
  // 18496-byte buffer.
  for (nrv_u32 len : {767u, 768u, 769u, 1536u, 4096u, 6143u, 6144u, 6145u, 6912u, 13000u, 3u * 6144u + 50u}) {
    for (nrv_u32 offset : {0u, 5u}) {
      const nrv_u32 start = static_cast<nrv_u32>(rng());
      ASSERT_EQ(nrv_crc32c_table(start, big.data() + offset, len), nrv_crc32c_sse42(start, big.data() + offset, len))
          << "offset " << offset << " len " << len;
    }
  }
  nrv_u32 crc = 0;
  // The public entry point chooses the form itself and must agree with the table.
  ASSERT_EQ(0, nrv_crc32(buf.data(), 4096, &crc));
  EXPECT_EQ(nrv_crc32c_table(0, buf.data(), 4096), crc);
}

TEST(CrcSwitch, AnyNonZeroStatusTurnsTheSwitchOn) {
  nrv_set_crc_status(5);
  EXPECT_EQ(1, nrv_get_crc_status());
  nrv_set_crc_status(0);
  EXPECT_EQ(0, nrv_get_crc_status());
  nrv_set_part_crc_status(-1);
  EXPECT_EQ(1, nrv_get_part_crc_status());
  nrv_set_part_crc_status(0);
  EXPECT_EQ(0, g_nrv_net_part_crc_status_single);
}

TEST(Bitmap, RangesWorkLeastSignificantBitFirst) {
  // The first row sets bits 5 to 14: bits 5 to 7 of byte 0 give 0xE0 and bits 0 to 6 of byte 1
  // give 0x7F. Clearing the same range in a full map leaves the complement, 0x1F and 0x80. A
  // length of 0 changes nothing.
  struct Case {
    bool set;
    nrv_u8 before[2];
    nrv_u32 start;
    nrv_s32 len;
    nrv_u8 after[2];
  } cases[] = {
      {true, {0x00, 0x00}, 5, 10, {0xE0, 0x7F}},  {false, {0xFF, 0xFF}, 5, 10, {0x1F, 0x80}},
      {true, {0x00, 0x00}, 9, 0, {0x00, 0x00}},   {true, {0x00, 0x00}, 0, 16, {0xFF, 0xFF}},
      {true, {0x00, 0x00}, 8, 8, {0x00, 0xFF}},   {false, {0xFF, 0xFF}, 3, 2, {0xE7, 0xFF}},
      {true, {0x00, 0x00}, 15, 1, {0x00, 0x80}},  {true, {0x01, 0x00}, 1, 6, {0x7F, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.set ? "set " : "clear ") << c.start << "+" << c.len);
    nrv_u8 bm[3] = {c.before[0], c.before[1], 0xA5};  // the byte after the map is never touched
    (c.set ? nrv_bitmap_set : nrv_bitmap_clear)(bm, 16, c.start, c.len);
    EXPECT_EQ(c.after[0], bm[0]);
    EXPECT_EQ(c.after[1], bm[1]);
    EXPECT_EQ(0xA5, bm[2]);
  }
  // 0x0E has bits 1 to 3 set, so the range 1+3 is fully set, while 0+3 fails on bit 0 and 0+2 is
  // not clear because of bit 1.
  const nrv_u8 map[2] = {0x0E, 0x00};
  EXPECT_EQ(1, nrv_bitmap_is_range_set(map, 16, 1, 3));
  EXPECT_EQ(0, nrv_bitmap_is_range_set(map, 16, 0, 3));
  // An empty range counts as set, even at the last position.
  EXPECT_EQ(1, nrv_bitmap_is_range_set(map, 16, 15, 0));
  EXPECT_EQ(1, nrv_bitmap_range_is_not_set(map, 16, 4, 12));
  EXPECT_EQ(0, nrv_bitmap_range_is_not_set(map, 16, 0, 2));
  EXPECT_EQ(1, nrv_bitmap_is_set(map, 16, 3));
  EXPECT_EQ(0, nrv_bitmap_is_set(map, 16, 15));
}

TEST(BitmapDeath, APositionOrRangePastTheEndEndsTheProcess) {
  // In this style the test program is started anew for each death check instead of continuing from
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  nrv_u8 bm[2] = {0, 0};
  // 10 + 7 is 17, one past the 16-bit map.
  EXPECT_DEATH(nrv_bitmap_set(bm, 16, 10, 7), "Assertion `exp' failed");
  // The limit is the bit count passed in, not the array: 13 bits would fit these two bytes but
  // exceed the map's 12.
  EXPECT_DEATH(nrv_bitmap_clear(bm, 12, 0, 13), "Assertion `exp' failed");
  EXPECT_DEATH(nrv_bitmap_is_set(bm, 16, 16), "Assertion `exp' failed");
  EXPECT_DEATH(nrv_bitmap_range_is_not_set(bm, 16, 15, 2), "Assertion `exp' failed");
}

TEST(CountHelpers, SetBitsAndRoundingUp) {
  const nrv_u64 words[] = {~0ull, 0, 5};
  // 64 bits from the first word, none from the second and two from 5 (binary 101) make 66.
  EXPECT_EQ(66u, get_set_bits_num(3, words));
  EXPECT_EQ(0u, get_set_bits_num(0, words));
  // A value already on a multiple stays (12 with unit 4), the next one above goes up a whole unit
  // (4097 becomes 8192), and a unit of 0 returns the value unchanged.
  struct Case {
    nrv_u64 addr;
    nrv_u32 unit;
    nrv_u64 want;
  } cases[] = {{10, 4, 12}, {12, 4, 12}, {10, 0, 10}, {0, 4096, 0}, {4097, 4096, 8192}};
  for (const Case &c : cases) EXPECT_EQ(c.want, round_up_align(c.addr, c.unit)) << c.addr << "/" << c.unit;
}

TEST(SafeFopen, CreatesThroughTheGivenPathFollowsLinksAndRefusesOverlongResolvedPaths) {
  const std::string dir = NrvMakeTempDir("nrv_fopen_");
  ASSERT_NE("", dir);
  FILE *fp = nullptr;
  const std::string fresh = dir + "/fresh";
  // The file does not exist yet, so this takes the branch that opens the path as given and lets
  // "w" create it.
  SAFE_FOPEN_FUNC(&fp, fresh.c_str(), "w");
  ASSERT_NE(nullptr, fp);
  fputs("target", fp);
  fclose(fp);
  const std::string link = dir + "/link";
  ASSERT_EQ(0, symlink(fresh.c_str(), link.c_str()));
  SAFE_FOPEN_FUNC(&fp, link.c_str(), "r");
  ASSERT_NE(nullptr, fp);
  char text[16] = {0};
  EXPECT_NE(nullptr, fgets(text, sizeof(text), fp));
  EXPECT_STREQ("target", text);
  fclose(fp);
  // A file whose resolved path passes 512 characters, reached through a short link.
  std::string deep = dir;
  // Each round adds 101 characters until the directory alone passes 520, so the file's resolved
  // path is certain to exceed 512. Every level needs its own mkdir, which creates one directory at
  // a time.
  while (deep.size() <= 520) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  const std::string far = deep + "/file";
  ASSERT_EQ(0, close(creat(far.c_str(), 0600)));
  const std::string short_link = dir + "/far";
  ASSERT_EQ(0, symlink(far.c_str(), short_link.c_str()));
  // A non-null marker that is never used as a file: finding null afterwards proves that the
  // refused open cleared the pointer.
  fp = reinterpret_cast<FILE *>(1);
  SAFE_FOPEN_FUNC(&fp, short_link.c_str(), "r");
  EXPECT_EQ(nullptr, fp);
  SAFE_FOPEN_FUNC(&fp, nullptr, "r");
  EXPECT_EQ(nullptr, fp);
  SAFE_FOPEN_FUNC(nullptr, fresh.c_str(), "r");  // nothing to fill: nothing happens
}

TEST(Urandom, ReadsEightBytes) {
  nrv_u64 a = 0, b = 0;
  ASSERT_EQ(0, nrv_get_urandom(&a));
  ASSERT_EQ(0, nrv_get_urandom(&b));
  // Two independent 64-bit draws are equal with a chance of one in 2^64, so equality would mean
  // the value is not being filled with fresh bytes.
  EXPECT_NE(a, b);
  EXPECT_EQ(-1, nrv_get_urandom(nullptr));
}

}  // namespace
