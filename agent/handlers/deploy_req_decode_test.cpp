/*
 * Builds request bodies byte by byte, runs the deployment decoders on them and checks the record,
 * the refusal and the logged reason. Most tests are tables of cases: a builder makes the body, Req
 * wraps it as a request, and the loop compares the outcome with the row. Builders take announced
 * lengths or counts apart from the real data, so a body can contradict itself right at a limit.
 * Accepted records are released in the loop, and the loops also check that decoding left the
 * request unchanged.
 */
#include "handlers/deploy_req_decode.h"

#include <stdlib.h>

#include <functional>

#include <gtest/gtest.h>

#include "handlers/osd_list_test_support.h"
#include "utility/oru_test_support.h"

namespace {

using deploy_test::Osd;
using deploy_test::Req;
using deploy_test::Wire;

// Gives each test its own temporary root and log. root_ must stay declared before log_: members
// are constructed in declaration order, and log_ takes root_ in its constructor. The assertion in
// SetUp ends a test at once when the log could not be set up, as the checks on logged lines would
// mean nothing.
class DeployBody : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }
  std::string Log() const { return log_.Text(); }
  nrv_test::TempRoot root_;
  nrv_test::RunLog log_{root_};
};

// One server record of 24 bytes: a 2-byte id, 16 bytes of address text and three 2-byte ports. The
// list lengths in the ZooKeeper cases are multiples of this size or deliberately miss one.
Wire Zk(uint16_t id, const std::string &ip) { return Wire().Be16(id).Text(ip, 16).Be16(2181).Be16(2888).Be16(3888); }

Wire Params(std::initializer_list<std::pair<const char *, const char *>> kv) {
  Wire w;
  for (const auto &[k, v] : kv) w.Param(k, v);
  return w;
}

// An add-ZooKeeper body with n servers (or an explicit list length) and the two parameter blocks.
Wire AddZk(int servers, int list_len = -1, Wire zk_params = Params({{"tickTime", "2000"}}),
           Wire global = Params({{"cluster", "c1"}})) {
  // A negative list_len announces the true size of the list. Another value is written as it stands
  // while the list itself is unchanged, which is how the 25-byte case announces one byte more than
  // its single record holds.
  Wire list;
  for (int i = 0; i < servers; ++i) list.Add(Zk(static_cast<uint16_t>(i + 1), "10.0.0." + std::to_string(i + 1)));
  if (list_len < 0) list_len = static_cast<int>(list.size());
  Wire w = Wire().Be16(2).Be16(5).Text("ZKDISK01", 64).Be16(static_cast<uint16_t>(list_len)).Add(list);
  w.Be16(static_cast<uint16_t>(zk_params.size())).Add(zk_params);
  return w.Be16(static_cast<uint16_t>(global.size())).Add(global);
}

// The rows sit around the 239-byte limit and the 24-byte record size: nine servers make 216 bytes
// and pass, ten make 240 and are refused. bad_global announces a 200-byte value with 2 bytes
// behind it, so the failure comes after the server list and first block were allocated and
// exercises the cleanup of a partly filled record.
TEST_F(DeployBody, AddZooKeeper) {
  Wire bad_global = Wire().Text("k", 48).Be16(200).Text("v", 2);
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    const char *line;
  } cases[] = {
      {"one server", AddZk(1), true, nullptr},
      {"nine servers", AddZk(9), true, nullptr},
      {"list of 240 bytes", AddZk(10, 240), false, "zk info len(240) too long!"},
      {"list of 0 bytes", AddZk(0), false, "ptr to req is NULL or zk info len(0) is 0!"},
      {"list of 25 bytes", AddZk(1, 25), false, nullptr},
      {"global block with a value past its end", AddZk(1, -1, Params({{"a", "b"}}), bad_global), false,
       "analyse add zk req failed!"},
      {"empty global block", AddZk(1, -1, Params({{"a", "b"}}), Wire()), false, "analyse add zk req failed!"},
      {"cut in the disk serial", Wire().Be16(1).Be16(1).Text("d", 10), false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 0, 0xF03);
    add_zk_req *rec = analyze_add_zk_req(r.p());
    // Checked before the result, so it holds for refused bodies as well: converting byte order or
    // terminating texts must happen in the record, not in the received bytes.
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(0xF03, rec->type);
    EXPECT_EQ(2, rec->zk_id);
    EXPECT_EQ(5, rec->zk_slot);
    EXPECT_STREQ("ZKDISK01", rec->disk_sn);
    // The accepted rows have one or nine servers, so the length must be exactly 24 or 216; a
    // length in between fails against 24.
    EXPECT_EQ(rec->zk_info_len / 24u == 9 ? 216 : 24, rec->zk_info_len);
    EXPECT_STREQ("10.0.0.1", rec->zk_info[0].zookeeper_ip);
    // The unary plus hands EXPECT_EQ a temporary value. The macro takes its arguments by
    // reference, which would not bind to a field of a packed struct.
    EXPECT_EQ(2181, +rec->zk_info[0].client_port);
    EXPECT_STREQ("tickTime", rec->zk_parameter->key);
    EXPECT_STREQ("cluster", rec->global_parameter->key);
    free_add_zk_req(rec);
  }
  // Freeing null must be harmless, as the header promises for the free functions.
  free_add_zk_req(nullptr);
}

