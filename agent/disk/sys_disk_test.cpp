#include "disk/sys_disk.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "disk/disk_records.h"
#include "disk/ds_lock.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

constexpr const char *kInquiry = "norvane_agent_handle_inquiry_disk.sh inquiry_disk?";

class SysDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    Replies({});
  }
  // Replaces the reply table: the node's defaults, then the given lines (the last match wins).
  void Replies(const std::vector<std::string> &lines) {
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    for (const char *l : {"get_sys_disk result=0;value=sys_disk:sda@sdb;", "get_sys_disk_new result=0;value=sys_disk:sda@sdb;",
                          "get_zk_partition_disk result=0;value=zk_partition_disk:sdc;"}) {
      sandbox_.AddReply(std::string(kInquiry) + l);
    }
    for (const std::string &l : lines) sandbox_.AddReply(l);
  }
  static std::vector<std::string> Names(const uvo_disk_info_t &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.disk_num; ++i) out.emplace_back(list.disk_info[i].disk_name);
    return out;
  }
  static std::string Caches(bool new_one) {
    char n[SYS_DISK_CACHE_LEN], o[SYS_DISK_CACHE_LEN];
    TEST_sys_disk_caches(n, o);
    return new_one ? n : o;
  }
  oru_test::SandboxRoot sandbox_;
};

// The listing answers of both sub-commands.
TEST_F(SysDiskTest, ListingAnswers) {
  struct Case {
    const char *value;
    int result;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"result=0;value=sys_disk:;", 0, {}},
      {"result=0;value=sys_disk:sda@sdb;", 0, {"sda", "sdb"}},
      {"result=0;value=sys_disk:sda;", 0, {"sda"}},
      {"result=0;value=other:sda;", 1, {}},
      {"result=4;value=sys_disk:sda;", 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    for (const char *sub : {"get_sys_disk", "get_sys_disk_new"}) {
      Replies({std::string(kInquiry) + sub + " " + c.value});
      auto list = std::make_unique<uvo_disk_info_t>();
      int ret = strcmp(sub, "get_sys_disk") == 0 ? get_sys_disk(list.get()) : get_sys_disk_new(list.get());
      EXPECT_EQ(ret, c.result) << sub;
      if (c.result == 0) {
        EXPECT_EQ(Names(*list), c.names) << sub;
      }
    }
  }
}

// The caches: a bare answer keeps a cache as it was, a failed refresh empties it, and an empty cache
// sends the listing to the script.
TEST_F(SysDiskTest, CachesKeepOrEmpty) {
  update_sys_disk_cache();
  EXPECT_EQ(Caches(true), "sda@sdb");
  EXPECT_EQ(Caches(false), "sda@sdb");

  Replies({std::string(kInquiry) + "get_sys_disk_new result=0;value=sys_disk:;",
           std::string(kInquiry) + "get_sys_disk result=0;value=sys_disk:;"});
  update_sys_disk_cache();
  EXPECT_EQ(Caches(true), "sda@sdb") << "a bare answer leaves the cache";
  EXPECT_EQ(Caches(false), "sda@sdb");

  // The cached listing runs no script.
  Replies({std::string(kInquiry) + "get_sys_disk result=0;value=sys_disk:sdx;"});
  auto list = std::make_unique<uvo_disk_info_t>();
  ASSERT_EQ(get_sys_disk_old_prefer_cache(list.get()), 0);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"sda", "sdb"}));

  Replies({std::string(kInquiry) + "get_sys_disk_new result=1;value=x;"});
  update_sys_disk_cache();
  EXPECT_EQ(Caches(true), "") << "a failed refresh empties the cache";
  EXPECT_EQ(Caches(false), "sda@sdb");
  Replies({std::string(kInquiry) + "get_sys_disk_new result=0;value=sys_disk:sdy;"});
  ASSERT_EQ(get_sys_disk_new_prefer_cache(list.get()), 0);
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"sdy"})) << "an empty cache asks the script";

  EXPECT_EQ(put_sys_disk_info_to_cache(nullptr, 10, "get_sys_disk"), 1);
  char buf[8];
  EXPECT_EQ(put_sys_disk_info_to_cache(buf, 0, "get_sys_disk"), 1);
  EXPECT_EQ(put_sys_disk_info_to_cache(buf, sizeof buf, nullptr), 1);
}

