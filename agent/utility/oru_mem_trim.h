// When to hand free heap back to the system: the allocator keeps what a burst of connections freed (one
// arena per thread that served it) and what large request bodies freed (its mapping threshold rises to
// the largest mapped block freed, so later bodies of that size come from the heap), so without a trim
// the idle agent stays at the peak for good.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Why a trim is due.
enum oru_mem_trim_why {
  ORU_MEM_TRIM_NONE = 0,
  ORU_MEM_TRIM_BURST,  // a burst of connections is over
  ORU_MEM_TRIM_FREED,  // request buffers of at least freed_bytes were freed since the last trim
};

struct oru_mem_trim_gate {
  int burst = 64;                     // connections held at once that make a burst
  int64_t quiet_ms = 2000;            // no new connection for this long: the burst is over
  int64_t gap_ms = 60000;             // trims at least this far apart
  uint64_t freed_bytes = 8ULL << 20;  // request buffers freed that make a trim worth it

  // Notes a connection taken, with the count it brings the table to (any thread).
  void Admitted(int count, int64_t now_ms);
  // Notes a request buffer of that many bytes freed (any thread).
  void Freed(size_t bytes);
  // Whether a trim is due now, the table holding `count` connections (the checking thread only), at most
  // once per gap: the burst's peak and the bytes freed so far are forgotten, and the gap starts.
  oru_mem_trim_why Due(int count, int64_t now_ms);

 private:
  std::atomic<int> peak_{0};  // the most held at once since the last trim
  std::atomic<int64_t> last_admit_ms_{0};
  std::atomic<uint64_t> freed_{0};  // request bytes freed since the last trim
  int64_t last_trim_ms_ = 0;
  bool trimmed_ = false;
};

// The gate of the management ports: their connection table admits to it, request records note their
// freed bodies.
oru_mem_trim_gate &oru_mgmt_trim_gate();

// Trims the heap when the gate says so.
void oru_mem_trim_if_due(oru_mem_trim_gate *gate, int count, int64_t now_ms);