// 4 + 64 + 64 + 2 + 1 = 135 bytes, the record size behind the lengths in the next test.
Wire Vbs135(uint32_t id) { return Wire().Be32(id).Text("10.1.1.1", 64).Text("10.2.2.2", 64).Be16(10001).U8(1); }

TEST_F(DeployBody, AddVbsToMdc) {
  // The announced count, the number of real records and the surplus bytes are independent here, so
  // a row can make them disagree. client is signed so that -1 can be written as the byte 0xFF.
  auto body = [](int8_t client, uint16_t num, size_t records, size_t tail) {
    Wire w = Wire().U8(static_cast<uint8_t>(client)).Be16(num);
    for (size_t i = 0; i < records; ++i) w.Add(Vbs135(static_cast<uint32_t>(i + 1)));
    return w.Fill(tail);
  };
  // For two records the tolerated surplus is less than one whole record: 404 / 135 is still 2, but
  // 405 / 135 is 3 and no longer matches vbs_num, and 269 / 135 is 1. The count of 10,241 is one
  // above the limit. The two-byte body has a client type but just half of the 16-bit count.
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    const char *line;
  } cases[] = {
      {"3 + 270 bytes", body(1, 2, 2, 0), true, nullptr},
      {"3 + 404 bytes", body(0, 2, 2, 134), true, nullptr},
      {"3 + 405 bytes", body(0, 2, 2, 135), false, "the info_length and the vbs_num does not match"},
      {"3 + 269 bytes", Wire().U8(0).Be16(2).Add(Vbs135(1)).Fill(134), false, nullptr},
      {"client type 2", body(2, 2, 2, 0), false, "vbs client_type(2) error!"},
      {"client type -1", body(-1, 2, 2, 0), false, "vbs client_type(-1) error!"},
      {"vbs_num 10,241", body(0, 10241, 2, 0), false, "vbs num(10241) error!"},
      {"vbs_num 0", body(0, 0, 0, 0), false, "vbs num(0) error!"},
      {"empty body", Wire(), false, "add_vbs_info's length 0 is less than nrv_s8"},
      {"no count", Wire().U8(0).U8(1), false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 42, 0x33);
    agt_add_vbs_to_mdc_req_t *rec = analyze_add_vbs_to_mdc_req(r.p());
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(2, rec->vbs_num);
    // Looks at the second record, since a wrong record size or start offset would shift it even
    // where the first one still looked right.
    EXPECT_EQ(2u, +rec->vbs_info[1].vbs_nid);
    EXPECT_STREQ("10.2.2.2", rec->vbs_info[1].storage_ip);
    free_add_vbs_info(rec);
  }
}

