#include "deploy/disk_inquiry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deploy/disk_format.h"
#include "dido/media_table.h"
#include "disk/ssd_slots.h"
#include "handlers/handler_call_test_support.h"
#include "handlers/deploy_test_support.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Call;
using handler_test::Text;
using nrv_test::MediaRow;

// A sandbox with the stand-in scripts and the device table the disk layer reads, laid once per suite
// (laying takes seconds); each case starts with no calls and the default replies.
class DiskRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = std::make_unique<oru_test::SandboxRoot>();
    replies_ = oru_test::ReadFile(box_->Path("/replies"));
  }
  static void TearDownTestSuite() { box_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(box_->laid());
    setenv("NORVANE_ROOT", box_->root().c_str(), 1);
    ASSERT_EQ(0, oru_dir_init());
    oru_test::WriteFile(box_->Path("/replies"), replies_);
    ClearCalls();
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda;");
  }
  void Reply(const std::string &line) const { box_->AddReply(line); }
  void StorageIps(const std::string &value) const {
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=" + value + ";");
  }
  void Media(const std::vector<MediaRow> &rows) const { nrv_test::WriteMediaTable(box_->root(), rows); }
  std::string Calls() const { return box_->Calls(); }
  void ClearCalls() const { oru_test::WriteFile(box_->Path("/calls"), ""); }
  static inline std::unique_ptr<oru_test::SandboxRoot> box_;
  static inline std::string replies_;
};

