#include "utility/oru_setting_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utility/oru_test_support.h"

namespace {

using V = OruSettingVerdict;

struct NumberCase {
  const char *text;
  long long lo, hi;
  V verdict;
  long long value;  // when taken
};

// An int period: 0 and up, as far as an int holds.
constexpr long long kIntMax = INT32_MAX;

constexpr NumberCase kNumbers[] = {
    {"30", 0, kIntMax, V::kTaken, 30},
    {"+30", 0, kIntMax, V::kTaken, 30},
    {"030", 0, kIntMax, V::kTaken, 30},
    {"0", 0, kIntMax, V::kTaken, 0},
    {"2147483647", 0, kIntMax, V::kTaken, kIntMax},
    // What a person writes around a number is not skipped: the key reader cuts at the first blank, so
    // " 30 " reaches a reader as nothing, and text after the digits is no part of a number.
    {" 30 ", 0, kIntMax, V::kNotNumber, 0},
    {" 30", 0, kIntMax, V::kNotNumber, 0},
    {"30 ", 0, kIntMax, V::kNotNumber, 0},
    {"", 0, kIntMax, V::kNotNumber, 0},
    {"30s", 0, kIntMax, V::kNotNumber, 0},
    {"0x1E", 0, kIntMax, V::kNotNumber, 0},
    {"3.5", 0, kIntMax, V::kNotNumber, 0},
    {"-", 0, kIntMax, V::kNotNumber, 0},
    {"+", 0, kIntMax, V::kNotNumber, 0},
    {"+-5", 0, kIntMax, V::kNotNumber, 0},
    {"++5", 0, kIntMax, V::kNotNumber, 0},
    {"--5", 0, kIntMax, V::kNotNumber, 0},
    // Whole numbers the setting can't hold.
    {"-5", 0, kIntMax, V::kOutside, 0},
    {"2147483648", 0, kIntMax, V::kOutside, 0},
    {"99999999999999", 0, kIntMax, V::kOutside, 0},
    {"99999999999999999999999", 0, kIntMax, V::kOutside, 0},
    {"-99999999999999999999999", LLONG_MIN, LLONG_MAX, V::kOutside, 0},
    {"1024", 1025, 65535, V::kOutside, 0},
    {"65536", 1025, 65535, V::kOutside, 0},
    {"1025", 1025, 65535, V::kTaken, 1025},
    {"-5", INT32_MIN, kIntMax, V::kTaken, -5},
};

TEST(OruSettingNumber, TakesWholeNumbersInRangeOnly) {
  for (const NumberCase &c : kNumbers) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" in " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
    long long v = -77;
    EXPECT_EQ(OruSettingNumber(c.text, {c.lo, c.hi}, &v), c.verdict);
    EXPECT_EQ(v, c.verdict == V::kTaken ? c.value : -77);
  }
}

// Base 0, for a setting whose readers take the base from the prefix.
TEST(OruSettingNumber, BaseFromThePrefix) {
  struct Case {
    const char *text;
    V verdict;
    long long value;
  };
  constexpr Case kCases[] = {
      {"30", V::kTaken, 30},   {"0x1E", V::kTaken, 30}, {"0X1e", V::kTaken, 30}, {"036", V::kTaken, 30},
      {"0", V::kTaken, 0},     {"-0x1E", V::kTaken, -30}, {"08", V::kNotNumber, 0}, {"0x", V::kNotNumber, 0},
      {"0x1G", V::kNotNumber, 0}, {"30s", V::kNotNumber, 0}, {"0x-1", V::kNotNumber, 0}, {" 0x1E", V::kNotNumber, 0},
      {"0x8000000000000000", V::kOutside, 0}, {"-0x8000000000000000", V::kTaken, LLONG_MIN},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    long long v = -77;
    EXPECT_EQ(OruSettingNumber(c.text, {}, &v, 0), c.verdict);
    EXPECT_EQ(v, c.verdict == V::kTaken ? c.value : -77);
  }
  long long v = 0;
  EXPECT_EQ(OruSettingNumber("0x1E", {}, &v), V::kNotNumber) << "base 10 takes no prefix";
}

// A field's type bounds the range: a negative number never reaches an unsigned field, nor a number
// beyond 32 bits an int.
TEST(OruSettingNumber, FieldTypeBoundsTheRange) {
  uint32_t u = 7;
  EXPECT_EQ(OruSettingNumberAs("-5", &u), V::kOutside);
  EXPECT_EQ(OruSettingNumberAs("4294967296", &u), V::kOutside);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(OruSettingNumberAs("4294967295", &u), V::kTaken);
  EXPECT_EQ(u, 4294967295u);
  int i = 7;
  EXPECT_EQ(OruSettingNumberAs("99999999999999", &i), V::kOutside);
  EXPECT_EQ(OruSettingNumberAs("-5", &i, {0, LLONG_MAX}), V::kOutside);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(OruSettingNumberAs("-5", &i), V::kTaken);
  EXPECT_EQ(i, -5);
  constexpr OruSettingRange r = OruSettingRange::Of<int>(0);
  EXPECT_EQ(r.lo, 0);
  EXPECT_EQ(r.hi, INT32_MAX);
}

