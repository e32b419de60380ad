#include "handlers/body_decode.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "handlers/deploy_test_support.h"
#include "utility/oru_test_support.h"

namespace {

using deploy_test::Req;
using deploy_test::Wire;

class BodyDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  std::string Log() const { return log_.Text(); }
  nrv_test::TempRoot root_;
  nrv_test::RunLog log_{root_};
};

TEST_F(BodyDecode, FieldReadersStayWithinTheBodyAndTurnBigEndianToHostOrder) {
  const std::vector<uint8_t> five = {0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    const char *name;
    int width;  // 1, 2 or 4
    int pos;
    int want;  // 0 read, 1 refused
    uint32_t value;
  } cases[] = {
      {"u8 at the last byte", 1, 4, 0, 0x9A},      {"u8 one past", 1, 5, 1, 0},
      {"u16 at 0", 2, 0, 0, 0x1234},               {"u16 ending at the end", 2, 3, 0, 0x789A},
      {"u16 one byte short", 2, 4, 1, 0},          {"u32 at 1", 4, 1, 0, 0x3456789A},
      {"u32 one byte short", 4, 2, 1, 0},          {"negative position", 2, -1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(five);
    uint8_t v8 = 0xEE;
    uint16_t v16 = 0xEEEE;
    uint32_t v32 = 0xEEEEEEEE;
    int got = c.width == 1 ? analyze_uint8_t(r.p(), c.pos, &v8)
              : c.width == 2 ? analyze_uint16_t(r.p(), c.pos, &v16)
                             : analyze_uint32_t(r.p(), c.pos, &v32);
    EXPECT_EQ(c.want, got);
    uint32_t value = c.width == 1 ? v8 : c.width == 2 ? v16 : v32;
    uint32_t untouched = c.width == 1 ? 0xEE : c.width == 2 ? 0xEEEE : 0xEEEEEEEE;
    EXPECT_EQ(c.want == 0 ? c.value : untouched, value);
    EXPECT_TRUE(r.Unchanged());
  }
  uint16_t v = 0;
  EXPECT_EQ(1, analyze_uint16_t(nullptr, 0, &v));
  EXPECT_EQ(1, analyze_uint16_t(Req(five).p(), 0, nullptr));
}

TEST_F(BodyDecode, ATwoByteBodyIsReadAtZeroOnlyAndTheShortU32SaysWhatIsLeft) {
  Req r(std::vector<uint8_t>{0x01, 0x02});
  uint16_t v16 = 0;
  EXPECT_EQ(0, analyze_uint16_t(r.p(), 0, &v16));
  EXPECT_EQ(0x0102, v16);
  EXPECT_EQ(1, analyze_uint16_t(r.p(), 1, &v16));
  uint32_t v32 = 0;
  EXPECT_EQ(1, analyze_uint32_t(r.p(), 0, &v32));
  EXPECT_NE(std::string::npos, Log().find("p_req length is too short, length is 2."));
}

TEST_F(BodyDecode, TextFieldsKeepWidthLessOneCharacters) {
  Req full(Wire().Fill(64, 'a'));
  char out[64];
  ASSERT_EQ(0, analyze_string(full.p(), out, 0, 64));
  EXPECT_EQ(std::string(63, 'a'), out);
  EXPECT_TRUE(full.Unchanged());
  Req short_one(Wire().Fill(63, 'a'));
  memset(out, 'x', sizeof(out));
  EXPECT_EQ(1, analyze_string(short_one.p(), out, 0, 64));
  EXPECT_EQ('x', out[0]);
}

TEST_F(BodyDecode, ParameterBlocksFollowTheRecordRules) {
  struct Case {
    const char *name;
    Wire body;
    int pos;
    uint32_t len;
    bool ok;
    std::vector<std::pair<std::string, std::string>> want;
  };
  Wire one_empty = Wire().Param("k", "");  // value_len 1: 51 bytes
  Wire zero_len = Wire().Text("k", 48).Be16(0);
  Wire two = Wire().Param("alpha", "1").Param("beta", "two words");
  Wire with_tail = Wire().Add(two).Fill(30, 'z');
  Wire overrun = Wire().Text("k", 48).Be16(10).Text("abc", 4);  // value_len runs past the block
  Wire long_key = Wire().Text(std::string(48, 'K'), 48).Be16(2).Text("v", 2);
  std::vector<Case> cases = {
      {"value_len 1 gives an empty text", one_empty, 0, 51, true, {{"k", ""}}},
      {"value_len 0 is refused", zero_len, 0, 50, false, {}},
      {"two records", two, 0, static_cast<uint32_t>(two.size()), true, {{"alpha", "1"}, {"beta", "two words"}}},
      {"a 30-byte tail is ignored", with_tail, 0, static_cast<uint32_t>(with_tail.size()), true,
       {{"alpha", "1"}, {"beta", "two words"}}},
      {"value past the block", overrun, 0, static_cast<uint32_t>(overrun.size()), false, {}},
      {"key cut to 47", long_key, 0, static_cast<uint32_t>(long_key.size()), true, {{std::string(47, 'K'), "v"}}},
      {"block shorter than a record head", one_empty, 0, 49, false, {}},
      {"block past the body", one_empty, 1, 51, false, {}},
      {"block at an offset", Wire().Fill(3).Add(one_empty), 3, 51, true, {{"k", ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 0, 0xF01);
    parameter *block = analyze_parameter(r.p(), c.pos, c.len);
    EXPECT_TRUE(r.Unchanged());
    if (!c.ok) {
      EXPECT_EQ(nullptr, block);
      continue;
    }
    ASSERT_NE(nullptr, block);
    const char *base = reinterpret_cast<const char *>(block);
    EXPECT_EQ('\0', base[c.len]);
    uint32_t off = 0;
    for (const auto &[key, value] : c.want) {
      const auto *p = reinterpret_cast<const parameter *>(base + off);
      nrv_u16 vlen;
      memcpy(&vlen, base + off + PARAMETER_KEY_LEN, 2);
      EXPECT_EQ(key, std::string(p->key));
      EXPECT_EQ(value.size() + 1, vlen);  // host order now
      EXPECT_EQ(value, std::string(base + off + PARAMETER_HEAD_LEN));
      off += PARAMETER_HEAD_LEN + vlen;
    }
    free(block);
  }
  EXPECT_EQ(nullptr, analyze_parameter(nullptr, 0, 51));
  EXPECT_NE(std::string::npos, Log().find("param len is invalid,type=0xf01,len=51,parameter_len=49"));
}

Wire ZkRecord(uint16_t id, const std::string &ip, uint16_t cport, uint16_t p1, uint16_t p2) {
  return Wire().Be16(id).Text(ip, 16).Be16(cport).Be16(p1).Be16(p2);
}

TEST_F(BodyDecode, ZooKeeperListsAreWholeRecordsInHostOrder) {
  Wire two = Wire().Add(ZkRecord(1, "10.0.0.1", 2181, 2888, 3888)).Add(ZkRecord(2, std::string(16, '9'), 1, 2, 3));
  Req r(two);
  zk_info *list = analyze_zk_info(r.p(), 0, 48);
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(r.Unchanged());
  EXPECT_EQ(1, +list[0].zk_id);
  EXPECT_STREQ("10.0.0.1", list[0].zookeeper_ip);
  EXPECT_EQ(2181, +list[0].client_port);
  EXPECT_EQ(2888, +list[0].port1);
  EXPECT_EQ(3888, +list[0].port2);
  EXPECT_EQ(std::string(15, '9'), list[1].zookeeper_ip);
  EXPECT_EQ(3, +list[1].port2);
  free(list);
  struct Refused {
    const char *name;
    int pos;
    uint16_t len;
  } refused[] = {{"length 0", 0, 0}, {"not whole records", 0, 25}, {"past the body", 24, 48}};
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, analyze_zk_info(r.p(), c.pos, c.len));
  }
  EXPECT_NE(std::string::npos, Log().find("ptr to req is NULL or zk info len(0) is 0!"));
}

Wire Vbs135(uint32_t id, const std::string &mip, const std::string &sip, uint16_t port, uint8_t type) {
  return Wire().Be32(id).Text(mip, 64).Text(sip, 64).Be16(port).U8(type);
}
Wire Vbs39(uint32_t id, const std::string &mip, const std::string &sip, uint16_t port, uint8_t type) {
  return Wire().Be32(id).Text(mip, 16).Text(sip, 16).Be16(port).U8(type);
}

TEST_F(BodyDecode, VbsListsRunToTheEndOfTheBodyAndWidenOldRecords) {
  const std::string ip16 = "192.168.100.2001";  // 16 characters, no room for the terminator
  struct Case {
    const char *name;
    uint8_t version;
    Wire body;
    uint16_t num;
    bool ok;
  } cases[] = {
      {"version 42, 135-byte records", 42,
       Wire().Fill(3).Add(Vbs135(7, "10.1.1.1", "10.2.2.2", 10001, 1)).Add(Vbs135(8, "fe80::1", ip16, 10002, 0)), 2,
       true},
      {"version 50, 39-byte records widened", 50,
       Wire().Fill(3).Add(Vbs39(7, "10.1.1.1", "10.2.2.2", 10001, 1)).Add(Vbs39(8, "fe80::1", ip16, 10002, 0)), 2,
       true},
      {"version 42 with 100 bytes after the last record", 42,
       Wire().Fill(3).Add(Vbs135(7, "10.1.1.1", "10.2.2.2", 10001, 1)).Add(Vbs135(8, "fe80::1", ip16, 10002, 0)).Fill(100),
       2, true},
      {"one record more than vbs_num", 42,
       Wire().Fill(3).Add(Vbs135(7, "a", "b", 1, 1)).Add(Vbs135(8, "a", "b", 1, 1)).Add(Vbs135(9, "a", "b", 1, 1)), 2,
       false},
      {"one record fewer", 50, Wire().Fill(3).Add(Vbs39(7, "a", "b", 1, 1)), 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, c.version);
    vbs_info_t *list = analyze_vbs_info(r.p(), 3, c.num);
    EXPECT_TRUE(r.Unchanged());
    if (!c.ok) {
      EXPECT_EQ(nullptr, list);
      continue;
    }
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(7u, +list[0].vbs_nid);
    EXPECT_STREQ("10.1.1.1", list[0].manager_ip);
    EXPECT_STREQ("10.2.2.2", list[0].storage_ip);
    EXPECT_EQ(10001, +list[0].vbs_port);
    EXPECT_EQ(1, +list[0].vbs_type);
    EXPECT_EQ(8u, +list[1].vbs_nid);
    EXPECT_STREQ("fe80::1", list[1].manager_ip);
    // A 16-character text in a 16-byte field keeps 15; in a 64-byte field it is whole.
    EXPECT_EQ(c.version == 50 ? ip16.substr(0, 15) : ip16, list[1].storage_ip);
    EXPECT_EQ(10002, +list[1].vbs_port);
    free(list);
  }
}

Wire Cache(const std::string &esn, uint16_t pool, uint32_t phys, uint32_t used_wire) {
  return Wire().Text(esn, 64).Be16(pool).U8(3).Be16(1).Be16(2).Be16(4).Be32(phys).Be32(used_wire).U8(9).Fill(8, 0xAB);
}

TEST_F(BodyDecode, CacheListsConvertEveryRecordButLeaveTheUsedSizeInWireOrder) {
  Wire body;
  for (int i = 0; i < 800; ++i) body.Add(Cache("esn" + std::to_string(i), static_cast<uint16_t>(i), 1000u + i, 0x01020304));
  Req r(body);
  agt_cache_info_t *list = analyze_cache_info(r.p(), 0, 72000);
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(r.Unchanged());
  const agt_cache_info_t &last = list[799];
  EXPECT_STREQ("esn799", last.cache_esn);
  EXPECT_EQ(799, +last.pool_id);
  EXPECT_EQ(1, +last.rack_id);
  EXPECT_EQ(2, +last.chassis_id);
  EXPECT_EQ(4, +last.server_id);
  EXPECT_EQ(1799u, +last.cache_physical_size);
  EXPECT_EQ(htonl(0x01020304), +last.cache_used_size);
  EXPECT_EQ(3, +last.cache_type);
  EXPECT_EQ(9, +last.cache_status);
  EXPECT_EQ(0xAB, last.reserve[7]);
  free(list);
  struct Refused {
    const char *name;
    uint32_t len;
    const char *line;
  } refused[] = {
      {"length 0", 0, "cache info len(0) error!"},
      {"length all ones", 0xFFFFFFFFu, "cache info len(4294967295) error!"},
      {"not whole records", 91, "analyze_cache_info error, cache_info_len is 91"},
      {"past the body", 72090, "analyze_cache_info error, cache_info_len is 72090"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, analyze_cache_info(r.p(), 0, c.len));
    EXPECT_NE(std::string::npos, Log().find(c.line));
  }
}

TEST_F(BodyDecode, SsdSerialPairsAreWholePairsWithTerminatedTexts) {
  Wire body = Wire().Fill(2).Fill(64, 'o').Fill(64, 'n').Text("old2", 64).Text("new2", 64);
  Req r(body);
  ssd_card_esn *pairs = analyze_ssd_esn_v1(r.p(), 2, 256);
  ASSERT_NE(nullptr, pairs);
  EXPECT_TRUE(r.Unchanged());
  EXPECT_EQ(std::string(63, 'o'), pairs[0].old_ssd_esn);
  EXPECT_EQ(std::string(63, 'n'), pairs[0].new_ssd_esn);
  EXPECT_STREQ("new2", pairs[1].new_ssd_esn);
  free(pairs);
  for (uint32_t len : {0u, 128u + 64u, 384u}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(nullptr, analyze_ssd_esn_v1(r.p(), 2, len));
  }
}

TEST_F(BodyDecode, HostOrderReadersCopyWithoutConversion) {
  Req r(Wire().Le16(0x0040).Le32(0x11223344));
  uint16_t v16 = 0;
  EXPECT_EQ(0, analyze_uint16_t_v1(r.p(), 0, &v16));
  EXPECT_EQ(0x40, v16);
  uint32_t v32 = 0;
  EXPECT_EQ(0, analyze_uint32_t_v1(r.p(), 2, &v32));
  EXPECT_EQ(0x11223344u, v32);
  EXPECT_EQ(0x3000003, analyze_uint16_t_v1(r.p(), 5, &v16));
  EXPECT_EQ(1, analyze_uint32_t_v1(r.p(), 3, &v32));
  Req params(Wire().Param("mode", "x", true));
  parameter *block = analyze_parameter_v1(params.p(), 0, 52);
  ASSERT_NE(nullptr, block);
  EXPECT_STREQ("x", reinterpret_cast<const char *>(block) + PARAMETER_HEAD_LEN);
  free(block);
  Req be(Wire().Param("mode", "x"));  // big-endian value_len 2 reads as 512 in host order
  EXPECT_EQ(nullptr, analyze_parameter_v1(be.p(), 0, 52));
}

TEST_F(BodyDecode, ResponseReturnStoresTheStatus) {
  norvane_agent_rsp_hdr rsp{};
  EXPECT_EQ(7, OruResponseReturn(&rsp, 500004, 7));
  EXPECT_EQ(500004, rsp.status);
}

}  // namespace
