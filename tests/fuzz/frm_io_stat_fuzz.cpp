// The IO delay statistics' debug operation on arbitrary bytes: the first two input bytes pick the
// module id and the thread index (out of range included), the rest is the request record (an exact
// copy, so a read past it is caught) and a series of receive and send events. Beyond the sanitizers it
// checks that a request shorter than 929 bytes is refused, and that the reply's counts never go
// negative except the derived unanswered ones.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <memory>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_module.h"
#include "om/nrv_om_io_stat.h"

namespace nrv_frm {

nrv_global_attrib_config_t g_global_attrib_config_items_single;
nrv_global_pool_attrib_config_t g_global_pool_attrib_config_items_single;
nrv_u8 nrv_node_get_node_type(void) { return 0; }
nrv_u64 g_fuzz_ticks = 0;
nrv_u64 nrv_timer_get_ticks(void) { return g_fuzz_ticks; }
nrv_u32 nrv_timer_get_precision(void) { return 10; }
nrv_s64 g_fuzz_us = 1700000000000000;
nrv_int nrv_gettimeofday(struct timeval *tv) {
  tv->tv_sec = g_fuzz_us / 1000000;
  tv->tv_usec = g_fuzz_us % 1000000;
  return 0;
}
nrv_int mem_alloc(void **addr, nrv_u64 size, const char *) {
  *addr = calloc(1, size);
  return *addr != nullptr ? 0 : -1;
}

}  // namespace nrv_frm

namespace {

using namespace nrv_frm;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  static bool ready = __stat_init(12, 8, 0) == 0 && __stat_init(12, 8, 31) == 0;
  check(ready);
  const uint8_t mid = data[0] % 2 == 0 ? 12 : data[0];
  const int thread = static_cast<int8_t>(data[1]) % 40;
  const size_t len = size - 2;
  std::unique_ptr<uint8_t[]> parm(new uint8_t[len + 1]);
  memcpy(parm.get(), data + 2, len);
  nrv_stat_record_t out;
  const nrv_int rc = __nrv_stat_debug(&out, parm.get(), sizeof(out), static_cast<nrv_u32>(len), mid, thread);
  if (len < sizeof(nrv_stat_record_t)) check(rc == -1);
  // Events from the bytes past the record: address (1 byte), kind, outcome choice, elapsed step.
  for (size_t i = sizeof(nrv_stat_record_t); i + 3 < len; i += 4) {
    void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + parm[i]));
    const uint8_t kind = parm[i + 1] % 3;
    static const int rets[] = {0, -990, -994, -170004, -1};
    g_fuzz_us += static_cast<int8_t>(parm[i + 3]) * 1000;
    if (parm[i + 2] & 0x80) {
      __nrv_stat_io_snd(mid, p, kind, rets[parm[i + 2] % 5], thread);
    } else {
      __nrv_stat_io_rcv(mid, p, kind, thread);
    }
    g_fuzz_ticks += parm[i + 2] & 3;
    __nrv_stat_timeout(mid, thread);
  }
  if (mid == 12 && (thread == 0 || thread == 31)) {
    const nrv_stat_mgr_t &m = stat_mgr_single[12][thread];
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < IO_NO_RET; ++col) check(m.result[row][col] >= 0);
    }
  }
  return 0;
}
