// Growable and borrowed byte buffers, their indexes and ordered integer access.
#include <string.h>

#include <bit>

#include "bytebuf.h"

namespace {

// ORDER_SYSTEM falls through both tests to the host's own order; ORDER_INVALID never gets here
// from a buffer made by create_byte_buffer or wrap_byte_buffer, since both refuse it.
bool big_endian(const byte_buffer *b) {
  if (b->order == ORDER_BIGENDIAN) return true;
  if (b->order == ORDER_LITTLEENDIAN) return false;
  return std::endian::native == std::endian::big;
}

// Shifts pick out each byte, so the result does not depend on the host's layout: 0x0102 with width
// 2 shifts by 8 then 0 in big-endian order (01 02), by 0 then 8 in little-endian (02 01). width
// must not exceed 8, the size of bytes. The integer goes out in one write, so a failure leaves no
// part of it behind.
int32_t write_uint(byte_buffer *b, uint64_t v, uint32_t width) {
  if (b == nullptr) return -1;
  uint8_t bytes[8];
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = big_endian(b) ? 8 * (width - 1 - i) : 8 * i;
    bytes[i] = static_cast<uint8_t>(v >> shift);
  }
  return byte_buffer_write_bytes(b, bytes, width);
}

// The inverse of write_uint. *v is assigned only after the whole integer was read, so a failed
// read leaves it as it was.
int32_t read_uint(byte_buffer *b, uint64_t *v, uint32_t width) {
  if (b == nullptr || v == nullptr) return -1;
  uint8_t bytes[8];
  if (byte_buffer_read_bytes(b, bytes, width) != 0) return -1;
  uint64_t out = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = big_endian(b) ? 8 * (width - 1 - i) : 8 * i;
    out |= static_cast<uint64_t>(bytes[i]) << shift;
  }
  *v = out;
  return 0;
}

// The cast back from base holds only while base is the first member of proto_append_byte_buffer.
// An append returns nothing, so failed is the one sign of dropped bytes; it stays set through
// later appends that succeed, and must be checked once packing is done.
void proto_append(ProtobufCBuffer *base, size_t len, const uint8_t *data) {
  auto *out = reinterpret_cast<proto_append_byte_buffer *>(base);
  // The length is tested before it is narrowed: 4 GiB + 1 would otherwise be written as 1 byte.
  if (len > UINT32_MAX || byte_buffer_write_bytes(out->wrapped_cbuffer, data, static_cast<uint32_t>(len)) != 0) {
    out->failed = 1;
  }
}

}  // namespace

byte_buffer *create_byte_buffer(const byte_buffer_allocator *allocator, uint32_t init_capacity,
                                BYTE_BUFFER_ORDER order) {
  if (allocator == nullptr || allocator->alloc_mem == nullptr || allocator->release_mem == nullptr ||
      order >= ORDER_INVALID) {
    return nullptr;
  }
  auto *b = static_cast<byte_buffer *>(allocator->alloc_mem(allocator->context, sizeof(byte_buffer)));
  if (b == nullptr) return nullptr;
  memset(b, 0, sizeof(*b));
  // Growth and destruction use this copy, so the caller's struct may go away, but its context must
  // outlive the buffer.
  b->allocator = *allocator;
  b->order = order;
  b->flags = BYTE_BUFFER_OWNS_SELF | BYTE_BUFFER_OWNS_DATA;
  if (init_capacity > 0) {
    b->data = static_cast<uint8_t *>(allocator->alloc_mem(allocator->context, init_capacity));
    if (b->data == nullptr) {
      allocator->release_mem(allocator->context, b);
      return nullptr;
    }
    b->capacity = init_capacity;
  }
  return b;
}

void destroy_byte_buffer(byte_buffer *buffer) {
  if (buffer == nullptr) return;
  // Copied out first, because the record itself may be released before destroy_notify is called.
  const byte_buffer_allocator a = buffer->allocator;
  const uint32_t flags = buffer->flags;
  if ((flags & BYTE_BUFFER_OWNS_DATA) != 0 && buffer->data != nullptr) a.release_mem(a.context, buffer->data);
  buffer->data = nullptr;
  buffer->capacity = buffer->read_index = buffer->write_index = 0;
  if ((flags & BYTE_BUFFER_OWNS_SELF) != 0) a.release_mem(a.context, buffer);
  if (a.destroy_notify != nullptr) a.destroy_notify(a.context);
}

int32_t wrap_byte_buffer(byte_buffer *buffer, uint8_t *data, uint32_t size, BYTE_BUFFER_ORDER order) {
  if (buffer == nullptr || (data == nullptr && size != 0) || order >= ORDER_INVALID) return -1;
  // Clearing flags marks the bytes as borrowed, which makes ensure_buffer_remain_write_size return
  // before it would call the null alloc_mem. With both indexes at 0, bytes already in data become
  // readable only after set_byte_buffer_write_index.
  memset(buffer, 0, sizeof(*buffer));
  buffer->data = data;
  buffer->capacity = size;
  buffer->order = order;
  return 0;
}

