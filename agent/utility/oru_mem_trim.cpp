#include "utility/oru_mem_trim.h"

#include <malloc.h>

#include "utility/oru_log.h"

void oru_mem_trim_gate::Admitted(int count, int64_t now_ms) {
  int seen = peak_.load();
  while (count > seen && !peak_.compare_exchange_weak(seen, count)) {
  }
  last_admit_ms_ = now_ms;
}

void oru_mem_trim_gate::Freed(size_t bytes) { freed_.fetch_add(bytes, std::memory_order_relaxed); }

oru_mem_trim_why oru_mem_trim_gate::Due(int count, int64_t now_ms) {
  if (trimmed_ && now_ms - last_trim_ms_ < gap_ms) return ORU_MEM_TRIM_NONE;
  const uint64_t freed = freed_.load(std::memory_order_relaxed);
  oru_mem_trim_why why = ORU_MEM_TRIM_NONE;
  if (count == 0 && peak_.load() >= burst && now_ms - last_admit_ms_.load() >= quiet_ms) {
    why = ORU_MEM_TRIM_BURST;
  } else if (freed >= freed_bytes) {
    // No quiet wait: a steady client would put it off for ever, and the gap bounds the trims anyway.
    why = ORU_MEM_TRIM_FREED;
  } else {
    return ORU_MEM_TRIM_NONE;
  }
  peak_ = 0;
  freed_.fetch_sub(freed, std::memory_order_relaxed);  // what was freed meanwhile counts for the next
  trimmed_ = true;
  last_trim_ms_ = now_ms;
  return why;
}

oru_mem_trim_gate &oru_mgmt_trim_gate() {
  static oru_mem_trim_gate gate;
  return gate;
}

void oru_mem_trim_if_due(oru_mem_trim_gate *gate, int count, int64_t now_ms) {
  const oru_mem_trim_why why = gate->Due(count, now_ms);
  if (why == ORU_MEM_TRIM_NONE) return;
  const int gave = malloc_trim(0);
  ORU_LOG(ORU_LOG_INFO, "%s, free heap %s to the system",
          why == ORU_MEM_TRIM_BURST ? "connection burst over" : "large request buffers freed",
          gave != 0 ? "given back" : "none to give back");
}
