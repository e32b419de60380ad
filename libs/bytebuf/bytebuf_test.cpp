/*
 * Tests the byte buffers, the protobuf-c output buffer and the block allocator through their
 * public calls. The buffer tests that allocate take their memory from a counting allocator, whose
 * balance must return to zero once the buffer is destroyed or its creation has failed. Borrowed
 * buffers are laid over local arrays instead, which shows that they neither grow nor release
 * anything. The block allocator is checked in the same spirit, with a global map of the blocks it
 * holds that must end up empty.
 */
#include "bytebuf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "cm_client_intf.pb-c.h"

namespace {

// An allocator that counts what it hands out and is notified once at destroy.
struct Counting {
  // Pieces handed out less pieces given back; 0 means nothing is leaked.
  int live = 0;
  int notified = 0;
  int fail_after = -1;  // allocations allowed before each fails; -1: never fail
  static void *alloc(void *ctx, size_t n) {
    auto *c = static_cast<Counting *>(ctx);
    // At 0 the allocation fails without being counted, so live covers only memory really handed
    // out. A negative value skips both tests and never runs down.
    if (c->fail_after == 0) return nullptr;
    if (c->fail_after > 0) --c->fail_after;
    ++c->live;
    return malloc(n);
  }
  static void release(void *ctx, void *p) {
    --static_cast<Counting *>(ctx)->live;
    free(p);
  }
  static void notify(void *ctx) { ++static_cast<Counting *>(ctx)->notified; }
  // The context is this object, so it must stay in place until the buffer made from it is
  // destroyed.
  byte_buffer_allocator a() { return {alloc, release, notify, this}; }
};

TEST(ByteBuffer, GrowsOwnedAndRefusesToGrowBorrowed) {
  Counting c;
  byte_buffer_allocator a = c.a();
  byte_buffer *b = create_byte_buffer(&a, 4, ORDER_LITTLEENDIAN);
  ASSERT_NE(b, nullptr);
  const char text[] = "0123456789";
  // Ten bytes into a capacity of 4 force a growth, so the data must have been moved and the first
  // piece released for live to reach 0 below.
  ASSERT_EQ(byte_buffer_write_bytes(b, text, 10), 0);
  EXPECT_EQ(get_byte_buffer_write_index(b), 10u);
  EXPECT_GE(get_byte_buffer_capacity(b), 10u);
  EXPECT_EQ(memcmp(get_byte_buffer_data(b), text, 10), 0);
  destroy_byte_buffer(b);
  EXPECT_EQ(c.live, 0);
  EXPECT_EQ(c.notified, 1);

  uint8_t mine[4] = {1, 2, 3, 4};
  byte_buffer w;
  ASSERT_EQ(wrap_byte_buffer(&w, mine, 4, ORDER_LITTLEENDIAN), 0);
  // Four bytes fit exactly behind write index 0; a fifth would need growth, which a borrowed
  // buffer refuses.
  EXPECT_EQ(ensure_buffer_remain_write_size(&w, 4), 0);
  EXPECT_NE(ensure_buffer_remain_write_size(&w, 5), 0);
  ASSERT_EQ(set_byte_buffer_write_index(&w, 4), 0);
  EXPECT_NE(set_byte_buffer_write_index(&w, 5), 0);
  EXPECT_NE(byte_buffer_write_bytes(&w, text, 1), 0);
  EXPECT_EQ(get_byte_buffer_write_index(&w), 4u);
  destroy_byte_buffer(&w);  // borrowed: nothing to give back
  EXPECT_EQ(mine[0], 1);
}

TEST(ByteBuffer, FailedCreateLeavesNothingAndDoesNotNotify) {
  // With 0 the record's allocation fails. With 1 the record is had but its bytes are not, so
  // create must release the record again: live goes to 1 and back to 0.
  for (int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    Counting c;
    c.fail_after = allowed;
    byte_buffer_allocator a = c.a();
    EXPECT_EQ(create_byte_buffer(&a, 16, ORDER_SYSTEM), nullptr);
    EXPECT_EQ(c.live, 0);
    EXPECT_EQ(c.notified, 0);
  }
  Counting c;
  byte_buffer_allocator a = c.a();
  // Both are refused by the argument check, before anything is allocated.
  EXPECT_EQ(create_byte_buffer(&a, 16, ORDER_INVALID), nullptr);
  EXPECT_EQ(create_byte_buffer(nullptr, 16, ORDER_SYSTEM), nullptr);
}

TEST(ByteBuffer, IntegersFollowTheBufferOrder) {
  struct Case {
    BYTE_BUFFER_ORDER order;
    std::vector<uint8_t> bytes;
  };
  // The 14 bytes are the 2, 4 and 8 of the three integers in turn. Each byte value occurs once, so
  // a swapped or misplaced byte shows.
  const Case cases[] = {
      {ORDER_LITTLEENDIAN, {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07}},
      {ORDER_BIGENDIAN, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.order);
    Counting c;
    byte_buffer_allocator a = c.a();
    // Starting from nothing, the three writes grow the capacity to 2, 6 and 14, so the order is
    // checked across growth as well.
    byte_buffer *b = create_byte_buffer(&a, 0, k.order);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(byte_buffer_write_u16(b, 0x0102), 0);
    ASSERT_EQ(byte_buffer_write_u32(b, 0x03040506u), 0);
    ASSERT_EQ(byte_buffer_write_u64(b, 0x0708090a0b0c0d0eull), 0);
    ASSERT_EQ(get_byte_buffer_write_index(b), k.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(get_byte_buffer_data(b), get_byte_buffer_data(b) + k.bytes.size()), k.bytes);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    ASSERT_EQ(byte_buffer_read_u16(b, &v16), 0);
    ASSERT_EQ(byte_buffer_read_u32(b, &v32), 0);
    ASSERT_EQ(byte_buffer_read_u64(b, &v64), 0);
    EXPECT_EQ(v16, 0x0102);
    EXPECT_EQ(v32, 0x03040506u);
    EXPECT_EQ(v64, 0x0708090a0b0c0d0eull);
    EXPECT_NE(byte_buffer_read_u16(b, &v16), 0);  // nothing left to read
    EXPECT_EQ(get_byte_buffer_read_index(b), k.bytes.size());
    destroy_byte_buffer(b);
    EXPECT_EQ(c.live, 0);
  }
}

TEST(ByteBuffer, ReadIndexStaysWithinTheWritten) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  byte_buffer w;
  ASSERT_EQ(wrap_byte_buffer(&w, bytes, 6, ORDER_SYSTEM), 0);
  // Makes four of the six bytes readable without writing any.
  ASSERT_EQ(set_byte_buffer_write_index(&w, 4), 0);
  EXPECT_EQ(byte_buffer_read_skip(&w, 3), 0);
  // Only one byte is left before write index 4; the two unwritten bytes up to the capacity do not
  // count as readable.
  EXPECT_NE(byte_buffer_read_skip(&w, 2), 0);
  EXPECT_EQ(get_byte_buffer_read_index(&w), 3u);
  EXPECT_EQ(get_byte_buffer_readable(&w), 1u);
  EXPECT_NE(set_byte_buffer_read_index(&w, 5), 0);
  EXPECT_NE(wrap_byte_buffer(&w, nullptr, 1, ORDER_SYSTEM), 0);
}

