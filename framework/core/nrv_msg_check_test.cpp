// The message header checks: process type x node id x module id x command.
#include <gtest/gtest.h>

#include <cstring>

#include "core/nrv_msg_check.h"
#include "core/nrv_node.h"
#include "om/nrv_frm_test_log.h"

using namespace nrv_frm;

namespace {

// Drives the header checks with tables of hand-built node ids, each row holding its expected
// result. This helper packs an id from its fields without using the production packer: pool 3,
// cluster 0, type 1, number 17 gives 0x03010011. The first test goes through the whole head check
// and so has to set the process-wide node type; the other two call the inner checks, which don't
// read it.
constexpr nrv_u32 nid(nrv_u32 pool, nrv_u32 cid, nrv_u32 ntype, nrv_u32 nno) {
  return pool << 24 | cid << 20 | ntype << 16 | nno;
}

constexpr nrv_u32 kMdc = nid(0, 0, 0, 1);
constexpr nrv_u32 kOsd = nid(3, 0, 1, 17);
constexpr nrv_u32 kVbs = nid(0, 0, 2, 5);
constexpr nrv_u32 kVfs = nid(0, 0, 3, 2);

// The zero fill gives the fields not set here a defined value.
nrv_message_head_t head(nrv_u32 src_nid, nrv_u8 src_mid, nrv_u32 dst_nid, nrv_u8 dst_mid, nrv_u32 cmd) {
  nrv_message_head_t h;
  memset(&h, 0, sizeof(h));
  h.src_nid = src_nid;
  h.src_mid = src_mid;
  h.dst_nid = dst_nid;
  h.dst_mid = dst_mid;
  h.cmd_type = cmd;
  return h;
}

// A row's want depends on process type first, then on the command, then on the two ends. The rows
// for process types 1, 2 and 255 carry impossible ids on purpose, to show that nothing is examined
// there.
TEST(MsgHeadCheck, AnMdcProcessChecksBothEndsAndOthersAcceptAll) {
  nrv_frm_test::FrmLog log;
  struct Case {
    const char *what;
    nrv_u8 process_type;
    nrv_message_head_t h;
    nrv_int want;
  } cases[] = {
      {"OSD process, mid 250", 1, head(kMdc, 250, kMdc, 250, 5), 0},
      {"VBS process, anything", 2, head(nid(9, 9, 9, 9), 3, 0, 201, 5), 0},
      {"unset process type", 255, head(0, 250, 0, 250, 5), 0},
      {"MDC to MDC", 0, head(kMdc, 8, kMdc, 8, 5), 0},
      {"unsupported command, any ends", 0, head(nid(1, 7, 7, 7), 250, nid(1, 7, 7, 7), 250, 27), 0},
      {"exempt bootstrap", 0, head(kVfs, 8, kVfs, 8, 0x13000006), 0},
      {"exempt rack query ack", 0, head(kVfs, 8, kVfs, 8, 0x13A00031), 0},
      {"near an exempt value", 0, head(kVfs, 8, kVfs, 8, 0x13000005), -1},
      {"OM from an MDC", 0, head(kMdc, 19, kMdc, 8, 5), 0},
      {"OM from a VFS", 0, head(kVfs, 19, kMdc, 8, 5), -1},
      {"MDC module from an OSD", 0, head(kOsd, 8, kMdc, 8, 5), -1},
      {"OSD module from an OSD", 0, head(kOsd, 3, kMdc, 8, 5), 0},
      {"bad destination", 0, head(kMdc, 8, kVbs, 8, 5), -1},
      {"VBS to its module", 0, head(kMdc, 8, kVbs, 14, 5), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Has to be set per row, as the check reads the process's type from global state and not from
    // the header.
    nrv_node_set_node_type(c.process_type);
    EXPECT_EQ(c.want, nrv_msg_head_check(&c.h));
  }
  // Makes the log checks below independent of the process type used by the last row.
  nrv_node_set_node_type(0);
  log.fresh();
  log.clear();
  // Module 19 may live on any node type, so the table accepts it; the refusal comes from type 3
  // having no accepting case.
  nrv_message_head_t bad_src = head(kVfs, 19, kMdc, 8, 5);
  EXPECT_EQ(-1, nrv_msg_head_check(&bad_src));
  EXPECT_EQ(1u, log.count("check source nid(" + std::to_string(kVfs) + ") mid(19) failed."));
  // Here the table refuses: module 8 belongs to type 0 and the destination has type 2. The source
  // is good, so the destination message is the one logged.
  nrv_message_head_t bad_dst = head(kMdc, 8, kVbs, 8, 5);
  EXPECT_EQ(-1, nrv_msg_head_check(&bad_dst));
  EXPECT_EQ(1u, log.count("check destination nid(" + std::to_string(kVbs) + ") mid(8) failed."));
  EXPECT_EQ(-1, nrv_msg_head_check(nullptr));
  // Puts back the unset type so that later tests in this process don't run as an MDC.
  nrv_node_set_node_type(NRV_NODE_TYPE_NOT_SET);
}

// Rows come in pairs around each limit: OSD number 4607 and 4608, pool 127 and 128, VBS number
// 10239 and 10240, module 75 and 76. Module 83 passes even with all id bits set, since it returns
// before the other checks. Module 24 on type 3 matches the table but is still refused by the node
// type switch.
TEST(MsgHeadCheck, EachPairIsJudgedByTableClusterAndNodeType) {
  struct Case {
    nrv_u32 nid;
    nrv_u8 mid;
    nrv_int want;
  } cases[] = {
      {nid(127, 0, 1, 4607), 3, 0},   {nid(127, 0, 1, 4608), 3, -1}, {nid(128, 0, 1, 0), 3, -1},
      {nid(0, 0, 2, 10239), 14, 0},   {nid(0, 0, 2, 10240), 14, -1}, {nid(0, 1, 0, 1), 8, -1},
      {nid(0, 1, 0, 1), 19, -1},      {nid(0, 1, 3, 1), 83, 0},      {nid(0xFF, 0xF, 0xF, 0xFFFF), 83, 0},
      {nid(0, 0, 14, 1), 60, 0},      {nid(0, 0, 14, 1), 62, 0},     {nid(0, 0, 14, 1), 63, -1},
      {nid(0, 0, 14, 1), 19, -1},     {nid(0, 0, 3, 1), 24, -1},     {nid(0, 0, 3, 1), 26, -1},
      {nid(0, 0, 3, 1), 27, -1},      {nid(0, 0, 9, 1), 200, 0},     {nid(0, 0, 10, 1), 83, 0},
      {nid(0, 0, 4, 1), 82, -1},      {nid(0, 0, 4, 1), 111, -1},    {nid(0, 0, 2, 1), 43, 0},
      {nid(0, 0, 2, 1), 28, 0},       {nid(0, 0, 2, 1), 33, -1},     {nid(0, 0, 0, 1), 199, 0},
      {nid(0, 0, 0, 1), 201, -1},     {nid(0, 0, 1, 1), 75, 0},      {nid(0, 0, 1, 1), 76, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.nid << std::dec << " mid " << static_cast<int>(c.mid));
    EXPECT_EQ(c.want, check_nid_mid(c.nid, c.mid));
  }
}

TEST(MsgHeadCheck, ExpectedNodeTypesAndTheExemptList) {
  EXPECT_EQ(0, nrv_msg_nid_ntype_check(kOsd, 1));
  EXPECT_EQ(-1, nrv_msg_nid_ntype_check(kOsd, 2));
  EXPECT_EQ(0, nrv_msg_nid_ntype_check(kOsd, 126));
  EXPECT_EQ(0, nrv_msg_nid_ntype_check(kVfs, 10));
  // Module 19 accepts type 2, so the next line's refusal can only come from cluster 1; module 3
  // then fails on the table, as it needs type 1.
  EXPECT_EQ(0, check_nid_mid_param_check(kVbs, 19, 2, 0));
  EXPECT_EQ(-1, check_nid_mid_param_check(kVbs, 19, 2, 1));
  EXPECT_EQ(-1, check_nid_mid_param_check(kVbs, 3, 2, 0));
  const nrv_u32 exempt[] = {3, 27, 0x13000001, 0x1300001F, 0x13000029, 0x1300003D, 0x13000020, 0x13A00033};
  for (nrv_u32 cmd : exempt) {
    EXPECT_EQ(1, is_ignore_check(cmd, 1)) << std::hex << cmd;
    EXPECT_EQ(1, is_ignore_check(cmd, 0)) << std::hex << cmd;
  }
  // A value between listed commands is not exempt: the list is matched by equality, not by range.
  EXPECT_EQ(0, is_ignore_check(0x13000008, 1));
  EXPECT_EQ(0, is_ignore_check(0, 0));
}

}  // namespace
