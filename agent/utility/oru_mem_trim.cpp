#include "utility/oru_mem_trim.h"

#include <malloc.h>

#include "utility/oru_log.h"

void oru_mem_trim_gate::Admitted(int count, int64_t now_ms) {
  int seen = peak_.load();
  while (count > seen && !peak_.compare_exchange_weak(seen, count)) {
  }
  last_admit_ms_ = now_ms;
}

bool oru_mem_trim_gate::Due(int count, int64_t now_ms) {
  if (count != 0 || peak_.load() < burst || now_ms - last_admit_ms_.load() < quiet_ms ||
      (trimmed_ && now_ms - last_trim_ms_ < gap_ms)) {
    return false;
  }
  peak_ = 0;
  trimmed_ = true;
  last_trim_ms_ = now_ms;
  return true;
}

void oru_mem_trim_after_burst(oru_mem_trim_gate *gate, int count, int64_t now_ms) {
  if (!gate->Due(count, now_ms)) return;
  const int gave = malloc_trim(0);
  ORU_LOG(ORU_LOG_INFO, "connection burst over, free heap %s to the system", gave != 0 ? "given back" : "none to give back");
}
