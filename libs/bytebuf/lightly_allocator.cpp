// The block allocator: pieces carved from large blocks, all given back at once.
#include <stdlib.h>

#include "bytebuf.h"

// A block's head, at its start; pieces follow it.
struct lightly_block_head {
  lightly_block_head *next;
  uint32_t size;  // the block's whole size, as passed to block_free
  uint32_t used;  // bytes carved, head included
};

namespace {

using BlockHead = lightly_block_head;
constexpr uint32_t kAlign = 8;
constexpr uint32_t kHead = (sizeof(BlockHead) + kAlign - 1) / kAlign * kAlign;

}  // namespace

struct lightly_allocator {
  lightly_block_alloc_fn block_alloc;
  lightly_block_free_fn block_free;
  uint32_t block_size;
  uint32_t blocks;
  lightly_block_head *current;  // the block pieces are carved from; older ones behind it
};

lightly_allocator *create_lightly_allocator(lightly_block_alloc_fn block_alloc, lightly_block_free_fn block_free,
                                            uint32_t block_size) {
  if (block_alloc == nullptr || block_free == nullptr || block_size == 0) return nullptr;
  auto *a = static_cast<lightly_allocator *>(calloc(1, sizeof(lightly_allocator)));
  if (a == nullptr) return nullptr;
  a->block_alloc = block_alloc;
  a->block_free = block_free;
  a->block_size = block_size;
  return a;
}

void destroy_lightly_allocator(lightly_allocator *allocator) {
  if (allocator == nullptr) return;
  for (BlockHead *b = allocator->current; b != nullptr;) {
    BlockHead *next = b->next;
    allocator->block_free(b, b->size);
    b = next;
  }
  free(allocator);
}

void *lightly_allocator_alloc(lightly_allocator *allocator, uint32_t size) {
  if (allocator == nullptr || size == 0 || size > UINT32_MAX - kHead - kAlign) return nullptr;
  const uint32_t piece = (size + kAlign - 1) / kAlign * kAlign;
  BlockHead *cur = allocator->current;
  if (cur == nullptr || cur->size - cur->used < piece) {
    const uint32_t want = piece + kHead > allocator->block_size ? piece + kHead : allocator->block_size;
    auto *b = static_cast<BlockHead *>(allocator->block_alloc(want));
    if (b == nullptr) return nullptr;
    b->size = want;
    b->used = kHead;
    if (want > allocator->block_size && cur != nullptr) {
      // An oversized piece's block goes behind the current one, which keeps carving.
      b->next = cur->next;
      cur->next = b;
    } else {
      b->next = cur;
      allocator->current = b;
    }
    ++allocator->blocks;
    cur = b;
  }
  void *p = reinterpret_cast<uint8_t *>(cur) + cur->used;
  cur->used += piece;
  return p;
}

uint32_t lightly_allocator_blocks(const lightly_allocator *allocator) {
  return allocator == nullptr ? 0 : allocator->blocks;
}