TEST_F(DeployBody, DeleteVbsFromMdcAllowsUpToThreeTrailingBytes) {
  // Three ids need 3 + 12 = 15 bytes. Length 14 cuts the last id and 19 has room for a fourth, so
  // both must be refused, while 16 to 18 carry one to three filler bytes that are ignored.
  for (size_t len = 14; len <= 19; ++len) {
    SCOPED_TRACE(len);
    Wire w = Wire().U8(1).Be16(3).Be32(70000).Be32(2).Be32(0xFFFFFFFF);
    w.bytes().resize(len, 0xEE);
    Req r(w, 0, 0x34);
    agt_del_vbs_from_mdc_req_t *rec = analyze_del_vbs_from_mdc_req(r.p());
    EXPECT_TRUE(r.Unchanged());
    if (len < 15 || len > 18) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(1, rec->client_type);
    // 70000 does not fit 16 bits and reads differently with its bytes reversed, so this catches
    // both a narrowed id and a missing conversion from network order.
    EXPECT_EQ(70000u, rec->vbs_id[0]);
    EXPECT_EQ(2u, rec->vbs_id[1]);
    EXPECT_EQ(0xFFFFFFFFu, rec->vbs_id[2]);
    free_del_vbs_info(rec);
  }
  Req empty(Wire(), 0);
  EXPECT_EQ(nullptr, analyze_del_vbs_from_mdc_req(empty.p()));
  // The length and count agree here, one id behind the head, which leaves the client type of 3 as
  // the reason for the refusal.
  Req bad(Wire().U8(3).Be16(1).Be32(1), 0);
  EXPECT_EQ(nullptr, analyze_del_vbs_from_mdc_req(bad.p()));
}

// 64 + 2 + 1 + 2 + 2 + 2 + 4 + 4 + 1 + 8 = 90 bytes, so two entries make the list length of 180
// used below.
Wire Cache(const std::string &esn) {
  return Wire().Text(esn, 64).Be16(7).U8(1).Be16(1).Be16(2).Be16(3).Be32(4096).Be32(0x10).U8(1).Fill(8);
}

TEST_F(DeployBody, ChangeSsdCache) {
  // 49,153 is one above the limit, and 65,537 would become 1 if it were cut to 16 bits before the
  // comparison. Neither body holds any entries, so the expected message shows that the count is
  // judged before the list is read. The 10-byte body has its 8 reserved bytes but just 2 of the 4
  // length bytes.
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    const char *line;
  } cases[] = {
      {"two records", Wire().Fill(8, 0x5A).Be32(180).Add(Cache("C1")).Add(Cache("C2")), true, nullptr},
      {"49,153 records", Wire().Fill(8).Be32(90u * 49153u), false, "cache num 49153 is invalid"},
      {"65,537 records", Wire().Fill(8).Be32(90u * 65537u), false, "cache num 65537 is invalid"},
      {"list length 0", Wire().Fill(8).Be32(0), false, "parser cache info fail"},
      {"list past the body", Wire().Fill(8).Be32(180).Add(Cache("C1")), false, "parser cache info fail"},
      {"7 bytes", Wire().Fill(7), false, "req len(7) error!"},
      {"no list length", Wire().Fill(10), false, "Failed to analyze cache msg len!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 0, 0x102);
    agt_cache_req_t *rec = analyze_change_cache_to_mdc(r.p());
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(2, rec->cache_num);
    // The last reserved byte is checked because it shows that the copy reached the end of the
    // 8-byte area.
    EXPECT_EQ(0x5A, rec->reserved[7]);
    EXPECT_STREQ("C2", rec->cache_info[1].cache_esn);
    EXPECT_EQ(4096u, +rec->cache_info[1].cache_physical_size);
    // The list must be released by hand before the record, because the record holds the pointer to
    // it.
    free(rec->cache_info);
    free(rec);
  }
}

// Works i into the serial, the slot number, the addresses and one of the numbers, so that records
// in a list can be told apart.
Osd PoolOsd(int i) {
  std::string n = std::to_string(i);
  return Osd{"SN" + n, 7, 1, 2, 3, static_cast<uint16_t>(i), "10.0.0." + n, "10.0.1." + n, "10.1.0." + n,
             "10.1.1." + n, static_cast<uint16_t>(9000 + i), 1, 100, 10, 0, 1, 0};
}

// The add-storage-pool body up to param_reserved, OSD list of version 52.
Wire PoolHead(uint32_t cache_len = 0, const Wire &cache = Wire()) {
  // The three reserved areas are filled with 1, 2 and 3, so a section copied from the wrong offset
  // shows up in the checks. cache_len is written as given and need not match cache. With the
  // defaults the head is 12 + 1122 + 12 + 8 = 1154 bytes long.
  Wire osd = deploy_test::Osd1122(PoolOsd(1));
  return Wire().Fill(8, 1).Be32(static_cast<uint32_t>(osd.size())).Add(osd).Fill(8, 2).Be32(cache_len).Add(cache).Fill(8, 3);
}
// pool_id and the eight optional fields.
Wire PoolTail() { return Wire().Be16(7).Be32(70007).Be32(3).Be16(11).Be16(12).Be16(13).U8(1).U8(2).Be16(14); }

