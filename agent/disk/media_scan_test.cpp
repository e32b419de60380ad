/*
 * Checks the scans from end to end in a sandbox whose media table, script replies and device files
 * stand for one node. The fixture writes that node and the default replies, Run calls a handler
 * and copies its answer, and Names extracts the listed disks so that whole lists can be compared.
 * Other tests cover the byte layout of a converted entry, the outcomes of the preparation and the
 * legality rules. The scenario flag, the component hooks and g_smartdata_ko_path_exist are
 * process-wide, so tests that depend on them set them and TearDown resets the first two.
 */
#include "disk/media_scan.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/agent_node.h"
#include "dido/media_table.h"
#include "disk/component_disk_hooks.h"
#include "disk/sys_disk.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

constexpr uint64_t kTbSectors = 1953525168;  // 1,000,204,886,016 bytes

// The table holds one medium for each reason to be left out: sda and sdb are the system disks of
// the default replies, sdc is their ZooKeeper partition disk and sdh sits in the RAID slot. That
// leaves sdd, sde and nvme0n1 for the plain scans.
const std::vector<MediaRow> kScanNode = {
    {"sda", "SYS-A", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512, 0, kTbSectors},
    {"sdb", "SYS-B", DIDO_MEDIA_TYPE_SATA_HDD, 1, 512, 0, kTbSectors},
    {"sdc", "ZK", DIDO_MEDIA_TYPE_SATA_SSD, 2, 512, 0, kTbSectors},
    {"sdd", "HDD-1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512, 0, kTbSectors},
    {"sde", "HDD-2", DIDO_MEDIA_TYPE_SAS_HDD, 4, 512, 0, kTbSectors},
    {"sdh", "RAID-1", DIDO_MEDIA_TYPE_SAS_HDD, DIDO_RAID_SLOT, 512, 0, kTbSectors},
    {"nvme0n1", "NVME-1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 512, 0, kTbSectors},
};

class MediaScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    nrv_test::WriteMediaTable(sandbox_.root(), kScanNode);
    DefaultReplies();
  }
  // Emptying the file first drops the replies of an earlier case. Tests add their own lines after
  // these, and the failure cases depend on a later reply for the same command winning over the
  // default.
  void DefaultReplies() {
    oru_test::WriteFile(sandbox_.Path("/replies"), "");
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda@sdb;");
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk_new result=0;value=sys_disk:sda@sdb;");
    Reply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdc;");
  }
  // Both settings outlive the fixture, and a leftover hook or scenario flag would change which
  // disks the next test sees as legal.
  void TearDown() override {
    g_is_hx_scenario = 0;
    disk_set_component_hooks({});
  }
  void Reply(const std::string &line) { sandbox_.AddReply(line); }

  struct Answer {
    int status = -1;
    std::string body;
  };
  template <typename Handler>
  static Answer Run(Handler h) {
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    // The handler's return value is ignored, since status, length and body are what the requester
    // receives.
    h(&req, &rsp);
    Answer a;
    a.status = rsp.status;
    if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
    // An answer without a body must not announce a length.
    EXPECT_TRUE(rsp.value != nullptr || rsp.length == 0);
    free(rsp.value);
    return a;
  }
  // The names of an answer's entries, entry_size bytes apart.
  static std::vector<std::string> Names(const std::string &body, size_t entry_size) {
    std::vector<std::string> out;
    if (body.size() < 2) return out;
    // The count is read in host order, as the scans write it. Each name starts its entry and is
    // read up to its NUL, so the first is at byte 2 and the second at 2 + entry_size.
    uint16_t n = 0;
    memcpy(&n, body.data(), 2);
    for (size_t i = 0; i < n; ++i) out.emplace_back(body.c_str() + 2 + i * entry_size);
    return out;
  }
  oru_test::SandboxRoot sandbox_;
};

