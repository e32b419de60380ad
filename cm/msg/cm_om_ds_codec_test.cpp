// The data-service records through CM_DS messages and back with real protobuf-c: what round-trips, what the
// decoder refuses without writing past the records, and LV memory given back on every failure.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "cm_msg_test_util.h"
#include "cm_om_ds.h"

namespace {

using cm_msg_test::lv_live;
using cm_msg_test::set_kv;
using cm_test::CmLog;
using cm_test::CmMemory;

// A CM_DS_S block with room for n deploy entries, filled with `fill` so that stray writes show.
struct Ds {
  size_t room;
  std::unique_ptr<uint8_t[]> block;
  explicit Ds(size_t n, uint8_t fill = 0) : room(n), block(new uint8_t[cm_omDsSize(n) + 64]) {
    memset(block.get(), fill, cm_omDsSize(n) + 64);
  }
  CM_DS_S *operator->() { return get(); }
  CM_DS_S *get() { return reinterpret_cast<CM_DS_S *>(block.get()); }
  bool tail_is(uint8_t b) const {
    for (size_t i = cm_omDsSize(room); i < cm_omDsSize(room) + 64; ++i) {
      if (block[i] != b) return false;
    }
    return true;
  }
};

Ds make_ds(u32 cfg, const std::vector<u32> &deployKvs) {
  Ds d(deployKvs.size());
  strcpy(d->dsName, "ds_object_01");
  d->cfgNum = cfg;
  for (u32 i = 0; i < cfg; ++i) set_kv(d->cfgArray[i], "cfg_" + std::to_string(i), std::string(i, 'v'));
  d->deployInfoNum = static_cast<uint32>(deployKvs.size());
  for (size_t e = 0; e < deployKvs.size(); ++e) {
    CM_LS_DEPLOY_INFO_S &info = d->deployInfoArray[e];
    info.lsId = 0x10000u + static_cast<uint32>(e);
    info.kvNum = deployKvs[e];
    for (u32 k = 0; k < info.kvNum; ++k) {
      set_kv(info.kvArray[k], "lsk_" + std::to_string(e) + "_" + std::to_string(k), "addr-" + std::to_string(k + 1));
    }
  }
  return d;
}

// Encodes the record, packs it and gives back the bytes; every LV block goes back.
std::vector<uint8_t> pack_ds(CmMemory &mem, CM_DS_S *ds) {
  auto *msg = static_cast<CMDS *>(cm_mem_malloc_lv(sizeof(CMDS)));
  EXPECT_NE(msg, nullptr);
  EXPECT_EQ(fillPbCMDS(msg, ds), 0);
  std::vector<uint8_t> bytes(cm__ds__get_packed_size(msg));
  cm__ds__pack(msg, bytes.data());
  destroyPBCMDS(msg);
  EXPECT_EQ(lv_live(mem), 0);
  return bytes;
}

std::vector<uint8_t> pack(const CMDS &msg) {
  std::vector<uint8_t> bytes(cm__ds__get_packed_size(&msg));
  cm__ds__pack(&msg, bytes.data());
  return bytes;
}

// Unpacks bytes and fills a record with room for their deploy entries.
int32 decode(const std::vector<uint8_t> &bytes, Ds &out) {
  CMDS *msg = cm__ds__unpack(nullptr, bytes.size(), bytes.data());
  if (msg == nullptr) return -2;
  if (out.room < msg->n_deploy) out = Ds(msg->n_deploy, out.block[0]);
  const int32 ret = fillOMCMDS(msg, out.get());
  cm__ds__free_unpacked(msg, nullptr);
  return ret;
}

void expect_kvs(const CM_KV_S *a, const CM_KV_S *b, u32 n) {
  for (u32 k = 0; k < n; ++k) {
    EXPECT_STREQ(a[k].key, b[k].key);
    ASSERT_EQ(a[k].valueLen, b[k].valueLen);
    EXPECT_EQ(memcmp(a[k].value, b[k].value, a[k].valueLen), 0);
  }
}

TEST(CmOmDsCodec, RecordsRoundTrip) {
  const struct {
    const char *name;
    u32 cfg;
    std::vector<u32> deploy;
  } cases[] = {
      {"empty", 0, {}},
      {"cfg only", 3, {}},
      {"full cfg and five entries", CM_DS_CFG_NUM, {1, 0, 8, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CmMemory mem;
    ASSERT_TRUE(mem.ok());
    Ds in = make_ds(c.cfg, c.deploy);
    Ds out(0, 0xAB);
    ASSERT_EQ(decode(pack_ds(mem, in.get()), out), 0);
    EXPECT_STREQ(out->dsName, in->dsName);
    ASSERT_EQ(out->cfgNum, in->cfgNum);
    expect_kvs(out->cfgArray, in->cfgArray, in->cfgNum);
    ASSERT_EQ(out->deployInfoNum, in->deployInfoNum);
    for (u32 e = 0; e < in->deployInfoNum; ++e) {
      EXPECT_EQ(out->deployInfoArray[e].lsId, in->deployInfoArray[e].lsId);
      ASSERT_EQ(out->deployInfoArray[e].kvNum, in->deployInfoArray[e].kvNum);
      expect_kvs(out->deployInfoArray[e].kvArray, in->deployInfoArray[e].kvArray, in->deployInfoArray[e].kvNum);
    }
    EXPECT_TRUE(out.tail_is(0xAB));
  }
}

TEST(CmOmDsCodec, EmptyTablesTakeNothing) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  CMKV **kvs = reinterpret_cast<CMKV **>(1);
  CMDSDEPLOYINFO **deploy = reinterpret_cast<CMDSDEPLOYINFO **>(1);
  EXPECT_EQ(createPBCMKVArray(0, &kvs, nullptr), 0);
  EXPECT_EQ(createPBDeployInfoArray(0, &deploy, nullptr), 0);
  EXPECT_EQ(kvs, nullptr);
  EXPECT_EQ(deploy, nullptr);
  EXPECT_EQ(lv_live(mem), 0);
  destroyPBCMKVArray(nullptr);
  destroyPbDeployInfoArray(3, nullptr);
  destroyCMDSDEPLOYINFO(nullptr);
  destroyPBCMDS(nullptr);
}

// Every allocation of a five-entry table failing in turn (the third entry among them): result 1, a null
// table and nothing left taken; the builders succeed once all their blocks are there.
TEST(CmOmDsCodec, BuildersGiveBackWhatTheyTookOnFailure) {
  Ds ds = make_ds(2, {1, 2, 1, 0, 3});
  const u32 tableBlocks = cm_msg_test::fail_each_allocation(32, [&] {
    CMDSDEPLOYINFO **t = reinterpret_cast<CMDSDEPLOYINFO **>(1);
    if (createPBDeployInfoArray(5, &t, ds->deployInfoArray) != 0) {
      EXPECT_EQ(t, nullptr);
      return false;
    }
    EXPECT_EQ(t[2]->lsid, 0x10002u);
    EXPECT_EQ(t[4]->n_lskv, 3u);
    destroyPbDeployInfoArray(5, t);
    return true;
  });
  EXPECT_EQ(tableBlocks, 1u + 5u + 4u * 2u);  // the table, one message per entry, two blocks per KV table
  cm_msg_test::fail_each_allocation(32, [&] {
    auto *msg = static_cast<CMDS *>(cm_mem_malloc_lv(sizeof(CMDS)));
    if (msg == nullptr) return false;
    const int32 ret = fillPbCMDS(msg, ds.get());
    destroyPBCMDS(msg);  // releases what a failed fill left attached
    return ret == 0;
  });
}

// What the records cannot hold, or what lacks its data, is refused with 1; a refusal of the counts writes
// nothing, and nothing lands past the record.
TEST(CmOmDsCodec, DecoderRefusesWhatRecordsCannotHold) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  std::string big(300, 'x');
  std::string key40(40, 'k');
  CMKV kv[70];
  CMKV *kvp[70];
  for (int i = 0; i < 70; ++i) {
    cmkv__init(&kv[i]);
    kv[i].key = const_cast<char *>("key");
    kv[i].valuelen = 2;
    kv[i].value.len = 2;
    kv[i].value.data = reinterpret_cast<uint8_t *>(const_cast<char *>("ab"));
    kvp[i] = &kv[i];
  }
  CMKV emptyValue = kv[0];
  emptyValue.valuelen = 0;
  emptyValue.value.len = 0;
  CMKV longValue = kv[0];
  longValue.valuelen = 257;
  longValue.value.len = 257;
  longValue.value.data = reinterpret_cast<uint8_t *>(big.data());
  CMKV lyingLen = kv[0];
  lyingLen.valuelen = 300;
  CMKV longKey = kv[0];
  longKey.key = key40.data();
  CMKV *emptyP[] = {&kv[0], &emptyValue};
  CMKV *longP[] = {&longValue};
  CMKV *lyingP[] = {&lyingLen};
  CMKV *keyP[] = {&longKey};

  const struct {
    const char *name;
    size_t nCfg;
    CMKV **cfg;
    size_t nKv;  // of the second deploy entry
    CMKV **kvs;
    int32 want;
  } cases[] = {
      {"65 cfg pairs", 65, kvp, 0, nullptr, 1},
      {"64 cfg pairs", 64, kvp, 0, nullptr, 0},
      {"cfg value of 257 bytes", 1, longP, 0, nullptr, 1},
      {"cfg valueLen 300", 1, lyingP, 0, nullptr, 1},
      {"cfg with an empty value", 2, emptyP, 0, nullptr, 0},
      {"9 deploy pairs", 0, nullptr, 9, kvp, 1},
      {"8 deploy pairs", 0, nullptr, 8, kvp, 0},
      {"deploy value of 257 bytes", 0, nullptr, 1, longP, 1},
      {"deploy valueLen 300", 0, nullptr, 1, lyingP, 1},
      {"deploy pair with an empty value", 0, nullptr, 2, emptyP, 1},
      {"deploy key of 40 characters", 0, nullptr, 1, keyP, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CMDSDEPLOYINFO d[2];
    CMDSDEPLOYINFO *dp[] = {&d[0], &d[1]};
    cm__ds__deploy__info__init(&d[0]);
    cm__ds__deploy__info__init(&d[1]);
    d[0].lsid = 7;
    d[0].n_lskv = 1;
    d[0].lskv = kvp;
    d[1].lsid = 8;
    d[1].n_lskv = c.nKv;
    d[1].lskv = c.kvs;
    CMDS msg;
    cm__ds__init(&msg);
    msg.dsname = const_cast<char *>("ds");
    msg.n_cfg = c.nCfg;
    msg.cfg = c.cfg;
    msg.n_deploy = 2;
    msg.deploy = dp;
    Ds out(2, 0xCD);
    CmLog log;
    const int32 ret = decode(pack(msg), out);
    EXPECT_EQ(ret, c.want);
    EXPECT_TRUE(out.tail_is(0xCD));
    if (c.nCfg > CM_DS_CFG_NUM) {
      EXPECT_EQ(out->cfgNum, 0xCDCDCDCDu) << "written before the refusal";
    }
    if (ret != 0) continue;
    EXPECT_EQ(out->cfgNum, c.nCfg);
    EXPECT_EQ(out->deployInfoArray[0].lsId, 7u);
    EXPECT_EQ(out->deployInfoArray[1].kvNum, c.nKv);
    if (c.kvs == keyP) {
      EXPECT_EQ(std::string(out->deployInfoArray[1].kvArray[0].key), key40.substr(0, 31));
    }
    if (c.cfg == emptyP) {
      EXPECT_EQ(out->cfgArray[1].valueLen, 0u);
    }
  }
}

// protobuf-c hands an empty bytes field over without data: such a deploy pair is refused, naming it, and
// the array stops at the failing entry with those before it filled.
TEST(CmOmDsCodec, EmptyDeployValueStopsAtItsEntry) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  Ds in = make_ds(0, {1, 2, 1});
  in->deployInfoArray[1].kvArray[1].valueLen = 0;
  Ds out(3, 0);
  CmLog log;
  EXPECT_EQ(decode(pack_ds(mem, in.get()), out), 1);
  EXPECT_EQ(out->deployInfoArray[0].lsId, in->deployInfoArray[0].lsId);
  EXPECT_EQ(out->deployInfoArray[0].kvNum, 1u);
  EXPECT_EQ(out->deployInfoArray[2].lsId, 0u);
  EXPECT_EQ(log.count("pbkv->key="), 1u);
  EXPECT_EQ(log.count("checkPbCMKV failed i=1"), 1u);
  EXPECT_EQ(log.count("fillOMDeployInfo failed i=1"), 1u);
  EXPECT_EQ(log.count("fillOMDeployInfoArray failed"), 1u);
}

TEST(CmOmDsCodec, LongDsNameIsCutAndReported) {
  const std::string name(200, 'n');
  CMDS msg;
  cm__ds__init(&msg);
  msg.dsname = const_cast<char *>(name.c_str());
  Ds out(0, 0xEE);
  CmLog log;
  ASSERT_EQ(decode(pack(msg), out), 0);
  EXPECT_EQ(std::string(out->dsName), name.substr(0, 127));
  EXPECT_EQ(log.count("snprintf_s dsName failed."), 1u);
  EXPECT_TRUE(out.tail_is(0xEE));
}

TEST(CmOmDsCodec, NullInputsAreRefused) {
  CM_LS_DEPLOY_INFO_S entry{};
  CMDSDEPLOYINFO info;
  cm__ds__deploy__info__init(&info);
  info.n_lskv = 2;  // with no table
  EXPECT_EQ(checkPbCMKV(nullptr), 1);
  EXPECT_EQ(checkFillOMDeployInfo(nullptr, &entry), 1);
  EXPECT_EQ(checkFillOMDeployInfo(&info, nullptr), 1);
  EXPECT_EQ(checkFillOMDeployInfo(&info, &entry), 1);
  EXPECT_EQ(fillOMDeployInfo(&info, &entry), 1);
}

}  // namespace

