#include "handlers/agent_upgrade.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "utility/oru_test_support.h"

namespace {

TEST(UpgradeFlag, OnlyTheExactWordTrueCountsAsUpgrading) {
  struct Case {
    const char *file;  // null: no file at all
    int want;
  };
  const Case cases[] = {
      {"in_upgrade_or_rollback=true\n", 1},
      {"in_upgrade_or_rollback=TRUE\n", 0},
      {"in_upgrade_or_rollback=yes\n", 0},
      {"in_upgrade_or_rollback=true # comment\n", 1},
      {"in_upgrade_or_rollback=truest\n", 0},
      {"other=true\n", 0},
      {nullptr, 0},
  };
  nrv_test::TempRoot root;
  nrv_test::RunLog log(root);
  ASSERT_TRUE(log.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
    std::string path = root.path() + AGENT_UPGRADE_STATUS_FILE;
    std::remove(path.c_str());
    if (c.file != nullptr) root.Write(AGENT_UPGRADE_STATUS_FILE, c.file);
    EXPECT_EQ(c.want, IsUpgrading());
    EXPECT_EQ(c.want == 1 ? AGENT_UPGRADE_REFUSED : 0, checkUpgradeMode(static_cast<int>(0xFFFFFFFFu)));
    EXPECT_EQ(0, checkUpgradeMode(0x3020F4C));
  }
}

}  // namespace
