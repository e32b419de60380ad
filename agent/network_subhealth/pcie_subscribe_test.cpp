// The PCIe subscription list read from the stand-in "pcie_op.sh".
#include "network_subhealth/pcie_subscribe.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/config_test_support.h"

namespace {

// The numbers start at 10, so the 64th id of Ids(65) is 0000:73:00.0, the last one the full list
// may keep.
std::string Ids(int n) {
  std::string v;
  for (int i = 0; i < n; ++i) v += "0000:" + std::to_string(10 + i) + ":00.0@";
  return v;
}

// Each case feeds one script answer through the real parser and compares the count, the outer ids
// and the masks.
TEST(PcieSubscribe, IdListTable) {
  conf_test::Root root(conf_test::Lay::kConf);
  ASSERT_TRUE(root.laid());
  const std::string long_id(40, 'a');
  struct Case {
    const char *name;
    std::string reply;
    int want;
    std::vector<std::string> ids;  // expected entries (only the first and last checked when many)
    uint32_t num;
  } cases[] = {
      {"two ids, each followed by @", "result=0;value=0000:3b:00.0@0000:86:00.1@;", 0, {"0000:3b:00.0", "0000:86:00.1"}, 2},
      {"last id without @", "result=0;value=0000:3b:00.0@0000:86:00.1;", 0, {"0000:3b:00.0", "0000:86:00.1"}, 2},
      {"no id", "result=0;value=@;", 0, {}, 0},
      {"empty item ends the list", "result=0;value=0000:3b:00.0@@0000:86:00.1@;", 0, {"0000:3b:00.0"}, 1},
      {"65 ids keep 64", "result=0;value=" + Ids(65) + ";", 0, {"0000:10:00.0", "0000:73:00.0"}, 64},
      {"an id over 31 characters is cut, the next one intact", "result=0;value=" + long_id + "@0000:3b:00.0@;", 0,
       {std::string(31, 'a'), "0000:3b:00.0"}, 2},
      {"script fails", "result=1;value=busy;", 1, {}, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    root.AddReply("pcie_op.sh query_pcie_id " + c.reply);
    devmon_subcribe_reg reg;
    // A non-zero fill shows whether an entry is cleared before its id is copied: without that, the
    // 31-character id would run on into 0x5A bytes.
    memset(&reg, 0x5A, sizeof(reg));
    reg.num = 0;
    ASSERT_EQ(get_pcie_subscribe_msg(&reg), c.want);
    // A failing script leaves the entries unfilled, so there is nothing further to compare.
    if (c.want != 0) continue;
    // Copied out because the gtest macros take their arguments by reference.
    uint32_t num = reg.num;
    ASSERT_EQ(num, c.num);
    if (!c.ids.empty()) {
      EXPECT_STREQ(reg.entry[0].pcie.pcie_id, c.ids.front().c_str());
      EXPECT_STREQ(reg.entry[reg.num - 1].pcie.pcie_id, c.ids.back().c_str());
    }
    for (uint32_t i = 0; i < reg.num; ++i) {
      uint32_t mask = reg.entry[i].pcie.event_mask;  // packed: read by value
      EXPECT_EQ(mask, 0xFFFFFFFFu);
    }
  }
  // Shows that the answers came through the script, called with the one argument query_pcie_id.
  EXPECT_NE(root.Calls().find("pcie_op.sh [query_pcie_id]"), std::string::npos) << root.Calls();
  EXPECT_EQ(get_pcie_subscribe_msg(nullptr), 1);
}

}  // namespace
