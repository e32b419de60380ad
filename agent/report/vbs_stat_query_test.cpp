// The VBS's attach and pool replies: their length checks byte by byte, and both queries in process
// against a fake VBS on loop-back.
#include "report/vbs_stat_query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pick_port.h"
#include "rivnet/nrv_message_head.h"
#include "report/stat_test_support.h"
#include "storage_fake/fake_storage.h"

namespace {

// An attach reply body: the 16-byte head announcing count, then the given records.
std::string AttachBody(int32_t count, const std::vector<vbs_attach_info> &records) {
  // The count is set on its own and not taken from the records, so a case can announce more than
  // it carries; the length checks are tested with such bodies.
  vbs_query_all_attach_res head{};
  head.attach_cnt = count;
  std::string body(reinterpret_cast<const char *>(&head), sizeof head);
  for (const auto &r : records) body.append(reinterpret_cast<const char *>(&r), sizeof r);
  return body;
}

// The pool counterpart, with a 14-byte head in front of the records; here too the count may
// disagree with what follows.
std::string PoolBody(uint16_t count, const std::vector<vbs_pool_capacity_info> &records) {
  vbs_query_all_pool_capacity head{};
  head.pool_num = count;
  std::string body(reinterpret_cast<const char *>(&head), sizeof head);
  for (const auto &r : records) body.append(reinterpret_cast<const char *>(&r), sizeof r);
  return body;
}

using stat_test::Volume;

vbs_pool_capacity_info PoolRec(uint32_t id) {
  vbs_pool_capacity_info p{};
  p.pool_id = id;
  p.total_capacity = 1000;
  return p;
}

// The whole reply: a zero head, then the body.
std::string Reply(const std::string &body) { return std::string(NRV_MSG_HEAD_LEN, '\0') + body; }

// Each reply sits at one edge of the parser's checks. An empty list still needs the whole 98 + 16
// = 114 bytes, so 113 is refused. The count -1 is read as 4294967295 and fails the upper limit, as
// the other oversized count does.
TEST(VbsStatReply, AttachReplyLengths) {
  struct Case {
    const char *name;
    std::string reply;
    int ok;  // 0 accepted
    size_t records;
  } cases[] = {
      {"count 0 in exactly 114 bytes", Reply(AttachBody(0, {})), 0, 0},
      {"113 bytes", Reply(AttachBody(0, {})).substr(0, 113), 1, 0},
      {"2 records announced in 400 bytes", Reply(AttachBody(2, {Volume("/dev/sdc", 3)})).substr(0, 400), 1, 0},
      {"2 records whole", Reply(AttachBody(2, {Volume("/dev/sdc", 3), Volume("/dev/sdd", 4)})), 0, 2},
      {"a count beyond 32-bit lengths", Reply(AttachBody(17602325, {})), 1, 0},
      {"a negative count", Reply(AttachBody(-1, {})), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts with one element, so a size of 0 afterwards proves that the parser emptied
    // it, on refusal as well as for an empty list.
    std::vector<vbs_attach_info> out(1);
    int rc = ParseVolumeAttachInfoRsp(c.reply.data(), static_cast<nrv_u32>(c.reply.size()), &out);
    // Any nonzero return counts as a refusal; the exact error code is not pinned.
    EXPECT_EQ(c.ok, rc == 0 ? 0 : 1);
    EXPECT_EQ(c.records, out.size());
  }
  // Reading the second record back shows that both the start offset and the record stride are
  // right, which the sizes in the table alone would not.
  std::string two = Reply(AttachBody(2, {Volume("/dev/sdc", 3), Volume("/dev/sdd", 4)}));
  std::vector<vbs_attach_info> out;
  ASSERT_EQ(0, ParseVolumeAttachInfoRsp(two.data(), static_cast<nrv_u32>(two.size()), &out));
  EXPECT_STREQ("/dev/sdd", out[1].dev_name);
  EXPECT_EQ(4u, out[1].pool_id);
}

// Unlike the attach reply, a pool reply of just the 98-byte message head is accepted as no pools.
// At 111 bytes the 14-byte body head lacks its last byte, yet the part of the count that arrived
// still announces pools, so the length check refuses it.
TEST(VbsStatReply, PoolReplyLengths) {
  struct Case {
    const char *name;
    std::string reply;
    int ok;
    size_t records;
  } cases[] = {
      {"97 bytes", std::string(97, '\0'), 1, 0},
      {"98 bytes", std::string(98, '\0'), 0, 0},
      {"count 0", Reply(PoolBody(0, {})), 0, 0},
      {"3 records from bytes 112, 156 and 200", Reply(PoolBody(3, {PoolRec(1), PoolRec(2), PoolRec(9)})), 0, 3},
      {"3 announced and 2 sent", Reply(PoolBody(3, {PoolRec(1), PoolRec(2)})), 1, 0},
      {"a head cut inside its count", Reply(PoolBody(3, {})).substr(0, 111), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vbs_pool_capacity_info> out(1);
    int rc = getPoolCapacityInfoTail(c.reply.data(), static_cast<nrv_u32>(c.reply.size()), &out);
    EXPECT_EQ(c.ok, rc == 0 ? 0 : 1);
    // This must stop the test on a mismatch, because out[2] is read next.
    ASSERT_EQ(c.records, out.size());
    if (c.records == 3) {
      EXPECT_EQ(9u, out[2].pool_id);
    }
  }
}

// Holds the fake server and a VBS record whose addresses point at loop-back, so the queries in the
// test make real connections within this process.
class VbsStatQuery : public stat_test::StatFixture {
 protected:
  void SetUp() override {
    StatFixture::SetUp();
    ASSERT_TRUE(vbs_.ok());
    vbs_rec_.vbs_num = 1;
    snprintf(vbs_rec_.vbs_ip, sizeof vbs_rec_.vbs_ip, "127.0.0.1");
    snprintf(vbs_rec_.manager_ip, sizeof vbs_rec_.manager_ip, "127.0.0.1");
  }
  nrv_test::FakeStorage vbs_;
  vbs_op_info_s_m vbs_rec_{};
};

// Runs the good replies first, then checks the requests the fake received, and last the failures.
// The order matters: the vectors filled by the good replies are reused to show that a failure
// empties them.
TEST_F(VbsStatQuery, BothQueriesAgainstAFakeVbs) {
  nrv_test::StorageReply attach;
  attach.raw = true;
  attach.body = AttachBody(2, {Volume("/dev/sdc", 3), Volume("/dev/sdd", 0x10007)});
  vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, attach);
  nrv_test::StorageReply pools;
  pools.raw = true;
  pools.body = PoolBody(2, {PoolRec(5), PoolRec(6)});
  vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_CAPACITY, pools);
  const auto port = static_cast<nrv_u16>(vbs_.port());

  std::vector<vbs_attach_info> volumes;
  ASSERT_EQ(0, get_scsi_volume_attach_info(&vbs_rec_, 4, port, &volumes));
  ASSERT_EQ(2u, volumes.size());
  EXPECT_STREQ("/dev/sdd", volumes[1].dev_name);
  std::vector<vbs_pool_capacity_info> got;
  ASSERT_EQ(0, get_all_pool_from_vbs(&vbs_rec_, 4, port, &got));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(6u, got[1].pool_id);

  auto reqs = vbs_.Requests();
  ASSERT_EQ(2u, reqs.size());
  // The unary plus gives the macro a promoted copy of the field instead of a reference into the
  // message head.
  EXPECT_EQ(NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, +reqs[0].head.cmd_type);
  EXPECT_EQ("", reqs[0].body);
  EXPECT_EQ(NRV_CMD_VBS_QUERY_CAPACITY, +reqs[1].head.cmd_type);
  // The pool query is expected to send 0xFFFFFFFF as its pool id and zero in the rest of the
  // request; the comparison covers every byte of the body.
  vbs_query_pool_capacity_req all{};
  all.pool_id = 0xFFFFFFFFu;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&all), sizeof all), reqs[1].body);

  // A reply that announces more than it holds, and a VBS that is gone.
  attach.body = AttachBody(3, {Volume("/dev/sdc", 3)});
  vbs_.SetReplyFor(NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, attach);
  // Three records are announced and one is sent. The vector still holds the two volumes from the
  // earlier call, so finding it empty shows the old result is not left behind.
  EXPECT_NE(0, get_scsi_volume_attach_info(&vbs_rec_, 4, port, &volumes));
  EXPECT_TRUE(volumes.empty());
  NrvRefusedPort gone;  // not vbs_ stopped: its port let go could be another program's fake meanwhile
  ASSERT_GT(gone.port(), 0);
  EXPECT_NE(0, get_all_pool_from_vbs(&vbs_rec_, 4, static_cast<nrv_u16>(gone.port()), &got));
  EXPECT_TRUE(got.empty());
}

}  // namespace
