// Byte-array bitmaps of `bits` positions, least significant bit first: position p is bit p % 8 of byte
// p / 8. A position or range reaching past `bits` is a programming error: it is logged and ends the
// process through the fatal assertion. Not atomic: concurrent writers of one bitmap serialise themselves.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

// Set or clear positions start .. start + len - 1 (len >= 0; start + len, in unsigned 32-bit arithmetic,
// at most bits).
void nrv_bitmap_set(nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len);
void nrv_bitmap_clear(nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len);
// 1 when position pos (below bits) is set, else 0.
nrv_bool nrv_bitmap_is_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 pos);
// 1 when every / no position of the range is set (also for len 0); tested in ascending order up to the
// first position that decides.
nrv_bool nrv_bitmap_is_range_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len);
nrv_bool nrv_bitmap_range_is_not_set(const nrv_u8 *bitmap, nrv_u32 bits, nrv_u32 start, nrv_s32 len);

// Number of 1 bits in bm[0] .. bm[num - 1].
nrv_u32 get_set_bits_num(nrv_u32 num, const nrv_u64 *bm);
// The smallest multiple of unit not below addr; addr itself for unit 0.
nrv_u64 round_up_align(nrv_u64 addr, nrv_u32 unit);

}  // namespace nrv_frm