TEST(ProtoAppendBuffer, PacksAMessageThatUnpacksAlike) {
  Counting c;
  byte_buffer_allocator a = c.a();
  // A capacity of 1 makes the buffer grow while the message is being packed.
  byte_buffer *b = create_byte_buffer(&a, 1, ORDER_LITTLEENDIAN);
  ASSERT_NE(b, nullptr);
  CMKV kv = CMKV__INIT;
  char key[] = "lsk_addr";
  uint8_t value[] = "10.0.0.1";
  kv.key = key;
  kv.valuelen = 8;
  // The length leaves out the terminating zero. key and value point to local arrays, so only the
  // unpacked copy is freed below.
  kv.value = {8, value};
  proto_append_byte_buffer out;
  ASSERT_EQ(wrap_proto_append_byte_buffer(&out, b), 0);
  // The packer sees only base; proto_append finds the byte buffer and the failed flag from that
  // address.
  const size_t n = cmkv__pack_to_buffer(&kv, &out.base);
  EXPECT_EQ(out.failed, 0);
  ASSERT_EQ(n, cmkv__get_packed_size(&kv));
  ASSERT_EQ(get_byte_buffer_write_index(b), n);
  CMKV *back = cmkv__unpack(nullptr, n, get_byte_buffer_data(b));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->key, "lsk_addr");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back->value.data), back->value.len), "10.0.0.1");
  cmkv__free_unpacked(back, nullptr);
  destroy_byte_buffer(b);
  EXPECT_EQ(c.live, 0);
}

// Blocks handed to the block allocator, by address.
std::map<void *, uint32_t> g_blocks;
void *take_block(uint32_t size) {
  void *p = malloc(size);
  g_blocks[p] = size;
  return p;
}
void give_block(void *p, uint32_t size) {
  // An address that is not in the map yields size 0, so a block given back twice or never taken
  // fails here, as does a wrong size.
  EXPECT_EQ(g_blocks[p], size);
  g_blocks.erase(p);
  free(p);
}

TEST(LightlyAllocator, CarvesPiecesFromBlocksAndGivesAllBack) {
  // The map is global, so entries from elsewhere must not count in the final check.
  g_blocks.clear();
  lightly_allocator *la = create_lightly_allocator(take_block, give_block, 256);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(lightly_allocator_blocks(la), 0u);  // nothing taken before the first piece
  std::vector<uint8_t *> pieces;
  for (int i = 0; i < 10; ++i) {
    auto *p = static_cast<uint8_t *>(lightly_allocator_alloc(la, 40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    memset(p, i, 40);  // the sanitizer sees a piece overlap another or leave its block
    pieces.push_back(p);
  }
  // With a 16-byte head, a 256-byte block has 240 bytes left for pieces, six of 40, so ten pieces
  // take two blocks. The range leaves room for another head size.
  EXPECT_GE(lightly_allocator_blocks(la), 2u);
  EXPECT_LE(lightly_allocator_blocks(la), 3u);
  // Read back only after every piece was filled, so a later piece that overlapped an earlier one
  // would show.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pieces[i][39], i);
  const uint32_t before = lightly_allocator_blocks(la);
  void *big = lightly_allocator_alloc(la, 1000);  // its own block
  ASSERT_NE(big, nullptr);
  memset(big, 0, 1000);
  EXPECT_EQ(lightly_allocator_blocks(la), before + 1);
  // The second block holds four pieces and has 80 bytes left. Had the oversized block become the
  // current one, this piece would have needed a new block.
  EXPECT_NE(lightly_allocator_alloc(la, 8), nullptr);
  EXPECT_EQ(lightly_allocator_blocks(la), before + 1);  // still carving the current block
  EXPECT_EQ(lightly_allocator_alloc(la, 0), nullptr);
  destroy_lightly_allocator(la);
  EXPECT_TRUE(g_blocks.empty());
  EXPECT_EQ(create_lightly_allocator(nullptr, give_block, 1), nullptr);
  EXPECT_EQ(create_lightly_allocator(take_block, give_block, 0), nullptr);
  destroy_lightly_allocator(nullptr);
}

}  // namespace
