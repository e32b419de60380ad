#include "disk/dido_media.h"

#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "disk/board_identity.h"
#include "disk/damctl_types.h"
#include "disk/dido_usr.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

// A sandbox with the stand-in scripts, node A of the given baseboard.
class DidoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    SetCtrlBoardType(BASEBOARD_OTHER);
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
  }
  // Board type and node id outlive the fixture, so a test that stops in the middle of its cases
  // must not hand its last setting to the next one.
  void TearDown() override {
    SetCtrlBoardType(BASEBOARD_OTHER);
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
  }
  std::string Root() const { return sandbox_.root(); }
  // The record is 234496 bytes, so it lives on the heap, and make_unique zeroes it, which leaves
  // untouched entries at type 0. It is returned whatever *ret says, so look at *ret first.
  std::unique_ptr<dido_media_intf_req_t> Scan(int *ret, bool ds_flag = false) {
    auto req = std::make_unique<dido_media_intf_req_t>();
    *ret = ds_ioctl_scan_media_new(req.get(), ds_flag);
    return req;
  }
  // Type, not name, decides whether an entry is in use: a nameless RAID entry still adds an empty
  // string.
  static std::vector<std::string> Names(const dido_media_intf_req_t &req) {
    std::vector<std::string> out;
    for (const auto &m : req.p_media_info) {
      if (m.type != 0) out.emplace_back(m.name);
    }
    return out;
  }
  oru_test::SandboxRoot sandbox_;
};

