/*
 * Runs tables of answers through the name rule and the two list parsers. The name test calls
 * RootIsDiskName directly, while the list tests go through the parsers and also look for the
 * expected message in the run log. For failing lists the tables state what remains in the caller's
 * storage as well, because entries taken before the failure stay there.
 */
#include "disk_answer.h"

#include <string.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace sorrelin_test;

using DiskAnswerTest = SorrelinTest;

// The root goes in front of a disk name by plain joining: only a device directly under /dev stays
// under ROOT/dev, on a node as in a sandbox.
TEST(DiskName, OnlyADeviceDirectlyUnderDev) {
  // The prefix has 5 characters, and 5 + 58 = 63. One more letter would leave no room for the
  // terminator.
  const std::string longest = "/dev/" + std::string(58, 'a');  // 63 characters, a disk name's field
  const std::string tooLong = longest + "a";
  // The refused names fail at different points: "/dev" and "/devx/sda" at the prefix, "/dev/.."
  // and "/dev/-o" at the first character of the device, "/dev/sda/.." and "/dev/sda\n" at a later
  // one.
  const struct {
    std::string name;
    bool disk;
  } kCases[] = {
      {"/dev/sda", true},
      {"/dev/sdab", true},
      {"/dev/nvme0n1", true},
      {"/dev/nvme0n1p2", true},  // a partition, as the disk lists may give one
      {"/dev/sdb3", true},
      {"/dev/hioa", true},       // an SSD card's block device
      {"/dev/dm-0", true},
      {"/dev/x_y", true},
      {longest, true},
      {tooLong, false},
      {"/dev/../../../OUTSIDE/disk", false},
      {"/dev/../dev/sda", false},
      {"/dev/..", false},
      {"/dev/.", false},
      {"/dev/./sda", false},
      {"/dev/.sda", false},
      {"/dev/sda/..", false},
      {"/dev/disk/by-id/ata-X", false},
      {"/dev/sda/", false},
      {"/dev//sda", false},
      {"/dev/", false},
      {"/dev", false},
      {"", false},
      {"sda", false},
      {"dev/sda", false},
      {"//dev/sda", false},
      {"/devx/sda", false},
      {"/etc/shadow", false},
      {" /dev/sda", false},
      {"/dev/-o", false},
      {"/dev/_a", false},
      {"/dev/sd a", false},
      {"/dev/sda\n", false},
      {"/dev/it's", false},
      {"/dev/*", false},
      {"/dev/x#y", false},
      {"/dev/sda|true", false},
      {"/dev/$(id)", false},
  };
  for (const auto &c : kCases) {
    // The brackets make an empty name or a leading blank visible in a failure message.
    SCOPED_TRACE("[" + c.name + "]");
    EXPECT_EQ(c.disk, RootIsDiskName(c.name.c_str()));
  }
  EXPECT_FALSE(RootIsDiskName(nullptr));
}

