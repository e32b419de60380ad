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
  const std::string long_line = "pad=" + std::string(1019, 'x') + "k=cut\n";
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
      {"piece of a long line", long_line, "k"},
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

}  // namespace
