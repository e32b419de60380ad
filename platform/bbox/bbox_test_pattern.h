// A byte stream that the crash test program writes into memory and the tests look for in a core. It is
// computed, never stored, so the only copies are the ones the program makes.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline void bbox_test_pattern(uint64_t seed, unsigned char *out, size_t n) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<unsigned char>(x >> 24);
  }
}