TEST_F(DeployBody, AddStoragePoolAcceptsAnEarlyEndOnlyBeforeTheParameterLength) {
  // Each block takes 48 bytes of key, 2 of length and 6 for "value" with its terminator, so 1250
  // blocks make 70,000 bytes. That exceeds 65,535 and would be cut short if the length were
  // handled in 16 bits.
  Wire big;
  for (int i = 0; i < 1250; ++i) big.Param("k" + std::to_string(i), "value");  // 56 bytes each
  ASSERT_EQ(70000u, big.size());
  Wire bad_block = Wire().Text("k", 48).Be16(100).Text("v", 2);
  // What an accepted record must hold. Fields the body did not reach are expected as 0, and params
  // tells whether a decoded block should be present at all.
  struct Expect {
    uint16_t pool_id;
    uint32_t internal_pool_id, version;
    uint16_t current_dp_id;
    bool params;
  };
  // The same kind of early end has two outcomes: within the optional fields the record is kept,
  // but right after current_dp_id, where the parameter length is due, the body is refused. Damaged
  // parameters are tolerated while a damaged cache list is not. The lengths 4,146,001 and
  // 4,423,770 are the first refused values of their limits, and the row without param_reserved is
  // one byte short of it.
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    Expect want;
    const char *line;
  } cases[] = {
      {"ends after param_reserved", PoolHead(), true, {0, 0, 0, 0, false}, "no have pool id"},
      {"ends after internal_pool_id", Wire().Add(PoolHead()).Be16(7).Be32(70007), true, {7, 70007, 0, 0, false},
       "no have version id"},
      {"ends within the optional fields", Wire().Add(PoolHead()).Be16(7).Be32(70007).Be32(3).Be16(11), true,
       {7, 70007, 3, 0, false}, "no have version id"},
      {"ends after current_dp_id", Wire().Add(PoolHead()).Add(PoolTail()), false, {}, nullptr},
      {"no parameters", Wire().Add(PoolHead()).Add(PoolTail()).Be32(0), true, {7, 70007, 3, 14, false}, "no have params"},
      {"70,000 bytes of parameters", Wire().Add(PoolHead()).Add(PoolTail()).Be32(70000).Add(big), true,
       {7, 70007, 3, 14, true}, nullptr},
      {"a refused parameter block", Wire().Add(PoolHead()).Add(PoolTail()).Be32(52).Add(bad_block), true,
       {7, 70007, 3, 14, false}, "no have params"},
      {"parameter length 4,146,001", Wire().Add(PoolHead()).Add(PoolTail()).Be32(4146001), false, {},
       "pool parameter len(4146001) too long!"},
      {"cache list of two", Wire().Add(PoolHead(180, Wire().Add(Cache("A")).Add(Cache("B")))).Add(PoolTail()).Be32(0),
       true, {7, 70007, 3, 14, false}, nullptr},
      {"cache list length 4,423,770", PoolHead(4423770), false, {}, "cache info len(4423770) too long!"},
      {"cache list that does not decode", PoolHead(91, Wire().Fill(91)), false, {},
       "analyze cache info from add storage pool request failed, len: 91"},
      {"no param_reserved", Wire().Fill(8).Be32(1122).Add(deploy_test::Osd1122(PoolOsd(1))).Fill(8).Be32(0).Fill(7),
       false, {}, nullptr},
      {"OSD list length 0", Wire().Fill(8).Be32(0).Fill(30), false, {}, nullptr},
      {"7 bytes", Wire().Fill(7), false, {}, "input lenth invalid p_req->length=7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 52, 0xF05);
    add_storage_pool_req_v52 *rec = analyze_add_storage_pool_req_v52(r.p());
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(1122u, rec->osd_info_len);
    EXPECT_STREQ("SN1", rec->osd_info[0].osd_sn);
    EXPECT_EQ(2, rec->cache_reserved[0]);
    EXPECT_EQ(3, rec->param_reserved[7]);
    EXPECT_EQ(c.want.pool_id, rec->pool_id);
    EXPECT_EQ(c.want.internal_pool_id, rec->internal_pool_id);
    EXPECT_EQ(c.want.version, rec->version);
    EXPECT_EQ(c.want.current_dp_id, rec->current_dp_id);
    EXPECT_EQ(c.want.params, rec->params != nullptr);
    if (rec->cache_info_len == 180) {
      EXPECT_STREQ("B", rec->cache_info[1].cache_esn);
    }
    if (c.want.params) {
      EXPECT_EQ(70000u, rec->param_len);
      EXPECT_STREQ("k0", rec->params->key);
      // Parameter blocks vary in size with their value, so the last one is reached by byte offset
      // and not by index: 1249 x 56 = 69,944.
      const auto *last = reinterpret_cast<const parameter *>(reinterpret_cast<const char *>(rec->params) + 69944);
      EXPECT_STREQ("k1249", last->key);
    }
    free_add_storage_pool_v52(rec);
  }
}

