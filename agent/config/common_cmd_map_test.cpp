#include <gtest/gtest.h>

#include <string>

#include "config/common_cmd_map.h"
#include "config_test_support.h"
#include "utility/oru_list.h"

namespace {

TEST(CommonCmdMap, LinesCodesAndItems) {
  conf_test::Root root(false);
  root.Write("/opt/kelvane/agent/conf/command_map",
             "# agent@process@ack@meaning@type\n"
             "0x395@0x10@0x11@query vbs@vbs@offset=4,type_bit=16@offset=8,type_bit=32\n"
             "3a0@20@21@mdc thing@mdc\n"
             "3a1@20@21@kvs thing@kvs\n"
             "3a2@20@21@odd thing@xyz\n"
             "broken line\n"
             "3a0@30@31@mdc later@mdc@offset=2,type_bit=8\n");
  ASSERT_EQ(InitCommonCmd(), 0);
  char name[64] = {};
  ASSERT_EQ(norvane_agent_common_cmd_get_name_by_code(0x395, name, sizeof(name), nullptr), 0);
  EXPECT_STREQ(name, "query vbs");
  ASSERT_EQ(norvane_agent_common_cmd_get_name_by_code(0x3a0, name, sizeof(name), nullptr), 0);
  EXPECT_STREQ(name, "mdc later");  // the later line wins
  EXPECT_EQ(norvane_agent_common_cmd_get_name_by_code(0x999, name, sizeof(name), nullptr), 1);
  EXPECT_EQ(norvane_agent_common_cmd_get_name_by_code(0x395, nullptr, 8, nullptr), 1);
  EXPECT_EQ(norvane_agent_common_cmd_is_have_code(0x395), 0);
  EXPECT_EQ(norvane_agent_common_cmd_is_have_code(0x3a0), 1);
  EXPECT_NE(norvane_agent_common_cmd_is_have_code(0x3a1), 3);
  EXPECT_EQ(norvane_agent_common_cmd_is_have_code(0x3a2), 3);
  EXPECT_EQ(norvane_agent_common_cmd_is_have_code(0x999), 3);
  common_code_map *map = GetCommonMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size, 4);
  // The byte-order items of the first line, in line order.
  const common_code_entry_t *e = map->table[0x395 % COMMON_CMD_MAP_CAPACITY];
  ASSERT_NE(e, nullptr);
  const auto *first = reinterpret_cast<const common_offset_t *>(e->value.offset_list.next);
  const auto *second = reinterpret_cast<const common_offset_t *>(first->brother.next);
  EXPECT_EQ(first->offset, 4);
  EXPECT_EQ(first->type, 0u);
  EXPECT_EQ(second->offset, 8);
  EXPECT_EQ(second->type, 1u);
}

// The target is the process type's first three characters in any case.
TEST(CommonCmdMap, TargetByTheTypesFirstThreeLetters) {
  const struct {
    const char *type;
    int target;
  } cases[] = {
      {"vbs", 0}, {"VBS", 0}, {"vbs_client", 0}, {"Mdc", 1}, {"VFS", 2}, {"vfs2", 2},
      {"kvs", 4}, {"KVSx", 4}, {"vb", 3},       {"osd", 3}, {"xvbs", 3},
  };
  conf_test::Root root(false);
  std::string text;
  int code = 0x500;
  for (const auto &c : cases) {
    char line[96];
    snprintf(line, sizeof(line), "%x@10@11@meaning@%s\n", code++, c.type);
    text += line;
  }
  root.Write("/opt/kelvane/agent/conf/command_map", text);
  ASSERT_EQ(InitCommonCmd(), 0);
  code = 0x500;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(norvane_agent_common_cmd_is_have_code(code++), c.target);
  }
}

TEST(CommonCmdMap, MissingFileGivesAnEmptyMap) {
  conf_test::Root root(false);
  ASSERT_EQ(InitCommonCmd(), 0);
  EXPECT_EQ(norvane_agent_common_cmd_is_have_code(0x395), 3);
}

}  // namespace
