#include "quillet.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Headers are made relative to this value and the filter gets it as the current time, so a block's
// age does not depend on when the test runs.
constexpr time_t kNow = 1700000000;

// Writes t in local time because ParseBlockHeader converts back with mktime. The text is 21
// characters before its line feed, which is why one case cuts it with substr(0, 21) to put other
// text after the bracket.
std::string Header(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof(buf), "[%F %H:%M:%S]", &tm);
  return std::string(buf) + "\n";
}

// Two volumes share pool 1 so that adding up is tested, and pool 2 has one so that its values must
// come through unchanged. The zeros stand in the skipped columns.
const std::string kThreeVolumes =
    "1 10 vol10 1 2 3 4 0 0 0 5 6 7 0\n"
    "1 11 vol11 1 2 3 4 0 0 0 5 6 7 0\n"
    "2 12 vol12 10 20 30 40 0 0 0 50 60 70 0\n";
// Pool 1 counts 2 volumes and doubles each value (1 + 1 = 2.000 up to 7 + 7 = 14.000). Pools stand
// in the order they first appear, with "@" between them and no line feed at the end.
const std::string kThreeVolumesLine =
    "1:2,2.000,4.000,6.000,8.000,10.000,12.000,14.000@2:1,10.000,20.000,30.000,40.000,50.000,60.000,70.000";

struct Result {
  std::string out;
  std::string err;
  // What QuilletFilter returns: the number of refusals, not the program's exit status.
  int refused = 0;
};

Result Filter(const std::string &input, time_t now = kNow) {
  FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
  // fmemopen may refuse a buffer of size 0, so an empty input is read from /dev/null, which is at
  // its end at once.
  if (input.empty()) in = fopen("/dev/null", "r");
  char *outBuf = nullptr, *errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  FILE *out = open_memstream(&outBuf, &outLen);
  FILE *err = open_memstream(&errBuf, &errLen);
  int refused = QuilletFilter(in, out, err, now);
  // The buffers and lengths of open_memstream are only up to date after a flush or close, so the
  // streams are closed before the strings are copied. The buffers then belong to the caller, hence
  // the two free calls.
  fclose(in);
  fclose(out);
  fclose(err);
  Result r{std::string(outBuf, outLen), std::string(errBuf, errLen), refused};
  free(outBuf);
  free(errBuf);
  return r;
}

// The refusal of line number: what is wrong with it.
std::string Refused(int number, const std::string &why) {
  // Numbers start at 1 and count the header, titles and blank lines too, as the filter does.
  return "quillet: line " + std::to_string(number) + ": " + why + ", line skipped\n";
}
// Fits counts other than 1: the filter writes "1 column" without the s, so the cases with one
// column spell out their text.
std::string Columns(int n) {
  return std::to_string(n) + " columns where a volume line has 13 or 14 (" QUILLET_COLUMNS ")";
}