namespace {

std::vector<std::string> g_printed;
void capture_print(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  g_printed.emplace_back(buf);
}

// The log lines and the debug print of a DS: headers only when it is empty; every configuration pair
// (beyond the printer's eight a call) and every deployment pair otherwise, values within their bytes.
TEST(CmOmDsLog, LinesAndDebugPrint) {
  Ds empty = make_ds(0, {});
  {
    CmLog log;
    cm_omCmcLogDs(empty.get());
    EXPECT_EQ(log.count("dsName=ds_object_01, cfgNum=0"), 1u);
    EXPECT_EQ(log.count("dsName=ds_object_01, deployInfoNum=0"), 1u);
    EXPECT_EQ(log.count("cfg("), 0u);
    EXPECT_EQ(log.count("deploy("), 0u);
  }
  g_printed.clear();
  cm_omCmcPrintDsInDiag(empty.get(), capture_print);
  EXPECT_EQ(g_printed, (std::vector<std::string>{"dsName     : ds_object_01 \n", "cfgNum     : 0 \n",
                                                 "deployNum  : 0 \n", "------------------------------------ \n",
                                                 "cfg        : \n"}));

  Ds full = make_ds(10, {2});
  set_kv(full->cfgArray[9], "full", std::string(256, 'f'));  // no terminator in the field
  {
    CmLog log;
    cm_omCmcLogDs(full.get());
    EXPECT_EQ(log.count("cfg(9):key=full, value=" + std::string(256, 'f') + ", valueLen=256"), 1u);
    EXPECT_EQ(log.count("deploy(0):lsId=65536, kvNum=2"), 1u);
    EXPECT_EQ(log.count("kv(1):key=lsk_0_1, value=addr-2, valueLen=6"), 1u);
  }
  g_printed.clear();
  cm_omCmcPrintDsInDiag(full.get(), capture_print);
  size_t keys = 0;
  for (const std::string &l : g_printed) keys += l.rfind("key: ", 0) == 0;
  EXPECT_EQ(keys, 12u);
  EXPECT_NE(std::find(g_printed.begin(), g_printed.end(), "lsId        : 65536 \n"), g_printed.end());
}

// A pair whose key names a secret is logged with its value as stars, in both lists.
TEST(CmOmDsLog, SecretValuesAsStars) {
  Ds ds = make_ds(2, {2});
  set_kv(ds->cfgArray[1], "admin_password", "Hunter2-cfg");
  set_kv(ds->deployInfoArray[0].kvArray[1], "api_token", "Hunter2-kv");
  cm_test::FreshClock clock;  // the statements' limiters refill, whatever earlier cases spent
  CmLog log;
  cm_omCmcLogDs(ds.get());
  EXPECT_EQ(log.count("cfg(1):key=admin_password, value=*****, valueLen=11"), 1u);
  EXPECT_EQ(log.count("kv(1):key=api_token, value=*****, valueLen=10"), 1u);
  EXPECT_EQ(log.count("kv(0):key=lsk_0_0, value=addr-1, valueLen=6"), 1u);
  EXPECT_EQ(log.count("Hunter2"), 0u);
}

}  // namespace
