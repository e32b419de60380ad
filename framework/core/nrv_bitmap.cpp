// Bitmaps a byte per step, and two counting helpers.
#include "core/nrv_bitmap.h"

#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

namespace {

// Applies the range a byte at a time: mask bits are OR-ed in (set) or cleared; bits outside the range
// are never touched.
void bitmap_apply(nrv_u8 *bitmap, nrv_u32 start, nrv_s32 len, bool set) {
  nrv_u8 *byte = bitmap + start / 8;
  nrv_u32 left = static_cast<nrv_u32>(len);
  nrv_u32 covers = 8 - start % 8;
  nrv_u8 mask = static_cast<nrv_u8>(0xFFu << (start % 8));
  while (left >= covers) {
    *byte = set ? static_cast<nrv_u8>(*byte | mask) : static_cast<nrv_u8>(*byte & ~mask);
    left -= covers;
    covers = 8;
    mask = 0xFF;
    ++byte;
  }
  if (left != 0) {
    mask = static_cast<nrv_u8>(mask & ~(0xFFu << ((start + static_cast<nrv_u32>(len)) % 8)));
    *byte = set ? static_cast<nrv_u8>(*byte | mask) : static_cast<nrv_u8>(*byte & ~mask);
  }
}

}  // namespace

void nrv_bitmap_set(nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len) {
  if (start + static_cast<nrv_u32>(len) > bits) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid bits:%u start:%u len:%u", bits, start, static_cast<nrv_u32>(len));
    __nrv_assert(0, "0", NRV_FRM_SRC_PATH, __LINE__, __func__);
  }
  bitmap_apply(bitmap, start, len, true);
}

void nrv_bitmap_clear(nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len) {
  if (start + static_cast<nrv_u32>(len) > bits) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid bits:%u start:%u len:%u", bits, start, static_cast<nrv_u32>(len));
    __nrv_assert(0, "0", NRV_FRM_SRC_PATH, __LINE__, __func__);
  }
  bitmap_apply(bitmap, start, len, false);
}

nrv_bool nrv_bitmap_is_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 pos) {
  if (pos >= bits) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid bits:%u pos:%u", bits, pos);
    __nrv_assert(0, "0", NRV_FRM_SRC_PATH, __LINE__, __func__);
  }
  return (bitmap[pos / 8] >> (pos % 8)) & 1u;
}

nrv_bool nrv_bitmap_is_range_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len) {
  for (nrv_u32 i = 0; i < static_cast<nrv_u32>(len); ++i) {
    if (!nrv_bitmap_is_set(bitmap, bits, start + i)) return 0;
  }
  return 1;
}

nrv_bool nrv_bitmap_range_is_not_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len) {
  for (nrv_u32 i = 0; i < static_cast<nrv_u32>(len); ++i) {
    if (nrv_bitmap_is_set(bitmap, bits, start + i)) return 0;
  }
  return 1;
}

nrv_u32 get_set_bits_num(nrv_u32 num, const nrv_u64 *bm) {
  nrv_u32 total = 0;
  for (nrv_u32 i = 0; i < num; ++i) total += static_cast<nrv_u32>(__builtin_popcountll(bm[i]));
  return total;
}

nrv_u64 round_up_align(nrv_u64 addr, nrv_u32 unit) {
  if (unit != 0 && addr % unit != 0) return static_cast<nrv_u64>(unit) * (addr / unit + 1);
  return addr;
}

}  // namespace nrv_frm
