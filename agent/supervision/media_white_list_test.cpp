// The white-list rule over OSD and cache disks, and the whole check over the stand-in DIDO media and
// the handle script's OSD ESNs.
#include "media_white_list.h"

#include <string>
#include <vector>

#include "config/oru_time_out.h"
#include "dido/media_table.h"
#include "supervision_test_support.h"

namespace supervision_test {
namespace {

using nrv_test::MediaRow;

// Gives each test a white list of two known entries in the global g_disk_white_list and puts the
// former content back afterwards, so tests do not affect one another through it.
class MediaWhiteListTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    // The copy must be taken before the global is cleared in the next step.
    saved_ = std::make_unique<disk_white_list_t>(g_disk_white_list);
    g_disk_white_list = {};
    Approve("Acme", "XS1920-FAST");
    Approve("Bolt", "BX-400");
  }
  void TearDown() override {
    g_disk_white_list = *saved_;
    SupervisionTest::TearDown();
  }
  // Appends at the current count, so it builds on whatever list the test has left in place; there
  // is no check against the table's size.
  static void Approve(const char *vendor, const char *model) {
    disk_white_list_info_t &w = g_disk_white_list.disk_white_list_info[g_disk_white_list.disk_white_list_num++];
    snprintf(w.vendor, sizeof(w.vendor), "%s", vendor);
    snprintf(w.model, sizeof(w.model), "%s", model);
  }
  // Status defaults to 1, as for a disk matched to a medium, because the rule ignores anything
  // else.
  static pool_disk_info_t Disk(const char *esn, const char *vendor, const char *model, uint8_t type,
                               uint8_t status = 1) {
    pool_disk_info_t d{};
    snprintf(d.disk_esn, sizeof(d.disk_esn), "%s", esn);
    snprintf(d.disk_vendor, sizeof(d.disk_vendor), "%s", vendor);
    snprintf(d.disk_model, sizeof(d.disk_model), "%s", model);
    d.disk_type = type;
    d.disk_status = status;
    return d;
  }
  static std::vector<std::string> Esns(const pool_disk_list_t &l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.disk_num; ++i) out.push_back(l.disk_info[i].disk_esn);
    return out;
  }
  std::unique_ptr<disk_white_list_t> saved_;
};

