/*
 * Runs the flat key=value calls on files inside a conf_test::Root sandbox. Tables hold the texts
 * and expected results for reading and rewriting; the loops write a row's text, make the call, and
 * compare the return value before the output or the file. The rewriting tests assert root.laid()
 * first, because a change also runs a script whose calls the sandbox records and whose replies it
 * can set. From get_conf_var and set_conf_var, 0 means found or written, while 1 covers both
 * absent and refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "config/oru_conf_var.h"
#include "config_test_support.h"

namespace {

using conf_test::Root;

// A null text stands for the long line built in the loop; a null value means that the output
// pointer must stay null.
struct GetCase {
  const char *name;
  const char *text;
  const char *key;
  int result;
  const char *value;
};

// A key counts when it starts its line and '=' follows at once. The value ends at the first blank,
// '#' or line end, which is why "k= v" yields an empty string and not "v".
constexpr GetCase kGetCases[] = {
    {"plain", "a=1\nk=v\n", "k", 0, "v"},
    {"blank after = gives empty", "k= v\n", "k", 0, ""},
    {"trailing comment cut", "k=v #c\n", "k", 0, "v"},
    {"comment without blank cut", "k=v#c\n", "k", 0, "v"},
    {"blank before key defines nothing", " k=v\n", "k", 1, nullptr},
    {"blank before = defines nothing", "k =v\n", "k", 1, nullptr},
    {"commented line defines nothing", "#k=v\n", "k", 1, nullptr},
    {"first of two wins", "k=1\nk=2\n", "k", 0, "1"},
    {"longer key not matched", "kk=1\nk=2\n", "k", 0, "2"},
    {"crlf cut", "k=v\r\n", "k", 0, "v"},
    {"no final line feed", "a=1\nk=v", "k", 0, "v"},
    {"sections ignored", "[s]\nk=v\n", "k", 0, "v"},
    {"missing key", "a=1\n", "k", 1, nullptr},
    {"long line read in pieces", nullptr, "k", 0, "piece"},
};

TEST(FlatRead, TableOfTexts) {
  Root root(false);
  std::string file = root.Conf("flat");
  for (const GetCase &c : kGetCases) {
    SCOPED_TRACE(c.name);
    // A line of more than 1,023 characters: its 1,024th character starts a piece of its own.
    std::string text = c.text != nullptr ? c.text : std::string(1023, 'x') + "k=piece\n";
    conf_test::WriteFile(file, text);
    // Null again for every row, so that a row without a match can prove that nothing was stored;
    // free() accepts the null.
    char *value = nullptr;
    ASSERT_EQ(get_conf_var(file.c_str(), c.key, &value), c.result);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    }
    free(value);
  }
  char *value = nullptr;
  // A missing file gives the same 1 as a missing key.
  EXPECT_EQ(get_conf_var(root.Conf("missing").c_str(), "k", &value), 1);
}

TEST(FlatRead, WithPoundKeepsTheWholeRest) {
  Root root(false);
  std::string file = root.Conf("flat");
  // The blank, the '#' and the CR all belong to the value here; just the line feed ends it. The
  // last line has none, so z also covers a value that runs to the end of the file.
  conf_test::WriteFile(file, "k=a b#c\r\nz=1");
  char *value = nullptr;
  ASSERT_EQ(GetConfVarWithPound(file.c_str(), "k", &value), 0);
  EXPECT_STREQ(value, "a b#c\r");
  free(value);
  ASSERT_EQ(GetConfVarWithPound(file.c_str(), "z", &value), 0);
  EXPECT_STREQ(value, "1");
  free(value);
}

TEST(FlatSearch, Sunday) {
  EXPECT_EQ(sunday_search("hello world", "world"), 6);
  EXPECT_EQ(sunday_search("hello world", "hello"), 0);
  EXPECT_EQ(sunday_search("hello world", "xyz"), -1);
  EXPECT_EQ(sunday_search("ab", "abc"), -1);
  // Offsets 0 and 1 both start with "aa", so the first match of "ab" is at 2.
  EXPECT_EQ(sunday_search("aaab", "ab"), 2);
  EXPECT_EQ(sunday_search(nullptr, "a"), -1);
}

TEST(FlatNames, Sensitivity) {
  EXPECT_TRUE(is_parameter_name_sensitive("password"));
  EXPECT_TRUE(is_parameter_name_sensitive("passwd"));
  // A sensitive word at the start of a longer name is not enough.
  EXPECT_FALSE(is_parameter_name_sensitive("password_file"));
  // The second argument is the key's length without a terminator: "wqv_passwd" has 10 characters.
  EXPECT_TRUE(oru_conf_key_is_secret("wqv_passwd", 10));
  EXPECT_TRUE(oru_conf_key_is_secret("kms_address", 11));
  EXPECT_TRUE(oru_conf_key_is_secret("tesk_kdf_constant", 17));
  EXPECT_TRUE(oru_conf_key_is_secret("ssl_key_password", 16));
  EXPECT_FALSE(oru_conf_key_is_secret("norvane_agent_port", 18));
}

struct SetCase {
  const char *name;
  const char *old_text;
  const char *key;
  const char *value;
  const char *new_text;
};

// A replacement runs from the '=' to the line end, so a trailing comment is lost but a CR stays. A
// new key goes at the end, after a line feed if the last line lacks one.
constexpr SetCase kSetCases[] = {
    {"replace", "a=1\nk=2\nz=3\n", "k", "9", "a=1\nk=9\nz=3\n"},
    {"the rest of the line goes with the old value", "k=2 #c\n", "k", "9", "k=9\n"},
    {"append", "a=1\n", "k", "9", "a=1\nk=9\n"},
    {"append to a last line without line feed", "a=1", "k", "9", "a=1\nk=9\n"},
    {"empty file", "", "k", "9", "k=9\n"},
    {"key named in a comment first", "#k=old\nk=2\n", "k", "9", "#k=old\nk=9\n"},
    {"key part of an earlier key", "kk=1\nk=2\n", "k", "9", "kk=1\nk=9\n"},
    {"key inside an earlier value", "a=k=x\nk=2\n", "k", "9", "a=k=x\nk=9\n"},
    {"crlf line end stays", "k=2\r\nz=1\r\n", "k", "9", "k=9\r\nz=1\r\n"},
    {"empty value", "k=2\n", "k", "", "k=\n"},
};

TEST(FlatSet, TableOfRewrites) {
  Root root;
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("flat");
  for (const SetCase &c : kSetCases) {
    SCOPED_TRACE(c.name);
    // The unusual mode 0640 shows that a rewrite keeps the permission bits of the file it
    // replaces.
    conf_test::WriteFile(file, c.old_text, 0640);
    ASSERT_EQ(set_conf_var(file.c_str(), c.key, c.value), 0);
    EXPECT_EQ(conf_test::ReadFile(file), c.new_text);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    char *back = nullptr;
    ASSERT_EQ(get_conf_var(file.c_str(), c.key, &back), 0);
    EXPECT_STREQ(back, c.value);
    free(back);
  }
  // Every change is copied to the backup medium.
  EXPECT_NE(root.Calls().find("norvane_agent_handle.sh [refresh_usb] [" + file + "]"), std::string::npos);
}

TEST(FlatSet, RefusesLinesAndKeysItWouldPlant) {
  Root root;
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("flat");
  const std::string old = "a=1\n";
  conf_test::WriteFile(file, old);
  struct Bad {
    const char *key;
    const char *value;
  };
  // Key "k=x" with value "1" would be stored as "k=x=1" and read back as key k with value "x=1";
  // the line ends would start a line of their own.
  constexpr Bad kBad[] = {{"k", "1\nevil=2"}, {"k", "1\revil=2"}, {"k=x", "1"}, {"k\nx", "1"}, {"k x", "1"}, {"", "1"}};
  for (const Bad &b : kBad) {
    SCOPED_TRACE(std::string(b.key) + "/" + b.value);
    EXPECT_EQ(set_conf_var(file.c_str(), b.key, b.value), 1);
    EXPECT_EQ(conf_test::ReadFile(file), old);
  }
  EXPECT_EQ(set_conf_var(nullptr, "k", "v"), 1);
}

TEST(FlatSet, MissingFileIsNotCreated) {
  Root root;
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("none");
  EXPECT_EQ(set_conf_var(file.c_str(), "k", "v"), 1);
  // The return value alone would not show whether a file was left behind.
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST(FlatSet, FailedBackupCopyIsReportedAfterTheChange) {
  Root root;
  ASSERT_TRUE(root.laid());
  root.AddReply("norvane_agent_handle.sh refresh_usb* result=1;value=no usb;");
  std::string file = root.Conf("flat");
  conf_test::WriteFile(file, "k=1\n");
  // The result 1 does not mean unchanged here: the new text is already in place when the copy
  // fails.
  EXPECT_EQ(set_conf_var(file.c_str(), "k", "2"), 1);
  EXPECT_EQ(conf_test::ReadFile(file), "k=2\n");
}

TEST(FlatTrim, LeadingWhiteSpace) {
  // Leading blanks, tabs and line ends go, the trailing blank stays. The size passed includes the
  // terminator.
  char s[] = " \t\r\nabc ";
  EXPECT_STREQ(nrv_strltrim_uvo(s, sizeof(s)), "abc ");
  char e[] = "   ";
  EXPECT_STREQ(nrv_strltrim_uvo(e, sizeof(e)), "");
}

}  // namespace
