// The rotating choice shared by the client tables: start after the entry chosen last, wrap once,
// examine every entry (the previous choice last), leave the cursor on the one chosen.
#pragma once

#include <stdint.h>

namespace client_pool {

// running(i) tells whether entry i runs. The index chosen, or -1 (also for no entries).
template <class Running>
int RotatingChoice(int32_t &cursor, int32_t num, Running running) {
  if (num <= 0) return -1;
  if (cursor >= num || cursor < 0) cursor = 0;
  const int32_t start = cursor;
  bool wrapped = false;
  for (;;) {
    ++cursor;
    if (wrapped && cursor > start) return -1;
    if (cursor >= num) {
      cursor = 0;
      wrapped = true;
    }
    if (running(cursor)) return cursor;
  }
}

}  // namespace client_pool