// The filter over a full device scan: which media stay and which sector size they carry.
TEST_F(DidoTest, ScanFilterKeepsOwnUsableMedia) {
  // kept and sectors run in parallel and in table order: place i of both describes the same
  // surviving medium.
  struct Case {
    const char *what;
    int board;
    BSP_CTRL_BOARD_SLOT_E node;
    std::vector<MediaRow> rows;
    std::vector<std::string> kept;
    std::vector<uint16_t> sectors;
  };
  // In the RAID case the batch check sees only "sdd nvme0n1 " and answers "01". Read by table
  // position, sdd at place 1 would take the 1 meant for nvme0n1 and be marked 4096, while nvme0n1
  // would find no 1 and stay.
  const Case cases[] = {
      {"4K NVMe dropped, 4K SAS HDD kept as 4096, others 512", BASEBOARD_OTHER, BSP_CTRL_BOARD_A_SLOT_ID,
       {{"nvme0n1", "N1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 4096},
        {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 4096},
        {"sde", "S1", DIDO_MEDIA_TYPE_SATA_SSD, 4, 512}},
       {"sdd", "sde"},
       {4096, 512}},
      {"peer HDD in slot 3 dropped on node A of baseboard 4, SSD kept", BASEBOARD_GLESK_38240_FAILOVER,
       BSP_CTRL_BOARD_A_SLOT_ID,
       {{"sdd", "H3", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512},
        {"sde", "H4", DIDO_MEDIA_TYPE_SATA_HDD, 4, 512},
        {"sdf", "S3", DIDO_MEDIA_TYPE_SAS_SSD, 3, 512}},
       {"sde", "sdf"},
       {512, 512}},
      {"node B keeps the odd HDDs", BASEBOARD_GLESK_38240_FAILOVER, BSP_CTRL_BOARD_B_SLOT_ID,
       {{"sdd", "H3", DIDO_MEDIA_TYPE_SAS_HDD, 3, 512}, {"sde", "H4", DIDO_MEDIA_TYPE_SATA_HDD, 4, 512}},
       {"sdd"},
       {512}},
      {"a missing sysfs file is not 4K", BASEBOARD_OTHER, BSP_CTRL_BOARD_A_SLOT_ID,
       {{"nvme1n1", "N2", DIDO_MEDIA_TYPE_NVME_SSD, 5002, 0}},
       {"nvme1n1"},
       {512}},
      {"a nameless RAID entry does not shift the answers of the media after it", BASEBOARD_OTHER,
       BSP_CTRL_BOARD_A_SLOT_ID,
       {{"", "R1", DIDO_MEDIA_TYPE_SAS_HDD, DIDO_RAID_SLOT, 0},
        {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 1, 512},
        {"nvme0n1", "N1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 4096}},
       {"", "sdd"},
       {512, 512}},
      {"an empty scan", BASEBOARD_OTHER, BSP_CTRL_BOARD_A_SLOT_ID, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetCtrlBoardType(c.board);
    SetLocalServerNodeId(c.node);
    nrv_test::WriteMediaTable(Root(), c.rows);
    int ret = -1;
    auto req = Scan(&ret);
    ASSERT_EQ(ret, DIDO_OK);
    std::vector<std::string> names;
    std::vector<uint16_t> sectors;
    for (const auto &m : req->p_media_info) {
      if (m.type == 0) continue;
      names.emplace_back(m.name);
      sectors.push_back(m.logic_sector_size);
    }
    EXPECT_EQ(names, c.kept);
    EXPECT_EQ(sectors, c.sectors);
  }
}

// Each name takes 64 bytes with its blank, so 64 of them fill the 4096 exactly and the 65th makes
// the filter return an error, which the scan must report instead of judging a cut list.
TEST_F(DidoTest, NamesPastTheListLimitFailTheScan) {
  std::vector<MediaRow> rows;
  // 70 names of 63 characters and their blanks pass 4096 bytes.
  for (int i = 0; i < 70; ++i) {
    std::string name(62, 'a');
    // The last letter follows i % 26 and the first i / 26, which keeps the names distinct: i = 27
    // begins with b and ends with B.
    name += static_cast<char>('A' + i % 26);
    name[0] = static_cast<char>('a' + i / 26);
    rows.push_back({name, "E" + std::to_string(i), DIDO_MEDIA_TYPE_SAS_HDD, static_cast<uint32_t>(i)});
  }
  nrv_test::WriteMediaTable(Root(), rows);
  int ret = -1;
  (void)Scan(&ret);
  EXPECT_EQ(ret, DIDO_FAIL);
}

// Driver errors of the scan and the real-time query, and a missing device.
TEST_F(DidoTest, DriverErrorsMapToResults) {
  nrv_test::WriteMediaTable(Root(), {{"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 1}});
  struct Case {
    const char *errno_text;
    int scan;
  };
  // On Linux 16 is EBUSY and 5 is EIO: of these two, only busy keeps a result of its own.
  for (const Case &c : {Case{"16", DIDO_BUSY}, Case{"5", DIDO_FAIL}}) {
    SCOPED_TRACE(c.errno_text);
    oru_test::WriteFile(Root() + "/dev/dido-dm.errno", c.errno_text);
    int ret = -1;
    (void)Scan(&ret);
    EXPECT_EQ(ret, c.scan);
  }
  dido_media_intf_t q{};
  strcpy(q.esn, "H1");
  // The lookup goes by esn, as name is still empty here; the errno 5 given to the last scan must
  // not carry over to it.
  EXPECT_EQ(ioctl_query_media_real_time(&q), DIDO_OK);
  EXPECT_STREQ(q.name, "sdd");
  dido_media_intf_t missing{};
  strcpy(missing.esn, "NOPE");
  // The real-time query tells an unknown esn apart, while the plain query folds it into DIDO_FAIL.
  EXPECT_EQ(ioctl_query_media_real_time(&missing), DIDO_NOT_FOUND);
  EXPECT_EQ(ioctl_query_media(&missing), DIDO_FAIL);
  unlink((Root() + "/dev/dido-dm").c_str());
  int ret = -1;
  (void)Scan(&ret);
  EXPECT_EQ(ret, DIDO_FAIL);
}

// Write and clear go to the device even while scans go to the user-mode service.
TEST_F(DidoTest, FlagsAlwaysUseTheDevice) {
  nrv_test::WriteMediaTable(Root(), {{"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 1}});
  // The presence of this file switches scans to the service, so the line after it makes sure the
  // switch took before the flags are tried.
  oru_test::WriteFile(Root() + "/opt/kelvane/persistence_layer/conf/nvme.conf.in", "");
  ASSERT_EQ(dido_is_enable_libstorage(), 1) << "the conf folder is laid by the tree";
  auto write = std::make_unique<dido_write_flag_req_t>();
  write->media_info[0].phy_slot = 1;
  strcpy(write->media_info[0].esn, "H1");
  write->media_info[0].status = 1;
  auto clear = std::make_unique<dido_clear_flag_req_t>();
  EXPECT_EQ(ioctl_write_media(write.get()), DIDO_OK);
  EXPECT_EQ(ioctl_clear_media(clear.get()), DIDO_OK);
  std::string flags = oru_test::ReadFile(Root() + "/dev/dido-dm.flags");
  // Both requests land in one file in call order: 8704 bytes of write record, then 69632 of clear
  // record, 78336 in all. The memcmp below covers the write record at the front.
  ASSERT_EQ(flags.size(), sizeof(dido_write_flag_req_t) + sizeof(dido_clear_flag_req_t));
  EXPECT_EQ(memcmp(flags.data(), write.get(), sizeof *write), 0);
  unlink((Root() + "/opt/kelvane/persistence_layer/conf/nvme.conf.in").c_str());
  EXPECT_EQ(dido_is_enable_libstorage(), 0);
}

TEST_F(DidoTest, NvdimmFlagCountsOnlyWhenItReadsBack) {
  nrv_test::WriteMediaTable(Root(), {});  // lays ROOT/dev
  oru_test::WriteFile(Root() + "/dev/agigaram", "");
  EXPECT_EQ(ioctl_enable_nvdimm_back_up_flag(), DIDO_OK);
  EXPECT_EQ(oru_test::ReadFile(Root() + "/dev/agigaram.reg"), "\xBF");
  struct Case {
    const char *what;
    const char *errnos;    // one a request: the write, then the read-back
    bool register_keeps;   // false: a register that drops what is written
  };
  // A 0 lets its request through, so "0\n5\n" passes the write and fails the read-back, while
  // "5\n" stops at the write.
  const Case cases[] = {
      {"read-back fails", "0\n5\n", true},
      {"write fails", "5\n", true},
      {"read-back is not 0xBF", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A 0xBF left by an earlier run could satisfy the read-back without a new write.
    unlink((Root() + "/dev/agigaram.reg").c_str());
    if (!c.register_keeps) {
      // /dev/null accepts the write and reads back as empty, so no request fails and only the
      // check of the value can.
      ASSERT_EQ(symlink("/dev/null", (Root() + "/dev/agigaram.reg").c_str()), 0);
    }
    if (c.errnos[0] != '\0') oru_test::WriteFile(Root() + "/dev/agigaram.errno", c.errnos);
    EXPECT_EQ(ioctl_enable_nvdimm_back_up_flag(), DIDO_FAIL);
  }
  unlink((Root() + "/dev/agigaram").c_str());
  EXPECT_EQ(ioctl_enable_nvdimm_back_up_flag(), DIDO_FAIL) << "no device";
}

// Both channels see one table: a full scan through the device and through the stand-in service give
// the same filtered media.
TEST_F(DidoTest, DeviceAndServiceScansAgree) {
  nrv_test::WriteMediaTable(Root(), {{"sda", "SYS1", DIDO_MEDIA_TYPE_SATA_HDD, 0, 512},
                                     {"nvme0n1", "N1", DIDO_MEDIA_TYPE_NVME_SSD, 5001, 4096},
                                     {"sdd", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 3, 4096},
                                     {"nvme1n1", "N2", DIDO_MEDIA_TYPE_NVME_SSD, 5002, 512}});
  nrv_test::StandInDido dido(Root());
  ASSERT_TRUE(dido.Start());
  int ret = -1;
  auto device = Scan(&ret);
  ASSERT_EQ(ret, DIDO_OK);
  oru_test::WriteFile(Root() + "/opt/kelvane/persistence_layer/conf/nvme.conf.in", "");
  auto service = Scan(&ret);
  ASSERT_EQ(ret, DIDO_OK);
  // Exactly one command proves that the first scan left the running service alone and that the
  // second one went to it.
  EXPECT_EQ(dido.commands(), std::vector<uint32_t>{AIO_JBOD_CMD_GET_ALL_MEDIA_INFO});
  EXPECT_EQ(Names(*device), (std::vector<std::string>{"sda", "sdd", "nvme1n1"}));
  // Covers all 512 entries, the zeroed tail and the fields that no other expectation looks at
  // included.
  EXPECT_EQ(memcmp(device.get(), service.get(), sizeof *device), 0);
}

}  // namespace