// The entry as it crosses the wire, field by field at its offset.
TEST(MediaConvertTest, EntryBytesFollowTheRecord) {
  // The expected sizes come from the same 1,000,204,886,016 bytes: divided by 10^9 they give 1000
  // and divided by 2^30 they give 931, so the medium type alone decides the unit.
  struct Case {
    const char *what;
    uint8_t type;
    uint32_t size_gb;
  };
  const Case cases[] = {
      {"NVMe SSD: decimal gigabytes", DIDO_MEDIA_TYPE_NVME_SSD, 1000},
      {"PCIe SSD: decimal gigabytes", DIDO_MEDIA_TYPE_PCIE_SSD, 1000},
      {"SAS HDD: units of 2^30 bytes", DIDO_MEDIA_TYPE_SAS_HDD, 931},
      {"SATA SSD: units of 2^30 bytes", DIDO_MEDIA_TYPE_SATA_SSD, 931},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An ESN of 64 characters fills its field completely, which shows that the conversion neither
    // cuts it nor writes a NUL past it.
    std::string esn64(64, 'E');
    dido_media_intf_t m = nrv_test::MediaRecord({"sdq", esn64, c.type, 7, 0, 0x40, kTbSectors});
    m.major = 8;
    m.minor = 16;
    m.vendor_index = 3;
    m.sem_flag = 5;
    m.expander_id = 2;
    m.controller_id = 1;
    // This value needs more than 16 bits, so the entry can keep just its low half: 0x10200 becomes
    // 0x0200.
    m.phy_sector_size = 0x10200;
    m.logic_sector_size = 4096;
    m.metadata_size = 9;
    uvo_media_advance_info_t adv{};
    HandleAndPrintScanMediaInfoAdvance(&adv, &m);
    // The entry is read as raw bytes at fixed offsets, so a reordered or padded struct fails here
    // even if its field names still match.
    const auto *b = reinterpret_cast<const uint8_t *>(&adv);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), 3), "sdq");
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 64), "major:8;first_minor:16");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 128), 64), esn64) << "a full ESN keeps no NUL";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 192), 5), "MODEL");
    int32_t slot;
    uint32_t size;
    uint64_t health, bytes;
    int32_t sem;
    uint16_t phy, logic;
    // Several numbers lie at unaligned offsets, such as 234, 242 and 250, so they are copied out
    // instead of read through a cast pointer.
    memcpy(&slot, b + 224, 4);
    memcpy(&size, b + 228, 4);
    memcpy(&health, b + 234, 8);
    memcpy(&bytes, b + 242, 8);
    memcpy(&sem, b + 250, 4);
    memcpy(&phy, b + 256, 2);
    memcpy(&logic, b + 258, 2);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(size, c.size_gb);
    EXPECT_EQ(b[232], c.type);
    EXPECT_EQ(b[233], 3);
    EXPECT_EQ(health, 0x40u);
    EXPECT_EQ(bytes, kTbSectors * 512);
    EXPECT_EQ(sem, 5);
    EXPECT_EQ(b[254], 2);
    EXPECT_EQ(b[255], 1);
    EXPECT_EQ(phy, 0x0200) << "low 16 bits of the physical sector size";
    EXPECT_EQ(logic, 4096);
    EXPECT_EQ(b[260], 9) << "metadata_size of the advanced entry";
    // The 64 bytes after metadata_size, up to the entry's end at 325, must stay zero.
    for (int i = 261; i < 325; ++i) ASSERT_EQ(b[i], 0) << i;
  }
}

// Which media each scan lists over one node: system disks never, the ZooKeeper partition disk only for
// metadata, RAID logical disks never.
TEST_F(MediaScanTest, ScansListOnlyLegalMedia) {
  Answer plain = Run(uvo_api_scan_media);
  ASSERT_EQ(plain.status, 0);
  // 133,122 is 2 + 512 x 260: the answer has full size although three media are listed. Likewise
  // 166,402 below is 2 + 512 x 325.
  ASSERT_EQ(plain.body.size(), 133122u);
  EXPECT_EQ(Names(plain.body, 260), (std::vector<std::string>{"sdd", "sde", "nvme0n1"}));
  // The three entries end at byte 782; all bytes after that must be zero.
  EXPECT_EQ(plain.body.find_first_not_of('\0', 2 + 3 * 260), std::string::npos) << "zero past media_num";

  Answer adv = Run(uvo_api_scan_media_advance);
  ASSERT_EQ(adv.status, 0);
  ASSERT_EQ(adv.body.size(), 166402u);
  EXPECT_EQ(Names(adv.body, 325), (std::vector<std::string>{"sdd", "sde", "nvme0n1"}));
  EXPECT_EQ(adv.body.find_first_not_of('\0', 2 + 3 * 325), std::string::npos);

  Answer meta = Run(uvo_api_scan_media_for_metadata);
  ASSERT_EQ(meta.status, 0);
  EXPECT_EQ(meta.body.size(), 2u + 260 * 4) << "exactly the listed entries";
  // sdc is listed here because the metadata test refuses system disks but not the ZooKeeper
  // partition disk.
  EXPECT_EQ(Names(meta.body, 260), (std::vector<std::string>{"sdc", "sdd", "sde", "nvme0n1"}));

  // The body comes from calloc, so the pointer needs free as its deleter.
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> fn(scan_media_info(), free);
  ASSERT_TRUE(fn);
  ASSERT_EQ(fn->media_num, 3);
  std::string entry0(reinterpret_cast<const char *>(fn.get()) + 2, 260);
  EXPECT_STREQ(entry0.c_str(), "sdd");
  // Offset 192 is where the model starts within an entry.
  EXPECT_EQ(entry0[192], '\0') << "the deployment's scan leaves the model empty";
}

