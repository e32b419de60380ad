// The master-key export file. Layout (integers big-endian; version 1 files kept them in host order):
//
//   0    32          file-kind flag g_mkfFlag
//   32   140         header: version 2, formatRev 2, cipherAlgId 4, encIter 4, encSalt 16, iv 16, zero 16,
//                    hmacAlgId 4, hmacIter 4, hmacSalt 16, recordLen 4, recordNum 4, zero 16,
//                    headerHmac 32 over header bytes 0-107
//   172  recordLen × recordNum   records: AES-256-CBC of {TeskMkInfo 28, random 16, keyLen 4, key 128}
//   end  32          HMAC-SHA-256 over all record bytes
//
// The encryption and HMAC keys are PBKDF2-HMAC-SHA-256 of the caller's password; the file holds no root
// key, so another key store takes the keys over under its own.
#include <openssl/crypto.h>
#include <string.h>

#include "cac.h"
#include "tesk_api.h"
#include "tesk_api_internal.h"
#include "tesk_ksf_format.h"
#include "ulsec_hostfile.h"

using tesk_fmt::Order;
namespace f = tesk_fmt;

// Frozen: every build that exchanges export files uses the same flag.
const uint8_t g_mkfFlag[32] = {'n', 'o', 'r', 'v', 'a', 'n', 'e', '.', 't', 'e', 's', 'k', '.', 'm', 'k', 'e',
                               'x', 'p', 'o', 'r', 't', '.', 'f', 'i', 'l', 'e', '.', 'f', 'l', 'a', 'g', '.'};

