// Byte layout of a key-store file; frozen, shared by every process that reads the files.
//
//   0    32        file-kind flag g_ksfFlag
//   32   224       root-key block
//   256  256 each  master-key records, mkNum of them; bytes after the last record are ignored
//
// Integers are big-endian, a date keeps its year big-endian and its other fields as single bytes.
// Root-key block: version 2, rkMaterialFrom 2, create time 8, expiry 8, rmkIter 4, materialA 32 at 24,
// materialB 32 at 56, zero 32 at 88, salt 32 at 120, mkNum 4 at 152, updateCounter 4 at 156, zero 32 at
// 160, hash 32 at 192 = SHA-256 over bytes 0-191 (version 2: as stored; version 1: little-endian form).
// Record: TeskMkInfo 28 (domainId 4, keyId 4, keyType 2, status 1, generateType 1, two dates), cipherAlgId
// 4 at 28, zero 40 at 32, iv 16 at 72, cipherLen 4 at 88, plainLen 4 at 92, cipherKey 128 at 96, hmac 32
// at 224 = HMAC-SHA-256 (key rmk[32..63]) over info ‖ plainLen ‖ plain key as stored (version 2); version
// 1: info ‖ bytes 28-71 ‖ plainLen ‖ plain key, integers little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tesk_ksf.h"

namespace tesk_fmt {

constexpr size_t kFlagLen = 32;
constexpr size_t kRkLen = 224;
constexpr size_t kHeaderLen = kFlagLen + kRkLen;
constexpr size_t kRecordLen = 256;
constexpr size_t kRkHashedLen = 192;
constexpr size_t kRkMkNumOff = 152;
constexpr size_t kRkHashOff = 192;
constexpr size_t kRecAlgOff = 28;
constexpr size_t kRecIvOff = 72;
constexpr size_t kRecCipherLenOff = 88;
constexpr size_t kRecPlainLenOff = 92;
constexpr size_t kRecCipherOff = 96;
constexpr size_t kRecCipherCap = 128;
constexpr size_t kRecHmacOff = 224;
constexpr size_t kIvLen = 16;

enum class Order { kBig, kLittle };

void PutU16(uint8_t *p, uint16_t v, Order o);
void PutU32(uint8_t *p, uint32_t v, Order o);
uint16_t GetU16(const uint8_t *p, Order o);
uint32_t GetU32(const uint8_t *p, Order o);

void EncodeRkAttr(const TeskRkAttributes &a, uint8_t *out24, Order o);
TeskRkAttributes DecodeRkAttr(const uint8_t *in24, Order o);
// The whole block (hash field included as it is in rk).
void EncodeRk(const TeskKsfRk &rk, uint8_t *out224, Order o);
TeskKsfRk DecodeRk(const uint8_t *in224, Order o);

void EncodeMkInfo(const TeskMkInfo &info, uint8_t *out28, Order o);
TeskMkInfo DecodeMkInfo(const uint8_t *in28, Order o);

}  // namespace tesk_fmt