// A component ZooKeeper volume's disk and a disk the virtualisation platform uses leave the plain scans.
TEST_F(MediaScanTest, ComponentAndPlatformDisksLeaveThePlainScans) {
  DiskComponentHooks hooks;
  // The hook receives the full device path, not the bare name, and a nonzero result marks the disk
  // as used.
  hooks.check_dev_exist_for_scan = [](const char *path) { return strcmp(path, "/dev/sdd") == 0 ? 1 : 0; };
  disk_set_component_hooks(hooks);
  EXPECT_EQ(Names(Run(uvo_api_scan_media).body, 260), (std::vector<std::string>{"sde", "nvme0n1"}));
  // The metadata scan still lists sdd, as its legality test never calls the hook.
  EXPECT_EQ(Names(Run(uvo_api_scan_media_for_metadata).body, 260),
            (std::vector<std::string>{"sdc", "sdd", "sde", "nvme0n1"}));
  // The hook is removed so that sdd is back in the list and the second half shows the effect of
  // the platform alone.
  disk_set_component_hooks({});

  Reply("norvane_agent_handle.sh hv_disk_conflict_check?hv_disk_check?sde result=1;value=used;");
  EXPECT_EQ(Names(Run(uvo_api_scan_media).body, 260), (std::vector<std::string>{"sdd", "sde", "nvme0n1"}))
      << "outside the platform scenario nobody asks the platform";
  // The unchanged list alone would not prove this, since the reply could have been ignored; the
  // recorded calls show that the script was not run.
  EXPECT_EQ(sandbox_.Calls().find("hv_disk_conflict_check"), std::string::npos);
  g_is_hx_scenario = 1;
  EXPECT_EQ(Names(Run(uvo_api_scan_media).body, 260), (std::vector<std::string>{"sdd", "nvme0n1"}));
  EXPECT_NE(sandbox_.Calls().find("norvane_agent_handle.sh [hv_disk_conflict_check] [hv_disk_check] [sde]"),
            std::string::npos);
}

// The deployment's exact-size scan decides each medium once: the platform is asked once per disk, and
// a disk it reports in use is neither counted nor listed.
TEST_F(MediaScanTest, DeploymentScanAsksThePlatformOncePerDisk) {
  // Without the scenario flag the platform would not be asked at all and there would be no calls
  // to count.
  g_is_hx_scenario = 1;
  Reply("norvane_agent_handle.sh hv_disk_conflict_check?hv_disk_check?sde result=1;value=used;");
  // The call record is emptied so that the counts below belong to this scan alone.
  oru_test::WriteFile(sandbox_.Path("/calls"), "");
  std::unique_ptr<scan_media_rsp_t, decltype(&free)> fn(scan_media_info(), free);
  ASSERT_TRUE(fn);
  ASSERT_EQ(fn->media_num, 2);
  EXPECT_STREQ(reinterpret_cast<const char *>(fn.get()) + 2, "sdd");
  EXPECT_STREQ(reinterpret_cast<const char *>(fn.get()) + 2 + 260, "nvme0n1");
  std::string calls = sandbox_.Calls();
  for (const char *disk : {"[sdd]", "[sde]", "[nvme0n1]"}) {
    SCOPED_TRACE(disk);
    // The closing bracket is part of the search text, so the call for one disk cannot match a
    // longer name that starts alike.
    std::string call = std::string("[hv_disk_check] ") + disk;
    size_t first = calls.find(call);
    ASSERT_NE(first, std::string::npos) << calls;
    // The search resumes one character after the first hit; a second hit would mean that the disk
    // was decided twice.
    EXPECT_EQ(calls.find(call, first + 1), std::string::npos) << calls;
  }
}

