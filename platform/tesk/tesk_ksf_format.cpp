// Field-by-field coding of the key-store file's blocks.
#include "tesk_ksf_format.h"

#include <string.h>

// The file-kind flag: the same in every build that shares key-store files.
const uint8_t g_ksfFlag[32] = {'n', 'o', 'r', 'v', 'a', 'n', 'e', '.', 't', 'e', 's', 'k', '.', 'k', 'e', 'y',
                               's', 't', 'o', 'r', 'e', '.', 'f', 'i', 'l', 'e', '.', 'f', 'l', 'a', 'g', '.'};

namespace tesk_fmt {

// Working by shifts rather than by copying memory makes the stored bytes independent of the host's
// byte order and of the alignment of p. 0x0102 becomes 01 02 with kBig and 02 01 with kLittle.
void PutU16(uint8_t *p, uint16_t v, Order o) {
  if (o == Order::kBig) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

void PutU32(uint8_t *p, uint32_t v, Order o) {
  for (int i = 0; i < 4; ++i) {
    // The shift runs 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian; GetU32 uses
    // the same formula, so the two stay inverse.
    int shift = o == Order::kBig ? 24 - 8 * i : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

uint16_t GetU16(const uint8_t *p, Order o) {
  return o == Order::kBig ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t GetU32(const uint8_t *p, Order o) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = o == Order::kBig ? 24 - 8 * i : 8 * i;
    // The cast comes before the shift because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would reach the sign bit.
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  return v;
}

namespace {

// Fills 8 bytes. The order affects the year alone, as the other fields are single bytes.
void PutTime(uint8_t *p, const UlsecSysTime &t, Order o) {
  PutU16(p, t.teskYear, o);
  p[2] = t.teskMonth;
  p[3] = t.teskDate;
  p[4] = t.teskHour;
  p[5] = t.teskMinute;
  p[6] = t.teskSecond;
  p[7] = t.teskWeek;
}

UlsecSysTime GetTime(const uint8_t *p, Order o) {
  // The initialisers are positional, so they must follow the member order of UlsecSysTime.
  return UlsecSysTime{GetU16(p, o), p[2], p[3], p[4], p[5], p[6], p[7]};
}

}  // namespace

void EncodeRkAttr(const TeskRkAttributes &a, uint8_t *out, Order o) {
  PutU16(out, a.version, o);
  PutU16(out + 2, a.rkMaterialFrom, o);
  PutTime(out + 4, a.rkCreateTimeUtc, o);
  PutTime(out + 12, a.rkExpiredTimeUtc, o);
  PutU32(out + 20, a.rmkIter, o);
}

TeskRkAttributes DecodeRkAttr(const uint8_t *in, Order o) {
  TeskRkAttributes a{};
  a.version = GetU16(in, o);
  a.rkMaterialFrom = GetU16(in + 2, o);
  a.rkCreateTimeUtc = GetTime(in + 4, o);
  a.rkExpiredTimeUtc = GetTime(in + 12, o);
  a.rmkIter = GetU32(in + 20, o);
  return a;
}

void EncodeRk(const TeskKsfRk &rk, uint8_t *out, Order o) {
  // Bytes 88-119 and 160-191 belong to no field but lie in the hashed range 0-191, so they need a
  // fixed value for equal blocks to hash equally.
  memset(out, 0, kRkLen);
  EncodeRkAttr(rk.attr, out, o);
  memcpy(out + 24, rk.materialA, 32);
  memcpy(out + 56, rk.materialB, 32);
  memcpy(out + 120, rk.salt, 32);
  PutU32(out + kRkMkNumOff, rk.mkNum, o);
  PutU32(out + 156, rk.updateCounter, o);
  // Copied as it stands in rk; WriteKsf computes the real hash over the encoded bytes afterwards
  // and overwrites this one.
  memcpy(out + kRkHashOff, rk.hash, 32);
}

// Pure decoding: version, rmkIter and mkNum come out as whatever the bytes hold, with no range
// check here.
TeskKsfRk DecodeRk(const uint8_t *in, Order o) {
  TeskKsfRk rk{};
  rk.attr = DecodeRkAttr(in, o);
  memcpy(rk.materialA, in + 24, 32);
  memcpy(rk.materialB, in + 56, 32);
  memcpy(rk.salt, in + 120, 32);
  rk.mkNum = GetU32(in + kRkMkNumOff, o);
  rk.updateCounter = GetU32(in + 156, o);
  memcpy(rk.hash, in + kRkHashOff, 32);
  return rk;
}

// The offsets add up to sizeof(TeskMkInfo), 28 bytes. The little-endian form serves as HMAC input
// for version-1 records.
void EncodeMkInfo(const TeskMkInfo &info, uint8_t *out, Order o) {
  PutU32(out, info.domainId, o);
  PutU32(out + 4, info.keyId, o);
  PutU16(out + 8, info.keyType, o);
  out[10] = info.status;
  out[11] = info.generateType;
  PutTime(out + 12, info.mkCreateTimeUtc, o);
  PutTime(out + 20, info.mkExpiredTimeUtc, o);
}

TeskMkInfo DecodeMkInfo(const uint8_t *in, Order o) {
  TeskMkInfo info{};
  info.domainId = GetU32(in, o);
  info.keyId = GetU32(in + 4, o);
  info.keyType = GetU16(in + 8, o);
  info.status = in[10];
  info.generateType = in[11];
  info.mkCreateTimeUtc = GetTime(in + 12, o);
  info.mkExpiredTimeUtc = GetTime(in + 20, o);
  return info;
}

}  // namespace tesk_fmt