TEST(OruSettingNumber, RefusalShowsTheValueAsWritten) {
  struct Case {
    const char *written;
    V why;
    bool secret;
    const char *want;
  };
  const Case cases[] = {
      {" 30 ", V::kNotNumber, false, "k=\" 30 \" in /f is not a whole number"},
      {"", V::kNotNumber, false, "k=\"\" in /f is not a whole number"},
      {"-5", V::kOutside, false, "k=\"-5\" in /f is outside 0..2147483647"},
      {"\"4\"\r", V::kNotNumber, false, "k=\"\\\"4\\\"\\r\" in /f is not a whole number"},
      {"a\\b\t\x01\xff", V::kNotNumber, false, "k=\"a\\\\b\\t\\x01\\xff\" in /f is not a whole number"},
      {"1234", V::kOutside, true, "k in /f is outside 0..2147483647"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(OruSettingRefusal("k", c.written, "/f", c.why, OruSettingRange::Of<int>(0), c.secret), c.want);
  }
  // A key known to hold a secret never shows its value.
  EXPECT_EQ(OruSettingRefusal("db_passwd", "12ab", "/f", V::kNotNumber, {0, 9}), "db_passwd in /f is not a whole number");
  // A long text is cut, and says so.
  const std::string shown = OruSettingRefusal("k", std::string(300, '7'), "/f", V::kOutside, {0, 9});
  EXPECT_EQ(shown, "k=\"" + std::string(100, '7') + "\"... in /f is outside 0..9");
}

// The one number rule: a whole number as written, else the leading digits atoi reads; a number beyond
// an int is outside whatever follows it, never the int's end.
TEST(OruSettingNumber, ReadIsOneRuleForEveryText) {
  struct Case {
    const char *text;
    long long lo, hi;
    V verdict;
    long long shown;  // *out: the number read, held to an int's ends
  };
  constexpr Case kCases[] = {
      // plain
      {"30", INT32_MIN, kIntMax, V::kTaken, 30},
      {"0", 1, kIntMax, V::kOutside, 0},
      {"-30", INT32_MIN, kIntMax, V::kTaken, -30},
      {"2147483647", INT32_MIN, kIntMax, V::kTaken, kIntMax},
      {"-2147483648", INT32_MIN, kIntMax, V::kTaken, INT32_MIN},
      // blanks before the digits are passed over, those after end them
      {" 30", INT32_MIN, kIntMax, V::kLeading, 30},
      {"\t-30", INT32_MIN, kIntMax, V::kLeading, -30},
      {"30 ", INT32_MIN, kIntMax, V::kLeading, 30},
      {" - 30", INT32_MIN, kIntMax, V::kLeading, 0},
      // sign
      {"+30", INT32_MIN, kIntMax, V::kTaken, 30},
      {"-", INT32_MIN, kIntMax, V::kLeading, 0},
      {"+-5", INT32_MIN, kIntMax, V::kLeading, 0},
      {"-5", 0, kIntMax, V::kOutside, -5},
      {"-5x", 0, kIntMax, V::kNotNumber, -5},
      // trailing text
      {"30s", INT32_MIN, kIntMax, V::kLeading, 30},
      {"0x1E", INT32_MIN, kIntMax, V::kLeading, 0},
      {"3.5", INT32_MIN, kIntMax, V::kLeading, 3},
      {"abc", INT32_MIN, kIntMax, V::kLeading, 0},
      {"abc", 1, kIntMax, V::kNotNumber, 0},
      {"120x", 0, 100, V::kNotNumber, 120},
      // overflow, without and with trailing text: outside either way
      {"2147483648", INT32_MIN, kIntMax, V::kOutside, kIntMax},
      {"99999999999999", INT32_MIN, kIntMax, V::kOutside, kIntMax},
      {"99999999999999x", INT32_MIN, kIntMax, V::kNotNumber, kIntMax},
      {"-99999999999999", INT32_MIN, kIntMax, V::kOutside, INT32_MIN},
      {"-99999999999999x", INT32_MIN, kIntMax, V::kNotNumber, INT32_MIN},
      {"99999999999999999999999999s", INT32_MIN, kIntMax, V::kNotNumber, kIntMax},
      // a wider range is still an int's: an unsigned member's 4294967295 is beyond it
      {"4294967295", 0, 4294967295LL, V::kOutside, kIntMax},
      {"4294967295s", LLONG_MIN, LLONG_MAX, V::kNotNumber, kIntMax},
      // empty
      {"", INT32_MIN, kIntMax, V::kLeading, 0},
      {"", 1, kIntMax, V::kNotNumber, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" in " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
    long long v = -77;
    EXPECT_EQ(OruSettingRead(c.text, {c.lo, c.hi}, &v), c.verdict);
    EXPECT_EQ(v, c.shown);
  }
}

// One rule finds a key in a line: the name is the text before the first '='.
TEST(OruSettingNumber, LineSplitsAtTheFirstEquals) {
  struct Case {
    const char *line;
    bool found;
    const char *name;
    const char *written;
  };
  constexpr Case kCases[] = {
      {"k=1", true, "k", "1"},      {"k==1", true, "k", "=1"}, {"k=", true, "k", ""},
      {"=1", true, "", "1"},        {"#k=1", true, "#k", "1"}, {" k=1", true, " k", "1"},
      {"no equals", false, "", ""}, {"", false, "", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    std::string_view name;
    std::string_view written;
    ASSERT_EQ(OruSettingLine(c.line, &name, &written), c.found);
    if (!c.found) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(written, c.written);
  }
}

TEST(OruSettingNumber, WrittenIsTheRestOfTheKeysFirstLine) {
  nrv_test::TempRoot root;
  // A line too long to be a setting is none: the key's next line is its first.
  root.Write("/f", "kk=1\n#k=2\nlong=" + std::string(1100, 'x') + "\nk= 30 # half a minute\r\nk=4\nlast=9\n" +
                       "long=short\n");
  const std::string path = root.path() + "/f";
  EXPECT_EQ(OruSettingWritten(path.c_str(), "k", ""), " 30 # half a minute\r");
  EXPECT_EQ(OruSettingWritten(path.c_str(), "long", ""), "short");
  EXPECT_EQ(OruSettingWritten(path.c_str(), "last", ""), "9");
  EXPECT_EQ(OruSettingWritten(path.c_str(), "none", "v"), "v");
  EXPECT_EQ(OruSettingWritten((root.path() + "/missing").c_str(), "k", "v"), "v");
}

// A setting read by its leading digits: a whole number in range as it is; otherwise the digits it
// begins with when they fall in range, with a note naming the value as the file holds it.
TEST(OruSettingNumber, TakeLeadingReadsTheDigitsAValueBeginsWith) {
  nrv_test::TempRoot root;
  root.Write("/f", "k=12x # twelve\n");
  const std::string path = root.path() + "/f";
  struct Case {
    const char *value;
    bool taken;
    int want;
    const char *note;
  };
  const Case kCases[] = {
      {"7", true, 7, ""},
      {"12x", true, 12, "k=\"12x # twelve\" in /F is not a whole number, 12 used"},
      {"-", true, 0, "k=\"12x # twelve\" in /F is not a whole number, 0 used"},
      {"120x", false, 0, "k=\"12x # twelve\" in /F is not a whole number"},
      {"-3x", false, 0, "k=\"12x # twelve\" in /F is not a whole number"},
      {"121", false, 0, "k=\"12x # twelve\" in /F is outside 0..100"},
      {"99999999999", false, 0, "k=\"12x # twelve\" in /F is outside 0..100"},
      {"99999999999x", false, 0, "k=\"12x # twelve\" in /F is not a whole number"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value);
    int v = -1;
    std::string note = "stale";
    EXPECT_EQ(OruSettingTakeLeading(path.c_str(), "k", c.value, &v, &note, {0, 100}), c.taken);
    if (c.taken) EXPECT_EQ(v, c.want);
    std::string want = c.note;
    if (const size_t at = want.find("/F"); at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(note, want);
  }
  // Beyond an int is outside the widest range, trailing text or not.
  int v = -1;
  std::string note;
  EXPECT_FALSE(OruSettingTakeLeading(path.c_str(), "k", "99999999999999x", &v, &note));
  EXPECT_FALSE(OruSettingTakeLeading(path.c_str(), "k", "99999999999999", &v, &note));
  EXPECT_EQ(v, -1);
  // A secret's number is no more shown than its value.
  root.Write("/s", "db_passwd=4242x\n");
  const std::string secret = root.path() + "/s";
  ASSERT_TRUE(OruSettingTakeLeading(secret.c_str(), "db_passwd", "4242x", &v, &note));
  EXPECT_EQ(v, 4242);
  EXPECT_EQ(note, "db_passwd in " + secret + " is not a whole number, its leading number used");
  EXPECT_EQ(OruSettingLeadingNote("k", "7s", "/f", 7, true), "k in /f is not a whole number, its leading number used");
}

}  // namespace
