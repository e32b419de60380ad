#include "settings_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/oru_conf_var.h"
#include "config_test_support.h"

namespace {

struct ValueCase {
  const char *name;
  std::string text;
  const char *key;
};

// The cached reader must give what get_conf_var gives on the same file.
TEST(SettingsFilesTest, AgreesWithTheKeyReader) {
  // 1,023 characters and a line feed: the key reader reads the characters as one line, the line feed
  // as an empty one.
  const std::string longest = "pad=" + std::string(1018, 'x') + "k\nk=whole\n";
  const ValueCase cases[] = {
      {"plain", "a=1\nb=2\n", "b"},
      {"first of two", "b=1\nb=2\n", "b"},
      {"no final line feed", "a=1\nb=22", "b"},
      {"crlf", "b=3\r\n", "b"},
      {"comment cut", "b=4#five\n", "b"},
      {"blank cut", "b=5 6\n", "b"},
      {"empty value", "b=\n", "b"},
      {"longer key only", "bb=1\n", "b"},
      {"indented", " b=1\n", "b"},
      {"commented out", "#b=1\n", "b"},
      {"absent", "a=1\n", "b"},
      {"empty file", "", "b"},
      {"longest line", longest, "k"},
      {"key after an equals sign", "a=k=1\nk=2\n", "k"},
      {"equals in the value", "k=a=b\n", "k"},
      {"quoted", "b=\"ipv6\"\n", "b"},
  };
  conf_test::Root root(false);
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("/f", c.text);
    std::string path = root.Path("/f");
    char *want = nullptr;
    int rc = get_conf_var(path.c_str(), c.key, &want);
    oru_conf::SettingsFiles files;
    std::optional<std::string> got = files.value(path, c.key);
    ASSERT_EQ(got.has_value(), rc == 0);
    if (rc == 0) {
      EXPECT_EQ(*got, want);
      free(want);
    }
  }
}

TEST(SettingsFilesTest, ReadsAFileOnceUntilForgotten) {
  conf_test::Root root(false);
  root.Write("/f", "a=1\nb=2\n");
  std::string path = root.Path("/f");
  oru_conf::SettingsFiles files;
  EXPECT_EQ(files.value(path, "a"), "1");
  root.Write("/f", "a=9\nb=8\n");
  // The same version of the file for the whole load.
  EXPECT_EQ(files.value(path, "b"), "2");
  EXPECT_EQ(files.value(path, "c"), std::nullopt);
  EXPECT_EQ(files.reads(), 1);
  files.forget(path);
  EXPECT_EQ(files.value(path, "a"), "9");
  EXPECT_EQ(files.reads(), 2);
  // A missing file is read (and refused) once too.
  EXPECT_EQ(files.value(root.Path("/none"), "a"), std::nullopt);
  EXPECT_EQ(files.value(root.Path("/none"), "b"), std::nullopt);
  EXPECT_EQ(files.reads(), 3);
}

// A line longer than the line reads of get_conf_var (1,023 characters, its line feed not counted) was
// read in pieces, each taken as a line, so that a piece of a long value could pass for a setting (and a
// 20 MB line was scanned again for every key). The agent's settings refuse such a file whole, on its
// first read; a reader that skips long lines leaves that line alone out, a key inside it missing.
TEST(SettingsFilesTest, AnOverlongLineRefusesTheFileOrIsLeftOut) {
  using LongLine = oru_conf::SettingsFiles::LongLine;
  const auto line = [](size_t chars) { return "pad=" + std::string(chars - 4, 'x'); };
  struct Case {
    const char *name;
    std::string text;
    size_t long_line;     // the first overlong line's number, 0 for none
    const char *skipped;  // k when that line is left out; null: missing
  };
  const Case cases[] = {
      {"1022 and a line feed", line(1022) + "\nk=1\n", 0, "1"},
      {"1023 and a line feed", line(1023) + "\nk=1\n", 0, "1"},
      {"1024 and a line feed", line(1024) + "\nk=1\n", 1, "1"},
      {"1022 at the end without a line feed", "k=1\n" + line(1022), 0, "1"},
      {"1023 at the end without a line feed", "k=1\n" + line(1023), 0, "1"},
      {"1024 at the end without a line feed", "k=1\n" + line(1024), 2, "1"},
      {"a key in the long line's piece", line(1023) + "k=cut\n", 1, nullptr},
      {"a long comment between keys", "a=0\n#" + std::string(2000, 'c') + "\nk=1\n", 2, "1"},
      {"the key's own long line, then a short one", "k=" + std::string(1100, '2') + "\nk=1\n", 1, "1"},
      {"20 MB first line", std::string(20 << 20, 'y') + "\nk=1\n", 1, "1"},
  };
  conf_test::Root root(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("/f", c.text);
    std::string path = root.Path("/f");
    oru_conf::SettingsFiles refusing;
    std::optional<std::string> got = refusing.value(path, "k");
    EXPECT_EQ(refusing.refused(path), c.long_line != 0);
    EXPECT_EQ(got, c.long_line != 0 ? std::nullopt : std::optional<std::string>("1"));
    EXPECT_EQ(refusing.reads(), 1);

    oru_conf::SettingsFiles skipping(LongLine::kSkipped);
    got = skipping.value(path, "k");
    EXPECT_FALSE(skipping.refused(path));
    EXPECT_EQ(got, c.skipped != nullptr ? std::optional<std::string>(c.skipped) : std::nullopt);
    size_t first = 0;
    EXPECT_EQ(skipping.skipped(path, &first), c.long_line != 0 ? 1u : 0u);
    if (c.long_line != 0) EXPECT_EQ(first, c.long_line);
  }
}

// A refusal shows the value as the file holds it: the rest of the key's first line.
TEST(SettingsFilesTest, KeepsTheValueAsWritten) {
  conf_test::Root root(false);
  root.Write("/f", "a= 30 \nb=30 # half a minute\r\nb=2\nc=7");
  std::string path = root.Path("/f");
  oru_conf::SettingsFiles files;
  EXPECT_EQ(files.value(path, "a"), "");
  EXPECT_EQ(files.written(path, "a"), " 30 ");
  EXPECT_EQ(files.value(path, "b"), "30");
  EXPECT_EQ(files.written(path, "b"), "30 # half a minute\r");
  EXPECT_EQ(files.written(path, "c"), "7");
  EXPECT_EQ(files.written(path, "d"), std::nullopt);
  EXPECT_EQ(files.reads(), 1);
}

}  // namespace
