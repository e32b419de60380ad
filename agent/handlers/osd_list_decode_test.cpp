/*
 * Builds request bodies from known OSDs, runs the list decoders over them and checks the records,
 * lengths, flags and log lines that come back. Each Osd is laid out for a message version, wrapped
 * in a Req and decoded, and the test then frees the result: a plain list with free, an add-OSD
 * record with free_add_osd_to_mdc. OsdList cases need only a temporary root and the run log.
 * OsdSubHealth cases must register the script's replies before they decode, since the selection
 * runs the script during the decoding call.
 */
#include "handlers/osd_list_decode.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "config/runtime_cfg_test_support.h"
#include "handlers/osd_list_test_support.h"
#include "utility/oru_test_support.h"

namespace {

using deploy_test::Osd;
using deploy_test::Req;
using deploy_test::Wire;

// The index changes the serial, rack, slot, port and addresses, so swapped or repeated records
// show: Sample(1) is SN1 in rack 2, slot 11, port 9001. The pool stays 3, which is the first
// argument the script cases expect. The four bytes of 0x01020304 all differ, so a wrong byte order
// cannot pass. vnode is 0 because the 160-byte layout cannot carry it.
Osd Sample(int i) {
  std::string n = std::to_string(i);
  return Osd{"SN" + n, static_cast<uint16_t>(3), static_cast<uint16_t>(1 + i), static_cast<uint16_t>(2), static_cast<uint16_t>(4),
             static_cast<uint16_t>(10 + i), "10.0.0." + n, "10.0.1." + n, "10.1.0." + n, "10.1.1." + n,
             static_cast<uint16_t>(9000 + i), 1, 0x01020304u, 77u, 5, static_cast<uint16_t>(6), 0};
}

// The unary plus makes an int copy of a field: EXPECT_EQ binds references, which a misaligned
// packed field does not allow, and a uint8_t would print as a character.
void ExpectRecord(const Osd &o, const osd_info_v52 &r) {
  EXPECT_EQ(o.sn, r.osd_sn);
  EXPECT_EQ(o.pool, +r.pool_id);
  EXPECT_EQ(o.rack, +r.osd_rack);
  EXPECT_EQ(o.chassis, +r.osd_chassis);
  EXPECT_EQ(o.server, +r.osd_server);
  EXPECT_EQ(o.slot, +r.slot_no);
  // Only the 1,122-byte layout carries address counts; for the two older ones the decoder has to
  // supply the 2 itself.
  EXPECT_EQ(2, +r.osd_storage_ips_num);
  EXPECT_EQ(o.ip0, r.osd_storage_ips[0]);
  EXPECT_EQ(o.ip1, r.osd_storage_ips[1]);
  EXPECT_EQ(o.port, +r.osd_port);
  EXPECT_EQ(o.status, +r.osd_status);
  EXPECT_EQ(o.total, +r.total_cap);
  EXPECT_EQ(o.used, +r.used_cap);
  EXPECT_EQ(o.reason, +r.add_monitor_reason);
  EXPECT_EQ(o.az, +r.az_id);
  EXPECT_EQ(2, +r.osd_storage_be_ips_num);
  EXPECT_EQ(o.be0, r.osd_storage_be_ips[0]);
  EXPECT_EQ(o.be1, r.osd_storage_be_ips[1]);
  EXPECT_EQ(o.vnode, +r.vnode_id);
}

// Decoding alone: a temp root for the run log.
class OsdList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  std::string RunLog() const { return log_.Text(); }
  // Must stay declared before log_, which is constructed from it; members are built in declaration
  // order.
  nrv_test::TempRoot root_;
  nrv_test::RunLog log_{root_};
};

// The sub-health selection asks the stand-in script: a laid root, which takes a few seconds to lay on a
// loaded machine, so only the cases that run the script use it.
class OsdSubHealth : public rtc_test::Fixture {};