TEST_F(DiskAnswerTest, ReadIoList) {
  struct Case {
    const char *rsp;
    int result;
    // The model in slot 0 after the call, checked for failures too: "A" beside a negative result
    // means the first entry was stored before a later one failed.
    const char *firstModel;
    unsigned oui;
    unsigned long long offset;
    const char *says;  // in the run log
  };
  // With room for two disks, the third entry gives -2. A lone line end is read as a one-field
  // name, hence the count of 1, and the run log shows that line end as a tab. The third field is
  // read as hexadecimal, so 486834 becomes 0x486834.
  constexpr Case kCases[] = {
      {"/dev/sda@ME619DXFMDE6TF@486834@2048\n", 1, "ME619DXFMDE6TF", 0x486834, 2048, ""},
      {"/dev/sda@LITEON CV8-8E240@0@0,/dev/nvme0n1@M2@1@1\n", 2, "LITEON CV8-8E240", 0, 0, ""},
      {"/dev/sda@A@0@0,/dev/sdb@B@0@0,/dev/sdc@C@0@0\n", -2, "A", 0, 0, "[Disk Detect] too many disk"},
      {"/dev/sda@ME619DXFMDE6TF@486834\n", -1, "", 0, 0, "[Disk Detect] analyze shell rsp failed: 3"},
      {"\n", -1, "", 0, 0, "[Disk Detect] analyze shell rsp failed: 1, disk info: \t\n"},
      {"/dev/../../../OUTSIDE/disk@SERIAL@0@0\n", -1, "", 0, 0,
       "[Disk Detect] disk name refused, not a device directly under /dev: /dev/../../../OUTSIDE/disk\n"},
      {"/dev/sda@A@0@0,/dev/disk/by-id/x@B@0@0\n", -1, "A", 0, 0,
       "[Disk Detect] disk name refused, not a device directly under /dev: /dev/disk/by-id/x\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.rsp);
    // A fresh zeroed group for each case, so whatever is found in it was put there by this call.
    SysDiskReadIoInfo g = {};
    EXPECT_EQ(c.result, ParseDiskReadIoInfo(c.rsp, &g, 2, true));
    EXPECT_STREQ(c.firstModel, g.diskInfo[0].diskModel);
    if (c.result > 0) {
      EXPECT_EQ(c.oui, g.diskInfo[0].ouiId);
      EXPECT_EQ(c.offset, g.diskInfo[0].readOffset);
      EXPECT_EQ((uint32_t)c.result, g.diskNum);
    }
    // The count is written after the last entry, so it stays 0 even where slot 0 was filled.
    if (c.result < 0) EXPECT_EQ(0u, g.diskNum);
    EXPECT_TRUE(RunLogHas(c.says)) << RunLog();
  }
  SysDiskReadIoInfo g = {};
  // With zk false the same refusal is logged under the other tag.
  EXPECT_EQ(-1, ParseDiskReadIoInfo("/dev/./sda@A@0@0\n", &g, 2, false));
  EXPECT_TRUE(RunLogHas("[SYS_READ]disk name refused, not a device directly under /dev: /dev/./sda\n")) << RunLog();
}

TEST_F(DiskAnswerTest, CheckList) {
  struct Case {
    const char *value;
    int result;
    // Differs from result on failure: a third disk gives -1 with 2 taken, and a bad second name
    // gives -1 with 1 taken.
    int taken;
    std::vector<std::string> entries;  // name@serial of those taken
    const char *says;
  };
  // Empty entries between commas are skipped here, whereas the read list fails on them. The serial
  // "S 1" is cut at the blank.
  const Case kCases[] = {
      {"/dev/sda@SN1,/dev/sdb@SN2\n", 2, 2, {"/dev/sda@SN1", "/dev/sdb@SN2"}, ""},
      {"/dev/nvme0n1@S 1\n", 1, 1, {"/dev/nvme0n1@S"}, ""},
      {",/dev/sda@SN1,,", 1, 1, {"/dev/sda@SN1"}, ""},
      {"", 0, 0, {}, ""},
      {"/dev/sda@SN1,/dev/sdb@SN2,/dev/sdc@SN3", -1, 2, {"/dev/sda@SN1", "/dev/sdb@SN2"}, "sys disk num:3 is too more!"},
      {"/dev/sda", -1, 0, {}, "analyze shell command rsp failed- disk_info=/dev/sda"},
      {"/dev/../../../OUTSIDE/disk@SERIAL@0@0\n", -1, 0, {},
       "[SYS_CHECK]disk name refused, not a device directly under /dev: /dev/../../../OUTSIDE/disk\n"},
      {"/dev/sda@SN1,/dev/-o@SN2\n", -1, 1, {"/dev/sda@SN1"}, "[SYS_CHECK]disk name refused, not a device directly under /dev: /dev/-o\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value);
    SysDiskId ids[ROOT_MAX_SYS_DISK] = {};
    // Starts at -1 so that a 0 in the result must have been written by the parser, even when the
    // first entry fails.
    int taken = -1;
    const int n = ParseDiskCheckInfo(c.value, ids, &taken);
    EXPECT_EQ(c.result, n);
    EXPECT_EQ(c.taken, taken);
    std::vector<std::string> got;
    // Reads just the slots that taken vouches for.
    for (int i = 0; i < taken; ++i) got.push_back(std::string(ids[i].diskName) + "@" + ids[i].diskEsn);
    EXPECT_EQ(c.entries, got);
    EXPECT_TRUE(RunLogHas(c.says)) << RunLog();
  }
}

}  // namespace
