#include "disk/disk_owner.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/manage_link_test_fixture.h"
#include "dido/media_table.h"
#include "disk/board_identity.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

using nrv_test::MediaRow;

// The slot records the driver received, in order.
std::vector<glesk_disk_ops_info> SlotCalls(const std::string &root) {
  // The recording is a run of raw records, so its size gives their number. This holds for slot
  // requests alone; expander records have their own type and are read separately below.
  std::string bytes = oru_test::ReadFile(root + "/dev/damctl.calls");
  std::vector<glesk_disk_ops_info> out(bytes.size() / sizeof(glesk_disk_ops_info));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(glesk_disk_ops_info));
  return out;
}

std::vector<unsigned> Slots(const glesk_disk_ops_info &r) {
  return std::vector<unsigned>(r.slot_id, r.slot_id + r.valid_slot_cnt);
}

class DiskOwnerTest : public ::testing::Test {
 protected:
  // Starts without system disks and with an empty media table, so that every own slot counts as
  // empty until a case lays disks. The device file has to exist for the open to succeed.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.laid());
    (void)oru_dir_init();
    sandbox_.AddReply("norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:;");
    nrv_test::WriteMediaTable(sandbox_.root(), {});
    oru_test::WriteFile(sandbox_.Path("/dev/damctl"), "");
  }
  void TearDown() override {
    SetCtrlBoardType(BASEBOARD_OTHER);
    SetLocalServerNodeId(BSP_CTRL_BOARD_A_SLOT_ID);
  }
  // A missing recording is fine: unlink then fails and its result is not used.
  void Reset() { unlink(sandbox_.Path("/dev/damctl.calls").c_str()); }
  oru_test::SandboxRoot sandbox_;
};

