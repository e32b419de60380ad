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
// 20 MB line was scanned again for every key): such a file is refused whole, on its first read.
TEST(SettingsFilesTest, RefusesAFileWithAnOverlongLine) {
  const auto line = [](size_t chars) { return "pad=" + std::string(chars - 4, 'x'); };
  struct Case {
    const char *name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"1022 and a line feed", line(1022) + "\nk=1\n", false},
      {"1023 and a line feed", line(1023) + "\nk=1\n", false},
      {"1024 and a line feed", line(1024) + "\nk=1\n", true},
      {"1022 at the end without a line feed", "k=1\n" + line(1022), false},
      {"1023 at the end without a line feed", "k=1\n" + line(1023), false},
      {"1024 at the end without a line feed", "k=1\n" + line(1024), true},
      {"a key in the long line's piece", line(1023) + "k=cut\n", true},
      {"20 MB first line", std::string(20 << 20, 'y') + "\nk=1\n", true},
  };
  conf_test::Root root(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    root.Write("/f", c.text);
    std::string path = root.Path("/f");
    oru_conf::SettingsFiles files;
    std::optional<std::string> got = files.value(path, "k");
    EXPECT_EQ(files.refused(path), c.refused);
    if (c.refused) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, "1");
    }
    EXPECT_EQ(files.reads(), 1);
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