TEST(QuilletFilterTest, Cases) {
  struct Case {
    const char *name;
    std::string input;
    std::string out;
    std::string err;  // standard error, whole
  };
  // One character more than volName can hold with its terminator. The refusal shows the first 40
  // characters and then "...".
  const std::string name128(128, 'n');
  const Case cases[] = {
      {"three volumes", Header(kNow) + kThreeVolumes, kThreeVolumesLine, ""},
      {"empty input", "", "null", ""},
      {"no header", kThreeVolumes, "null", ""},
      {"header 10 s old counts", Header(kNow - 10) + kThreeVolumes, kThreeVolumesLine, ""},
      {"header 11 s old does not", Header(kNow - 11) + kThreeVolumes, "null", ""},
      {"stale block clears a fresh one", Header(kNow) + kThreeVolumes + Header(kNow - 11) + kThreeVolumes, "null", ""},
      {"header in the future counts", Header(kNow + 5) + kThreeVolumes, kThreeVolumesLine, ""},
      {"ten numbers count", Header(kNow) + "3 1 v 1 1 1 1 0 0 0 1 1 1\n", "3:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000",
       ""},
      // A data line it cannot read is left out and named with its number and what is wrong with it: the
      // number of columns before any column, else the first column that is wrong; the rest is summed.
      {"nine numbers do not", Header(kNow) + "3 1 v 1 1 1 1 0 0 0 1 1\n", "null", Refused(2, Columns(12))},
      {"one number", Header(kNow) + "7\n", "null",
       Refused(2, "1 column where a volume line has 13 or 14 (" QUILLET_COLUMNS ")")},
      {"a bad number", Header(kNow) + kThreeVolumes + "4 1 v 1 x 1 1 0 0 0 1 1 1 0\n", kThreeVolumesLine,
       Refused(5, "column 5 (wIops): x is not a finite number")},
      {"a header with a bad date", "[2026-13-45 10:00:00] text\n" + Header(kNow) + kThreeVolumes, kThreeVolumesLine,
       Refused(1, "[2026-13-45 10:00:00] is not a block header [YYYY-MM-DD HH:MM:SS]")},
      {"a header without its bracket", "[2026-01-01 10:00:00\n", "null",
       Refused(1, "[2026-01-01 10:00:00 is not a block header [YYYY-MM-DD HH:MM:SS]")},
      {"a header after blanks", " \t" + Header(kNow) + kThreeVolumes, "null",
       Refused(1, "a block header with blanks before it (a header begins its line)")},
      {"text after the header bracket", Header(kNow).substr(0, 21) + " trailing text\n" + kThreeVolumes,
       kThreeVolumesLine, ""},
      // Lines a loose read took as volume lines: a negative id wrapped to 4294967295, columns past the
      // 14th ignored, a value past the double range summed as inf.
      {"a negative pool id", Header(kNow) + "-1 1 v 1 1 1 1 0 0 0 1 1 1 0\n" + kThreeVolumes, kThreeVolumesLine,
       Refused(2, "column 1 (pool id): -1 is not a 32-bit unsigned number")},
      {"a signed pool id", Header(kNow) + "+5 1 v 1 1 1 1 0 0 0 1 1 1 0\n", "null",
       Refused(2, "column 1 (pool id): +5 is not a 32-bit unsigned number")},
      {"a negative lun id", Header(kNow) + "5 -1 v 1 1 1 1 0 0 0 1 1 1 0\n" + kThreeVolumes, kThreeVolumesLine,
       Refused(2, "column 2 (lun id): -1 is not a 32-bit unsigned number")},
      {"a pool id past 32 bits", Header(kNow) + "4294967296 1 v 1 1 1 1 0 0 0 1 1 1 0\n", "null",
       Refused(2, "column 1 (pool id): 4294967296 is not a 32-bit unsigned number")},
      {"the largest pool id", Header(kNow) + "4294967295 1 v 1 1 1 1 0 0 0 1 1 1 0\n",
       "4294967295:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000", ""},
      {"sixteen columns", Header(kNow) + "5 1 v 1 1 1 1 0 0 0 1 1 1 0 8 9\n" + kThreeVolumes, kThreeVolumesLine,
       Refused(2, Columns(16))},
      {"fifteen columns", Header(kNow) + "5 1 v 1 1 1 1 0 0 0 1 1 1 0 8\n", "null", Refused(2, Columns(15))},
      {"a wrong count before a wrong column", Header(kNow) + "-1 1 v 1 1 1 1 0 0 0 1 1 1 0 8\n", "null",
       Refused(2, Columns(15))},
      {"a value past the double range", Header(kNow) + "5 1 v 1e400 1 1 1 0 0 0 1 1 1 0\n" + kThreeVolumes,
       kThreeVolumesLine, Refused(2, "column 4 (rIops): 1e400 is not a finite number")},
      {"an await of inf", Header(kNow) + "5 1 v 1 1 1 1 0 0 0 1 1 inf\n", "null",
       Refused(2, "column 13 (await): inf is not a finite number")},
      {"a skipped column that is no number", Header(kNow) + "5 1 v 1 1 1 1 0 0 nan 1 1 1\n", "null",
       Refused(2, "column 10 (skipped): nan is not a finite number")},
      {"a number with text after it", Header(kNow) + "5 1 v 1 1 1 1 0 0 0 1 1 1 0abc\n", "null",
       Refused(2, "column 14 (skipped): 0abc is not a finite number")},
      {"a volume name of 128 characters", Header(kNow) + "5 1 " + name128 + " 1 1 1 1 0 0 0 1 1 1\n", "null",
       Refused(2, "column 3 (volume): " + name128.substr(0, 40) + "... is longer than 127 characters")},
      // What it shows of a column stays one printable line.
      {"a control byte in a column", Header(kNow) + "5 1 v 1 \x1b[2J 1 1 0 0 0 1 1 1\n", "null",
       Refused(2, "column 5 (wIops): ?[2J is not a finite number")},
      {"tabs between columns", Header(kNow) + "3\t1\tv 1 1 1 1 0 0 0 1 1 1 0\n",
       "3:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000", ""},
      {"a title beginning with a dash", Header(kNow) + "--- pool lun\n" + kThreeVolumes, kThreeVolumesLine, ""},
      {"titles and blank lines skipped quietly", Header(kNow) + "garbage\n\n  pool lun volume\n" + kThreeVolumes,
       kThreeVolumesLine, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Filter(c.input);
    EXPECT_EQ(c.out, r.out);
    // Holds only while a case in this table has at most one refused line; a case with more needs
    // the count taken from the expected text, as in the next test.
    EXPECT_EQ(c.err.empty() ? 0 : 1, r.refused);
    EXPECT_EQ(c.err, r.err);
  }
}

// A line of more than 1023 characters cannot be read whole: it is named with its number and length,
// whatever it begins with, and none of its text comes back as a line of its own.
TEST(QuilletFilterTest, OverLongLineIsNamedAndDroppedWhole) {
  // Follows the long line to show that reading resumes at the right place. Its pool and values
  // differ from those of the long lines, so a piece of one taken as data would change the output.
  const std::string tail = "4 1 v 2 2 2 2 0 0 0 2 2 2 0\n";
  const std::string tailLine = "4:1,2.000,2.000,2.000,2.000,2.000,2.000,2.000";
  // The 27 characters are padded with 996 blanks to 1023, the longest line that is still read. The
  // buffer then has room for the terminator but not for the line feed, which ReadLine drops.
  std::string fits = "6 1 v 1 1 1 1 0 0 0 1 1 1 0";
  fits += std::string(1023 - fits.size(), ' ');
  // The length leaves out the line feed: "9 1 " and 1100 letters make 1104, and the 27 characters
  // of a volume line with 1100 blanks make 1127.
  auto tooLong = [](int number, size_t length) {
    return Refused(number, std::to_string(length) + " characters where a line has at most 1023");
  };
  struct Case {
    const char *name;
    std::string input;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"a volume line with a long name", Header(kNow) + "9 1 " + std::string(1100, 'x') + "\n" + tail, tailLine,
       tooLong(2, 1104)},
      {"a volume line with blanks after it", Header(kNow) + "5 1 v 1 1 1 1 0 0 0 1 1 1 0" + std::string(1100, ' ') +
       "\n" + tail, tailLine, tooLong(2, 1127)},
      {"a title", Header(kNow) + std::string(2000, 'T') + "\n" + tail, tailLine, tooLong(2, 2000)},
      {"two in a row keep the numbers after them", Header(kNow) + std::string(1024, '1') + "\n" +
       std::string(1500, '[') + "\n" + "7\n" + tail, tailLine,
       tooLong(2, 1024) + tooLong(3, 1500) + Refused(4, "1 column where a volume line has 13 or 14 (" QUILLET_COLUMNS ")")},
      {"1024 characters at the end of input", Header(kNow) + tail + std::string(1024, ' '), tailLine,
       tooLong(3, 1024)},
      {"1023 characters and the line feed", Header(kNow) + fits + "\n", "6:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000",
       ""},
      {"1023 characters at the end of input", Header(kNow) + fits, "6:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Filter(c.input);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    // Each refusal ends in one line feed, so counting them in the expected text gives the number
    // of refusals, 3 for the two long lines followed by "7".
    EXPECT_EQ(static_cast<int>(std::count(c.err.begin(), c.err.end(), '\n')), r.refused);
  }
}

// Pools 1 to 128 fill the table, one volume each. Pools 129 and 130 find neither their own entry
// nor an empty one, and their messages have no line feed, so they run together in the expected
// text.
TEST(QuilletFilterTest, AtMost128PoolsAreSummed) {
  std::string input = Header(kNow);
  for (int p = 1; p <= 130; ++p) input += std::to_string(p) + " 1 v 1 1 1 1 0 0 0 1 1 1 0\n";
  Result r = Filter(input);
  EXPECT_EQ("Too many pool, new pool id: 129.Too many pool, new pool id: 130.", r.err);
  // "@" stands only between pools, so 127 of them mean 128 pools.
  EXPECT_EQ(128u, (size_t)std::count(r.out.begin(), r.out.end(), '@') + 1);
  EXPECT_EQ(std::string::npos, r.out.find("129:"));
  EXPECT_NE(std::string::npos, r.out.find("@128:1,"));
}

// The program on input with args (words separated by blanks), run without a shell; its streams and
// exit status.
NrvProgramRun RunProgram(const std::string &input, const std::string &args = "") {
  std::vector<std::string> argv = NrvWords(args);
  // The program's path goes first, as argv[0], with the words of args after it.
  argv.insert(argv.begin(), std::string(NRV_BIN_DIR) + "/quillet");
  NrvProgramRun r = NrvRunProgram(argv, input);
  // EXPECT does not stop the test, so the result is returned even when this fails.
  EXPECT_EQ("", r.why);
  return r;
}

TEST(QuilletProgramTest, FreshAndOldHeaders) {
  // The program reads its own clock a little later, so the fresh header passes only if it starts
  // and reads the header within about 10 s. The header of 60 s ago is past the limit however fast
  // it starts.
  time_t now = time(nullptr);
  NrvProgramRun fresh = RunProgram(Header(now) + kThreeVolumes);
  EXPECT_EQ(kThreeVolumesLine, fresh.out);
  EXPECT_EQ(0, fresh.ExitCode());
  EXPECT_EQ("null", RunProgram(Header(now - 60) + kThreeVolumes).out);
}

// What a person trying it by hand gets: the columns in its help, a refusal of arguments and of lines
// it cannot read, with a non-zero exit status.
TEST(QuilletProgramTest, UsageAndRefusals) {
  time_t now = time(nullptr);
  struct Case {
    const char *name;
    std::string input, args;
    int exit_code;
    const char *out;  // found in standard output
    const char *err;  // found in standard error
  };
  // "1:2," shows that both volumes of pool 1 were still summed although another line was refused.
  // With the argument "extra", the program exits with 2 before it reads its input.
  const Case cases[] = {
      {"help", "", "--help", 0, "pool lun volume rIops wIops rKbps wKbps", ""},
      {"an argument", Header(now) + kThreeVolumes, "extra", 2, "", "argument 'extra' refused"},
      {"a line it cannot read", Header(now) + "1 10 vol10 1 2\n" + kThreeVolumes, "", 1, "1:2,",
       "line 2: 5 columns where a volume line has 13 or 14"},
      {"a pool id of -1", Header(now) + "-1 10 vol10 1 2 3 4 0 0 0 5 6 7 0\n", "", 1, "null",
       "line 2: column 1 (pool id): -1 is not a 32-bit unsigned number"},
      {"16 columns", Header(now) + "1 10 vol10 1 2 3 4 0 0 0 5 6 7 0 8 9\n", "", 1, "null",
       "line 2: 16 columns where a volume line has 13 or 14"},
      {"a value of 1e400", Header(now) + "1 10 vol10 1e400 2 3 4 0 0 0 5 6 7 0\n", "", 1, "null",
       "line 2: column 4 (rIops): 1e400 is not a finite number"},
      {"a line of 1100 characters", Header(now) + kThreeVolumes + std::string(1100, '1') + "\n", "", 1, "1:2,",
       "line 5: 1100 characters where a line has at most 1023, line skipped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NrvProgramRun r = RunProgram(c.input, c.args);
    // On a failure the program's own error text is printed with the two exit statuses.
    EXPECT_EQ(c.exit_code, r.ExitCode()) << r.err;
    // find returns 0 for an empty string, so a case with "" makes no demand on that stream.
    EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

}  // namespace