TEST_F(DeployBody, DiskExpansionReadsItsSerialListLengthsInHostOrder) {
  Wire osds = Wire().Add(deploy_test::Osd352(PoolOsd(1))).Add(deploy_test::Osd352(PoolOsd(2)));
  // osd_len is announced as given, and the two 352-byte records, 704 bytes in all, are left out
  // when it is 0.
  auto body = [&](uint32_t osd_len, const Wire &lists) {
    Wire w = Wire().Be16(7).U8(1).Be32(osd_len);
    if (osd_len != 0) w.Add(osds);
    return w.Add(lists);
  };
  // The first length is spelled out as the bytes 0x40 0x00: 64 on a little-endian host, but 16,384
  // if it were read in network order, which would run past the body. The 64 letters leave no room
  // for a terminator.
  Wire two_lists = Wire().U8(0x40).U8(0x00).Fill(64, 'M').Le16(128).Text("C1", 64).Text("C2", 64);
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    const char *line;
  } cases[] = {
      {"two OSDs and both lists", body(704, two_lists), true, nullptr},
      {"empty lists", body(704, Wire().Le16(0).Le16(0)), true, nullptr},
      {"OSD list length 0", body(0, Wire().Le16(0).Le16(0)), false, "osd info len is 0!"},
      {"serial list not of 64-byte texts", body(704, Wire().Le16(65).Fill(65).Le16(0)), false,
       "analyze_main_storage_cache_esn_v1 error"},
      {"serial list past the body", body(704, Wire().Le16(0).Le16(128).Fill(64)), false,
       "analyze_main_storage_cache_esn_v1 error"},
      {"no cache list", body(704, Wire().Le16(0)), false, "analyze_uint16_t_v1 failed "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 51, 0xF09);
    add_osd_req_v52 *rec = analyze_add_osd_req_v52(r.p(), "expansion_disk");
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(7, rec->poolId);
    EXPECT_EQ(1, rec->own_side);
    EXPECT_EQ(704u, rec->osd_info_len);
    EXPECT_STREQ("SN2", rec->osd_info[1].osd_sn);
    EXPECT_EQ(2, +rec->osd_info[1].slot_no);
    if (rec->main_storage_esn.param_len != 0) {
      EXPECT_EQ(64, rec->main_storage_esn.param_len);
      // The 64th letter has given way to the terminator, so 63 remain.
      EXPECT_EQ(std::string(63, 'M'), rec->main_storage_esn.para[0]);
      EXPECT_EQ(128, rec->cache_esn.param_len);
      EXPECT_STREQ("C2", rec->cache_esn.para[1]);
    } else {
      // An empty list is accepted without an allocation, hence null and not an empty array.
      EXPECT_EQ(nullptr, rec->main_storage_esn.para);
      EXPECT_EQ(nullptr, rec->cache_esn.para);
    }
    // This decoder does not fill mdc_info, so it must still be null when free_add_osd_req_v52 gets
    // to it.
    EXPECT_EQ(nullptr, rec->mdc_info);
    free_add_osd_req_v52(rec);
  }
  // The body is the one accepted above, so the null type alone causes the refusal.
  Req r(body(704, two_lists), 51);
  EXPECT_EQ(nullptr, analyze_add_osd_req_v52(r.p(), nullptr));
}

