/*
 * Checks the ini calls from both ends: tables of texts for the reader, and old and new texts
 * compared byte for byte for the writers and the in-buffer editors. The writer tests are
 * parameterized, so the same rows and refusals run through both public writers, and the table rows
 * are read back with read_profile_string. Refusal tests also compare the file or buffer with its
 * earlier content, because a -1 alone would not show that nothing was changed. The last tests
 * cover the network entries, which depend on a script's reply, and the paths built for process
 * configuration files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/net_services.h"
#include "config/oru_ini.h"
#include "config_test_support.h"

namespace {

using conf_test::Root;

// Rows with result 1 expect the default the loop passes in, so value is never null.
struct ReadCase {
  const char *name;
  const char *text;
  const char *section;
  const char *key;
  int result;
  const char *value;  // expected value (the default "dflt" when not found)
};

// The two rows with key ";k" belong together. "x=1" moves the line off the first place in the
// body, where the blanks before it would be skipped and the ';' would make it a comment.
constexpr ReadCase kReadCases[] = {
    {"plain", "[s]\nk=v\n", "s", "k", 0, "v"},
    {"blanks around equals keep the value's blanks", "[s]\n \tk = v \n", "s", "k", 0, " v "},
    {"crlf ends the value before the cr", "[s]\r\nk=v\r\n", "s", "k", 0, "v"},
    {"comment line skipped", "[s]\nx=1\n;k=v\nk=w\n", "s", "k", 0, "w"},
    {"blank before ; is a key line", "[s]\nx=1\n ;k=v\n", "s", ";k", 0, "v"},
    {"first body line: blanks skipped, ; comments", "[s]\n ;k=v\n", "s", ";k", 1, "dflt"},
    {"# is an ordinary key", "[s]\n#k=v\n", "s", "#k", 0, "v"},
    {"pair after the header's ]", "[s]k=v\n", "s", "k", 0, "v"},
    {"first duplicate wins", "[s]\nk=1\nk=2\n", "s", "k", 0, "1"},
    {"second occurrence of a section", "[s]\na=1\n[t]\nk=0\n[s]\nk=2\n", "s", "k", 0, "2"},
    {"lines before the first header belong to no section", "k=0\n[s]\na=1\n", "s", "k", 1, "dflt"},
    {"section names compare whole", "[ss]\nk=1\n", "s", "k", 1, "dflt"},
    {"missing section", "[a]\nk=1\n", "s", "k", 1, "dflt"},
    {"key prefix of another key", "[s]\nkk=1\nk=2\n", "s", "k", 0, "2"},
    {"line beginning with = skipped, value to end of text", "[s]\n=k\nk=3", "s", "k", 0, "3"},
    {"next header ends the section", "[s]\na=1\n[t]\nk=2\n", "s", "k", 1, "dflt"},
    {"empty value", "[s]\nk=\n", "s", "k", 0, ""},
    {"empty text", "", "s", "k", 1, "dflt"},
};

TEST(IniRead, TableOfTexts) {
  Root root(false);
  std::string file = root.Conf("t.ini");
  for (const ReadCase &c : kReadCases) {
    SCOPED_TRACE(c.name);
    conf_test::WriteFile(file, c.text);
    // Filled beforehand, so a call that stores neither a value nor the default fails the
    // comparison.
    char value[64] = "untouched";
    EXPECT_EQ(read_profile_string(c.section, c.key, value, sizeof(value), "dflt", file.c_str()), c.result);
    EXPECT_STREQ(value, c.value);
  }
}

TEST(IniRead, MissingFileGivesDefault) {
  Root root(false);
  char value[16] = {};
  EXPECT_EQ(read_profile_string("s", "k", value, sizeof(value), "d", root.Conf("none").c_str()), 1);
  EXPECT_STREQ(value, "d");
}

TEST(IniRead, LongValueIsCutToSize) {
  Root root(false);
  std::string file = root.Conf("t.ini");
  // The key after the 3,000 characters shows that a long line still counts as one line and does
  // not hide what follows.
  conf_test::WriteFile(file, "[s]\nk=" + std::string(3000, 'x') + "\nz=1\n");
  char value[8];
  EXPECT_EQ(read_profile_string("s", "k", value, sizeof(value), nullptr, file.c_str()), 0);
  EXPECT_STREQ(value, "xxxxxxx");
  char z[4];
  EXPECT_EQ(read_profile_string("s", "z", z, sizeof(z), nullptr, file.c_str()), 0);
  EXPECT_STREQ(z, "1");
}

TEST(IniRead, BadArguments) {
  Root root(false);
  // "keep" must survive: bad arguments return before the default is copied.
  char value[8] = "keep";
  std::string f = root.Conf("t.ini");
  EXPECT_EQ(read_profile_string("", "k", value, 8, "d", f.c_str()), -1);
  EXPECT_EQ(read_profile_string("s", nullptr, value, 8, "d", f.c_str()), -1);
  EXPECT_EQ(read_profile_string("s", "k", value, 0, "d", f.c_str()), -1);
  EXPECT_EQ(read_profile_string("s", "k", nullptr, 8, "d", f.c_str()), -1);
  EXPECT_STREQ(value, "keep");
}

TEST(IniLoad, SizeLimit) {
  Root root(false);
  std::string file = root.Conf("big");
  std::vector<char> buf(MAX_FILE_SIZE);
  // Starts at -1 so that the sizes checked below must have been set by the call.
  int size = -1;
  conf_test::WriteFile(file, std::string(MAX_INI_FILE_LEN, 'a'));
  EXPECT_EQ(load_ini_file(file.c_str(), buf.data(), &size), 0);
  EXPECT_EQ(size, MAX_INI_FILE_LEN);
  EXPECT_EQ(buf[MAX_INI_FILE_LEN], '\0');
  // One byte over the limit is an error, not a cut text, and the size goes back to 0.
  conf_test::WriteFile(file, std::string(MAX_INI_FILE_LEN + 1, 'a'));
  EXPECT_EQ(load_ini_file(file.c_str(), buf.data(), &size), -1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(load_ini_file(root.Conf("missing").c_str(), buf.data(), &size), 1);
}

struct WriteCase {
  const char *name;
  const char *old_text;  // null: no file
  const char *section;
  const char *key;
  const char *value;
  const char *new_text;
};

// In the row with " k = old " the value runs from just after the '=' to the line end. The blanks
// around the old value are replaced with it, while those around the key stay, giving " k =new".
constexpr WriteCase kWriteCases[] = {
    {"new file", nullptr, "s", "k", "v", "[s]\nk=v\n"},
    {"empty file", "", "s", "k", "v", "[s]\nk=v\n"},
    {"missing section appended after a blank line", "[a]\nx=1\n", "s", "k", "v", "[a]\nx=1\n\n[s]\nk=v\n"},
    {"new key becomes the first body line", "[s]\nx=1\n", "s", "k", "v", "[s]\nk=v\nx=1\n"},
    {"value replaced, the rest byte for byte", "[s]\n k = old \n;c\n", "s", "k", "new", "[s]\n k =new\n;c\n"},
    {"empty section before a blank line and a header", "[s]\n\n[t]\nx=1\n", "s", "k", "v", "[s]\n\nk=v\n[t]\nx=1\n"},
    {"header at the end without line feed", "[a]\nx=1\n[s]", "s", "k", "v", "[a]\nx=1\n[s]k=v\n"},
    {"first duplicate replaced", "[s]\nk=1\nk=2\n", "s", "k", "v", "[s]\nk=v\nk=2\n"},
    {"key in neither occurrence goes into the last", "[s]\na=1\n[t]\n[s]\nb=2\n", "s", "k", "v",
     "[s]\na=1\n[t]\n[s]\nk=v\nb=2\n"},
    {"crlf kept", "[s]\r\nk=1\r\nz=2\r\n", "s", "k", "v", "[s]\r\nk=v\r\nz=2\r\n"},
    {"long line kept whole", "[s]\nlong=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nk=1\n",
     "s", "k", "2", "[s]\nlong=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nk=2\n"},
};

using Writer = int (*)(const char *, const char *, const char *, const char *);

// The parameter selects the writer, and the tests also pass it to Root, since only the script
// procedure needs a laid sandbox.
class IniWrite : public ::testing::TestWithParam<bool> {
 protected:
  // true: the move procedure through the root script of a laid sandbox; false: rename in place.
  Writer writer() const { return GetParam() ? write_profile_string : write_profile_string_without_mv; }
};

TEST_P(IniWrite, TableOfRewrites) {
  Root root(GetParam());
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("w.ini");
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(c.name);
    // The previous row's file would otherwise still be there for a row that expects to create it.
    unlink(file.c_str());
    if (c.old_text != nullptr) conf_test::WriteFile(file, c.old_text);
    ASSERT_EQ(writer()(c.section, c.key, c.value, file.c_str()), 0);
    EXPECT_EQ(conf_test::ReadFile(file), c.new_text);
    char back[64] = {};
    // Proves that what was written can also be found again, such as the pair that directly follows
    // its header in "[s]k=v".
    EXPECT_EQ(read_profile_string(c.section, c.key, back, sizeof(back), nullptr, file.c_str()), 0);
    EXPECT_STREQ(back, c.value);
  }
}

struct Refusal {
  const char *name;
  const char *section;
  const char *key;
  const char *value;
};

// Most rows would put more into the file than one pair. The section "s]\nevil=1\n[x" would come
// out as the header [s], the line evil=1 and a header [x].
constexpr Refusal kRefusals[] = {
    {"line feed in value", "s", "k", "1\nevil=2"},
    {"carriage return in value", "s", "k", "1\revil=2"},
    {"line feed in key", "s", "k\nevil", "1"},
    {"equals in key", "s", "k=evil", "1"},
    {"key opening a section", "s", "[evil", "1"},
    {"line feed in section", "s]\nevil=1\n[x", "k", "1"},
    {"closing bracket in section", "s]x", "k", "1"},
    {"injection character in value", "s", "k", "a;b"},
    {"empty value", "s", "k", ""},
};

TEST_P(IniWrite, RefusesWhatWouldAddLinesOrKeys) {
  Root root(GetParam());
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("w.ini");
  const std::string old = "[s]\nk=0\n";
  conf_test::WriteFile(file, old);
  for (const Refusal &c : kRefusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writer()(c.section, c.key, c.value, file.c_str()), -1);
    // Compared after every row, so a refusal that still touched the file is reported under its own
    // name.
    EXPECT_EQ(conf_test::ReadFile(file), old);
  }
}

TEST_P(IniWrite, UnloadableFileIsNotReplaced) {
  Root root(GetParam());
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("big.ini");
  // The 8 bytes of the first two lines put this text over the limit, so the load fails although
  // section and key are there.
  std::string old = "[s]\nk=1\n" + std::string(MAX_INI_FILE_LEN, 'x');
  conf_test::WriteFile(file, old);
  EXPECT_EQ(writer()("s", "k", "2", file.c_str()), -1);
  EXPECT_EQ(conf_test::ReadFile(file).size(), old.size());
}

TEST_P(IniWrite, FileWithANulByteIsNotReplaced) {
  // Built from the text before the NUL, the new file would lose section t.
  Root root(GetParam());
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("nul.ini");
  // The length is needed because a plain string constructor would stop at the NUL after 7 bytes;
  // 17 covers the text up to its last line feed.
  const std::string old("[s]\nk=1\0\n[t]\nx=2\n", 17);
  conf_test::WriteFile(file, old);
  EXPECT_EQ(writer()("s", "k", "2", file.c_str()), -1);
  EXPECT_EQ(conf_test::ReadFile(file), old);
}

TEST_P(IniWrite, TextGrowingPastTheLimitIsRefused) {
  Root root(GetParam());
  ASSERT_TRUE(root.laid());
  std::string file = root.Conf("full.ini");
  // 8 bytes plus the filler make exactly the limit, so the load succeeds. Going from "1" to "123"
  // adds two bytes, and it is the check on the new text that refuses.
  std::string old = "[s]\nk=1\n" + std::string(MAX_INI_FILE_LEN - 8, 'x');
  ASSERT_EQ(old.size(), static_cast<size_t>(MAX_INI_FILE_LEN));
  conf_test::WriteFile(file, old);
  EXPECT_EQ(writer()("s", "k", "123", file.c_str()), -1);
  EXPECT_EQ(conf_test::ReadFile(file), old);
}

// The generated names tell from a failing test's name which writer it used.
INSTANTIATE_TEST_SUITE_P(Procedures, IniWrite, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "MoveByScript" : "Rename"; });

TEST(IniBuffer, ReplaceWithoutAddLeavesAbsentKeys) {
  char buf[64] = "[s]\na=1\n";
  // Absent key without adding: success is returned although nothing was changed.
  EXPECT_EQ(ReplaceProfileString("s", "k", "v", buf, sizeof(buf), 0), 0);
  EXPECT_STREQ(buf, "[s]\na=1\n");
  EXPECT_EQ(ReplaceProfileString("s", "a", "2", buf, sizeof(buf), 0), 0);
  EXPECT_STREQ(buf, "[s]\na=2\n");
  // This call always adds. Section t is missing, so it goes to the end after a blank line.
  EXPECT_EQ(replace_profile_string("t", "k", "v", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "[s]\na=2\n\n[t]\nk=v\n");
}

TEST(IniBuffer, TooSmallBufferIsLeftUnchanged) {
  char buf[16] = "[s]\na=1\n";
  // The 8 bytes present and the 10 of "key=value\n" make 18, and 19 with the terminator, which
  // does not fit into 16.
  EXPECT_EQ(replace_profile_string("s", "key", "value", buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "[s]\na=1\n");
}

struct FlatCase {
  const char *name;
  const char *old_text;
  const char *key;
  const char *value;
  const char *new_text;
};

// In the last row "[k=1]" contains the key and a '=', but a line starting with '[' is never
// searched for a pair. A ';' line is passed over as well, so its key is appended anew.
constexpr FlatCase kFlatCases[] = {
    {"replace", "a=1\nk=2\n", "k", "9", "a=1\nk=9\n"},
    {"blank key trimmed", "a=1\n k = 2\n", "k", "9", "a=1\n k =9\n"},
    {"append", "a=1\n", "k", "9", "a=1\nk=9\n"},
    {"append after a last line without line feed", "a=1", "k", "9", "a=1\nk=9\n"},
    {"empty text", "", "k", "9", "k=9\n"},
    {"comment not matched", ";k=1\n", "k", "9", ";k=1\nk=9\n"},
    {"section lines skipped", "[k=1]\nk=2\n", "k", "9", "[k=1]\nk=9\n"},
};

TEST(IniBuffer, FlatTextTable) {
  for (const FlatCase &c : kFlatCases) {
    SCOPED_TRACE(c.name);
    char buf[128];
    // Loads a fresh, terminated text for each row, as the editor requires.
    snprintf(buf, sizeof(buf), "%s", c.old_text);
    ASSERT_EQ(replace_profile_string_without_section(c.key, c.value, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, c.new_text);
  }
  char buf[32] = "a=1\n";
  // The line feed would have added a second pair, b=2, behind the first.
  EXPECT_EQ(replace_profile_string_without_section("k", "1\nb=2", buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "a=1\n");
}

TEST(IniNetworkType, WritesTheNetworkWordOfTheEnvironment) {
  Root root;
  ASSERT_TRUE(root.laid());
  // Each part starts from -1, the value that also remains after the unknown reply at the end, so
  // an answer from an earlier part cannot decide the next one.
  g_storage_network_separate = -1;
  char buf[256] = "";
  EXPECT_EQ(replace_network_physic_profile("g_net_be_physical_port", "X", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "[NRV_GLOBAL]\ng_be_network_info=net3_X_be\n");
  // The name has further characters after "g_net_physical" and still selects g_network_info. As a
  // new key it is placed at the top of the section, ahead of the entry written before.
  EXPECT_EQ(replace_network_physic_profile("g_net_physicalANY", "Y", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "[NRV_GLOBAL]\ng_network_info=net3_Y\ng_be_network_info=net3_X_be\n");
  // A name that fits neither entry is no error.
  EXPECT_EQ(replace_network_physic_profile("other", "Z", buf, sizeof(buf)), 0);
  EXPECT_NE(root.Calls().find("sub_health_handler.sh [is_three_net_env]"), std::string::npos);

  g_storage_network_separate = -1;
  // The reply has to be set before the call that asks for it. Result 2 turns the prefix from net3_
  // into net2_.
  root.AddReply("sub_health_handler.sh is_three_net_env result=2;value=two;");
  std::string file = root.Conf("osd.cfg");
  EXPECT_EQ(write_network_physic_profile_without_mv(file.c_str(), "g_net_physical", "A"), 0);
  // The file did not exist before, so it holds just the new section with its one entry.
  EXPECT_EQ(conf_test::ReadFile(file), "[NRV_GLOBAL]\ng_network_info=net2_A\n");

  g_storage_network_separate = -1;
  root.AddReply("sub_health_handler.sh is_three_net_env result=7;value=unknown;");
  // A reply that is neither kind of network fails the write with 1 and leaves the variable at -1.
  EXPECT_EQ(write_network_physic_profile(file.c_str(), "g_net_physical", "B"), 1);
  EXPECT_EQ(g_storage_network_separate, -1);
}

TEST(IniPaths, ProcessConfigurationFiles) {
  Root root(false);
  char buf[256] = "keep";
  norvane_agent_get_osd_conf(7, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), root.root() + "/opt/kelvane/persistence_layer/osd/conf/osd_7_conf.cfg");
  norvane_agent_get_process_conf_file(PROCESS_VBS, "c1", buf, sizeof(buf));
  // The given name becomes part of the vbs file name, whereas the mdc path is fixed and takes a
  // null name.
  EXPECT_EQ(std::string(buf), root.root() + "/opt/norvane/vbs/conf/vbs_c1_config.cfg");
  norvane_agent_get_process_conf_file(PROCESS_MDC, nullptr, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), root.root() + "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg");
  // A name that does not fit is not cut into another file's: none at all, which the callers refuse.
  const size_t whole = std::strlen(buf) + 1;
  // whole includes the terminator, so this is the smallest size that fits; one byte less must give
  // the empty string.
  norvane_agent_get_process_conf_file(PROCESS_MDC, nullptr, buf, static_cast<int>(whole));
  EXPECT_EQ(std::string(buf), root.root() + "/opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg");
  norvane_agent_get_process_conf_file(PROCESS_MDC, nullptr, buf, static_cast<int>(whole - 1));
  EXPECT_EQ(std::string(buf), "");
}

}  // namespace
