/*
 * Checks the copy, format and scan functions on small buffers, where one character more decides
 * between success and failure. A failing call must both report an error and leave its destination
 * in the promised state, so many checks read the buffer after the result. Steps within a test
 * share buffers, and some expect what an earlier step left there, so their order matters.
 */
#include "safemem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SafememCopy, RefusesAndEmptiesOnOverflow) {
  char dst[8] = "xxxxxxx";
  // Eight characters and the NUL need 9 bytes; the seven of the next call fill dst exactly.
  EXPECT_NE(0, strcpy_s(dst, sizeof dst, "12345678"));
  EXPECT_EQ('\0', dst[0]);
  EXPECT_EQ(0, strcpy_s(dst, sizeof dst, "1234567"));
  EXPECT_STREQ("1234567", dst);
  EXPECT_EQ(0, strncpy_s(dst, sizeof dst, "abcdefghij", 3));
  EXPECT_STREQ("abc", dst);
  EXPECT_NE(0, strcat_s(dst, sizeof dst, "defgh"));
  EXPECT_EQ('\0', dst[0]);
  EXPECT_NE(0, strcpy_s(nullptr, 4, "a"));
  EXPECT_NE(0, strcpy_s(dst, sizeof dst, nullptr));

  unsigned char mem[4] = {1, 2, 3, 4};
  const unsigned char big[5] = {9, 9, 9, 9, 9};
  EXPECT_NE(0, memcpy_s(mem, sizeof mem, big, sizeof big));
  EXPECT_EQ(0, mem[0] | mem[1] | mem[2] | mem[3]);
  // Only two of the four bytes are set, so mem[2] still holds the zero left by the refused
  // memcpy_s above.
  EXPECT_EQ(0, memset_s(mem, sizeof mem, 7, 2));
  EXPECT_EQ(7, mem[1]);
  EXPECT_EQ(0, mem[2]);
}

TEST(SafememFormat, ReportsTruncation) {
  char dst[8];
  EXPECT_EQ(5, snprintf_s(dst, sizeof dst, sizeof dst - 1, "%d", 12345));
  EXPECT_EQ(-1, snprintf_s(dst, sizeof dst, sizeof dst - 1, "%s", "123456789"));
  EXPECT_STREQ("1234567", dst);  // a cut asked for by count keeps the cut text
  EXPECT_EQ(-1, sprintf_s(dst, sizeof dst, "%s", "123456789"));
  EXPECT_EQ('\0', dst[0]);
  EXPECT_EQ(-1, snprintf_s(dst, sizeof dst, 3, "%s", "abcdef"));
  EXPECT_STREQ("abc", dst);
}

TEST(SafememScan, ScriptReplyForm) {
  struct Case {
    const char *in;
    int want;
    const char *result;
    const char *value;
  } cases[] = {
      {"result=0;value=ok;", 2, "0", "ok"},
      {"result=500005;value=;", 1, "500005", ""},
      {"result=3;value=some words here", 2, "3", "some words here"},
      {"garbage", 0, "", ""},
      {"", -1, "", ""},
      {"result=1234567890123456;value=x", 1, "123456789012345", ""},  // the width stops the result
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    char result[16] = "";
    char value[1024] = "";
    // The last s is literal text, not part of the conversion, so its mismatch with ";" in the
    // first case still gives 2.
    int n = sscanf_s(c.in, "result=%15[^;];value=%1023[^;]s", result, sizeof result, value, sizeof value);
    EXPECT_EQ(c.want, n);
    if (n >= 1) {
      EXPECT_STREQ(c.result, result);
    }
    if (n >= 2) {
      EXPECT_STREQ(c.value, value);
    }
  }
}

TEST(SafememScan, NumbersStringsAndSizes) {
  int a = 0;
  unsigned long long b = 0;
  char word[4];
  EXPECT_EQ(3, sscanf_s(" 12 : 99 abc", "%d : %llu %s", &a, &b, word, sizeof word));
  EXPECT_EQ(12, a);
  EXPECT_EQ(99u, b);
  EXPECT_STREQ("abc", word);
  EXPECT_EQ(1, sscanf_s("7 abcd", "%d %s", &a, word, sizeof word));  // "abcd" needs 5 bytes
  EXPECT_EQ('\0', word[0]);
  char c2[2];
  // %c adds no NUL, so two characters fill c2 and the check needs memcmp.
  EXPECT_EQ(1, sscanf_s("xy", "%2c", c2, sizeof c2));
  EXPECT_EQ(0, std::memcmp(c2, "xy", 2));
  int consumed = 0;
  EXPECT_EQ(1, sscanf_s("42rest", "%d%n", &a, &consumed));
  EXPECT_EQ(2, consumed);
  // The skipped word is not counted as assigned, yet %n includes it: 2 + 1 + 2 = 5.
  EXPECT_EQ(1, sscanf_s("1f,ab", "%x,%*s%n", &a, &consumed));
  EXPECT_EQ(0x1f, a);
  EXPECT_EQ(5, consumed);
}

}  // namespace