TEST_F(DeployBody, RepairSsdIsInHostOrderAndSkipsFourBytesAfterTheOsds) {
  // Host-order OSD record: the big-endian builder with its integers swapped is not needed, the
  // decoder leaves them as received; only the serial pairs and lengths matter here.
  Wire osd = deploy_test::Osd160(PoolOsd(1));
  auto body = [&](uint32_t pairs_len, size_t pairs) {
    // The OSD list ends at 7 + 160 = 167 and four 0xFF bytes follow. A decoder that took them for
    // the length would see 4,294,967,295 and refuse the good rows, so those rows prove that the
    // bytes are skipped.
    Wire w = Wire().Le16(7).U8(1).Le32(160).Add(osd).Fill(4, 0xFF).Le32(pairs_len);
    for (size_t i = 0; i < pairs; ++i) w.Text("OLD" + std::to_string(i), 64).Text("NEW" + std::to_string(i), 64);
    return w;
  };
  // 64 pairs of 128 bytes stay within the 8,319-byte limit and 65 do not. 0x7FFFFFFF still fits an
  // int but would overflow once the offsets were added, so it has to be refused before any
  // position is derived from it.
  struct Case {
    const char *name;
    Wire body;
    bool ok;
    const char *line;
  } cases[] = {
      {"one pair", body(128, 1), true, nullptr},
      {"64 pairs", body(8192, 64), true, nullptr},
      {"8,320 bytes of pairs", body(8320, 65), false, "ssd info len(8320) error!"},
      {"pairs length 0", body(0, 0), false, "ptr to req is NULL or esn info len(0) is 0!"},
      {"OSD length 0", Wire().Le16(7).U8(1).Le32(0).Fill(200), false, "osd info len(0) error!"},
      {"OSD length past an int", Wire().Le16(7).U8(1).Le32(0x7FFFFFFF).Fill(200), false,
       "osd info len(2147483647) error!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Req r(c.body, 41, 0xB0);
    repair_ssd_req *rec = analyze_repair_ssd_req(r.p());
    EXPECT_TRUE(r.Unchanged());
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, Log().find(c.line));
    }
    if (!c.ok) {
      EXPECT_EQ(nullptr, rec);
      continue;
    }
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(7, rec->poolId);
    EXPECT_EQ(160u, rec->osd_info_len);
    EXPECT_STREQ("SN1", rec->osd_info[0].osd_sn);
    EXPECT_STREQ("NEW0", rec->esn_info[0].new_ssd_esn);
    free_repair_ssd_req(rec);
  }
}

TEST_F(DeployBody, VbsAddressTexts) {
  // The body is 64 + 63 = 127 bytes long, so a text of 63 bytes at offset 64 ends exactly with it
  // and one of 64 bytes runs over by a single byte.
  Req r(Wire().Text("10.0.0.1", 64).Fill(63, 'x'), 51);
  // Both functions share one signature and must obey the same rules, so the loop puts them through
  // identical calls. The caller owns the returned text and releases it with free.
  for (auto *fn : {&analyze_vbs_ip, &analyze_vbs_manager_ip}) {
    char *ip = fn(r.p(), 0, 64);
    ASSERT_NE(nullptr, ip);
    EXPECT_STREQ("10.0.0.1", ip);
    free(ip);
    char *last = fn(r.p(), 64, 63);
    ASSERT_NE(nullptr, last);
    // The final byte of the requested range is given up for the terminator, so 63 letters come
    // back as 62.
    EXPECT_EQ(std::string(62, 'x'), last);
    free(last);
    EXPECT_EQ(nullptr, fn(r.p(), 64, 64));
    EXPECT_EQ(nullptr, fn(r.p(), -1, 16));
    EXPECT_EQ(nullptr, fn(r.p(), 0, 0));
  }
  // A length of 63 is logged as too short and yet the text was returned above: the message does
  // not mean a refusal.
  EXPECT_NE(std::string::npos, Log().find("analyze vbs ip length is too short , vbs_ip length is 63"));
  EXPECT_NE(std::string::npos, Log().find("analyze vbs manager ip length is too short , vbs_manager_ip length is 63"));
}

}  // namespace