// The owner check claims each own slot without an HDD, with operation 1.
TEST_F(DiskOwnerTest, OwnerCheckClaimsOwnEmptySlots) {
  SetCtrlBoardType(BASEBOARD_GLESK_38240_FAILOVER);
  struct Case {
    const char *what;
    BSP_CTRL_BOARD_SLOT_E node;
    std::vector<MediaRow> media;
    std::vector<unsigned> claimed;  // empty: nothing reaches the driver
  };
  std::vector<MediaRow> all_even;
  // Ten disks in slots 0, 2, ... 18 leave node A nothing to claim.
  for (uint32_t s = 0; s < 20; s += 2) all_even.push_back({"sd" + std::to_string(s), "E" + std::to_string(s), 4, s});
  const Case cases[] = {
      {"node B with HDDs in 1, 3 and 5", BSP_CTRL_BOARD_B_SLOT_ID,
       {{"sdb", "H1", DIDO_MEDIA_TYPE_SAS_HDD, 1},
        {"sdc", "H3", DIDO_MEDIA_TYPE_SATA_HDD, 3},
        {"sdd", "H5", DIDO_MEDIA_TYPE_SAS_HDD, 5}},
       {7, 9, 11, 13, 15, 17, 19}},
      {"node A with every even slot full", BSP_CTRL_BOARD_A_SLOT_ID, all_even, {}},
      {"an SSD does not fill its slot", BSP_CTRL_BOARD_A_SLOT_ID,
       {{"sdb", "S4", DIDO_MEDIA_TYPE_SAS_SSD, 4}},
       {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    SetLocalServerNodeId(c.node);
    nrv_test::WriteMediaTable(sandbox_.root(), c.media);
    SetDiskOwnerAsDefault();
    auto calls = SlotCalls(sandbox_.root());
    // No request is expected here, so there is no first record to look at.
    if (c.claimed.empty()) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ops, 1u);
    EXPECT_EQ(Slots(calls[0]), c.claimed);
  }
}

// Node B with status 1 gets all twenty slots and starts at 0, not 1, because the even half is
// appended first. With status 6 it gets its own ten, starting at 1. Status 2 has no row, so the
// call fails before the driver is reached.
TEST_F(DiskOwnerTest, SlotsByFaultStatus) {
  struct Case {
    BSP_CTRL_BOARD_SLOT_E node;
    int status;
    int result;
    size_t slots;
    unsigned first;
  };
  const Case cases[] = {
      {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_NORMAL, 0, 10, 0},
      {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKE_OVER, 0, 20, 0},
      {BSP_CTRL_BOARD_B_SLOT_ID, TAVIRN_CTRL_TAKEN_OVER_RECOVER_ING, 0, 10, 1},
      {BSP_CTRL_BOARD_A_SLOT_ID, TAVIRN_CTRL_TAKEN_OVER, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " status " << c.status);
    Reset();
    SetLocalServerNodeId(c.node);
    EXPECT_EQ(ProcessGleskDiskAttributing(c.status), c.result);
    auto calls = SlotCalls(sandbox_.root());
    ASSERT_EQ(calls.size(), c.slots == 0 ? 0u : 1u);
    if (c.slots == 0) continue;
    EXPECT_EQ(calls[0].valid_slot_cnt, c.slots);
    EXPECT_EQ(calls[0].slot_id[0], c.first);
  }
}

// The media table is empty, so a check that runs must claim slots and leave a recording. An empty
// recording therefore shows that the board was refused before the check.
TEST_F(DiskOwnerTest, ToolCommandByBoard) {
  for (int board : {BASEBOARD_TAVIRN_4861, BASEBOARD_GLESK_38240_COMMON, BASEBOARD_OTHER}) {
    SCOPED_TRACE(board);
    Reset();
    SetCtrlBoardType(board);
    norvane_agent_req_hdr req{};
    norvane_agent_rsp_hdr rsp{};
    (void)ProcessSetDiskOwnerReq(&req, &rsp);
    bool runs = board == BASEBOARD_TAVIRN_4861;
    EXPECT_EQ(rsp.status, runs ? 0 : 1);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(SlotCalls(sandbox_.root()).empty(), !runs);
  }
  SetCtrlBoardType(BASEBOARD_OTHER);
  EXPECT_EQ(StartDiskCheckAndSetOwnerService(), 0) << "no thread off failover boards";
}

TEST_F(DiskOwnerTest, ExpanderIdsFromScriptToDriver) {
  // Nine real ids, so that the refusal of the second call comes from the count and not from a
  // short array.
  unsigned ids[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(expander_handle(1, ids, 8), 0);
  EXPECT_EQ(expander_handle(1, ids, 9), 1);
  std::string bytes = oru_test::ReadFile(sandbox_.Path("/dev/damctl.calls"));
  // The size of exactly one record shows that the first call reached the driver and the second did
  // not.
  ASSERT_EQ(bytes.size(), sizeof(expnode_ops_info)) << "the refused call reaches no driver";
  expnode_ops_info rec{};
  memcpy(&rec, bytes.data(), sizeof rec);
  EXPECT_EQ(rec.valid_expnode_cnt, 8u);
  EXPECT_EQ(rec.expnode_id[7], 8u);

  struct Case {
    const char *reply;
    int result;
    int count;
  };
  const Case cases[] = {
      {"result=0;value=3,5;", 0, 2},
      {"result=0;value=1,2,3,4;", 0, 4},
      {"result=0;value=1,2,3,4,5;", 1, 0},  // more ids than the record holds: refused
      {"result=2;value=no;", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // Replies pile up for the same command, so each case relies on its newest one being used.
    sandbox_.AddReply(std::string("tavirn_handle.sh get_expander_info?1 ") + c.reply);
    expander_info_t info{};
    EXPECT_EQ(GetExpanderInfo(1, &info), c.result);
    // A count of 0 for the refused lists shows that the record stays untouched, even after four of
    // the five ids were read.
    EXPECT_EQ(info.expander_count, c.count);
  }
  EXPECT_NE(sandbox_.Calls().find("tavirn_handle.sh [get_expander_info] [1]\n"), std::string::npos);
}

// The fault status query against a stand-in management service.
using nrv_outbound_test::ManageLink;
using nrv_test::ManagerAnswer;

// Four bytes, 03 00 00 00, read as 3 on a little-endian host. Eight bytes are refused, and status
// must still hold the -1 set before the call.
TEST_F(ManageLink, FaultStatusAnswerMustBeFourBytes) {
  // The query reads the cluster IP from a file in the conf directory and gives up before sending
  // anything if it can't.
  std::string conf = root_.agent("conf");
  ASSERT_EQ(system(("mkdir -p '" + conf + "'").c_str()), 0);
  std::ofstream(conf + "/node_cluster_ip") << "node_cluster_ip=10.0.0.7\n";
  struct Case {
    std::string body;
    int result;
    int status;
  };
  // The lengths are passed explicitly because the bytes contain zeros; without them the string
  // would end after the first byte.
  const Case cases[] = {
      {std::string("\x03\x00\x00\x00", 4), 0, 3},
      {std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8), 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body.size());
    mgr_.SetAnswer(0x3007, ManagerAnswer::Status(0, c.body));
    int status = -1;
    EXPECT_EQ(get_fault_status_from_uvi(&status), c.result);
    EXPECT_EQ(status, c.status);
  }
  auto reqs = mgr_.Requests();
  ASSERT_FALSE(reqs.empty());
  // The body has to be exactly the packed request before it can be copied into the struct and its
  // fields compared.
  ASSERT_EQ(reqs.back().Text().size(), sizeof(ardenel_notify_uvo_req_t));
  ardenel_notify_uvo_req_t sent{};
  memcpy(&sent, reqs.back().Text().data(), sizeof sent);
  EXPECT_STREQ(sent.ip, "10.0.0.7");
  EXPECT_EQ(sent.ctrl_id, -1);
}

}  // namespace