namespace {

constexpr size_t kHdrLen = 140;
// Header bytes 0-107, all that stands ahead of headerHmac, which cannot cover itself.
constexpr size_t kHdrHashedLen = 108;
// 28 info + 16 random + 4 length + 128 key = 176. That is a multiple of the 16-byte AES block, so
// CBC padding adds a whole block and a record takes 192 bytes in the file.
constexpr size_t kRecPlainLen = 176;
// Limits for a recordLen read from a file. The upper one also sizes the record buffers, so
// ReadHeader has to check it before ReadRecords reads that many bytes into them.
constexpr uint32_t kRecMin = 176, kRecMax = 352;
constexpr size_t kKeyLen = 32;
// UlsecDoEvents runs at record index 400, 800 and so on; the loops exclude index 0 themselves
// because 0 % 400 is 0 too.
constexpr int32_t kMkfDoEventsEvery = 400;
// The header names its own PBKDF2 work before it is authenticated: a file asking for more is refused
// rather than left to hold the caller for hours. The agent writes 1000.
constexpr uint32_t kMaxIter = 100000;

// The header in host form. Only EncodeHdr and DecodeHdr know the byte offsets, so struct padding
// never reaches the file. The defaults describe a file being written; recordLen and recordNum stay
// 0 until ExportLocked knows them.
struct MkfHdr {
  uint16_t version = 2;
  uint16_t formatRev = 2;
  uint32_t cipherAlgId = ULSEC_ALGID_AES256_CBC;
  uint32_t encIter = 0;
  uint8_t encSalt[16] = {};
  uint8_t iv[16] = {};
  uint32_t hmacAlgId = ULSEC_ALGID_HMAC_SHA256;
  uint32_t hmacIter = 0;
  uint8_t hmacSalt[16] = {};
  uint32_t recordLen = 0;
  uint32_t recordNum = 0;
  uint8_t headerHmac[32] = {};
};

// The memset supplies the two zero areas, bytes 44-59 and 92-107, which no field fills. The
// offsets here and in DecodeHdr have to change together.
void EncodeHdr(const MkfHdr &h, uint8_t *out, Order o) {
  memset(out, 0, kHdrLen);
  f::PutU16(out, h.version, o);
  f::PutU16(out + 2, h.formatRev, o);
  f::PutU32(out + 4, h.cipherAlgId, o);
  f::PutU32(out + 8, h.encIter, o);
  memcpy(out + 12, h.encSalt, 16);
  memcpy(out + 28, h.iv, 16);
  f::PutU32(out + 60, h.hmacAlgId, o);
  f::PutU32(out + 64, h.hmacIter, o);
  memcpy(out + 68, h.hmacSalt, 16);
  f::PutU32(out + 84, h.recordLen, o);
  f::PutU32(out + 88, h.recordNum, o);
  memcpy(out + 108, h.headerHmac, 32);
}

// Takes the bytes as they come; the values mean nothing until ReadHeader has checked their ranges
// and the HMAC.
MkfHdr DecodeHdr(const uint8_t *in, Order o) {
  MkfHdr h;
  h.version = f::GetU16(in, o);
  h.formatRev = f::GetU16(in + 2, o);
  h.cipherAlgId = f::GetU32(in + 4, o);
  h.encIter = f::GetU32(in + 8, o);
  memcpy(h.encSalt, in + 12, 16);
  memcpy(h.iv, in + 28, 16);
  h.hmacAlgId = f::GetU32(in + 60, o);
  h.hmacIter = f::GetU32(in + 64, o);
  memcpy(h.hmacSalt, in + 68, 16);
  h.recordLen = f::GetU32(in + 84, o);
  h.recordNum = f::GetU32(in + 88, o);
  memcpy(h.headerHmac, in + 108, 32);
  return h;
}

// salt must hold 16 bytes and out has room for kKeyLen. The cast keeps the value of iter because
// export and ReadHeader both limit it to kMaxIter.
uint32_t DeriveKey(const uint8_t *password, uint32_t passwordLen, const uint8_t *salt, uint32_t iter,
                   uint8_t *out) {
  if (CacPbkdf2(ULSEC_ALGID_PBKDF2_HMAC_SHA256, password, passwordLen, salt, 16, static_cast<int32_t>(iter), kKeyLen,
                out) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacPbkdf2() fail.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  return ULSEC_SUCCESS;
}

// An HMAC context released at scope exit.
class HmacCtx {
 public:
  ~HmacCtx() { CacHmacReleaseCtx(&ctx_); }
  // Stays null when a key derivation fails before CacHmacInit; the destructor runs in that case
  // too.
  CacCtx ctx_ = nullptr;
};

// The file's encryption and HMAC keys, derived from the password, and the running HMAC over its records;
// the keys are wiped and the context released at scope exit.
struct FileKeys {
  uint8_t enc[kKeyLen];
  uint8_t mac[kKeyLen];
  // The guards are bound to the addresses of the arrays above, so a FileKeys has to stay where it
  // was built and must not be copied.
  UlsecWipeGuard wipeEnc{enc, sizeof(enc)};
  UlsecWipeGuard wipeMac{mac, sizeof(mac)};
  HmacCtx hmac;

  // Two salts turn one password into two different keys. On import, hdr must have passed
  // ReadHeader first, since its iteration counts decide how long this takes.
  uint32_t Open(const MkfHdr &hdr, const uint8_t *password, uint32_t passwordLen) {
    uint32_t rc = DeriveKey(password, passwordLen, hdr.encSalt, hdr.encIter, enc);
    if (rc == ULSEC_SUCCESS) rc = DeriveKey(password, passwordLen, hdr.hmacSalt, hdr.hmacIter, mac);
    if (rc != ULSEC_SUCCESS) return rc;
    if (CacHmacInit(&hmac.ctx_, hdr.hmacAlgId, mac, kKeyLen) != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmacInit() fail.");
      return ULSEC_ERR_HMAC_FAIL;
    }
    return ULSEC_SUCCESS;
  }
};

// Writes flag, header, records and trailing HMAC in file order without seeking back. The caller
// holds the key-store lock, so the count and the items stay the same throughout the loop.
// recordNum and recordLen are filled into hdr on the way. An error ends the writing where it
// stands: the file is complete only when this returns success.
uint32_t ExportLocked(void *file, MkfHdr &hdr, const uint8_t *password, uint32_t passwordLen) {
  FileKeys keys;
  uint32_t rc = keys.Open(hdr, password, passwordLen);
  if (rc != ULSEC_SUCCESS) return rc;
  int32_t count = TeskMkCountLocked();
  if (count <= 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "No master key");
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  hdr.recordNum = static_cast<uint32_t>(count);
  uint8_t plain[kRecPlainLen];
  uint8_t cipher[kRecMax];
  UlsecWipeGuard wipePlain(plain, sizeof(plain));
  for (int32_t i = 0; i < count; ++i) {
    const TeskMkItem *item = TeskMkAt(i);
    // Without this, a 16-byte key following a 112-byte one would carry 96 bytes of the longer key
    // in its unused space.
    memset(plain, 0, sizeof(plain));
    f::EncodeMkInfo(item->info, plain, Order::kBig);
    // All records start from the one IV in the header. These random bytes lie ahead of the key,
    // and CBC chains them into the blocks that follow, so equal keys still encrypt differently.
    if (CacRandom(plain + 28, 16) != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacRandom() fail.");
      return ULSEC_ERR_RANDOM;
    }
    f::PutU32(plain + 44, item->keyLen, Order::kBig);
    // The store holds its keys under a mask that is random to this process, so another store can
    // only use the unmasked bytes.
    TeskUnmaskKey(item, plain + 48);
    uint32_t cipherLen = sizeof(cipher);
    if (CacEncrypt(hdr.cipherAlgId, keys.enc, kKeyLen, hdr.iv, 16, plain, sizeof(plain), cipher, &cipherLen) !=
        ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacEncrypt() fail.");
      return ULSEC_ERR_ENCRYPT;
    }
    // The header states the ciphertext length, which is known only after the first encryption. It
    // is therefore written here, just before record 0.
    if (i == 0) {
      hdr.recordLen = cipherLen;
      uint8_t raw[kHdrLen];
      EncodeHdr(hdr, raw, Order::kBig);
      uint32_t macLen = 32;
      if (CacHmac(hdr.hmacAlgId, keys.mac, kKeyLen, raw, kHdrHashedLen, raw + kHdrHashedLen, &macLen) !=
          ULSEC_SUCCESS) {
        ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmac() fail.");
        return ULSEC_ERR_HMAC_FAIL;
      }
      if (!UlsecFwrite(g_mkfFlag, sizeof(g_mkfFlag), file) || !UlsecFwrite(raw, sizeof(raw), file)) {
        ULSEC_LOG(ULSEC_LOG_ERROR, "Write file fail.");
        return ULSEC_ERR_WRITE_FILE;
      }
    } else if (cipherLen != hdr.recordLen) {
      // The reader steps through the file by the one length in the header; a record of another
      // length would shift all that follow it.
      ULSEC_LOG(ULSEC_LOG_ERROR, "cipher length different, %u -- %u", cipherLen, hdr.recordLen);
      return ULSEC_ERR_ENCRYPT;
    }
    if (!UlsecFwrite(cipher, cipherLen, file)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Write file fail");
      return ULSEC_ERR_WRITE_FILE;
    }
    // The HMAC runs over ciphertext in file order, so the reader can compute it from the bytes as
    // read, and swapped records change it.
    if (CacHmacUpdate(keys.hmac.ctx_, cipher, cipherLen) != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmacUpdate() fail.");
      return ULSEC_ERR_HMAC_FAIL;
    }
    if (i != 0 && i % kMkfDoEventsEvery == 0) UlsecDoEvents();
  }
  uint8_t tag[32];
  uint32_t tagLen = sizeof(tag);
  if (CacHmacFinal(&keys.hmac.ctx_, tag, &tagLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmacFinal() fail.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  if (!UlsecFwrite(tag, sizeof(tag), file)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Write file fail.");
    return ULSEC_ERR_WRITE_FILE;
  }
  return ULSEC_SUCCESS;
}

// Reads the records of an opened export file into a new snapshot; the caller holds both thread locks.
uint32_t ReadRecords(void *file, const MkfHdr &hdr, const uint8_t *password, uint32_t passwordLen,
                     TeskKsfSnapshot *snap) {
  // Items enter snap before the trailing HMAC has been compared. The caller may therefore use snap
  // only after success, and on an error frees it together with the items added so far.
  FileKeys keys;
  uint32_t rc = keys.Open(hdr, password, passwordLen);
  if (rc != ULSEC_SUCCESS) return rc;
  Order order = hdr.version == 2 ? Order::kBig : Order::kLittle;
  uint8_t record[kRecMax];
  // Larger than the 176 bytes expected, because the length is checked after decryption and a
  // recordLen of up to 352 may yield more.
  uint8_t plain[kRecMax];
  UlsecWipeGuard wipePlain(plain, sizeof(plain));
  for (uint32_t i = 0; i < hdr.recordNum; ++i) {
    if (!UlsecFread(record, hdr.recordLen, file)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Read data from file fail.");
      return ULSEC_ERR_READ_FILE;
    }
    if (CacHmacUpdate(keys.hmac.ctx_, record, hdr.recordLen) != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmacUpdate() fail.");
      return ULSEC_ERR_HMAC_FAIL;
    }
    uint32_t plainLen = sizeof(plain);
    if (CacDecrypt(hdr.cipherAlgId, keys.enc, kKeyLen, hdr.iv, 16, record, hdr.recordLen, plain, &plainLen) !=
        ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "CacDecrypt() fail.");
      return ULSEC_ERR_DECRYPT;
    }
    if (plainLen != kRecPlainLen) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "decrypt fail.");
      return ULSEC_ERR_FILE_FORMAT;
    }
    TeskMkInfo info = f::DecodeMkInfo(plain, order);
    uint32_t keyLen = f::GetU32(plain + 44, order);
    // MakeMkEx takes configuration entries, so minimal ones are built from the record. The domain
    // need not be configured in the importing store.
    TeskCfgDomain domain{};
    domain.domainInfo.domainId = info.domainId;
    domain.domainInfo.domainKeyFrom = info.generateType;
    // The 180 only feeds the life-time calculation in MakeMkEx, whose result is replaced below by
    // the times from the file.
    TeskCfgKeyType kt{info.keyType, keyLen, 180, {}};
    // The length comes from the record and has to be limited before material describes that many
    // bytes of plain.
    if (keyLen == 0 || keyLen > TESK_MAX_MK_LEN) return ULSEC_ERR_MK_LEN;
    UlsecBuff material{plain + 48, keyLen};
    TeskMkItem *item = nullptr;
    // Called directly and not through CreateMkItemEx, so no change notice goes out for a key that
    // may yet be discarded.
    rc = MakeMkEx(&domain, &kt, &material, info.keyId, &item, true);
    if (rc != ULSEC_SUCCESS) return rc;
    // Has to happen before AddMkToArray: the status is part of the sort order, and a later change
    // would leave the item in the wrong place.
    item->info.status = info.status;
    if (!UlsecDateTimeCopy(&info.mkCreateTimeUtc, &item->info.mkCreateTimeUtc) ||
        !UlsecDateTimeCopy(&info.mkExpiredTimeUtc, &item->info.mkExpiredTimeUtc)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "UlsecDateTimeCopy() fail.");
      UlsecMemClearFree(item, sizeof(TeskMkItem));
      return ULSEC_ERR_MEMORY_COPY;
    }
    // From here on the key is under this process's mask. A key id that occurs twice in a domain
    // ends the import here, before the trailing HMAC is looked at.
    rc = AddMkToArray(snap, item);
    if (rc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "AddMkToArray() = %u", rc);
      UlsecMemClearFree(item, sizeof(TeskMkItem));
      return rc;
    }
    if (i != 0 && i % kMkfDoEventsEvery == 0) UlsecDoEvents();
  }
  uint8_t tag[32], stored[32];
  uint32_t tagLen = sizeof(tag);
  if (CacHmacFinal(&keys.hmac.ctx_, tag, &tagLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmacFinal() fail.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  if (!UlsecFread(stored, sizeof(stored), file)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Read data from file fail.");
    return ULSEC_ERR_READ_FILE;
  }
  // Takes the same time wherever the bytes differ. This check catches what no single record shows,
  // such as two records swapped.
  if (CRYPTO_memcmp(tag, stored, sizeof(tag)) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The file's HMAC authenticated fail.");
    return ULSEC_ERR_HMAC_MISMATCH;
  }
  return ULSEC_SUCCESS;
}

// Reads and authenticates the flag and the header.
uint32_t ReadHeader(void *file, const uint8_t *password, uint32_t passwordLen, MkfHdr *hdr) {
  uint8_t flag[32];
  if (!UlsecFread(flag, sizeof(flag), file)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Read file fail");
    return ULSEC_ERR_READ_FILE;
  }
  if (memcmp(flag, g_mkfFlag, sizeof(flag)) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "file format error.");
    return ULSEC_ERR_FILE_FORMAT;
  }
  uint8_t raw[kHdrLen];
  if (!UlsecFread(raw, sizeof(raw), file)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The file is not MK file.");
    return ULSEC_ERR_FILE_FORMAT;
  }
  // Version 1 wrote its integers in host order: a big-endian read shows its version as 256.
  *hdr = DecodeHdr(raw, Order::kBig);
  Order order = Order::kBig;
  if (hdr->version != 2) {
    *hdr = DecodeHdr(raw, Order::kLittle);
    order = Order::kLittle;
  }
  // The last condition ties version and byte order together. Version bytes 02 00 read as 512 in
  // big-endian, so the header is decoded again and gives 2; but version 2 in little-endian order
  // is refused. Only 00 02 and 01 00 pass.
  if (hdr->recordLen < kRecMin || hdr->recordLen > kRecMax || hdr->version < 1 || hdr->version > 2 ||
      (hdr->version == 1) != (order == Order::kLittle)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "%u is not correct MK stru length.", hdr->recordLen);
    return ULSEC_ERR_FILE_FORMAT;
  }
  // Has to precede DeriveKey. encIter is checked along with hmacIter although only ReadRecords
  // uses it.
  if (hdr->encIter == 0 || hdr->encIter > kMaxIter || hdr->hmacIter == 0 || hdr->hmacIter > kMaxIter) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "iterations %u/%u out of range.", hdr->encIter, hdr->hmacIter);
    return ULSEC_ERR_FILE_FORMAT;
  }
  uint8_t macKey[kKeyLen];
  UlsecWipeGuard wipe(macKey, sizeof(macKey));
  uint32_t rc = DeriveKey(password, passwordLen, hdr->hmacSalt, hdr->hmacIter, macKey);
  if (rc != ULSEC_SUCCESS) return rc;
  // Has room for more than 32 bytes because the algorithm id comes from the file; a result of
  // another length is refused below.
  uint8_t mac[64];
  uint32_t macLen = sizeof(mac);
  // Computed over the raw bytes and not over re-encoded fields, so it covers the zero areas too
  // and works for both byte orders.
  if (CacHmac(hdr->hmacAlgId, macKey, kKeyLen, raw, kHdrHashedLen, mac, &macLen) != ULSEC_SUCCESS ||
      macLen != sizeof(hdr->headerHmac)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacHmac() fail.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  // A wrong password derives another macKey and ends here just like a changed header byte, so both
  // give ULSEC_ERR_HMAC_FAIL.
  if (CRYPTO_memcmp(mac, hdr->headerHmac, sizeof(hdr->headerHmac)) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The file is tampered.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  return ULSEC_SUCCESS;
}

}  // namespace

