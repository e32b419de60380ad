// Test helpers of the CM codec tests: LV memory tables that run out on purpose and the LS views the codec
// cases build, as records and on the wire.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <stdlib.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm_client_intf.pb-c.h"
#include "cm_ls_view_records.h"
#include "cm_pb_msg.h"
#include "common/cm_mem.h"
#include "common/cm_test_util.h"

namespace cm_msg_test {

// An LV table of one class of `size` usable bytes and `blocks` blocks (0: no slab, so every allocation
// fails): the allocation after the first `blocks` fails, whatever its size. One at a time.
class OneClassLv {
 public:
  OneClassLv(u32 blocks, u32 size = 65536)
      : lv_(cm_test::pool(0, "lv_one", blocks == 0 ? 0 : size + CM_MEM_LV_PREFIX_SIZE, blocks, blocks)) {
    ok_ = cm_init_lv_mem_info(&lv_, 1) == 0;
  }
  ~OneClassLv() { EXPECT_EQ(cm_fini_mem_info(), 0); }
  OneClassLv(const OneClassLv &) = delete;
  OneClassLv &operator=(const OneClassLv &) = delete;
  bool ok() const { return ok_; }
  int64_t live() const { return cm_memStatRead(&lv_).burst; }
  int64_t taken() const { return cm_memStatRead(&lv_).total; }

