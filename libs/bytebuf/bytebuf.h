// The byte-buffer helpers of the protobuf-c runtime build: growable byte buffers with a read and a write
// index and a byte order, buffers that borrow a caller's bytes, a protobuf-c output buffer that appends
// into a byte buffer, and a block allocator that carves small pieces out of large blocks.
//
// A buffer created here takes its record and its bytes from its allocator and, when destroyed, gives
// both back and then calls the allocator's destroy_notify with its context (a null function is
// skipped). A wrapped buffer lives where the caller put it and borrows the caller's bytes: destroying it
// releases nothing but still calls destroy_notify. Every call refuses a null buffer; results are 0 or a
// pointer on success, non-zero or null on failure. Nothing here locks: one thread per buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <protobuf-c/protobuf-c.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ORDER_SYSTEM = 0,
  ORDER_LITTLEENDIAN = 1,
  ORDER_BIGENDIAN = 2,
  ORDER_INVALID = 3,
} BYTE_BUFFER_ORDER;

typedef struct byte_buffer_allocator {
  void *(*alloc_mem)(void *context, size_t size);
  void (*release_mem)(void *context, void *ptr);
  void (*destroy_notify)(void *context);
  void *context;
} byte_buffer_allocator;

typedef struct byte_buffer {
  uint32_t read_index;
  uint32_t write_index;
  uint32_t capacity;
  uint8_t *data;
  BYTE_BUFFER_ORDER order;
  byte_buffer_allocator allocator;
  uint32_t flags;  // BYTE_BUFFER_OWNS_*: what destroy_byte_buffer gives back
} byte_buffer;

#define BYTE_BUFFER_OWNS_DATA 0x1u
#define BYTE_BUFFER_OWNS_SELF 0x2u

// A protobuf-c output buffer whose append writes at the wrapped buffer's write index, growing it.
// failed is set when an append could not grow the buffer (its bytes are then dropped).
typedef struct proto_append_byte_buffer {
  ProtobufCBuffer base;
  struct byte_buffer *wrapped_cbuffer;
  int failed;
} proto_append_byte_buffer;

// A buffer of init_capacity bytes (0 allowed: the first write allocates) in the given order, its record
// and bytes from *allocator (copied; alloc_mem and release_mem must be set). Null on failure or for
// ORDER_INVALID; then nothing is left allocated and destroy_notify is not called.
byte_buffer *create_byte_buffer(const byte_buffer_allocator *allocator, uint32_t init_capacity,
                                BYTE_BUFFER_ORDER order);
// Gives back what the buffer owns, then calls destroy_notify(context). Null is ignored.
void destroy_byte_buffer(byte_buffer *buffer);
// Makes *buffer a view of size borrowed bytes (read index 0, write index 0, capacity size) with no
// allocator. 0, or -1 for a null buffer, null data with a non-zero size, or ORDER_INVALID.
int32_t wrap_byte_buffer(byte_buffer *buffer, uint8_t *data, uint32_t size, BYTE_BUFFER_ORDER order);
// Grows an owning buffer so that size more bytes fit behind the write index (capacity doubles, at least
// to what is needed). 0, or -1: a borrowed buffer that is too small, a size past 4 GiB, no memory.
int32_t ensure_buffer_remain_write_size(byte_buffer *buffer, uint32_t size);

uint8_t *get_byte_buffer_data(const byte_buffer *buffer);  // the first byte (not the read index)
uint32_t get_byte_buffer_read_index(const byte_buffer *buffer);
uint32_t get_byte_buffer_write_index(const byte_buffer *buffer);
uint32_t get_byte_buffer_capacity(const byte_buffer *buffer);
uint32_t get_byte_buffer_readable(const byte_buffer *buffer);  // write index - read index
// 0, or -1 when the index would pass the capacity (write) or the write index (read).
int32_t set_byte_buffer_write_index(byte_buffer *buffer, uint32_t index);
int32_t set_byte_buffer_read_index(byte_buffer *buffer, uint32_t index);
// Moves the read index over n bytes; -1 (nothing moved) when fewer are readable.
int32_t byte_buffer_read_skip(byte_buffer *buffer, uint32_t n);

// Writes behind the write index (growing an owning buffer) and reads at the read index; integers in the
// buffer's order. 0, or -1 with both indexes unchanged.
int32_t byte_buffer_write_bytes(byte_buffer *buffer, const void *src, uint32_t n);
int32_t byte_buffer_read_bytes(byte_buffer *buffer, void *dst, uint32_t n);
int32_t byte_buffer_write_u16(byte_buffer *buffer, uint16_t v);
int32_t byte_buffer_write_u32(byte_buffer *buffer, uint32_t v);
int32_t byte_buffer_write_u64(byte_buffer *buffer, uint64_t v);
int32_t byte_buffer_read_u16(byte_buffer *buffer, uint16_t *v);
int32_t byte_buffer_read_u32(byte_buffer *buffer, uint32_t *v);
int32_t byte_buffer_read_u64(byte_buffer *buffer, uint64_t *v);

// Points out->base.append at the wrapped buffer. 0, or -1 for a null argument.
int32_t wrap_proto_append_byte_buffer(proto_append_byte_buffer *out, byte_buffer *buffer);

// The block allocator: pieces of up to block_size bytes are carved, 8-aligned, from blocks of
// block_size taken with block_alloc; a larger piece gets a block of its own. Pieces are not freed one by
// one: destroy_lightly_allocator gives every block back with block_free. Null for a null function or a
// block size of 0; no block is taken before the first piece.
typedef struct lightly_allocator lightly_allocator;
typedef void *(*lightly_block_alloc_fn)(uint32_t size);
typedef void (*lightly_block_free_fn)(void *ptr, uint32_t size);
lightly_allocator *create_lightly_allocator(lightly_block_alloc_fn block_alloc, lightly_block_free_fn block_free,
                                            uint32_t block_size);
void destroy_lightly_allocator(lightly_allocator *allocator);  // null is ignored
// A piece of size bytes (not cleared), or null when no block can be had or size is 0.
void *lightly_allocator_alloc(lightly_allocator *allocator, uint32_t size);
uint32_t lightly_allocator_blocks(const lightly_allocator *allocator);  // blocks held now

#ifdef __cplusplus
}
#endif
