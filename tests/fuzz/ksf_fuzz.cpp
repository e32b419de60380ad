// The key-store file reader on arbitrary bytes, through in-memory file callbacks. The first byte picks
// how far the input gets:
//   0  the input is the whole file (flag and root-key block parsing);
//   1  a valid root-key block is put in front of raw records (cipher length, decryption and HMAC checks);
//   2  each 160-byte slice becomes a sealed record: 28 bytes of key information, a length byte and up to
//      127 key bytes, encrypted and HMAC'ed with the right root master key (the array, limits, dupes).
// Beyond the sanitizers it checks that no more keys are loaded than records were given.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tesk/cac.h"
#include "tesk/tesk_ksf.h"
#include "tesk/tesk_ksf_format.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct MemFile {
  const std::vector<uint8_t> *data;
  size_t pos;
};
std::vector<uint8_t> g_file;

void *MemOpen(const char *, int mode) {
  if (mode != TESK_FILE_READ_BINARY) return nullptr;
  return new MemFile{&g_file, 0};
}
int MemClose(void *h) {
  delete static_cast<MemFile *>(h);
  return 0;
}
bool MemRead(void *buf, size_t n, void *h) {
  auto *f = static_cast<MemFile *>(h);
  if (f->pos > f->data->size() || f->data->size() - f->pos < n) return false;
  memcpy(buf, f->data->data() + f->pos, n);
  f->pos += n;
  return true;
}
bool MemWrite(const void *, size_t, void *) { return false; }
// The store is read only here: nothing is written, so a flush has nothing to succeed at.
int MemFlush(void *) { return -1; }
int MemRemove(const char *) { return -1; }
long MemTell(void *h) { return static_cast<long>(static_cast<MemFile *>(h)->pos); }
long MemSeek(void *h, long off, int origin) {
  auto *f = static_cast<MemFile *>(h);
  long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(f->pos) : static_cast<long>(f->data->size());
  if (base + off < 0) return -1;
  f->pos = static_cast<size_t>(base + off);
  return static_cast<long>(f->pos);
}
int MemEof(void *h, int *atEnd) {
  *atEnd = static_cast<MemFile *>(h)->pos >= static_cast<MemFile *>(h)->data->size();
  return 0;
}
// The reader never looks files up by name nor asks for their error; should it start to, these answer
// as for a read-only store that is not there (EROFS, absent) rather than as a success.
int MemErrno(void *) { return EROFS; }
bool MemExist(const char *) { return false; }
bool FixedRandom(uint8_t *b, size_t n) {
  memset(b, 0x5C, n);
  return true;
}
bool UtcTime(const time_t *t, struct tm *out) { return gmtime_r(t, out) != nullptr; }

const uint8_t kConstant[32] = {7};
const uint32_t kIter = 1;

bool Setup() {
  UlsecFileCallbacks files{MemOpen, MemClose, MemRead, MemWrite, MemFlush, MemRemove,
                           MemTell, MemSeek,  MemEof,  MemErrno, MemExist};
  UlsecRngCallbacks rng{FixedRandom, nullptr, nullptr};
  UlsecTimeCallbacks time{UtcTime};
  check(UlsecSetFileCallbacks(&files) == 0 && UlsecSetRngCallbacks(&rng) == 0 && UlsecSetTimeCallbacks(&time) == 0);
  check(UlsecSetRmkConstant(kConstant, sizeof(kConstant)) == 0);
  memset(g_teskSys.mkMask, 0xA7, sizeof(g_teskSys.mkMask));
  g_teskSys.maxMkLen = TESK_MAX_MK_LEN;
  return true;
}

// A valid header for count records; rmk receives the root master key.
void Header(uint32_t count, uint8_t *rmk) {
  namespace f = tesk_fmt;
  TeskKsfRk rk{};
  rk.attr.version = 2;
  rk.attr.rmkIter = kIter;
  memset(rk.materialA, 1, 32);
  memset(rk.materialB, 2, 32);
  memset(rk.salt, 3, 32);
  rk.mkNum = count;
  g_file.assign(g_ksfFlag, g_ksfFlag + f::kFlagLen);
  g_file.resize(f::kHeaderLen);
  uint8_t *raw = &g_file[f::kFlagLen];
  f::EncodeRk(rk, raw, f::Order::kBig);
  uint32_t len = 32;
  check(CacDigest(ULSEC_ALGID_SHA256, raw, f::kRkHashedLen, raw + f::kRkHashOff, &len) == 0);
  UlsecBuff out{rmk, TESK_RMK_LEN};
  check(MakeRmk(&rk, &out) == 1);
}

void Seal(const uint8_t *slice, size_t n, const uint8_t *rmk) {
  namespace f = tesk_fmt;
  uint8_t rec[f::kRecordLen] = {};
  memcpy(rec, slice, n < 28 ? n : 28);
  uint8_t plain[127] = {};
  size_t keyLen = n > 28 ? slice[28] % 128 : 0;
  size_t have = n > 29 ? n - 29 : 0;
  if (have > 0) memcpy(plain, slice + 29, have < keyLen ? have : keyLen);
  f::PutU32(rec + f::kRecPlainLenOff, static_cast<uint32_t>(keyLen), f::Order::kBig);
  f::PutU32(rec + f::kRecAlgOff, ULSEC_ALGID_AES256_CBC, f::Order::kBig);
  uint8_t macIn[28 + 4 + 127];
  memcpy(macIn, rec, 28);
  memcpy(macIn + 28, rec + f::kRecPlainLenOff, 4);
  memcpy(macIn + 32, plain, keyLen);
  uint32_t len = 32;
  check(CacHmac(ULSEC_ALGID_HMAC_SHA256, rmk + 32, 32, macIn, 32 + keyLen, rec + f::kRecHmacOff, &len) == 0);
  uint32_t cipherLen = 128;
  check(CacEncrypt(ULSEC_ALGID_AES256_CBC, rmk, 32, rec + f::kRecIvOff, 16, plain, keyLen, rec + f::kRecCipherOff,
                   &cipherLen) == 0);
  f::PutU32(rec + f::kRecCipherLenOff, cipherLen, f::Order::kBig);
  g_file.insert(g_file.end(), rec, rec + sizeof(rec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  data++, size--;
  uint32_t records = 0;
  uint8_t rmk[TESK_RMK_LEN];
  if (mode == 0) {
    g_file.assign(data, data + size);
    records = UINT32_MAX;
  } else if (mode == 1) {
    records = static_cast<uint32_t>(size / tesk_fmt::kRecordLen) + (size % tesk_fmt::kRecordLen != 0 ? 1 : 0);
    Header(records, rmk);
    g_file.insert(g_file.end(), data, data + size);
  } else {
    constexpr size_t kSlice = 160;
    records = static_cast<uint32_t>((size + kSlice - 1) / kSlice);
    Header(records, rmk);
    for (size_t off = 0; off < size; off += kSlice) Seal(data + off, size - off < kSlice ? size - off : kSlice, rmk);
  }
  TeskKsfSnapshot *s = TeskNewSnapshot();
  check(s != nullptr);
  uint32_t rc = ReadKsf("ksf", s);
  int32_t loaded = UlsecArrGetCount(s->mkArray);
  check(loaded >= 0 && static_cast<uint32_t>(loaded) <= records);
  check(rc != ULSEC_SUCCESS || mode == 0 || static_cast<uint32_t>(loaded) == records);
  TeskFreeSnapshot(s);
  return 0;
}