 private:
  CM_UMM_MEM_INFO_S lv_;
  bool ok_ = false;
};

// Runs step(blocks) with one class of 0, 1, ... blocks until it succeeds (at most limit), expecting
// every shorter allowance to fail and to leave no block taken. The number of blocks success took.
inline u32 fail_each_allocation_at(u32 limit, const std::function<bool(u32 blocks)> &step, u32 size = 16384) {
  for (u32 blocks = 0; blocks <= limit; ++blocks) {
    SCOPED_TRACE("blocks " + std::to_string(blocks));
    OneClassLv lv(blocks, size);
    EXPECT_TRUE(lv.ok());
    const bool ok = step(blocks);
    if (ok) return blocks;
    EXPECT_EQ(lv.live(), 0) << "a failed step left blocks behind";
  }
  ADD_FAILURE() << "never succeeded within " << limit << " blocks";
  return limit + 1;
}
inline u32 fail_each_allocation(u32 limit, const std::function<bool()> &step, u32 size = 16384) {
  return fail_each_allocation_at(limit, [&](u32) { return step(); }, size);
}

// The blocks an encoder takes when it succeeds, checking that with fewer it fails with -101, returns no
// buffer and leaves no block behind.
inline u32 encode_blocks(const std::function<int32(void **, uint32_t *)> &enc, u32 limit = 12) {
  return fail_each_allocation(limit, [&] {
    void *msg = nullptr;
    uint32_t len = 0;
    const int32 ret = enc(&msg, &len);
    if (ret != 0) {
      EXPECT_EQ(ret, CM_ERR_MALLOC_FAIL);
      EXPECT_EQ(msg, nullptr);
      return false;
    }
    freePbMsg(&msg);
    return true;
  });
}

// The lines of log, without the limiter's counts of lines an earlier case had suppressed.
inline std::vector<std::string> lines(cm_test::CmLog &log) {
  std::vector<std::string> out;
  for (const std::string &t : log.texts()) {
    if (t.rfind("print: ", 0) != 0) out.push_back(t);
  }
  return out;
}

// An encoder's packed buffer as bytes; the buffer is released.
inline std::vector<uint8_t> take(void *msg, uint32_t len) {
  std::vector<uint8_t> b(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
  freePbMsg(&msg);
  return b;
}

inline int64_t lv_live(cm_test::CmMemory &mem) {
  int64_t n = 0;
  for (u32 i = 0; i < 6; ++i) n += cm_memStatRead(&mem.lv(i)).burst;
  return n;
}

inline void set_kv(CM_KV_S &kv, const std::string &key, const std::string &value) {
  memset(&kv, 0, sizeof(kv));
  memcpy(kv.key, key.data(), std::min(key.size(), sizeof(kv.key) - 1));
  kv.valueLen = static_cast<u32>(std::min(value.size(), sizeof(kv.value)));
  memcpy(kv.value, value.data(), kv.valueLen);
}

// A view of its own LS array (640 entries, zero-filled). The array is one cleared block (a vector's
// element-wise fill of 2.7 MB is most of a sanitizer-built case's time).
struct View {
  static constexpr size_t kEntries = 640;
  CM_LS_VIEW_S v{};
  std::unique_ptr<CM_LS_S[]> ls{static_cast<CM_LS_S *>(calloc(kEntries, sizeof(CM_LS_S)))};
  View() { v.lsArray = ls.get(); }
  View(const View &o) : v(o.v) {
    memcpy(ls.get(), o.ls.get(), kEntries * sizeof(CM_LS_S));
    v.lsArray = ls.get();
  }
  View &operator=(const View &) = delete;
  ~View() { free(ls.release()); }
  // Every byte of the entries equals b.
  bool entries_all(uint8_t b) const {
    const auto *p = reinterpret_cast<const uint8_t *>(ls.get());
    for (size_t i = 0; i < kEntries * sizeof(CM_LS_S); ++i) {
      if (p[i] != b) return false;
    }
    return true;
  }
};

// A view of n LS; LS i gets deploy[i] deploy KVs and priv[i] private-status KVs, all fields distinct.
inline View make_view(u32 n, const std::vector<u32> &deploy, const std::vector<u32> &priv) {
  View w;
  w.v.version = (77ull << 8) | 3;
  strcpy(w.v.dsName, "ds_meta");
  strcpy(w.v.dsAlias, "alias of ds_meta");
  w.v.mgtState = 2;
  w.v.lsNum = n;
  for (u32 i = 0; i < n; ++i) {
    CM_LS_S &e = w.ls[i];
    e.staticInfo.lsId = 0x90000 + i;
    e.staticInfo.mgtState = static_cast<s32>(i % 3);
    e.staticInfo.deployInfo.kvNum = deploy[i];
    for (u32 k = 0; k < deploy[i]; ++k) {
      set_kv(e.staticInfo.deployInfo.kvArray[k], "dk" + std::to_string(i) + "_" + std::to_string(k),
             "10.0." + std::to_string(i) + "." + std::to_string(k));
    }
    e.dynamicInfo.sessionId = 0x1122334455667700ull + i;
    e.dynamicInfo.runState = 1;
    e.dynamicInfo.businessState = static_cast<s32>(i & 1);
    e.dynamicInfo.role = 2;
    e.dynamicInfo.privateStatus.kvNum = priv[i];
    for (u32 k = 0; k < priv[i]; ++k) {
      set_kv(e.dynamicInfo.privateStatus.kvArray[k], "pk" + std::to_string(i) + "_" + std::to_string(k),
             std::string(k + 1, static_cast<char>('a' + k)));
    }
  }
  return w;
}

// The shape of a view on the wire; the KV shape applies to LS 0, every other LS carries none.
struct Shape {
  const char *name;
  u32 entries = 1;  // CMLS elements present
  u32 lsNum = 1;    // the count field
  u32 deployEntries = 1, deployNum = 1;
  u32 privEntries = 1, privNum = 1;
  size_t valueBytes = 4;
  u32 valueLenField = 4;
  bool dynamic = true;
  bool accepted = false;
};

// Owns every piece of one wire view and packs it.
class WireView {
 public:
  explicit WireView(const Shape &s) {
    value_.assign(s.valueBytes, 'v');
    for (u32 i = 0; i < s.entries; ++i) {
      CMLS__StaticInfoS__DeployInfoS &dep = deploy_.emplace_back();
      cmls__static_info_s__deploy_info_s__init(&dep);
      CMLS__DynamicInfoS__PrivateStatusS &ps = priv_.emplace_back();
      cmls__dynamic_info_s__private_status_s__init(&ps);
      if (i == 0) {
        dep.kvnum = s.deployNum;
        dep.n_kvarray = s.deployEntries;
        dep.kvarray = kvs(s.deployEntries, s.valueLenField);
        ps.kvnum = s.privNum;
        ps.n_kvarray = s.privEntries;
        ps.kvarray = kvs(s.privEntries, s.valueLenField);
      }
      CMLS__StaticInfoS &st = static_.emplace_back();
      cmls__static_info_s__init(&st);
      st.lsid = i;
      st.deployinfo = &dep;
      CMLS__DynamicInfoS &dyn = dynamic_.emplace_back();
      cmls__dynamic_info_s__init(&dyn);
      dyn.sessionid = 7;
      dyn.privatestatus = &ps;
      CMLS &ls = ls_.emplace_back();
      cmls__init(&ls);
      ls.staticinfo = &st;
      ls.dynamicinfo = s.dynamic ? &dyn : nullptr;
      table_.push_back(&ls);
    }
    CMLSVIEW pb = CMLSVIEW__INIT;
    pb.version = 9;
    pb.dsname = name_;
    pb.dsalias = name_;
    pb.lsnum = s.lsNum;
    pb.n_lsarray = table_.size();
    pb.lsarray = table_.data();
    bytes_.resize(cmlsview__get_packed_size(&pb));
    cmlsview__pack(&pb, reinterpret_cast<uint8_t *>(bytes_.data()));
  }
  const std::vector<char> &bytes() const { return bytes_; }

 private:
  CMKV **kvs(u32 n, u32 valueLenField) {
    std::vector<CMKV *> &t = tables_.emplace_back();
    for (u32 k = 0; k < n; ++k) {
      CMKV &kv = kv_.emplace_back();
      cmkv__init(&kv);
      kv.key = key_;
      kv.valuelen = valueLenField;
      kv.value.len = value_.size();
      kv.value.data = reinterpret_cast<uint8_t *>(value_.data());
      t.push_back(&kv);
    }
    return t.data();
  }
  char name_[8] = "ds";
  char key_[8] = "k";
  std::string value_;
  std::deque<CMKV> kv_;
  std::deque<std::vector<CMKV *>> tables_;
  std::deque<CMLS__StaticInfoS__DeployInfoS> deploy_;
  std::deque<CMLS__DynamicInfoS__PrivateStatusS> priv_;
  std::deque<CMLS__StaticInfoS> static_;
  std::deque<CMLS__DynamicInfoS> dynamic_;
  std::deque<CMLS> ls_;
  std::vector<CMLS *> table_;
  std::vector<char> bytes_;
};

}  // namespace cm_msg_test