TEST_F(OsdList, TheSameOsdsOfVersions50To52WidenToIdenticalRecords) {
  std::vector<std::vector<uint8_t>> decoded;
  // Both sides of each layout change: 0, 41 and 50 carry 160 bytes, 42 and 51 carry 352, and 52
  // carries 1,122. Version 50 goes back to the short layout, so a plain "42 and above" test would
  // fail here.
  for (uint8_t version : {uint8_t{0}, uint8_t{41}, uint8_t{42}, uint8_t{50}, uint8_t{51}, uint8_t{52}}) {
    SCOPED_TRACE(static_cast<int>(version));
    // Five bytes ahead of the list prove that pos is honoured and that records at an odd offset
    // decode.
    Wire body = Wire().Fill(5);
    for (int i = 0; i < 3; ++i) body.Add(deploy_test::OsdOf(version, Sample(i)));
    Req r(body, version);
    uint32_t len = static_cast<uint32_t>(body.size() - 5);
    osd_info_v52 *list = analyze_osd_info_v52(r.p(), 5, len);
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(r.Unchanged());
    for (int i = 0; i < 3; ++i) ExpectRecord(Sample(i), list[i]);
    const auto *bytes = reinterpret_cast<const uint8_t *>(list);
    // The bytes are copied out because the list is freed in each round. Comparing whole records
    // also covers what ExpectRecord does not read, such as the unused address slots.
    decoded.emplace_back(bytes, bytes + 3 * sizeof(osd_info_v52));
    free(list);
  }
  for (size_t i = 1; i < decoded.size(); ++i) EXPECT_EQ(decoded[0], decoded[i]) << "layout " << i;
}

TEST_F(OsdList, OldLayoutsKeepTheirFieldWidthsOfText) {
  Osd o = Sample(1);
  o.ip0 = std::string(16, '1');  // fills a 16-byte field
  o.be1 = std::string(70, 'b');  // more than any field
  o.vnode = 0x0102;
  // A text that fills its field loses its last character to the terminator: 16 characters in a
  // 16-byte field come back as 15, and 70 in a 64-byte field as 63. The 64-byte fields keep the 16
  // characters whole. Version 50 has no vnode field, so 0 is expected there.
  struct Case {
    uint8_t version;
    size_t ip_chars, be_chars;
    uint16_t vnode;
  } cases[] = {{50, 15, 15, 0}, {51, 16, 63, 0x0102}, {52, 16, 63, 0x0102}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Req r(deploy_test::OsdOf(c.version, o), c.version);
    osd_info_v52 *list = analyze_osd_info_v52(r.p(), 0, r.req.length);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.ip_chars, strlen(list[0].osd_storage_ips[0]));
    EXPECT_EQ(c.be_chars, strlen(list[0].osd_storage_be_ips[1]));
    EXPECT_EQ(c.vnode, +list[0].vnode_id);
    free(list);
  }
}

TEST_F(OsdList, AnIpCountAboveEightIsCutToEight) {
  // The two counts are cut separately: 200 is far out of range, and 9 is the first value beyond
  // the eight address slots.
  Req r(deploy_test::Osd1122(Sample(1), 200, 9), 52);
  osd_info_v52 *list = analyze_osd_info_v52(r.p(), 0, r.req.length);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(8, +list[0].osd_storage_ips_num);
  EXPECT_EQ(8, +list[0].osd_storage_be_ips_num);
  free(list);
}

TEST_F(OsdList, ListsThatDoNotFitAreRefused) {
  Wire three;
  for (int i = 0; i < 3; ++i) three.Add(deploy_test::Osd352(Sample(i)));
  Req r(three, 51);
  // The body holds 3 * 352 = 1,056 bytes. 49,153 records is one above OSD_LIST_MAX_RECORDS; that
  // length also runs past the body, so the expected line shows that the cap is tested first. 353
  // is one record and a byte. In the last case the length alone would fit, but 352 + 1,056 = 1,408
  // does not.
  struct Case {
    const char *name;
    int pos;
    uint32_t len;
    const char *line;
  } cases[] = {
      {"length 0", 0, 0, "ptr to req is NULL or osd info len(0) is 0!"},
      {"49,153 records", 0, 352u * 49153u, "osd info len(17301856) too long!"},
      {"not whole records", 0, 353, "analyze_osd_info error, osd_info_len is 353"},
      {"past the body", 352, 3 * 352, "analyze_osd_info error, osd_info_len is 1056, p_req_length is 1056, pos is 352"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, analyze_osd_info_v52(r.p(), c.pos, c.len));
    // The log grows over the whole loop, so each case needs a line that no earlier case writes.
    EXPECT_NE(std::string::npos, RunLog().find(c.line));
  }
}

