// The string and memory wrappers: negated errors, the byte counts the plain wrappers write, their
// results on refusal, and the checked line input.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

#include "mem/nrv_mem_wrap.h"

using namespace nrv_frm;

namespace {

// The calls run while the table is being built, from top to bottom, and share big and small, so
// the order of the rows matters. By "strncat fits" big holds "01234" and becomes "01234xy"; the
// next row would need 7 + 10 characters and a NUL, more than its 16 bytes.
TEST(MemWrap, CheckedWrappersAnswerZeroOrANegatedError) {
  char small[4];
  char big[16] = "abc";
  const char src[] = "0123456789";
  struct Case {
    const char *what;
    int got;
    bool ok;
  } cases[] = {
      {"memcpy fits", nrv_memcpy_s(big, sizeof(big), src, 8), true},
      {"memcpy too big", nrv_memcpy_s(small, sizeof(small), src, 8), false},
      {"memcpy null source", nrv_memcpy_s(big, sizeof(big), nullptr, 1), false},
      {"inner memcpy too big", nrv_inner_memcpy_s(small, sizeof(small), src, 8), false},
      {"memmove fits", nrv_memmove_s(big + 1, sizeof(big) - 1, big, 4), true},
      {"memset fits", nrv_memset_s(big, sizeof(big), 'x', 4), true},
      {"memset past", nrv_memset_s(small, sizeof(small), 'x', 5), false},
      {"strncpy fits", nrv_strncpy_s(big, sizeof(big), src, 5), true},
      {"strncpy too long", nrv_strncpy_s(small, sizeof(small), src, 5), false},
      {"strncat fits", nrv_strncat_s(big, sizeof(big), "xy", 2), true},
      {"strncat past", nrv_strncat_s(big, sizeof(big), src, 10), false},
      {"inner strncat past", nrv_inner_strncat_s(small, sizeof(small), src, 10), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ok) {
      EXPECT_EQ(0, c.got);
    } else {
      // Only the sign is checked, which keeps the test independent of the library's particular
      // error numbers.
      EXPECT_LT(c.got, 0);
    }
  }
}

TEST(MemWrap, PlainStringWrappersStayInTheirBytes) {
  char dst[12];
  memset(dst, '#', sizeof(dst));
  EXPECT_EQ(dst, nrv_strncpy(dst, "abcdefghij", 5));
  EXPECT_STREQ("abcde", dst);
  EXPECT_EQ('#', dst[6]) << "5 characters and the NUL: 6 bytes";

  char buf[20];
  memset(buf, '#', sizeof(buf));
  strcpy(buf, "0123");
  EXPECT_EQ(buf, nrv_strncat(buf, "abcdefghijk", 16));  // 4 + 11 = 15 characters fit 16 bytes
  EXPECT_STREQ("0123abcdefghijk", buf);
  strcpy(buf, "0123");
  nrv_strncat(buf, "abcdefghijkl", 16);  // 16 characters do not fit
  // Bytes 16 to 19 lie past the size given to the call, so the '#' filling must survive there.
  for (size_t i = 16; i < sizeof(buf); ++i) EXPECT_EQ('#', buf[i]) << i;
  // Asks only for a NUL within the first 16 bytes, whatever text the refused call left.
  EXPECT_LT(strnlen(buf, 16), 16u);
}

TEST(MemWrap, PlainMemoryWrappersAnswerAsTheirTableSays) {
  char a[8] = "abcdefg";
  char b[8] = {0};
  EXPECT_EQ(b, nrv_memcpy(b, a, 4));
  EXPECT_EQ(0, memcmp(a, b, 4));
  EXPECT_EQ(nullptr, nrv_memcpy(b, nullptr, 4)) << "a refused copy";
  EXPECT_EQ(b, nrv_memset(b, 'q', 3));
  EXPECT_EQ(0, memcmp(b, "qqq", 3));
  EXPECT_EQ(b, nrv_memmove(b, nullptr, 3)) << "the destination whatever the call answered";
  // Source and destination overlap: "abc" moves one place up over "bcd", turning "abcdefg" into
  // "aabcefg".
  EXPECT_EQ(a + 1, nrv_memmove(a + 1, a, 3));
  EXPECT_EQ(0, memcmp(a, "aabcefg", 7));

  EXPECT_EQ(nullptr, nrv_calloc(4, 0));
  void *z = nrv_calloc(4, 2);
  ASSERT_NE(nullptr, z);
  EXPECT_EQ(0, memcmp(z, "\0\0\0\0\0\0\0\0", 8));
  nrv_free(z);
  nrv_free(nullptr);
  // p starts at a known address so that the zero-size call can be shown to leave it alone.
  void *p = &a;
  EXPECT_EQ(-1, nrv_posix_memalign(&p, 4096, 0));
  EXPECT_EQ(static_cast<void *>(&a), p);
  ASSERT_EQ(0, nrv_posix_memalign(&p, 4096, 10));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096);
  nrv_free(p);
}

// Standard input is replaced by a pipe for the length of the test and put back at the end, since
// gets_s has no other source to read from.
TEST(MemWrap, CheckedLineInputReadsOneLineWithinTheBuffer) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const char input[] = "short\nthis line is too long\nlast";
  ASSERT_EQ(static_cast<ssize_t>(sizeof(input) - 1), write(fds[1], input, sizeof(input) - 1));
  // With the write end closed, the reads after "last" meet the end of input instead of blocking.
  close(fds[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  // An end-of-file or error mark left on stdin by earlier reading could make the first read fail.
  clearerr(stdin);
  char buf[8];
  EXPECT_EQ(buf, nrv_gets_s(buf, sizeof(buf)));
  EXPECT_STREQ("short", buf);
  // The line has 21 characters, while 8 bytes hold 7 and the NUL.
  EXPECT_EQ(nullptr, nrv_gets_s(buf, sizeof(buf)));  // does not fit: refused, rest of the line dropped
  EXPECT_STREQ("", buf);
  // "last" has no newline; the end of input closes the line.
  EXPECT_EQ(buf, nrv_inner_gets_s(buf, sizeof(buf)));
  EXPECT_STREQ("last", buf);
  EXPECT_EQ(nullptr, nrv_gets_s(buf, sizeof(buf)));  // end of input
  dup2(saved, STDIN_FILENO);
  close(saved);
  // The final read left the end-of-file mark set, which would otherwise stay on the restored
  // stdin.
  clearerr(stdin);
}

}  // namespace