TEST_F(SysDiskTest, ZooKeeperPartitionDisk) {
  struct Case {
    const char *value;
    int result;
    const char *name;
  };
  const Case cases[] = {
      {"result=0;value=zk_partition_disk:;", 0, ""},
      {"result=0;value=zk_partition_disk:sdc;", 0, "sdc"},
      {"result=0;value=x;", 1, ""},
      {"result=2;value=zk_partition_disk:sdc;", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Replies({std::string(kInquiry) + "get_zk_partition_disk " + c.value});
    _uvo_disk_info_t disk{};
    EXPECT_EQ(get_zk_partition_disk(&disk), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(disk.disk_name, c.name);
      EXPECT_EQ(is_zk_partition_disk("sdc", &disk), c.name[0] != '\0' ? 1 : 0);
    }
  }
}

// The platform check: failures and unknown types count as in use; the name is one argument.
TEST_F(SysDiskTest, PlatformUse) {
  struct Case {
    const char *name;
    uint32_t type;
    const char *reply;  // null: the default success
    int in_use;
    const char *call;   // the recorded call, or null for none
  };
  const Case cases[] = {
      {"sdd", 1, nullptr, 0, "norvane_agent_handle.sh [hv_disk_conflict_check] [hv_disk_check] [sdd]"},
      {"sdd", 0x101, "hv_disk_conflict_check* result=3;value=x;", 1, "[hv_disk_check] [sdd]"},
      {"sdd", 2, nullptr, 0, "norvane_agent_handle.sh [hv_disk_conflict_check] [hv_zk_check]\n"},
      {"sd d;x", 3, nullptr, 0, "[hv_rep_zk_ccdb_check] [sd d;x]"},
      {"sdd", 4, nullptr, 1, nullptr},
      {"", 1, nullptr, 0, nullptr},
      {"sd\nd", 1, nullptr, 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
    Replies({});
    if (c.reply != nullptr) sandbox_.AddReply(std::string("norvane_agent_handle.sh ") + c.reply);
    oru_test::WriteFile(sandbox_.Path("/calls"), "");
    EXPECT_EQ(harrowby_in_use(c.name, c.type), c.in_use);
    std::string calls = sandbox_.Calls();
    if (c.call == nullptr) {
      EXPECT_EQ(calls.find("hv_disk_conflict_check"), std::string::npos) << calls;
    } else {
      EXPECT_NE(calls.find(c.call), std::string::npos) << calls;
    }
  }
}

TEST_F(SysDiskTest, RaidStateTexts) {
  struct Case {
    const char *reply;
    int state;
  };
  const Case cases[] = {
      {"result=0;value=1 Optimal;", 0},       {"result=0;value=raid1 Degraded;", 1},
      {"result=0;value=Optimal;", -1},        {"result=0;value=raid_state:;", -1},
      {"result=0;value=x;", -1},               {"result=1;value=1 Optimal;", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    Replies({std::string(kInquiry) + "get_disk_raid_state* " + c.reply});
    EXPECT_EQ(get_disk_raid_state("sda"), c.state);
  }
  oru_test::WriteFile(sandbox_.Path("/calls"), "");
  (void)get_disk_raid_state("sd a");
  EXPECT_NE(sandbox_.Calls().find("[inquiry_disk] [get_disk_raid_state] [sd a]"), std::string::npos);
}

// Hardware records: sizes, health and types; a record missing a field fails the parse.
TEST(HardSysDiskTest, RecordParsing) {
  struct Case {
    const char *text;
    int result;
    int slot;
    uint32_t size;
    uint64_t health;
    uint8_t type;
  };
  const Case cases[] = {
      {"diskSlot=3@diskEsn=E3@diskSize=1.5@diskSizeType=TB@diskState=Offln@diskType=SAS_HDD@", 0, 3, 1536, 0x4000, 4},
      {"diskSlot=0@diskEsn=E0@diskSize=446.6@diskSizeType=GB@diskState=Onln@diskType=SATA_SSD@", 0, 0, 446, 0, 3},
      {"diskSlot=1@diskEsn=E1@diskSize=2@diskSizeType=GB@diskState=Onln@diskType=NVME@", 0, 1, 2, 0, 0},
      {"diskSlot=1@diskEsn=E1@diskSize=2@diskSizeType=GB@diskState=Onln@", 1, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> body(kScanMediaRspFull);
    auto *rsp = reinterpret_cast<scan_media_rsp_t *>(body.data());
    std::string text = c.text;
    EXPECT_EQ(parse_sys_disk_info(rsp, text.data(), static_cast<int>(text.size() + 1)), c.result);
    if (c.result != 0) continue;
    ASSERT_EQ(rsp->media_num, 1);
    uvo_media_info_t e;
    memcpy(&e, body.data() + 2, sizeof e);
    int32_t slot = e.dev_slot;
    uint32_t size = e.dev_size;
    uint64_t health = e.dev_health;
    uint8_t type = e.dev_type;
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(health, c.health);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(g_ds_sys_disk_info.sys_disk_info[0].dev_slot, c.slot);
  }
  std::vector<uint8_t> body(kScanMediaRspFull);
  auto *rsp = reinterpret_cast<scan_media_rsp_t *>(body.data());
  std::string two = std::string(cases[0].text) + "#" + cases[1].text;
  ASSERT_EQ(parse_sys_disk_info(rsp, two.data(), static_cast<int>(two.size() + 1)), 0);
  EXPECT_EQ(rsp->media_num, 2);
  EXPECT_STREQ(g_ds_sys_disk_info.sys_disk_info[1].dev_esn, "E0");
}

// The system-disk record refresh and the system-media scan over the DIDO view.
class SysDiskRecordTest : public SysDiskTest {
 protected:
  // Empty caches and an empty record, whatever ran before in this process.
  void SetUp() override {
    SysDiskTest::SetUp();
    Replies({std::string(kInquiry) + "get_sys_disk* result=1;value=x;"});
    update_sys_disk_cache();
    Replies({});
    DsEmpty();
  }
  static void DsEmpty() {
    DsLocked lock(&g_ds_sys_disk_info.ds_sys_disk_info_lock);
    g_ds_sys_disk_info.disk_num = 0;
    g_ds_sys_disk_info.raid_type = 0;
  }
  void Node(const std::vector<MediaRow> &rows) { nrv_test::WriteMediaTable(sandbox_.root(), rows); }
  static std::vector<std::string> RecordNames() {
    std::unique_ptr<ds_sys_disk_info_t> copy(new ds_sys_disk_info_t());
    EXPECT_EQ(OruDumpAllSysDiskInfo(copy.get()), 0);
    std::vector<std::string> out;
    for (int i = 0; i < copy->disk_num; ++i) out.emplace_back(copy->sys_disk_info[i].dev_name);
    return out;
  }
};

TEST_F(SysDiskRecordTest, RefreshKeepsOneOrTwoDisksOfOneType) {
  struct Case {
    const char *what;
    std::vector<MediaRow> rows;
    const char *listing;
    std::vector<std::string> names;
    int raid_type;
  };
  const Case cases[] = {
      {"a RAID pair",
       {{"sda", "A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}, {"sdb", "B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512},
        {"sdd", "D", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512}},
       "sys_disk:sda@sdb",
       {"/dev/sda", "/dev/sdb"},
       1},
      {"one disk named by its partition",
       {{"sda", "A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}, {"sdd", "D", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512}},
       "sys_disk:sda3",
       {"/dev/sda"},
       0},
      {"three system disks",
       {{"sda", "A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}, {"sdb", "B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512},
        {"sdc", "C", DIDO_MEDIA_TYPE_SATA_HDD, 2, 512}},
       "sys_disk:sda@sdb@sdc",
       {},
       0},
      {"a mixed pair",
       {{"sda", "A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}, {"sdb", "B", DIDO_MEDIA_TYPE_SATA_SSD, 1, 512}},
       "sys_disk:sda@sdb",
       {},
       0},
      {"no system disk", {{"sdd", "D", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512}}, "sys_disk:", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A full record first, so that emptying shows.
    Node(cases[0].rows);
    Replies({});
    ds_update_sysdisk_info();
    ASSERT_EQ(RecordNames().size(), 2u);
    Node(c.rows);
    Replies({std::string(kInquiry) + "get_sys_disk_new result=0;value=" + c.listing + ";"});
    ds_update_sysdisk_info();
    EXPECT_EQ(RecordNames(), c.names);
    EXPECT_EQ(g_ds_sys_disk_info.raid_type, c.raid_type);
  }
  // A failed listing empties the record too.
  Node(cases[0].rows);
  Replies({});
  ds_update_sysdisk_info();
  Replies({std::string(kInquiry) + "get_sys_disk_new result=1;value=x;"});
  ds_update_sysdisk_info();
  EXPECT_TRUE(RecordNames().empty());
}

TEST_F(SysDiskRecordTest, SystemMediaScanListsTheRecordedDisks) {
  Node({{"sda", "A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}, {"sdb", "B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512},
        {"sdd", "D", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512}});
  g_ds_sys_disk_info.sys_disk_info[1].status = DS_SYS_DISK_SLOW;
  auto scan = [] {
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    uvo_api_scan_system_media(&req, &rsp);
    std::string body(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    EXPECT_EQ(rsp.status, 0);
    return body;
  };
  // Before a refresh the record is empty: nothing matches, even with hardware records.
  {
    DsEmpty();
    sandbox_.AddReply(std::string(kInquiry) +
                      "get_hard_sys_disk_info result=0;value=sys_disk:diskSlot=9@diskEsn=H9@diskSize=1@diskSizeType=TB@"
                      "diskState=Onln@diskType=SAS_HDD@;");
    std::string body = scan();
    ASSERT_EQ(body.size(), 133122u);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(body[1], 0);
  }
  Replies({});
  ds_update_sysdisk_info();
  std::string body = scan();
  ASSERT_EQ(body.size(), 133122u);
  uint16_t n;
  memcpy(&n, body.data(), 2);
  ASSERT_EQ(n, 2);
  uvo_media_info_t e[2];
  memcpy(e, body.data() + 2, sizeof e);
  EXPECT_STREQ(e[0].dev_name, "sda");
  EXPECT_STREQ(e[1].dev_name, "sdb");
  EXPECT_STREQ(e[0].dev_esn, "A");
  uint64_t health0 = e[0].dev_health, health1 = e[1].dev_health;
  EXPECT_EQ(health0, 0u);
  EXPECT_EQ(health1, static_cast<uint64_t>(DS_SYS_DISK_SLOW)) << "the record's fault bits are the health";
  EXPECT_EQ(body.find_first_not_of('\0', 2 + 2 * 260), std::string::npos);
}

}  // namespace
