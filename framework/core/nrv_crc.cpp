// CRC-32C on the CRC32 instruction, with the agent's table form where the processor lacks it.
#include "core/nrv_crc.h"

#include <nmmintrin.h>
#include <string.h>

#include "om/nrv_frm_log.h"
#include "utility/oru_util.h"

namespace nrv_frm {

nrv_bool g_nrv_net_crc_status_single = 0;
nrv_bool g_nrv_net_part_crc_status_single = 0;

bool nrv_crc32_has_sse42(void) {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

namespace {

// One stream: eight bytes per instruction as little-endian words, then the tail a byte at a time; the
// same value as a byte-wise CRC over the bytes in memory order.
__attribute__((target("sse4.2"))) nrv_u32 crc32c_serial(nrv_u32 crc, const unsigned char *bytes, size_t len) {
  nrv_u64 c = crc;
  for (size_t words = len / 8; words != 0; --words, bytes += 8) {
    nrv_u64 w;
    memcpy(&w, bytes, sizeof(w));
    c = _mm_crc32_u64(c, w);
  }
  nrv_u32 c32 = static_cast<nrv_u32>(c);
  for (size_t tail = len % 8; tail != 0; --tail, ++bytes) c32 = _mm_crc32_u8(c32, *bytes);
  return c32;
}

// The register has no inversion, so it is linear: crc(s, A) = zeros_n(s) ^ crc(0, A) for n = |A|, where
// zeros_n runs the register over n zero bytes. One instruction has three cycles of latency and one of
// throughput: three independent streams over consecutive blocks keep it busy, and their values are
// joined by shifting each over the blocks after it (a table form of zeros_n, four lookups a shift).
struct ZerosOperator {
  nrv_u32 table[4][256];
  nrv_u32 apply(nrv_u32 crc) const {
    return table[0][crc & 0xFF] ^ table[1][(crc >> 8) & 0xFF] ^ table[2][(crc >> 16) & 0xFF] ^ table[3][crc >> 24];
  }
};

__attribute__((target("sse4.2"))) ZerosOperator make_zeros_operator(size_t n) {
  nrv_u32 basis[32];
  for (int bit = 0; bit < 32; ++bit) {
    nrv_u64 c = 1u << bit;
    for (size_t words = n / 8; words != 0; --words) c = _mm_crc32_u64(c, 0);
    basis[bit] = static_cast<nrv_u32>(c);
  }
  ZerosOperator op;
  for (int k = 0; k < 4; ++k) {
    for (nrv_u32 b = 0; b < 256; ++b) {
      nrv_u32 v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1u) v ^= basis[8 * k + bit];
      }
      op.table[k][b] = v;
    }
  }
  return op;
}

// Block sizes of the three streams (multiples of 8): long blocks for big buffers, short ones for the
// rest of them and for buffers of a few KiB.
constexpr size_t kLongBlock = 2048;
constexpr size_t kShortBlock = 256;

struct Operators {
  ZerosOperator long1, long2, short1, short2;  // zeros over one and over two blocks
};

const Operators &operators() {
  static const Operators ops = {make_zeros_operator(kLongBlock), make_zeros_operator(2 * kLongBlock),
                                make_zeros_operator(kShortBlock), make_zeros_operator(2 * kShortBlock)};
  return ops;
}

// Runs the three streams over chunks of three blocks while whole chunks remain.
__attribute__((target("sse4.2"))) nrv_u32 crc32c_three_streams(nrv_u32 crc, const unsigned char *&bytes, size_t &len,
                                                                size_t block, const ZerosOperator &one,
                                                                const ZerosOperator &two) {
  while (len >= 3 * block) {
    nrv_u64 a = crc, b = 0, c = 0;
    const unsigned char *pa = bytes, *pb = bytes + block, *pc = bytes + 2 * block;
    for (size_t i = 0; i < block; i += 8) {
      nrv_u64 wa, wb, wc;
      memcpy(&wa, pa + i, 8);
      memcpy(&wb, pb + i, 8);
      memcpy(&wc, pc + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    crc = two.apply(static_cast<nrv_u32>(a)) ^ one.apply(static_cast<nrv_u32>(b)) ^ static_cast<nrv_u32>(c);
    bytes += 3 * block;
    len -= 3 * block;
  }
  return crc;
}

}  // namespace

nrv_u32 nrv_crc32c_sse42(nrv_u32 crc, const void *p, nrv_u32 len) {
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  size_t left = len;
  if (left >= 3 * kShortBlock) {
    const Operators &ops = operators();
    crc = crc32c_three_streams(crc, bytes, left, kLongBlock, ops.long1, ops.long2);
    crc = crc32c_three_streams(crc, bytes, left, kShortBlock, ops.short1, ops.short2);
  }
  return crc32c_serial(crc, bytes, left);
}

nrv_u32 nrv_crc32c_table(nrv_u32 crc, const void *p, nrv_u32 len) {
  (void)nrv_crc32_agent(p, len, &crc);
  return crc;
}

nrv_int nrv_crc32(const void *p, nrv_u32 len, nrv_u32 *p_crc) {
  if (p == nullptr || p_crc == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para p = %p, p_crc = %p", p, static_cast<void *>(p_crc));
    return -1;
  }
  *p_crc = nrv_crc32_has_sse42() ? nrv_crc32c_sse42(*p_crc, p, len) : nrv_crc32c_table(*p_crc, p, len);
  return 0;
}

nrv_int nrv_crc16(const void *buffer, unsigned int len, nrv_u16 *p_crc) {
  if (buffer == nullptr || p_crc == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para buffer = %p, p_crc = %p", buffer, static_cast<void *>(p_crc));
    return -1;
  }
  nrv_u32 crc = 0;
  if (nrv_crc32(buffer, len, &crc) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "crc failed");
    return -1;
  }
  *p_crc = static_cast<nrv_u16>((crc >> 16) ^ (crc & 0xFFFFu));
  return 0;
}

nrv_int nrv_crc64(const void *, nrv_u64, nrv_u64 *) { return -1; }

void nrv_set_crc_status(nrv_bool status) { g_nrv_net_crc_status_single = status != 0 ? 1 : 0; }
void nrv_set_part_crc_status(nrv_bool status) { g_nrv_net_part_crc_status_single = status != 0 ? 1 : 0; }
nrv_bool nrv_get_crc_status(void) { return g_nrv_net_crc_status_single; }
nrv_bool nrv_get_part_crc_status(void) { return g_nrv_net_part_crc_status_single; }

}  // namespace nrv_frm
