#include "cm_protobuf.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cm_client_intf.pb-c.h"
#include "cm_test_util.h"

namespace {

using cm_test::CmLog;
using cm_test::CmMemory;

// LV blocks handed out now, over all classes.
int64_t lv_burst(CmMemory &mem) {
  int64_t n = 0;
  for (u32 i = 0; i < 6; ++i) n += cm_memStatRead(&mem.lv(i)).burst;
  return n;
}
int64_t lv_total(CmMemory &mem) {
  int64_t n = 0;
  for (u32 i = 0; i < 6; ++i) n += cm_memStatRead(&mem.lv(i)).total;
  return n;
}

// The plain record packed in these cases, and the generated functions of CMKV under the drivers' types.
struct PlainKv {
  std::string key;
  std::string value;
};
void init_kv(void *plain, void *pb) {
  auto *p = static_cast<PlainKv *>(plain);
  auto *kv = static_cast<CMKV *>(pb);
  cmkv__init(kv);
  kv->key = p->key.data();
  kv->valuelen = static_cast<uint32_t>(p->value.size());
  kv->value.len = p->value.size();
  kv->value.data = reinterpret_cast<uint8_t *>(p->value.data());
}
size_t kv_size(void *pb) { return cmkv__get_packed_size(static_cast<CMKV *>(pb)); }
size_t kv_pack(void *pb, ProtobufCBuffer *out) { return cmkv__pack_to_buffer(static_cast<CMKV *>(pb), out); }
void *kv_unpack(ProtobufCAllocator *a, u32 len, const uint8_t *data) { return cmkv__unpack(a, len, data); }
void kv_free(void *msg, ProtobufCAllocator *a) { cmkv__free_unpacked(static_cast<CMKV *>(msg), a); }

struct Handled {
  std::vector<uint8_t> bytes;
  int calls = 0;
};
void keep_bytes(void *ctx, void *data, u32 length) {
  auto *h = static_cast<Handled *>(ctx);
  const auto *p = static_cast<const uint8_t *>(data);
  h->bytes.assign(p, p + length);
  ++h->calls;
}

struct Consumed {
  std::string key;
  int result = 0;
  void *seen = nullptr;
};
int32 consume_kv(void *ctx, void *message) {
  auto *c = static_cast<Consumed *>(ctx);
  c->key = static_cast<CMKV *>(message)->key;
  c->seen = message;
  return c->result;
}

std::vector<uint8_t> packed_kv(const char *key, const char *value) {
  PlainKv p{key, value};
  CMKV kv;
  init_kv(&p, &kv);
  std::vector<uint8_t> out(cmkv__get_packed_size(&kv));
  cmkv__pack(&kv, out.data());
  return out;
}

CM_PB_PACK_PARAM_S pack_param(PlainKv *plain, Handled *h) {
  return {init_kv, kv_size, kv_pack, keep_bytes, plain, h, static_cast<u32>(sizeof(CMKV)), 0};
}

TEST(CmPbAllocator, TakesFromTheLvMemoryAndDestroysNothingOfItsOwn) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  CmLog log;
  EXPECT_EQ(cm_init_pb_unpacking_allocator(nullptr), -1);
  EXPECT_EQ(log.count("allocator null"), 1u);
  ProtobufCAllocator a;
  ASSERT_EQ(cm_init_pb_unpacking_allocator(&a), 0);
  EXPECT_EQ(a.allocator_data, nullptr);
  const int64_t before = lv_total(mem);
  EXPECT_EQ(a.alloc(a.allocator_data, 0), nullptr);
  EXPECT_EQ(lv_total(mem), before);  // a size of 0 does not touch the pool
  a.free(a.allocator_data, nullptr);
  void *p = a.alloc(a.allocator_data, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(lv_burst(mem), 1);
  a.free(a.allocator_data, p);
  EXPECT_EQ(lv_burst(mem), 0);
  log.clear();
  cm_destroy_pb_unpakcing_allocator(nullptr);
  cm_destroy_pb_unpakcing_allocator(&a);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(cm_get_hb_pb_unpacking_allocator(), &g_cm_hb_pb_unpacking_allocator);
  ASSERT_EQ(cm_init_hb_pb_unpacking_allocator(), 0);
  EXPECT_NE(cm_get_hb_pb_unpacking_allocator()->alloc, nullptr);
  cm_finit_hb_pb_unpacking_allocator();
}

TEST(CmPbAllocator, TheBlockAllocatorGivesItsBlocksBackAtDestroy) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(cm_init_pb_block_unpacking_allocator(nullptr, 4096), -1);
  ProtobufCAllocator a;
  EXPECT_EQ(cm_init_pb_block_unpacking_allocator(&a, 0), -1);
  ASSERT_EQ(cm_init_pb_block_unpacking_allocator(&a, 4096), 0);
  EXPECT_EQ(lv_burst(mem), 0);  // no block before the first piece
  std::vector<uint8_t> bytes = packed_kv("lsk_addr", "10.0.0.1");
  for (int i = 0; i < 200; ++i) {
    CMKV *kv = cmkv__unpack(&a, bytes.size(), bytes.data());
    ASSERT_NE(kv, nullptr);
    EXPECT_STREQ(kv->key, "lsk_addr");
    cmkv__free_unpacked(kv, &a);  // frees nothing one by one
  }
  EXPECT_GT(lv_burst(mem), 1);
  EXPECT_LT(lv_burst(mem), 20);  // 200 messages of three pieces in a few 4 KiB blocks
  EXPECT_EQ(a.alloc(a.allocator_data, 0), nullptr);
  cm_destroy_pb_unpakcing_allocator(&a);
  EXPECT_EQ(a.allocator_data, nullptr);
  EXPECT_EQ(lv_burst(mem), 0);
}

