// The disk alarms of the start paths and the system-disk alarm, read back from the alarm library's
// journal in the sandbox root; the disk-missing alarm asks the sandboxed DIDO media table.
#include "disk_alarm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "config/oru_sys_val.h"
#include "dido/media_table.h"
#include "handlers/deploy_records.h"
#include "storage_pool.h"
#include "supervision_test_support.h"
#include "sys_disk_alarm.h"

namespace {

using supervision_test::SupervisionTest;

// Fixture with one pool and one disk: pool 3 is in memory and serial E2 sits in slot 2 of the
// media table. E2 therefore counts as present, while E9 counts as missing.
class DiskAlarmTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    mkdir(root_->Path("/var").c_str(), 0755);
    mkdir(root_->Path("/var/log").c_str(), 0755);
    g_agent_sys_val.manager_ip_family = 0;
    Address("127.0.0.2");
    clear_all_pool_storage_info();
    storage_param pool{};
    pool.pool_param.poolId = 3;
    // The missing-disk alarm words its slot by this type, so the pool needs one and not just an
    // id.
    pool.pool_param.stoarge_type = DIDO_MEDIA_TYPE_SATA_HDD;
    ASSERT_EQ(save_pool_storage_info_2_mem(&pool), 0);
    nrv_test::WriteMediaTable(root_->root(), {{"sdc", "E2", DIDO_MEDIA_TYPE_SATA_HDD, 2}});
  }
  void TearDown() override {
    clear_all_pool_storage_info();
    // The address is a global; emptying it keeps this test's node from reaching later tests.
    g_agent_sys_val.node_manager_ip[0] = '\0';
    SupervisionTest::TearDown();
  }
  static void Address(const char *ip) {
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "%s", ip);
  }
  // The journal lines that fn adds, without the decimal id and the times.
  static std::string Sent(const std::function<void()> &fn) {
    std::string journal = root_->Path(FML_ALARM_JOURNAL);
    // Deleting the journal first makes the returned text hold only what fn sent; if nothing was
    // sent, the text is empty.
    unlink(journal.c_str());
    fn();
    // Only a number in brackets directly before " level=" matches, which is the decimal form of
    // the id. The bracketed number after the type, as in "notice(2)", stays and can be compared.
    static const std::regex kDecimalId(R"(\(\d+\) level=)");
    static const std::regex kTime(R"( time=\d+\([^)]*\))");
    std::string text = std::regex_replace(oru_test::ReadFile(journal), kDecimalId, " level=");
    return std::regex_replace(text, kTime, "");
  }
  // Name and serial are fixed to those of the disk in the media table, so the cases vary only the
  // slot and the type.
  static dm_disk_info_t Disk(int slot, dido_media_type_t type) {
    dm_disk_info_t d{};
    snprintf(d.disk_name, sizeof(d.disk_name), "sdc");
    snprintf(d.disk_serial, sizeof(d.disk_serial), "E2");
    d.disk_slot_id = slot;
    d.disk_type = type;
    return d;
  }
  static osd_info_v52 Entry(const char *sn, nrv_u16 pool, nrv_u16 slot) {
    osd_info_v52 e{};
    snprintf(e.osd_sn, sizeof(e.osd_sn), "%s", sn);
    e.pool_id = pool;
    e.slot_no = slot;
    return e;
  }
};

