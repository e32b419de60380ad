#include "disk/zk_slot_file.h"

#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "disk/disk_records.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

class ZkSlotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    nrv_test::WriteMediaTable(sandbox_.root(), {{"sdc", "ZK-PART-DISK", DIDO_MEDIA_TYPE_SATA_SSD, 2, 512}});
    sandbox_.AddReply("norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;");
    g_zk_slot = -1;
  }
  std::string File() const { return oru_test::ReadFile(Path()); }
  std::string Path() const { return sandbox_.Path("/opt/kelvane/agent/conf/zk_slot_info"); }
  // Names in the conf folder that are neither the slot file nor there before.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    DIR *d = opendir(sandbox_.Path("/opt/kelvane/agent/conf").c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.find("zk_slot_info") != std::string::npos && n != "zk_slot_info") out.push_back(n);
    }
    closedir(d);
    return out;
  }
  oru_test::SandboxRoot sandbox_;
};

// Write then read: the forms, what reading completes, what it caches.
TEST_F(ZkSlotFileTest, FormsAndReadBack) {
  struct Case {
    const char *what;
    bool new_form;
    int slot;
    const char *esn;
    std::string written;
    int read;          // get_zk_disk_slot(esn)
    int cached;        // g_zk_slot afterwards
    std::string after;  // the file after the read
  };
  const Case cases[] = {
      {"old form, partition: the read completes the ESN", false, 1024, "IGNORED", "zk_slot=1024\n", 0, 1024,
       "zk_slot=1024\nzk_esn=ZK-PART-DISK\n"},
      {"old form, directory without ESN", false, 130, "", "zk_slot=130\n", ZK_SLOT_CHECK_FAIL, -1, "zk_slot=130\n"},
      {"old form, directory with ESN", false, 129, "DIR-ESN", "zk_slot=129\n", 0, 129,
       "zk_slot=129\nzk_esn=DIR-ESN\n"},
      {"new form, slot 12", true, 12, "E12", "zk_slot=12\nzk_esn=E12\n", 0, 12, "zk_slot=12\nzk_esn=E12\n"},
      {"new form, slot 70000", true, 70000, "E7", "zk_slot=70000\nzk_esn=E7\n", ZK_SLOT_CHECK_FAIL, -1,
       "zk_slot=70000\nzk_esn=E7\n"},
      {"old form, physical slot", false, 5, "E5", "zk_slot=5\nzk_esn=E5\n", 0, 5, "zk_slot=5\nzk_esn=E5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_zk_slot = -1;
    ASSERT_EQ(c.new_form ? write_zk_disk_slot_new(c.slot, c.esn) : write_zk_disk_slot_old(c.slot, c.esn), 0);
    EXPECT_EQ(File(), c.written);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(get_zk_disk_slot(c.esn), c.read);
    EXPECT_EQ(get_zk_slot(), c.cached);
    EXPECT_EQ(File(), c.after);
  }
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [write_zk_esn] [1024] [ZK-PART-DISK]"), std::string::npos);
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [get_zk_dev_name] [0] []"), std::string::npos);
  EXPECT_EQ(write_zk_disk_slot_new(1, nullptr), 1);
}

TEST_F(ZkSlotFileTest, ReadingFailuresLeaveTheCache) {
  ASSERT_EQ(write_zk_disk_slot_new(12, "E12"), 0);
  ASSERT_EQ(get_zk_disk_slot("E12"), 0);
  int slot = 0;
  char esn[64];
  ds_copy_metadisk_info(&g_ds_metadisk_info_zk, &slot, esn, nullptr, nullptr);
  EXPECT_EQ(slot, 12);
  EXPECT_STREQ(esn, "E12");
  struct Case {
    const char *what;
    const char *text;  // null: no file
    int read;
  };
  const Case cases[] = {
      {"no slot line", "zk_esn=E\n", ZK_SLOT_READ_FAIL},
      {"no file: nothing to do", nullptr, 0},
      {"the ESN cannot be written", "zk_slot=7\n", ZK_SLOT_CHECK_FAIL},
  };
  sandbox_.AddReply("norvane_agent_handle.sh write_zk_esn* result=1;value=x;");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(Path().c_str());
    if (c.text != nullptr) oru_test::WriteFile(Path(), c.text);
    EXPECT_EQ(get_zk_disk_slot(nullptr), c.read);
    EXPECT_EQ(get_zk_slot(), 12);
  }
  oru_test::WriteFile(Path(), "zk_slot=abc\nzk_esn=E\n");
  EXPECT_EQ(get_zk_disk_slot(nullptr), 0) << "a slot that is no number reads as 0";
  EXPECT_EQ(get_zk_slot(), 0);

  EXPECT_EQ(clear_zk_slot_info(), 0);
  EXPECT_EQ(get_zk_slot(), -1);
  ds_copy_metadisk_info(&g_ds_metadisk_info_zk, &slot, esn, nullptr, nullptr);
  EXPECT_EQ(slot, -1);
  EXPECT_STREQ(esn, "");
  clear_zk_slot_file();
  EXPECT_NE(access(Path().c_str(), F_OK), 0);
  clear_zk_slot_file();  // a missing file is no error
}

// A write that cannot complete leaves the old file whole.
TEST_F(ZkSlotFileTest, FailedWriteKeepsTheOldFile) {
  ASSERT_EQ(write_zk_disk_slot_new(12, "E12"), 0);
  {
    oru_test::FileSizeLimit limit(4);
    EXPECT_EQ(write_zk_disk_slot_new(13, "E13-LONGER-THAN-THE-LIMIT"), 1);
  }
  EXPECT_EQ(File(), "zk_slot=12\nzk_esn=E12\n");
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
