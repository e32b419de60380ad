// Atomic counters and bit operations of the platform abstraction library (inline).
//
// set and read are plain (relaxed) accesses; the read-modify-writes are locked operations.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Wraps a 32-bit and a 64-bit signed counter in structs of their own, so that code reaches them
// through the inline calls, which pass the field's address to the compiler's __atomic builtins.
// Both widths offer the same set of calls, and the bit calls work likewise on an array of words
// the caller owns. A relaxed read orders no other memory, so seeing a new count does not by itself
// make data written before it visible.
typedef struct {
  volatile int32_t counter;
} tvax_atomic_t;

typedef struct {
  volatile int64_t counter;
} tvax_atomic64_t;

#define TVAX_ATOMIC_INIT(i) {(i)}

static inline void tvax_atomic_set(tvax_atomic_t *v, int32_t i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }
static inline int32_t tvax_atomic_read(const tvax_atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }
static inline void tvax_atomic_inc(tvax_atomic_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
static inline void tvax_atomic_dec(tvax_atomic_t *v) { __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
static inline int32_t tvax_atomic_inc_return(tvax_atomic_t *v) { return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
// Returns the value after the subtraction, so when two threads drop a count of 2, one gets 1 and
// the other 0; a separate read could show both of them 0.
static inline int32_t tvax_atomic_dec_return(tvax_atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }

static inline void tvax_atomic64_set(tvax_atomic64_t *v, int64_t i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }
static inline int64_t tvax_atomic64_read(const tvax_atomic64_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }
static inline void tvax_atomic64_inc(tvax_atomic64_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
static inline void tvax_atomic64_dec(tvax_atomic64_t *v) { __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
static inline int64_t tvax_atomic64_inc_return(tvax_atomic64_t *v) { return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
static inline int64_t tvax_atomic64_dec_return(tvax_atomic64_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }

// Bit nr of a bitmap of 32-bit words: word nr / 32, bit nr % 32.
static inline void tvax_set_bit(uint32_t nr, volatile uint32_t *words) {
  // Bit 37 is mask 0x20 in words[1]. The array's length is not checked, so it must reach word nr /
  // 32.
  __atomic_or_fetch(&words[nr / 32], 1u << (nr % 32), __ATOMIC_SEQ_CST);
}
static inline void tvax_clear_bit(uint32_t nr, volatile uint32_t *words) {
  __atomic_and_fetch(&words[nr / 32], ~(1u << (nr % 32)), __ATOMIC_SEQ_CST);
}
static inline int tvax_test_bit(uint32_t nr, const volatile uint32_t *words) {
  // The shift brings the bit down to position 0, so the result is 0 or 1, not the mask.
  return (__atomic_load_n(&words[nr / 32], __ATOMIC_RELAXED) >> (nr % 32)) & 1u;
}

#ifdef __cplusplus
}
#endif