// Each case sends one alarm and looks for its text inside the journal line. The first case of each
// kind checks the whole record, and the variants check only the location.
TEST_F(DiskAlarmTest, RecordsOfTheStartPaths) {
  struct Case {
    const char *what;
    std::function<void()> send;
    const char *expected;  // null: nothing sent
  };
  const Case cases[] = {
      {"write cache not closed",
       [] {
         dm_disk_info_t d = Disk(2, DIDO_MEDIA_TYPE_SATA_HDD);
         close_cache_alarm_send(&d, 2, 0x40403D18);
       },
       "type=notice(2) id=0x1001EA630001 level=2 cause=0 moc=\"StorageCluster\" resource=\"UVO\" "
       "location=\"127.0.0.2;2;sdc;E2;0x40403d18\" additional=\"sdc;E2;0x40403d18\""},
      {"write cache not closed, disk in a sub slot",
       [] {
         // 2 << 9 is 1024, so the value is 3 + 1024 = 1027. For a SATA HDD the low nine bits give
         // slot 3 and the bits above them give sub slot 2, written "3-2".
         dm_disk_info_t d = Disk(3 | (2 << 9), DIDO_MEDIA_TYPE_SATA_HDD);
         close_cache_alarm_send(&d, 2, 7);
       },
       "location=\"127.0.0.2;3-2;sdc;E2;0x7\""},
      {"write cache not closed, NVMe slots are plain numbers",
       [] {
         // The same 1027 as in the case above; only the disk type differs, and the number is now
         // written unsplit.
         dm_disk_info_t d = Disk(3 | (2 << 9), DIDO_MEDIA_TYPE_NVME_SSD);
         close_cache_alarm_send(&d, 2, 7);
       },
       "location=\"127.0.0.2;1027;sdc;E2;0x7\""},
      {"main-storage SSD faulty",
       [] {
         dm_disk_info_t d = Disk(2, DIDO_MEDIA_TYPE_PCIE_SSD);
         // The last argument, 1, selects the word SSD, and code 500 appears in hexadecimal as
         // 0x1f4.
         disk_faulty_alarm_send(&d, 0, 3, 500, 1);
       },
       "type=raise(0) id=0xF000A012D level=2 cause=15 moc=\"\" resource=\"\" "
       "location=\"127.0.0.2;2;E2;MainStorage;SSD;3;0x1f4\" additional=\"\""},
      {"main-storage HDD faulty",
       [] {
         dm_disk_info_t d = Disk(2, DIDO_MEDIA_TYPE_SATA_HDD);
         disk_faulty_alarm_send(&d, 0, 3, 500, 0);
       },
       "location=\"127.0.0.2;2;E2;MainStorage;HDD;3;0x1f4\""},
      {"OSD disk missing",
       [] {
         // E9 is not in the media table and pool 3 is in memory, so both the presence check and
         // the slot wording let the alarm through.
         osd_info_v52 e = Entry("E9", 3, 8);
         disk_alarm_send(&e);
       },
       "type=other(4) id=0xF000A0134 level=2 cause=0 moc=\"StorageCluster\" resource=\"KL_OSD\" "
       "location=\"127.0.0.2;8;E9\" additional=\"Unknow;Unknow\""},
      {"OSD disk present on the node",
       [] {
         osd_info_v52 e = Entry("E2", 3, 2);
         disk_alarm_send(&e);
       },
       nullptr},
      {"OSD disk missing, no physical slot",
       [] {
         // 5000 is the first slot number refused; pool and serial are those of the case that does
         // send.
         osd_info_v52 e = Entry("E9", 3, 5000);
         disk_alarm_send(&e);
       },
       nullptr},
      {"OSD disk missing, pool unknown",
       [] {
         // Only pool 3 was saved, so the record cannot be built for pool 4 and nothing reaches the
         // library.
         osd_info_v52 e = Entry("E9", 4, 8);
         disk_alarm_send(&e);
       },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string sent = Sent(c.send);
    if (c.expected == nullptr) {
      EXPECT_EQ(sent, "");
    } else {
      // A substring search lets the expected text leave out the rest of the line; on failure the
      // whole journal text is printed.
      EXPECT_NE(sent.find(c.expected), std::string::npos) << sent;
    }
  }
}

// The loop-back address silences all four; an empty one only the three start-path alarms (they
// compare the leading part, the system-disk alarm the whole text).
TEST_F(DiskAlarmTest, NodeAddressSilences) {
  struct Case {
    const char *ip;
    bool start_paths_sent;
    bool sys_disk_sent;
  };
  const Case cases[] = {{"127.0.0.2", true, true}, {"127.0.0.1", false, false}, {"", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ip);
    Address(c.ip);
    // All three alarms share one journal and are told apart by their ids. E9 and slot 8 are used
    // because a present disk would silence the third alarm whatever the address.
    std::string sent = Sent([] {
      dm_disk_info_t d = Disk(2, DIDO_MEDIA_TYPE_SATA_HDD);
      close_cache_alarm_send(&d, 2, 1);
      disk_faulty_alarm_send(&d, 0, 3, 1, 0);
      osd_info_v52 e = Entry("E9", 3, 8);
      disk_alarm_send(&e);
    });
    EXPECT_EQ(sent.find("id=0x1001EA630001") != std::string::npos, c.start_paths_sent) << sent;
    EXPECT_EQ(sent.find("id=0xF000A012D") != std::string::npos, c.start_paths_sent) << sent;
    EXPECT_EQ(sent.find("id=0xF000A0134") != std::string::npos, c.start_paths_sent) << sent;
    // -1 is neither of the expected results, 0 for sent and 1 for silenced, so a call that never
    // ran would be noticed.
    int ret = -1;
    sent = Sent([&ret] { ret = OruSendSysDiskAlarm(3, 0, "/dev/sdb", "SYS1"); });
    EXPECT_EQ(ret, c.sys_disk_sent ? 0 : 1);
    // The comparison gives whether the text was found, and that must equal the expectation. With
    // the empty address the location begins directly with ";/dev/sdb".
    EXPECT_EQ(sent.find("moc=\"\" resource=\"\" location=\"" + std::string(c.ip) + ";/dev/sdb;high temperature\"") !=
                  std::string::npos,
              c.sys_disk_sent)
        << sent;
  }
}

}  // namespace