// Each row puts one disk through the main storage rule. The rows for the model show the direction
// of the match: "1920" lies inside "XS1920-FAST" and passes, while "BX-4000" is longer than
// "BX-400" and is alarmed. The empty model is alarmed although an empty text would be found in any
// entry.
TEST_F(MediaWhiteListTest, Matches) {
  struct Case {
    const char *what;
    pool_disk_info_t disk;
    bool alarmed;
  };
  const Case cases[] = {
      {"model at the start of the entry", Disk("E", "Acme", "XS1920", DIDO_MEDIA_TYPE_PCIE_SSD), false},
      {"model in the middle", Disk("E", "Acme", "1920", DIDO_MEDIA_TYPE_NVME_SSD), false},
      {"model at the end", Disk("E", "Acme", "FAST", DIDO_MEDIA_TYPE_SAS_SSD), false},
      {"vendor and model without regard to case", Disk("E", "aCME", "xs1920-fast", DIDO_MEDIA_TYPE_SATA_SSD), false},
      {"model not in the entry", Disk("E", "Acme", "XS1921", DIDO_MEDIA_TYPE_PCIE_SSD), true},
      {"model of another vendor's entry", Disk("E", "Acme", "BX-400", DIDO_MEDIA_TYPE_PCIE_SSD), true},
      {"model longer than the entry", Disk("E", "Bolt", "BX-4000", DIDO_MEDIA_TYPE_PCIE_SSD), true},
      {"own vendor, any model", Disk("E", "ZENTHO", "ANYTHING", DIDO_MEDIA_TYPE_PCIE_SSD), false},
      {"empty vendor", Disk("E", "", "XS1920", DIDO_MEDIA_TYPE_PCIE_SSD), true},
      {"empty model", Disk("E", "Acme", "", DIDO_MEDIA_TYPE_PCIE_SSD), true},
      {"foreign HDD is not judged", Disk("E", "Other", "H", DIDO_MEDIA_TYPE_SAS_HDD), false},
      {"M.2 disk is not judged", Disk("E", "Other", "M", DIDO_MEDIA_TYPE_M2_SATA), false},
      {"disk not found among the media", Disk("E", "Other", "S", DIDO_MEDIA_TYPE_PCIE_SSD, 0), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // New zeroed lists for each row, so an alarm from one case cannot be counted in the next.
    auto in = std::make_unique<pool_disk_list_t>();
    auto alarm = std::make_unique<pool_disk_list_t>();
    in->disk_info[0] = c.disk;
    in->disk_num = 1;
    check_mainstorage_white_list(in.get(), alarm.get());
    EXPECT_EQ(alarm->disk_num, c.alarmed ? 1 : 0);
  }
}

// With no entries left, even "Acme" is unapproved, so every foreign SSD is alarmed and the list
// can be driven to its limit.
TEST_F(MediaWhiteListTest, EmptyWhiteListAndTheSharedLimit) {
  g_disk_white_list = {};
  auto osd = std::make_unique<pool_disk_list_t>();
  auto cache = std::make_unique<pool_disk_list_t>();
  auto alarm = std::make_unique<pool_disk_list_t>();
  for (int i = 0; i < 20; ++i) osd->disk_info[osd->disk_num++] = Disk(("O" + std::to_string(i)).c_str(), "Acme", "X", 1);
  // After 20 main storage alarms there are 4 of 24 places left: C0 to C3 take indexes 20 to 23,
  // and C4 and C5 are dropped.
  for (int i = 0; i < 6; ++i) cache->disk_info[cache->disk_num++] = Disk(("C" + std::to_string(i)).c_str(), "Acme", "X", 2);
  check_mainstorage_white_list(osd.get(), alarm.get());
  EXPECT_EQ(alarm->disk_num, 20);
  // Gets the same alarm list without a reset, which is what makes the two rules share the limit.
  check_cache_white_list(cache.get(), alarm.get());
  EXPECT_EQ(alarm->disk_num, POOL_DISK_LIST_MAX) << "main storage and cache share 24 places";
  EXPECT_EQ(std::string(alarm->disk_info[23].disk_esn), "C3");
}

// Follows one OSD HDD to its cache disk through the script replies. The check itself only returns
// 0 and logs, so the test first looks at the script calls and then repeats the steps to see the
// lists.
TEST_F(MediaWhiteListTest, WholeCheckOverMediaAndScript) {
  // H1 is an HDD whose cache is C1, a foreign SSD. NV2 is a foreign SSD too, but no OSD ESN names
  // it, so it must not show up among the alarms.
  nrv_test::WriteMediaTable(root_->root(),
                            {
                                {"nvme0n1", "NV1", DIDO_MEDIA_TYPE_NVME_SSD, 7, 512, 0, 0, "Acme", "XS1920"},
                                {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512, 0, 0, "Other", "HDD1"},
                                {"sde", "C1", DIDO_MEDIA_TYPE_SATA_SSD, 4, 512, 0, 0, "Other", "CACHE1"},
                                {"sdf", "NV2", DIDO_MEDIA_TYPE_PCIE_SSD, 5, 512, 0, 0, "Other", "Q"},
                            });
  // ESNs end at their last '_'; a repeat counts once; text after the last '@' is dropped.
  AddReply("norvane_agent_handle.sh get_osd_esn_in_monitor_file result=0;value=NV1_0@H1_1@H1_2@NV2_x_0@TAIL;");
  // Only sdd needs a cache reply: NV1 is an NVMe disk, a type that is not asked for a cache
  // device.
  AddReply("norvane_agent_handle.sh get_cache_esn?hdd?/dev/sdd?0 result=0;value=C1;");
  auto osd = std::make_unique<pool_disk_list_t>();
  ASSERT_EQ(get_pool_osd_disk_esn(osd.get()), 0);
  EXPECT_EQ(Esns(*osd), (std::vector<std::string>{"NV1", "H1", "NV2_x"}));

  EXPECT_EQ(agent_check_media_white_list(), 0);
  // Proves that the lookup ran with the device path built from the medium's name and with start
  // block 0.
  EXPECT_NE(Calls().find("norvane_agent_handle.sh [get_cache_esn] [hdd] [/dev/sdd] [0]"), std::string::npos)
      << Calls();

  // The parts, to see what the check judged: NV1 approved; the HDD not judged; its foreign cache is.
  auto media = std::make_unique<dido_media_intf_req_t>();
  int n = 0;
  ASSERT_EQ(get_all_disk_info(media.get(), &n), 0);
  auto cache = std::make_unique<pool_disk_list_t>();
  auto alarm = std::make_unique<pool_disk_list_t>();
  // Uses the OSD list parsed above and fills its entries in place, which the checks on disk_name
  // and disk_status below depend on.
  get_cache_disk_list(osd.get(), cache.get(), media.get(), n);
  EXPECT_EQ(Esns(*cache), std::vector<std::string>{"C1"});
  EXPECT_EQ(std::string(osd->disk_info[0].disk_name), "nvme0n1");
  EXPECT_EQ(osd->disk_info[2].disk_status, 0) << "NV2_x is no medium's ESN";
  check_mainstorage_white_list(osd.get(), alarm.get());
  check_cache_white_list(cache.get(), alarm.get());
  // One alarm remains: NV1 is approved since "XS1920" is part of "XS1920-FAST", H1 is no SSD, and
  // NV2_x was never matched.
  EXPECT_EQ(Esns(*alarm), std::vector<std::string>{"C1"});

  // A non-zero script result makes the ESN list unreadable, and the whole check must then report 1
  // instead of passing with no disks.
  AddReply("norvane_agent_handle.sh get_osd_esn_in_monitor_file result=3;value=x;");
  EXPECT_EQ(agent_check_media_white_list(), 1);
}

}  // namespace
}  // namespace supervision_test