// The add-OSD-to-monitor body of n records of version's layout; the reason flag is the byte 8 before
// the end of the first record.
Wire MonitorBody(uint8_t version, int n, uint8_t flag) {
  Wire list;
  for (int i = 0; i < n; ++i) list.Add(deploy_test::OsdOf(version, Sample(i)));
  size_t size = list.size() / static_cast<size_t>(n);
  // In the 352 and 1,122-byte layouts this byte is also the high byte of vnode_id, so flag 1
  // changes the first record's vnode. In the 160-byte layout it is the first byte of the reserved
  // tail.
  list.bytes()[size - 8] = flag;
  return Wire().Be32(static_cast<uint32_t>(list.size())).Add(list);
}

TEST_F(OsdSubHealth, TheReasonFlagChoosesTheSubHealthSelection) {
  // The stand-in confirms SN1 and SN3 and answers "no" for the others; SN2's script fails.
  root_.AddReply("norvane_agent_handle.sh analyze_osd_process_sub_health* result=0;value=no;");
  // "yes" and "1" both count as confirmation. SN2 answers "yes" with a failing result and must
  // still be dropped, so the result is judged as well as the value.
  root_.AddReply("norvane_agent_handle.sh analyze_osd_process_sub_health?3?SN1 result=0;value=yes;");
  root_.AddReply("norvane_agent_handle.sh analyze_osd_process_sub_health?3?SN3 result=0;value=1;");
  root_.AddReply("norvane_agent_handle.sh analyze_osd_process_sub_health?3?SN2 result=1;value=yes;");
  struct Case {
    const char *name;
    uint8_t version;
    uint8_t flag;
    int want;  // records returned, -1 none
    // Without selection the length stays as received, 4 * 352 = 1,408, although the records come
    // back widened. With it the length is that of the widened survivors, 2 * 1,122 = 2,244. The
    // record count therefore has to be taken from num, not from this length.
    uint32_t len;
    bool asked;
  } cases[] = {
      {"flag 0 keeps all", 51, 0, 4, 4 * 352, false},
      {"flag 1 keeps the confirmed", 51, 1, 2, 2 * 1122, true},
      {"flag 1 of old records", 50, 1, 2, 2 * 1122, true},
      {"flag 1 of version 52", 52, 1, 2, 2 * 1122, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one fixture, so calls left from an earlier round would be counted in this
    // one.
    ClearCalls();
    Req r(MonitorBody(c.version, 4, c.flag), c.version, 0x40);
    // Neither 0xEE nor -1 is an expected result, so the checks fail if the decoder leaves an
    // output unwritten.
    uint8_t flag = 0xEE;
    int num = -1;
    add_osd_to_mdc_req *rec = analyze_osd_info_req(r.p(), &flag, &num);
    EXPECT_TRUE(r.Unchanged());
    EXPECT_EQ(c.flag, flag);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(c.want, num);
    EXPECT_EQ(c.len, rec->osd_info_len);
    EXPECT_EQ(0x40, rec->type);
    if (c.want == 4) {
      for (int i = 0; i < 4; ++i) ExpectRecord(Sample(i), rec->osd_info[i]);
    } else {
      // Survivors are closed up in their received order: SN3 arrives at index 3 and ends at index
      // 1.
      EXPECT_STREQ("SN1", rec->osd_info[0].osd_sn);
      EXPECT_STREQ("SN3", rec->osd_info[1].osd_sn);
      EXPECT_EQ(3, +rec->osd_info[1].pool_id);
    }
    std::string calls = CallsOf("norvane_agent_handle.sh");
    // The script is asked once per OSD in list order, and SN2's failure does not stop the question
    // about SN3. With flag 0 it is not run.
    if (c.asked) {
      EXPECT_EQ(
          "norvane_agent_handle.sh [analyze_osd_process_sub_health] [3] [SN0]\n"
          "norvane_agent_handle.sh [analyze_osd_process_sub_health] [3] [SN1]\n"
          "norvane_agent_handle.sh [analyze_osd_process_sub_health] [3] [SN2]\n"
          "norvane_agent_handle.sh [analyze_osd_process_sub_health] [3] [SN3]\n",
          calls);
    } else {
      EXPECT_EQ("", calls);
    }
    free_add_osd_to_mdc(rec);
  }
}

TEST_F(OsdSubHealth, NoConfirmedOsdGivesNothingWithTheFlagSet) {
  root_.AddReply("norvane_agent_handle.sh analyze_osd_process_sub_health* result=0;value=no;");
  Req r(MonitorBody(52, 2, 1), 52);
  uint8_t flag = 0;
  int num = -1;
  EXPECT_EQ(nullptr, analyze_osd_info_req(r.p(), &flag, &num));
  // The flag is written even when the result is null.
  EXPECT_EQ(1, flag);
  // vnode_id 0x01FF puts 1 in the flag byte of a version-52 record.
  Osd o = Sample(0);
  o.vnode = 0x01FF;
  Wire list = deploy_test::Osd1122(o);
  Req v52(Wire().Be32(1122).Add(list), 52);
  EXPECT_EQ(nullptr, analyze_osd_info_req(v52.p(), &flag, &num));
  EXPECT_EQ(1, flag);
}

TEST_F(OsdSubHealth, ASerialFromTheBodyReachesTheScriptAsOneWord) {
  Osd o = Sample(0);
  // Unquoted, a shell would split this at the space, end the command at the semicolon and run the
  // part in $(). The single bracketed argument expected below shows that the text arrives whole.
  o.sn = "S N;touch x$(id)";
  root_.AddReply("norvane_agent_handle.sh * result=0;value=yes;");
  Wire list = deploy_test::Osd352(o);
  list.bytes()[352 - 8] = 1;
  Req r(Wire().Be32(352).Add(list), 51);
  uint8_t flag = 0;
  int num = 0;
  add_osd_to_mdc_req *rec = analyze_osd_info_req(r.p(), &flag, &num);
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(1, num);
  EXPECT_EQ("norvane_agent_handle.sh [analyze_osd_process_sub_health] [3] [S N;touch x$(id)]\n",
            CallsOf("norvane_agent_handle.sh"));
  free_add_osd_to_mdc(rec);
}

TEST_F(OsdList, MonitorBodiesOfBadLengthAreRefused) {
  // The body starts with a 4-byte list length, so 3 bytes cannot hold it. 351 is one byte short of
  // a version-51 record, and 704 announces two records where only one follows.
  struct Case {
    const char *name;
    Wire body;
  } cases[] = {
      {"no length", Wire().Fill(3)},
      {"length 0", Wire().Be32(0)},
      {"length short of one record", Wire().Be32(351).Fill(351)},
      {"length past the body", Wire().Be32(704).Add(deploy_test::Osd352(Sample(0)))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 51);
    uint8_t flag = 0;
    int num = 0;
    EXPECT_EQ(nullptr, analyze_osd_info_req(r.p(), &flag, &num));
  }
}

TEST_F(OsdList, HostOrderListsOfTheRepairBodyAreLeftAsReceived) {
  Wire list = deploy_test::Osd352(Sample(1));
  Req r(list, 51);
  // The layout is chosen by the record size in the last argument, not by the request's version.
  osd_info_v52 *rec = analyze_osd_info_v52_comm(r.p(), 0, 352, 352);
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(htons(3), +rec[0].pool_id);  // not converted
  EXPECT_STREQ("10.0.0.1", rec[0].osd_storage_ips[0]);
  free(rec);
  EXPECT_EQ(nullptr, analyze_osd_info_v52_comm(r.p(), 0, 353, 352));
  // A record size of 0 has to be refused before the length is divided by it.
  EXPECT_EQ(nullptr, analyze_osd_info_v52_comm(r.p(), 0, 352, 0));
}

}  // namespace
