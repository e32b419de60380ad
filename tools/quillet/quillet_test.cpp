#include "quillet.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr time_t kNow = 1700000000;

std::string Header(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof(buf), "[%F %H:%M:%S]", &tm);
  return std::string(buf) + "\n";
}

const std::string kThreeVolumes =
    "1 10 vol10 1 2 3 4 0 0 0 5 6 7 0\n"
    "1 11 vol11 1 2 3 4 0 0 0 5 6 7 0\n"
    "2 12 vol12 10 20 30 40 0 0 0 50 60 70 0\n";
const std::string kThreeVolumesLine =
    "1:2,2.000,4.000,6.000,8.000,10.000,12.000,14.000@2:1,10.000,20.000,30.000,40.000,50.000,60.000,70.000";

struct Result {
  std::string out;
  std::string err;
};

Result Filter(const std::string &input, time_t now = kNow) {
  FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
  if (input.empty()) in = fopen("/dev/null", "r");
  char *outBuf = nullptr, *errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  FILE *out = open_memstream(&outBuf, &outLen);
  FILE *err = open_memstream(&errBuf, &errLen);
  QuilletFilter(in, out, err, now);
  fclose(in);
  fclose(out);
  fclose(err);
  Result r{std::string(outBuf, outLen), std::string(errBuf, errLen)};
  free(outBuf);
  free(errBuf);
  return r;
}

TEST(QuilletFilterTest, Cases) {
  struct Case {
    const char *name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"three volumes", Header(kNow) + kThreeVolumes, kThreeVolumesLine},
      {"empty input", "", "null"},
      {"no header", kThreeVolumes, "null"},
      {"header 10 s old counts", Header(kNow - 10) + kThreeVolumes, kThreeVolumesLine},
      {"header 11 s old does not", Header(kNow - 11) + kThreeVolumes, "null"},
      {"stale block clears a fresh one", Header(kNow) + kThreeVolumes + Header(kNow - 11) + kThreeVolumes, "null"},
      {"header in the future counts", Header(kNow + 5) + kThreeVolumes, kThreeVolumesLine},
      {"ten numbers count", Header(kNow) + "3 1 v 1 1 1 1 0 0 0 1 1 1\n", "3:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000"},
      {"nine numbers do not", Header(kNow) + "3 1 v 1 1 1 1 0 0 0 1 1\n", "null"},
      {"text after the header bracket", Header(kNow).substr(0, 21) + " trailing text\n" + kThreeVolumes,
       kThreeVolumesLine},
      {"other lines skipped", Header(kNow) + "garbage\n\n" + kThreeVolumes, kThreeVolumesLine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, Filter(c.input).out);
  }
}

TEST(QuilletFilterTest, OverLongLineIsDroppedWhole) {
  // A volume line's text past character 1023 must not come back as a line of its own.
  std::string longLine = "9 1 " + std::string(1100, 'x') + "\n";
  std::string tail = "4 1 v 2 2 2 2 0 0 0 2 2 2 0\n";
  std::string padded = "5 1 v 1 1 1 1 0 0 0 1 1 1 0" + std::string(1100, ' ') + "\n";
  EXPECT_EQ("4:1,2.000,2.000,2.000,2.000,2.000,2.000,2.000", Filter(Header(kNow) + longLine + padded + tail).out);
  // Exactly 1023 characters plus the line feed is still a line.
  std::string fits = "6 1 v 1 1 1 1 0 0 0 1 1 1 0";
  fits += std::string(1023 - fits.size(), ' ') + "\n";
  EXPECT_EQ("6:1,1.000,1.000,1.000,1.000,1.000,1.000,1.000", Filter(Header(kNow) + fits).out);
}

TEST(QuilletFilterTest, AtMost128PoolsAreSummed) {
  std::string input = Header(kNow);
  for (int p = 1; p <= 130; ++p) input += std::to_string(p) + " 1 v 1 1 1 1 0 0 0 1 1 1 0\n";
  Result r = Filter(input);
  EXPECT_EQ("Too many pool, new pool id: 129.Too many pool, new pool id: 130.", r.err);
  EXPECT_EQ(128u, (size_t)std::count(r.out.begin(), r.out.end(), '@') + 1);
  EXPECT_EQ(std::string::npos, r.out.find("129:"));
  EXPECT_NE(std::string::npos, r.out.find("@128:1,"));
}

std::string RunProgram(const std::string &input) {
  std::string path = std::string(NRV_BIN_DIR) + "/quillet";
  char tmpl[] = "/tmp/quillet_in.XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_EQ((ssize_t)input.size(), write(fd, input.data(), input.size()));
  close(fd);
  std::string cmd = path + " extra args < " + tmpl;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int status = pclose(p);
  unlink(tmpl);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(QuilletProgramTest, FreshAndOldHeaders) {
  time_t now = time(nullptr);
  EXPECT_EQ(kThreeVolumesLine, RunProgram(Header(now) + kThreeVolumes));
  EXPECT_EQ("null", RunProgram(Header(now - 60) + kThreeVolumes));
}

}  // namespace