uint32_t TeskExportMkFileEx(const char *fileName, const uint8_t *password, uint32_t passwordLen,
                            uint32_t iterations) {
  if (fileName == nullptr || password == nullptr || passwordLen == 0 || iterations == 0 ||
      iterations > kMaxIter) {
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  MkfHdr hdr;
  hdr.encIter = iterations;
  hdr.hmacIter = iterations;
  // Fresh salts and IV for each export: the same password gives other keys and other ciphertext
  // the next time.
  if (CacRandom(hdr.encSalt, 16) != ULSEC_SUCCESS || CacRandom(hdr.iv, 16) != ULSEC_SUCCESS ||
      CacRandom(hdr.hmacSalt, 16) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacRandom() fail.");
    return ULSEC_ERR_RANDOM;
  }
  // Opened before the lock is taken and the keys are counted, so an export from an empty store
  // still leaves a file behind.
  UlsecHostFile file(fileName, TESK_FILE_WRITE_BINARY);
  if (file.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open file for write fail.");
    return ULSEC_ERR_OPEN_FILE;
  }
  uint32_t rc;
  {
    // Held for the check and the whole export, so the store cannot be exchanged between the two.
    TeskLockGuard lock(TESK_LOCK_K);
    rc = CheckMemoryKeystoreAndCfg();
    if (rc == ULSEC_SUCCESS) rc = ExportLocked(file.get(), hdr, password, passwordLen);
  }
  if (rc == ULSEC_SUCCESS) ULSEC_LOG(ULSEC_LOG_INFO, "Export Master Key");
  return rc;
}

// Replaces all keys of the store with those of the file; nothing is merged. The new keys are
// collected in a separate snapshot, saved under this store's own root key and only then made
// current, so an error on the way leaves g_keystore as it was.
uint32_t TeskImportMkFileEx(const char *fileName, const uint8_t *password, uint32_t passwordLen) {
  if (fileName == nullptr || password == nullptr || passwordLen == 0) return ULSEC_ERR_INVALID_ARG;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskKsfRk rk;
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  TeskLockGuard lock(TESK_LOCK_KC);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  // The process lock covers only the reading of the root key; the thread locks stay held until the
  // function returns.
  UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE);
  rc = ReadRootKey(g_keystore->fileName, &rk);
  UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "ReadRootKey()=%u", rc);
    return rc;
  }
  UlsecHostFile file(fileName, TESK_FILE_READ_BINARY);
  if (file.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open file for read fail.");
    return ULSEC_ERR_OPEN_FILE;
  }
  MkfHdr hdr;
  rc = ReadHeader(file.get(), password, passwordLen, &hdr);
  if (rc != ULSEC_SUCCESS) return rc;
  TeskKsfSnapshot *snap = TeskNewSnapshot();
  if (snap == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Allocate Memory(size=%u) fail.", static_cast<unsigned>(sizeof(TeskKsfSnapshot)));
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  // The new snapshot keeps the root-key attributes, counter and file name of this store; only the
  // keys come from the export file.
  snap->rkAttr = g_keystore->rkAttr;
  snap->updateCounter = g_keystore->updateCounter;
  snap->fileName = g_keystore->fileName;
  rc = ReadRecords(file.get(), hdr, password, passwordLen, snap);
  if (rc == ULSEC_SUCCESS) {
    // Saved before the exchange below, so memory never holds imported keys that the key-store
    // files lack.
    rc = WriteKsfSafety(&rk, snap);
    if (rc != ULSEC_SUCCESS) ULSEC_LOG(ULSEC_LOG_ERROR, "WriteKsfSafety() = %u.", rc);
  }
  if (rc != ULSEC_SUCCESS) {
    TeskFreeSnapshot(snap);
    return rc;
  }
  // TeskFreeSnapshot releases the old keys but not fileName, which the new snapshot goes on using.
  TeskFreeSnapshot(g_keystore);
  g_keystore = snap;
  ULSEC_LOG(ULSEC_LOG_INFO, "Import MK  succeed.");
  return ULSEC_SUCCESS;
}