int32_t ensure_buffer_remain_write_size(byte_buffer *buffer, uint32_t size) {
  if (buffer == nullptr) return -1;
  // Summed in 64 bits, since a 32-bit sum could wrap and look as if it fitted.
  const uint64_t need = static_cast<uint64_t>(buffer->write_index) + size;
  if (need <= buffer->capacity) return 0;
  if ((buffer->flags & BYTE_BUFFER_OWNS_DATA) == 0 || need > UINT32_MAX) return -1;
  // Capacity 4 with 10 bytes needed doubles to 8, too little, so 10 is taken; one more byte then
  // gives 20. A capacity of 0 also ends up at need. The cap at UINT32_MAX cannot fall below need,
  // which was checked above.
  uint64_t cap = static_cast<uint64_t>(buffer->capacity) * 2;
  if (cap < need) cap = need;
  if (cap > UINT32_MAX) cap = UINT32_MAX;
  const byte_buffer_allocator &a = buffer->allocator;
  auto *grown = static_cast<uint8_t *>(a.alloc_mem(a.context, cap));
  // The old bytes are still in place here, so a failed growth leaves the buffer unchanged.
  if (grown == nullptr) return -1;
  if (buffer->data != nullptr) {
    // Bytes already read are copied too, which keeps both indexes valid. Pointers taken earlier
    // from get_byte_buffer_data are stale after this.
    memcpy(grown, buffer->data, buffer->write_index);
    a.release_mem(a.context, buffer->data);
  }
  buffer->data = grown;
  buffer->capacity = static_cast<uint32_t>(cap);
  return 0;
}

uint8_t *get_byte_buffer_data(const byte_buffer *buffer) { return buffer == nullptr ? nullptr : buffer->data; }
uint32_t get_byte_buffer_read_index(const byte_buffer *buffer) { return buffer == nullptr ? 0 : buffer->read_index; }
uint32_t get_byte_buffer_write_index(const byte_buffer *buffer) {
  return buffer == nullptr ? 0 : buffer->write_index;
}
uint32_t get_byte_buffer_capacity(const byte_buffer *buffer) { return buffer == nullptr ? 0 : buffer->capacity; }
uint32_t get_byte_buffer_readable(const byte_buffer *buffer) {
  return buffer == nullptr ? 0 : buffer->write_index - buffer->read_index;
}

// Never grows the buffer. Refusing an index below read_index keeps read_index <= write_index, on
// which the unsigned subtractions in the readers rely.
int32_t set_byte_buffer_write_index(byte_buffer *buffer, uint32_t index) {
  if (buffer == nullptr || index > buffer->capacity || index < buffer->read_index) return -1;
  buffer->write_index = index;
  return 0;
}

int32_t set_byte_buffer_read_index(byte_buffer *buffer, uint32_t index) {
  if (buffer == nullptr || index > buffer->write_index) return -1;
  buffer->read_index = index;
  return 0;
}

int32_t byte_buffer_read_skip(byte_buffer *buffer, uint32_t n) {
  // Compared with the difference, because read_index + n could overflow.
  if (buffer == nullptr || n > buffer->write_index - buffer->read_index) return -1;
  buffer->read_index += n;
  return 0;
}

// src must not point into this buffer's own bytes, since growth may release them before the copy.
int32_t byte_buffer_write_bytes(byte_buffer *buffer, const void *src, uint32_t n) {
  if (buffer == nullptr || (src == nullptr && n != 0)) return -1;
  // Returns before memcpy, as data may still be null in a buffer created with capacity 0.
  if (n == 0) return 0;
  if (ensure_buffer_remain_write_size(buffer, n) != 0) return -1;
  memcpy(buffer->data + buffer->write_index, src, n);
  buffer->write_index += n;
  return 0;
}

int32_t byte_buffer_read_bytes(byte_buffer *buffer, void *dst, uint32_t n) {
  if (buffer == nullptr || (dst == nullptr && n != 0) || n > buffer->write_index - buffer->read_index) return -1;
  if (n == 0) return 0;
  memcpy(dst, buffer->data + buffer->read_index, n);
  buffer->read_index += n;
  return 0;
}

int32_t byte_buffer_write_u16(byte_buffer *buffer, uint16_t v) { return write_uint(buffer, v, 2); }
int32_t byte_buffer_write_u32(byte_buffer *buffer, uint32_t v) { return write_uint(buffer, v, 4); }
int32_t byte_buffer_write_u64(byte_buffer *buffer, uint64_t v) { return write_uint(buffer, v, 8); }

int32_t byte_buffer_read_u16(byte_buffer *buffer, uint16_t *v) {
  uint64_t x = 0;
  // Reading through the 64-bit x loses nothing when narrowed, since only the low 2 bytes can be
  // set.
  if (v == nullptr || read_uint(buffer, &x, 2) != 0) return -1;
  *v = static_cast<uint16_t>(x);
  return 0;
}
int32_t byte_buffer_read_u32(byte_buffer *buffer, uint32_t *v) {
  uint64_t x = 0;
  if (v == nullptr || read_uint(buffer, &x, 4) != 0) return -1;
  *v = static_cast<uint32_t>(x);
  return 0;
}
int32_t byte_buffer_read_u64(byte_buffer *buffer, uint64_t *v) { return read_uint(buffer, v, 8); }

int32_t wrap_proto_append_byte_buffer(proto_append_byte_buffer *out, byte_buffer *buffer) {
  if (out == nullptr || buffer == nullptr) return -1;
  // The buffer is borrowed, so it must outlive out. Wrapping again clears an earlier failure.
  out->base.append = proto_append;
  out->wrapped_cbuffer = buffer;
  out->failed = 0;
  return 0;
}
