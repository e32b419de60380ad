// Stand-ins for the framework's log, assertion and memory wrappers, for the framework decoders fuzzed
// alone: the log is off, an assertion traps, the wrappers are the C library's with their bounds checked.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/nrv_task.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

// The level check and the log call keep no state, so logging carries nothing over from one input
// to the next.
int tvlog_level_check(uint32_t, int) { return 1; }
void tvlog(uint32_t, int, const char *, int, const char *, uint32_t, const char *, ...) {}

namespace nrv_frm {

nrv_u32 g_osd_id_single = 0;
bool nrv_frm_log_limit_pass(nrv_frm_log_limit_t *, nrv_u32, int, const char *, int, const char *) { return true; }

// The trap ends the process at the failed condition, so code after an assertion never runs with it
// false.
void __nrv_assert(nrv_u64 exp, const char *, const char *, int, const char *) {
  if (exp == 0) __builtin_trap();
}
void __nrv_assert_inner(nrv_u64 exp, const char *, const char *, int, const char *) {
  if (exp == 0) __builtin_trap();
}

// A count above dst_max is refused whole, not cut short: -1 comes back with dst untouched. Null
// pointers fail even for a count of 0, and the two ranges must not overlap.
int nrv_memcpy_s(void *dst, size_t dst_max, const void *src, size_t count) {
  if (dst == nullptr || src == nullptr || count > dst_max) return -1;
  memcpy(dst, src, count);
  return 0;
}
// Same limits as nrv_memcpy_s, but the ranges may overlap.
int nrv_memmove_s(void *dst, size_t dst_max, const void *src, size_t count) {
  if (dst == nullptr || src == nullptr || count > dst_max) return -1;
  memmove(dst, src, count);
  return 0;
}
// At most count characters of src are read, so src may lack a terminator within them. The closing
// NUL needs room too: with dst_max 4, "abcd" and count 4 return -1, while count 3 stores "abc".
int nrv_strncpy_s(char *dst, size_t dst_max, const char *src, size_t count) {
  if (dst == nullptr || src == nullptr || dst_max == 0) return -1;
  size_t n = strnlen(src, count);
  if (n >= dst_max) return -1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}
int nrv_strncat_s(char *dst, size_t dst_max, const char *src, size_t count) {
  const size_t have = dst == nullptr ? 0 : strnlen(dst, dst_max);
  // have equals dst_max when dst holds no terminator, and also when dst_max is 0.
  if (dst == nullptr || src == nullptr || have == dst_max) return -1;
  const size_t add = strnlen(src, count);
  // With dst_max 8 and "abcde" held, adding "xy" puts the NUL at index 7; "xyz" is refused and dst
  // stays as it was.
  if (have + add >= dst_max) return -1;
  memcpy(dst + have, src, add);
  dst[have + add] = '\0';
  return 0;
}
int nrv_inner_memset_s(void *dst, size_t dst_max, int c, size_t count) {
  if (dst == nullptr || count > dst_max) return -1;
  memset(dst, c, count);
  return 0;
}
// No module tasks here.
nrv_int nrv_task_register_info(nrv_u8, const char *, nrv_int, nrv_u64, nrv_task_routine_t, void *) { return -1; }
void *nrv_malloc(size_t size) { return malloc(size); }
// Only a zero element size is answered with null here; a zero n still goes to calloc.
void *nrv_calloc(size_t n, size_t size) { return size == 0 ? nullptr : calloc(n, size); }
void nrv_free(void *p) { free(p); }

}  // namespace nrv_frm