TEST(CmPbPack, HandsOverExactlyThePackedSizeAndKeepsNothing) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  PlainKv plain{"lsk_addr", std::string(300, 'v')};
  Handled h;
  CM_PB_PACK_PARAM_S param = pack_param(&plain, &h);
  ASSERT_EQ(cm_pb_pack(&param), 0);
  EXPECT_EQ(h.calls, 1);
  EXPECT_EQ(h.bytes, packed_kv("lsk_addr", plain.value.c_str()));
  EXPECT_EQ(lv_burst(mem), 0);

  // A message whose packed form is empty cannot be packed.
  PlainKv empty{"", ""};
  Handled none;
  CM_PB_PACK_PARAM_S zero = pack_param(&empty, &none);
  zero.calc_pb_struct_size = [](void *) -> size_t { return 0; };
  EXPECT_EQ(cm_pb_pack(&zero), -1);
  EXPECT_EQ(none.calls, 0);
  EXPECT_EQ(lv_burst(mem), 0);
}

TEST(CmPbPack, RefusesAnIncompleteParameterBlock) {
  PlainKv plain{"k", "v"};
  Handled h;
  const CM_PB_PACK_PARAM_S good = pack_param(&plain, &h);
  std::vector<CM_PB_PACK_PARAM_S> bad(7, good);
  bad[0].init_pb_struct = nullptr;
  bad[1].calc_pb_struct_size = nullptr;
  bad[2].write_to_packed_buf = nullptr;
  bad[3].handle_packed_buf = nullptr;
  bad[4].pHandleCtx = nullptr;
  bad[5].pPackStruct = nullptr;
  bad[6].pbStructSize = 0;
  CmLog log;
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cm_pb_check_param(&bad[i]), -1);
    EXPECT_EQ(cm_pb_pack(&bad[i]), -1);
  }
  EXPECT_EQ(cm_pb_check_param(&good), 0);
  EXPECT_TRUE(log.lines().empty());  // the pack path logs nothing
  EXPECT_EQ(h.calls, 0);
}

