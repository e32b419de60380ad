// A planted target for the replay driver's own check (replay_check.sh): the first byte picks what an
// input does: 'r' reads one byte past its end, 't' traps, 'h' hangs, 'u' overflows a signed int;
// anything else returns.
#include <limits.h>
#include <stdint.h>
#include <unistd.h>

#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  switch (data[0]) {
    case 'r': {
      volatile uint8_t past = data[size];
      (void)past;
      break;
    }
    case 't':
      __builtin_trap();
    case 'h':
      for (;;) pause();
    case 'u': {
      volatile int big = INT_MAX;
      volatile int more = big + static_cast<int>(size);
      (void)more;
      break;
    }
    default:
      break;
  }
  return 0;
}