// 2^31 sectors: 1 TiB.
// The system disk last: taking it out of a list moves the list's last entry into its place.
const std::vector<MediaRow> kNode = {
    {"sdb", "HDD-B", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512, 0, 1ULL << 31},
    {"sdc", "HDD-C", DIDO_MEDIA_TYPE_SATA_HDD, 4, 512, 0, 3ULL << 21},
    {"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512, 0, 1ULL << 31},
};

disk_info_t InquiryRecord(const char *sn, uint16_t slot, uint16_t gib, int type, uint64_t bytes) {
  disk_info_t r{};
  snprintf(r.disk_sn, sizeof r.disk_sn, "%s", sn);
  r.slot_no = slot;
  r.disk_capacity = gib;
  snprintf(r.disk_type, sizeof r.disk_type, "%d", type);
  snprintf(r.disk_model, sizeof r.disk_model, "MODEL");
  snprintf(r.disk_version, sizeof r.disk_version, "REV1");
  r.disk_size = bytes;
  return r;
}

std::string ScanBody(uint16_t pool) {
  deploy_test::Wire w;
  w.Text("hdd", 48).Be16(pool);
  return std::string(w.bytes().begin(), w.bytes().end());
}

TEST_F(DiskRequests, InquiryGoldenAnswersByVersion) {
  Media(kNode);
  StorageIps("10.0.0.1=4@10.0.0.2=4");
  const std::string records = Bytes(InquiryRecord("HDD-B", 3, 1024, DIDO_MEDIA_TYPE_SAS_HDD, 1099511627776ULL)) +
                              Bytes(InquiryRecord("HDD-C", 4, 3, DIDO_MEDIA_TYPE_SATA_HDD, 3ULL << 30));
  const uint16_t len = 2 * 190;
  const std::string tail = Bytes(len) + records;
  storage_multi_ip multi{};
  multi.ip_num = 2;
  memcpy(multi.ip_info, "10.0.0.1", 8);
  memcpy(multi.ip_info + 64, "10.0.0.2", 8);
  struct Case {
    uint8_t version;
    std::string head;
  } cases[] = {
      {50, Text("10.0.0.1", 16)},
      {51, Text("10.0.0.1", 64)},
      {41, Text("10.0.0.1", 16)},
      {52, Bytes(multi)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Answer a = Call(norvane_agent_inquiry_disk, ScanBody(9), c.version);
    ASSERT_EQ(0, a.status);
    EXPECT_EQ(c.head + tail, a.body);
  }
  EXPECT_NE(std::string::npos, Calls().find("[load_inquiry_disk_ko]"));
}

TEST_F(DiskRequests, InquiryEdges) {
  StorageIps("10.0.0.1=4");
  Media({{"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}});
  Answer a = Call(norvane_agent_inquiry_disk, ScanBody(1), 50);
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(Text("10.0.0.1", 16) + std::string(2, '\0'), a.body) << "no disks: the addresses and a zero length";

  std::vector<MediaRow> many;
  for (int i = 0; i < 345; ++i) {
    many.push_back({"sd" + std::to_string(i), "M" + std::to_string(i), DIDO_MEDIA_TYPE_SAS_HDD,
                    static_cast<uint32_t>(i + 1), 512});
  }
  many.push_back({"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512});
  Media(many);
  a = Call(norvane_agent_inquiry_disk, ScanBody(1), 50);
  ASSERT_EQ(0, a.status);
  ASSERT_EQ(16u + 2u + 344u * 190u, a.body.size()) << "345 disks: the first 344";
  EXPECT_EQ(344 * 190, a.At<uint16_t>(16));
  EXPECT_EQ("M343", a.Text(18 + 343 * 190, 64));

  StorageIps("");  // no address: the answer fails whole
  EXPECT_EQ(DA_ERR_GET_NODE_IP, Call(norvane_agent_inquiry_disk, ScanBody(1), 50).status);
  StorageIps("10.0.0.1=4");
  Reply("norvane_agent_handle.sh ko_operate* result=1;value=;");
  EXPECT_EQ(DA_ERR_KO_LOAD, Call(norvane_agent_inquiry_disk, ScanBody(1), 50).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_inquiry_disk, std::string(10, '\0'), 50).status);
}

// A pool of SSD cards answers the pieces its cards split into (one per OSD, slots from the SSD slot
// table), counted in decimal gigabytes and bytes; the node's HDDs stay out.
TEST_F(DiskRequests, InquirySsdPoolAnswersItsCardPieces) {
  constexpr uint64_t kGb = 1000000000ULL;
  Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdz;");
  StorageIps("10.0.0.1=4");
  MediaRow c1{"nvme0n1", "CARD1", DIDO_MEDIA_TYPE_PCIE_SSD, 11};
  c1.capacity = 1600 * kGb / 512;
  MediaRow c2{"nvme1n1", "CARD2", DIDO_MEDIA_TYPE_PCIE_SSD, 12};
  c2.capacity = 1500 * kGb / 512;
  std::vector<MediaRow> node = kNode;
  node.insert(node.begin(), {c1, c2});
  Media(node);
  auto pool = [](nrv_u16 id, nrv_u32 osd_gb) {
    storage_param p{};
    p.pool_param.poolId = id;
    p.pool_param.stoarge_type = DIDO_MEDIA_TYPE_PCIE_SSD;
    p.pool_param.storageMinSsdSize = 1600;
    p.pool_param.storageMinOsdSize = osd_gb;
    for (const char *c : {"CARD1", "CARD2"}) {
      snprintf(p.pool_param.ssd_esns[p.pool_param.ssd_media_num++].card_sn, POOL_SSD_ESN_LEN, "%s", c);
    }
    return p;
  };
  clear_all_pool_storage_info();
  ssd_osd_info_init();
  storage_param p = pool(5, 800);
  ASSERT_EQ(0, save_pool_storage_info_2_mem(&p));
  p = pool(6, 0);  // no OSD size: the cards cannot be split
  ASSERT_EQ(0, save_pool_storage_info_2_mem(&p));

  auto piece = [](const char *sn, uint16_t slot, uint16_t gb, uint64_t bytes) {
    disk_info_t r{};
    snprintf(r.disk_sn, sizeof r.disk_sn, "%s", sn);
    r.slot_no = slot;
    r.disk_capacity = gb;
    snprintf(r.disk_type, sizeof r.disk_type, "%d", DIDO_MEDIA_TYPE_PCIE_SSD);
    r.disk_size = bytes;
    return Bytes(r);
  };
  // The smaller card is split in halves of itself; the larger one in OSD-sized pieces.
  const std::string want = Text("10.0.0.1", 16) + Bytes(uint16_t{4 * 190}) + piece("CARD1_64", 64, 800, 800 * kGb) +
                           piece("CARD1_65", 65, 800, 800 * kGb) + piece("CARD2_66", 66, 750, 750 * kGb) +
                           piece("CARD2_67", 67, 750, 750 * kGb);
  Answer a = Call(norvane_agent_inquiry_disk, ScanBody(5), 50);
  ASSERT_EQ(0, a.status);
  EXPECT_EQ(want, a.body);
  EXPECT_EQ(want, Call(norvane_agent_inquiry_disk, ScanBody(5), 50).body) << "a second inquiry keeps the slots";

  a = Call(norvane_agent_inquiry_disk, ScanBody(6), 50);
  EXPECT_EQ(DA_ERR_INNER_ERROR, a.status);
  EXPECT_EQ("", a.body);
  clear_all_pool_storage_info();
  ssd_osd_info_init();
}

TEST_F(DiskRequests, QueryListsStorageDisksOrAll) {
  Media(kNode);
  struct Case {
    int32_t code;
    std::vector<std::string> sns;
  } cases[] = {{0x39, {"HDD-B", "HDD-C"}}, {0x4C, {"HDD-B", "HDD-C"}}, {0x501, {"HDD-B", "HDD-C"}},
               {0x502, {"HDD-B", "HDD-C", "SYS"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Answer a = Call(norvane_agent_api_query_disk, std::string(), 0, c.code);
    ASSERT_EQ(0, a.status);
    ASSERT_EQ(4 + 316 * c.sns.size(), a.body.size());
    EXPECT_EQ(316 * c.sns.size(), a.At<uint32_t>(0));
    for (size_t i = 0; i < c.sns.size(); ++i) EXPECT_EQ(c.sns[i], a.Text(4 + 316 * i, 64));
  }
  // The first disk of both lists against its hand-written record.
  disk_info_api want{};
  snprintf(want.disk_sn, sizeof want.disk_sn, "HDD-B");
  want.slot_no = 3;
  want.disk_capacity = 1024;
  snprintf(want.disk_type, sizeof want.disk_type, "%d", DIDO_MEDIA_TYPE_SAS_HDD);
  snprintf(want.dev_sign, sizeof want.dev_sign, "sdb");
  snprintf(want.disk_model, sizeof want.disk_model, "MODEL");
  snprintf(want.disk_version, sizeof want.disk_version, "REV1");
  want.disk_size = 1099511627776ULL;
  Answer all = Call(norvane_agent_api_query_disk, std::string(), 0, 0x502);
  EXPECT_EQ(Bytes(want), all.body.substr(4, 316));
  Answer storage = Call(norvane_agent_api_query_disk, std::string(), 0, 0x39);
  EXPECT_EQ(Bytes(want), storage.body.substr(4, 316));
  Media({{"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}});
  EXPECT_EQ(std::string(4, '\0'), Call(norvane_agent_api_query_disk, std::string(), 0, 0x39).body);
}

std::string Serial(const std::string &sn) { return Text(sn, FORMAT_DISK_SN_LEN); }

TEST_F(DiskRequests, FormatOnlyTheMatchingDisk) {
  const std::string shared32(32, 'S');
  Media({{"sdb", "HDD-B", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512},
         {"sdc", "HDD-C", DIDO_MEDIA_TYPE_SAS_HDD, 4, 512},
         {"sdd", shared32 + "-1", DIDO_MEDIA_TYPE_SAS_HDD, 5, 512},
         {"sde", shared32 + "-2", DIDO_MEDIA_TYPE_SAS_HDD, 6, 512},
         {"sda", "SYS", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512}});
  struct Case {
    const char *name;
    std::string body;
    int status;
    const char *formats;  // the format_disk calls
  } cases[] = {
      {"one serial", Serial("HDD-C"), 0, "[sdc]"},
      {"40 bytes: the first serial", Serial("HDD-B") + "HDD-CXXX", 0, "[sdb]"},
      {"no match", Serial("NOPE"), 0, ""},
      {"all-zero serial names nothing", std::string(32, '\0'), 0, ""},
      {"two disks share 32 bytes", Serial("HDD-B") + shared32, DA_ERR_PARA, ""},
      {"4,096 bytes", Serial("HDD-B") + std::string(4096 - 32, '\0'), 0, "[sdb]"},
      {"4,128 bytes", std::string(4128, '\0'), DA_ERR_PARA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(c.status, Call(norvane_agent_format_disk, c.body).status);
    std::string formats;
    const std::string calls = Calls();
    for (size_t at = 0; (at = calls.find("[format_disk] ", at)) != std::string::npos; at += 14) {
      formats += calls.substr(at + 14, calls.find('\n', at) - at - 14);
    }
    EXPECT_EQ(c.formats, formats);
  }
  Reply("norvane_agent_handle.sh format_disk* result=1;value=;");
  EXPECT_EQ(DA_FAIL, Call(norvane_agent_format_disk, Serial("HDD-B")).status);
  EXPECT_EQ(DA_ERR_PARA, Call(norvane_agent_format_disk, nullptr).status);
}

}  // namespace
