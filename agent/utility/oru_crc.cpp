// CRC-32C (Castagnoli) of the heartbeat records the storage processes write into their FIFOs.
#include <string.h>

#include <array>

#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr nrv_u32 kCrc32cPoly = 0x82F63B78U;  // reflected Castagnoli polynomial

// Slicing-by-8 tables: kTable[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<nrv_u32, 256>, 8> make_tables() {
  std::array<std::array<nrv_u32, 256>, 8> t{};
  for (nrv_u32 b = 0; b < 256; ++b) {
    nrv_u32 c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1U) ? (c >> 1) ^ kCrc32cPoly : c >> 1;
    t[0][b] = c;
  }
  for (nrv_u32 b = 0; b < 256; ++b) {
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFU];
  }
  return t;
}

constexpr auto kTable = make_tables();

// Eight bytes per step, read as a little-endian word; same result as the byte-wise form.
nrv_u32 crc32c_words(nrv_u32 crc, const unsigned char *p, nrv_u32 words) {
  for (nrv_u32 w = 0; w < words; ++w, p += 8) {
    nrv_u32 lo = (nrv_u32)p[0] | (nrv_u32)p[1] << 8 | (nrv_u32)p[2] << 16 | (nrv_u32)p[3] << 24;
    lo ^= crc;
    crc = kTable[7][lo & 0xFF] ^ kTable[6][(lo >> 8) & 0xFF] ^ kTable[5][(lo >> 16) & 0xFF] ^ kTable[4][lo >> 24] ^
          kTable[3][p[4]] ^ kTable[2][p[5]] ^ kTable[1][p[6]] ^ kTable[0][p[7]];
  }
  return crc;
}

}  // namespace

nrv_u32 crc32c_intel_le_hw_byte_agent(nrv_u32 crc, const unsigned char *data, nrv_u32 length) {
  if (data == nullptr) return crc;
  for (nrv_u32 i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[0][(crc ^ data[i]) & 0xFFU];
  return crc;
}

nrv_int nrv_crc32_agent(const void *p, nrv_u32 len, nrv_u32 *p_crc) {
  if (p == nullptr || p_crc == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input para p = %s, p_crc = %s", p != nullptr ? "valid" : "null",
            p_crc != nullptr ? "valid" : "null");
    return 1;
  }
  const unsigned char *bytes = (const unsigned char *)p;
  nrv_u32 crc = crc32c_words(*p_crc, bytes, len / 8);
  *p_crc = crc32c_intel_le_hw_byte_agent(crc, bytes + (len / 8) * 8, len % 8);
  return 0;
}