// The preparation's outcomes as the three scans answer them. Each case runs some twenty stand-in
// scripts: a few seconds in all.
TEST_F(MediaScanTest, PreparationFailuresAnswerTheirStatusWithoutBody) {
  struct Case {
    const char *what;
    std::vector<std::string> replies;
    int status;  // 0: a successful empty answer
  };
  // The driver case that scripts only the status check expects DA_ERR_IOCTL_FAIL, not
  // DA_ERR_KO_LOAD, so it depends on the unscripted load command succeeding. In the last case the
  // script reports success but its value lacks the expected text, which has to count as a failure
  // too.
  const Case cases[] = {
      {"DIDO unusable, smart-data path missing: nothing scanned, no failure",
       {"norvane_agent_handle.sh ko_operate?check_dido_status result=1;value=x;",
        "norvane_agent_handle.sh ko_operate?check_smartdata_path_exist result=1;value=x;"},
       0},
      {"path present, driver load fails",
       {"norvane_agent_handle.sh ko_operate?check_dido_status result=1;value=x;",
        "norvane_agent_handle.sh ko_operate?load_inquiry_disk_ko result=1;value=x;"},
       DA_ERR_KO_LOAD},
      {"path present, driver loaded, DIDO still unusable",
       {"norvane_agent_handle.sh ko_operate?check_dido_status result=1;value=x;"},
       DA_ERR_IOCTL_FAIL},
      {"system-disk listing fails", {"norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=1;value=x;"},
       DA_ERR_IOCTL_FAIL},
      {"ZooKeeper partition listing fails",
       {"norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=1;value=x;"},
       DA_ERR_IOCTL_FAIL},
      {"ZooKeeper partition answer unreadable",
       {"norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=x;"},
       DA_ERR_IOCTL_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DefaultReplies();
    // Set to 1 so that the path is checked anew in each case. A 0 left by an earlier case would
    // skip that check and turn the missing-path case into an ioctl failure.
    g_smartdata_ko_path_exist = 1;
    for (const std::string &r : c.replies) Reply(r);
    Answer plain = Run(uvo_api_scan_media);
    Answer adv = Run(uvo_api_scan_media_advance);
    Answer meta = Run(uvo_api_scan_media_for_metadata);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(adv.status, c.status);
    EXPECT_EQ(meta.status, c.status);
    if (c.status == 0) {
      // An empty scan still has the fixed size in the two fixed scans, while the exact-size scan
      // shrinks to its 2-byte count.
      EXPECT_EQ(plain.body, std::string(133122, '\0'));
      EXPECT_EQ(adv.body, std::string(166402, '\0'));
      EXPECT_EQ(meta.body, std::string(2, '\0'));
    } else {
      EXPECT_TRUE(plain.body.empty() && adv.body.empty() && meta.body.empty());
      // scan_media_info has no status to return, so the same failures must appear as a null
      // pointer.
      std::unique_ptr<scan_media_rsp_t, decltype(&free)> fn(scan_media_info(), free);
      EXPECT_FALSE(fn);
    }
  }
}

// A broken device fails the scan with the path present.
TEST_F(MediaScanTest, FailedDeviceScanIsAnIoctlFailure) {
  // A flag of 0 marks the path as present, so the failed scan is reported; with the path missing
  // it would be passed over.
  g_smartdata_ko_path_exist = 0;
  Reply("norvane_agent_handle.sh ko_operate?check_smartdata_path_exist result=0;value=x;");
  oru_test::WriteFile(sandbox_.Path("/dev/dido-dm.errno"), "5\n5\n");
  EXPECT_EQ(Run(uvo_api_scan_media).status, DA_ERR_IOCTL_FAIL);
}

// The legality rules, one per row.
TEST(MediaLegalityTest, Rules) {
  // This test runs outside the fixture, so it relies on the component hooks and the scenario flag
  // being unset.
  oru_test::SandboxRoot sandbox;
  (void)oru_dir_init();
  uvo_disk_info_t sys{};
  sys.disk_num = 2;
  strcpy(sys.disk_info[0].disk_name, "sda");
  strcpy(sys.disk_info[1].disk_name, "nvme1n1");
  _uvo_disk_info_t zk{};
  strcpy(zk.disk_name, "sdc");
  // An empty partition-disk name stands for a node without a known ZooKeeper partition and must
  // match no disk.
  _uvo_disk_info_t no_zk{};
  struct Case {
    const char *name;
    bool zk_known;
    int legal;     // check_disk_is_legal
    int metadata;  // check_disk_is_legal_for_metadata
  };
  // Partitions count as their disk, so sda2 and nvme1n1p1 are refused along with sda and nvme1n1.
  // sdaa is a disk of its own and stays legal, which a plain prefix comparison would get wrong.
  // sdc depends on the ZooKeeper data in the full test and is always legal for metadata.
  const Case cases[] = {
      {"", true, 1, 1},         {"sda", true, 1, 1},  {"sda2", true, 1, 1},     {"nvme1n1p1", true, 1, 1},
      {"nvme1n1", false, 1, 1}, {"sdc", true, 1, 0},  {"sdc", false, 0, 0},     {"sdd", true, 0, 0},
      {"sdaa", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_disk_is_legal(c.name, &sys, c.zk_known ? &zk : &no_zk), c.legal);
    EXPECT_EQ(check_disk_is_legal_for_metadata(c.name, &sys), c.metadata);
  }
  EXPECT_EQ(check_disk_is_legal(nullptr, &sys, &zk), 1);
}

}  // namespace
