// When to hand free heap back to the system after a burst of connections: the allocator keeps what a
// burst freed (one arena per thread that served it), so without a trim the idle agent stays at the
// burst's peak for good.
#pragma once

#include <stdint.h>

#include <atomic>

struct oru_mem_trim_gate {
  int burst = 64;            // connections held at once that make a burst
  int64_t quiet_ms = 2000;   // no new connection for this long: the burst is over
  int64_t gap_ms = 60000;    // trims at least this far apart

  // Notes a connection taken, with the count it brings the table to (any thread).
  void Admitted(int count, int64_t now_ms);
  // Whether a trim is due now, the table holding `count` connections (the checking thread only). True
  // once per burst: the burst's peak is forgotten, and the gap starts.
  bool Due(int count, int64_t now_ms);

 private:
  std::atomic<int> peak_{0};  // the most held at once since the last trim
  std::atomic<int64_t> last_admit_ms_{0};
  int64_t last_trim_ms_ = 0;
  bool trimmed_ = false;
};

// Trims the heap when the gate says so; the gate of the management ports' connection table.
void oru_mem_trim_after_burst(oru_mem_trim_gate *gate, int count, int64_t now_ms);