TEST(CmPbPack, AnExhaustedLvMemoryFailsThePackAndLeavesNothing) {
  // The pack takes three blocks (the message record, the buffer record, its bytes): a single class of
  // fewer fails one step after the other (0 blocks: a class without a slab).
  for (u32 allowed = 0; allowed < 3; ++allowed) {
    SCOPED_TRACE(allowed);
    CM_UMM_MEM_INFO_S lv = cm_test::pool(0, "lv_only", allowed == 0 ? 0 : 1024 + 8, allowed, allowed);
    ASSERT_EQ(cm_init_lv_mem_info(&lv, 1), 0);
    PlainKv plain{"key", "value"};
    Handled h;
    CM_PB_PACK_PARAM_S param = pack_param(&plain, &h);
    EXPECT_EQ(cm_pb_pack(&param), -1);
    EXPECT_EQ(h.calls, 0);
    EXPECT_EQ(cm_memStatRead(&lv).burst, 0);
    ASSERT_EQ(cm_fini_mem_info(), 0);
  }
}

TEST(CmPbUnpack, NamesTheFirstMissingMemberInOrder) {
  cm_test::FreshClock clock;
  std::vector<uint8_t> bytes = packed_kv("k", "v");
  Consumed c;
  int placeholder = 0;
  const CM_PB_UNPACK_PARAM_S good = {kv_unpack, consume_kv, kv_free, &placeholder, &c,
                                     bytes.data(), static_cast<u32>(bytes.size()), 0};
  struct Case {
    const char *line;
    void (*spoil)(CM_PB_UNPACK_PARAM_S &);
  };
  const Case cases[] = {
      {"pPbParam->unpack_buf_func NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.unpack_buf_func = nullptr; p.pHandleCtx = nullptr; }},
      {"pPbParam->handle_unpacked_pbstr_func NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.handle_unpacked_pbstr_func = nullptr; }},
      {"pPbParam->handle_pbstr_free_func NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.handle_pbstr_free_func = nullptr; }},
      {"pPbParam->pUnPackStruct NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.pUnPackStruct = nullptr; }},
      {"pPbParam->pHandleCtx NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.pHandleCtx = nullptr; }},
      {"pPbParam->pPbBufData NULL", [](CM_PB_UNPACK_PARAM_S &p) { p.pPbBufData = nullptr; p.pbBufDataSize = 0; }},
      {"pPbParam->pbBufDataSize is 0", [](CM_PB_UNPACK_PARAM_S &p) { p.pbBufDataSize = 0; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    CmLog log;
    CM_PB_UNPACK_PARAM_S p = good;
    k.spoil(p);
    EXPECT_EQ(cm_pb_unpack(&p), -1);
    std::vector<std::string> lines;
    for (const std::string &t : log.texts()) {
      if (t.rfind("print: ", 0) != 0) lines.push_back(t);  // an earlier case's suppressed count
    }
    ASSERT_EQ(lines, std::vector<std::string>{k.line});
  }
  EXPECT_EQ(cm_pb_check_unpack_param(nullptr), -1);
  EXPECT_EQ(c.seen, nullptr);
}

TEST(CmPbUnpack, MovesTheReadIndexByExactlyTheBytesUnpacked) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  // Two messages back to back: unpacking the first moves the index to the second.
  std::vector<uint8_t> first = packed_kv("first", "1");
  std::vector<uint8_t> both = first;
  std::vector<uint8_t> second = packed_kv("second", "22");
  both.insert(both.end(), second.begin(), second.end());
  byte_buffer b;
  ASSERT_EQ(wrap_byte_buffer(&b, both.data(), static_cast<u32>(both.size()), ORDER_LITTLEENDIAN), 0);
  ASSERT_EQ(set_byte_buffer_write_index(&b, static_cast<u32>(both.size())), 0);
  Consumed c;
  int placeholder = 0;
  CM_PB_UNPACK_PARAM_S p = {kv_unpack, consume_kv, kv_free, &placeholder, &c, both.data(),
                            static_cast<u32>(both.size()), 0};
  ASSERT_EQ(cm_pb_unpack_data(&p, &b, static_cast<u32>(first.size())), 0);
  EXPECT_EQ(c.key, "first");
  EXPECT_EQ(get_byte_buffer_read_index(&b), first.size());
  ASSERT_EQ(cm_pb_unpack_data(&p, &b, static_cast<u32>(second.size())), 0);
  EXPECT_EQ(c.key, "second");
  EXPECT_EQ(get_byte_buffer_read_index(&b), both.size());
  EXPECT_EQ(lv_burst(mem), 0);

  // A failed unpack (a required field missing: an empty message) leaves the index where it was, and so
  // does a length past the readable bytes.
  ASSERT_EQ(set_byte_buffer_read_index(&b, 0), 0);
  CmLog log;
  const uint8_t nothing[1] = {0};
  byte_buffer e;
  ASSERT_EQ(wrap_byte_buffer(&e, const_cast<uint8_t *>(nothing), 1, ORDER_LITTLEENDIAN), 0);
  ASSERT_EQ(set_byte_buffer_write_index(&e, 1), 0);
  EXPECT_EQ(cm_pb_unpack_data(&p, &e, 1), -1);
  EXPECT_EQ(get_byte_buffer_read_index(&e), 0u);
  EXPECT_EQ(cm_pb_unpack_data(&p, &b, static_cast<u32>(both.size() + 1)), -1);
  EXPECT_EQ(get_byte_buffer_read_index(&b), 0u);
  EXPECT_EQ(lv_burst(mem), 0);
}

TEST(CmPbUnpack, AFailedConsumerLeavesTheMessageToTheCaller) {
  CmMemory mem;
  ASSERT_TRUE(mem.ok());
  std::vector<uint8_t> bytes = packed_kv("kept", "x");
  Consumed c;
  c.result = 5;
  int placeholder = 0;
  static int frees = 0;
  frees = 0;
  CM_PB_UNPACK_PARAM_S p = {kv_unpack, consume_kv,
                            [](void *m, ProtobufCAllocator *a) { ++frees; kv_free(m, a); },
                            &placeholder, &c, bytes.data(), static_cast<u32>(bytes.size()), 0};
  CmLog log;
  EXPECT_EQ(cm_pb_unpack(&p), -1);
  EXPECT_EQ(log.count("run failed"), 1u);
  EXPECT_EQ(frees, 0);
  ASSERT_EQ(p.pUnPackStruct, c.seen);
  EXPECT_STREQ(static_cast<CMKV *>(p.pUnPackStruct)->key, "kept");
  EXPECT_GT(lv_burst(mem), 0);
  ProtobufCAllocator a;
  ASSERT_EQ(cm_init_pb_unpacking_allocator(&a), 0);
  kv_free(p.pUnPackStruct, &a);
  EXPECT_EQ(lv_burst(mem), 0);

  // With a consumer that succeeds the message is freed at once.
  c.result = 0;
  p.pUnPackStruct = &placeholder;
  EXPECT_EQ(cm_pb_unpack(&p), 0);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(lv_burst(mem), 0);
}

TEST(CmPbUnpack, AnExhaustedLvMemoryFailsTheUnpack) {
  CM_UMM_MEM_INFO_S lv = cm_test::pool(0, "lv_only", 64 + 8, 1, 1);
  ASSERT_EQ(cm_init_lv_mem_info(&lv, 1), 0);
  std::vector<uint8_t> bytes = packed_kv("key", "value");
  Consumed c;
  int placeholder = 0;
  CM_PB_UNPACK_PARAM_S p = {kv_unpack, consume_kv, kv_free, &placeholder, &c, bytes.data(),
                            static_cast<u32>(bytes.size()), 0};
  EXPECT_EQ(cm_pb_unpack(&p), -1);
  EXPECT_EQ(p.pUnPackStruct, nullptr);
  EXPECT_EQ(c.seen, nullptr);
  EXPECT_EQ(cm_memStatRead(&lv).burst, 0);
  ASSERT_EQ(cm_fini_mem_info(), 0);
}

}  // namespace
