// Reading and writing one key-store file.
#include <string.h>

#include "cac.h"
#include "tesk_ksf.h"
#include "tesk_ksf_format.h"
#include "ulsec_hostfile.h"

using tesk_fmt::Order;
namespace f = tesk_fmt;

namespace {

// Number of records handled between two calls of UlsecDoEvents, in reading and in writing.
constexpr int32_t kDoEventsEvery = 400;

// Checks one record's HMAC against its decrypted key, with the input of the file's version.
uint32_t CheckRecordHmac(const uint8_t *rec, uint16_t version, const uint8_t *key, uint32_t keyLen,
                         const uint8_t *rmk) {
  // The 64-byte root master key is split: bytes 0-31 encrypt the records, bytes 32-63 key their
  // HMAC. The casts are there because UlsecBuff holds non-const pointers.
  UlsecBuff macKey{const_cast<uint8_t *>(rmk + 32), 32};
  UlsecBuff expected{const_cast<uint8_t *>(rec + f::kRecHmacOff), 32};
  UlsecBuff plain{const_cast<uint8_t *>(key), keyLen};
  if (version == 2) {
    // The stored bytes go in unchanged. These three pieces and their order must match what
    // BuildRecord feeds to the HMAC, or files written here could not be read back.
    UlsecBuff items[3] = {{const_cast<uint8_t *>(rec), sizeof(TeskMkInfo)},
                          {const_cast<uint8_t *>(rec + f::kRecPlainLenOff), 4}, plain};
    return UlsecCheckHmacCode(ULSEC_ALGID_HMAC_SHA256, items, 3, &macKey, &expected);
  }
  // Version 1 hashed the host (little-endian) form of the integers.
  uint8_t info[sizeof(TeskMkInfo)];
  // Decoding big-endian and encoding little-endian swaps just the integers and the years. A
  // domainId of 1, stored as 00 00 00 01, is hashed as 01 00 00 00.
  f::EncodeMkInfo(f::DecodeMkInfo(rec, Order::kBig), info, Order::kLittle);
  // Covers bytes 28-71, 44 in all: the algorithm id, which is swapped on its own below, and 40
  // bytes that are hashed as stored.
  uint8_t mid[f::kRecIvOff - f::kRecAlgOff];
  memcpy(mid, rec + f::kRecAlgOff, sizeof(mid));
  f::PutU32(mid, f::GetU32(rec + f::kRecAlgOff, Order::kBig), Order::kLittle);
  uint8_t plainLen[4];
  f::PutU32(plainLen, f::GetU32(rec + f::kRecPlainLenOff, Order::kBig), Order::kLittle);
  UlsecBuff items[4] = {{info, sizeof(info)}, {mid, sizeof(mid)}, {plainLen, 4}, plain};
  return UlsecCheckHmacCode(ULSEC_ALGID_HMAC_SHA256, items, 4, &macKey, &expected);
}

// Decodes, decrypts and checks one record into a new item; null when the record is unusable.
TeskMkItem *ReadRecord(const uint8_t *rec, uint16_t version, const uint8_t *rmk) {
  uint32_t cipherLen = f::GetU32(rec + f::kRecCipherLenOff, Order::kBig);
  // A length of 128 stored little-endian reads here as 0x80000000, which exceeds the capacity, and
  // swaps back to 128. The second test rejects values that are too large either way round, so
  // CacDecrypt never reads beyond the 128-byte cipher field.
  if (cipherLen > f::kRecCipherCap) cipherLen = __builtin_bswap32(cipherLen);  // written in host order
  if (cipherLen > f::kRecCipherCap) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Get the cipherlen of Mk fail.");
    return nullptr;
  }
  auto *item = static_cast<TeskMkItem *>(UlsecMemAlloc(sizeof(TeskMkItem)));
  if (item == nullptr) return nullptr;
  item->info = f::DecodeMkInfo(rec, Order::kBig);
  // For version 1 the stored algorithm id is not consulted for decryption, though it still enters
  // the HMAC.
  uint32_t alg = version == 1 ? ULSEC_ALGID_AES256_CBC : f::GetU32(rec + f::kRecAlgOff, Order::kBig);
  // Passed in as the capacity of item->key; after decryption it is compared, as the plain length,
  // with the length in the record.
  uint32_t keyLen = sizeof(item->key);
  uint32_t rc = CacDecrypt(alg, rmk, 32, rec + f::kRecIvOff, f::kIvLen, rec + f::kRecCipherOff, cipherLen,
                           item->key, &keyLen);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacDecrypt() fail.");
  } else if (keyLen != f::GetU32(rec + f::kRecPlainLenOff, Order::kBig) ||
             CheckRecordHmac(rec, version, item->key, keyLen, rmk) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The Hmac check of Mk domain %u keyId %u failed", item->info.domainId,
              item->info.keyId);
    rc = ULSEC_ERR_HMAC_MISMATCH;
  }
  if (rc == ULSEC_SUCCESS) {
    item->keyLen = keyLen;
    uint8_t digest[32];
    uint32_t dlen = sizeof(digest);
    // The hash has to be taken now, while item->key is still plain; AddMkToArray later masks the
    // key in place.
    rc = CacDigest(ULSEC_ALGID_SHA256, item->key, keyLen, digest, &dlen);
    memcpy(item->keyHash, digest, sizeof(item->keyHash));
    UlsecCleanse(digest, sizeof(digest));
  }
  if (rc != ULSEC_SUCCESS) {
    // The buffer may already hold a decrypted key, so it is cleared as well as freed. On success
    // the caller owns the item.
    UlsecMemClearFree(item, sizeof(TeskMkItem));
    return nullptr;
  }
  return item;
}

}  // namespace

// Loads what it can: an unusable record is skipped, not fatal, so on ULSEC_ERR_KSF_MK_INCOMPLETE
// the snapshot still holds the good keys. The root-key attributes and counter are set early and
// remain changed after later failures too.
uint32_t ReadKsf(const char *fileName, TeskKsfSnapshot *snapshot) {
  if (fileName == nullptr || snapshot == nullptr) return ULSEC_ERR_INVALID_ARG;
  TeskKsfRk rk;
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  uint32_t rc = ReadRootKey(fileName, &rk);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "ReadRootKey()=%u", rc);
    return rc;
  }
  snapshot->rkAttr = rk.attr;
  snapshot->updateCounter = rk.updateCounter;
  uint8_t rmk[TESK_RMK_LEN];
  UlsecWipeGuard wipeRmk(rmk, sizeof(rmk));
  UlsecBuff rmkBuf{rmk, sizeof(rmk)};
  // MakeRmk reports success as exactly 1 and bad parameters as 151, so a test for non-zero would
  // take that error for success.
  if (MakeRmk(&rk, &rmkBuf) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "MakeRmk() fail.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  UlsecHostFile file(fileName, TESK_FILE_READ_BINARY);
  if (file.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open the KSF fail");
    return ULSEC_ERR_OPEN_FILE;
  }
  // ReadRootKey has dealt with the header through the file name, so this handle skips the 256
  // bytes of flag and root-key block to reach the first record.
  if (UlsecFseek(file.get(), static_cast<long>(f::kHeaderLen), TESK_FILE_SEEK_SET) < 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "fseek fail.");
    return ULSEC_ERR_WRITE_FILE;
  }
  uint8_t rec[f::kRecordLen];
  UlsecWipeGuard wipeRec(rec, sizeof(rec));
  uint32_t added = 0;
  for (uint32_t i = 0; i < rk.mkNum; ++i) {
    if (!UlsecFread(rec, sizeof(rec), file.get())) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "ULSEC_FREAD_MUST fail.");
      continue;
    }
    TeskMkItem *item = ReadRecord(rec, rk.attr.version, rmk);
    if (item == nullptr) continue;
    uint32_t addRc = AddMkToArray(snapshot, item);
    if (addRc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "AddMkToArray() = %u", addRc);
      // After a failed insertion, such as a duplicate or a full array, the item still belongs to
      // this function; after a successful one it is left to the array.
      UlsecMemClearFree(item, sizeof(TeskMkItem));
      continue;
    }
    ++added;
    if (added % kDoEventsEvery == 0) UlsecDoEvents();
  }
  // Set even when some records were skipped, but left untouched by the earlier error returns.
  g_ksfVersion = rk.attr.version;
  // With mkNum 5 and one duplicate record, added ends at 4 and the load counts as incomplete.
  if (added != rk.mkNum) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Read MK from file fail, The header define MKs = %u, but success read MKs = %u.",
              rk.mkNum, added);
    return ULSEC_ERR_KSF_MK_INCOMPLETE;
  }
  return ULSEC_SUCCESS;
}

namespace {

// Builds one record of an item in rec (256 bytes, big-endian).
uint32_t BuildRecord(const TeskMkItem *item, const uint8_t *rmk, uint8_t *rec) {
  // The same buffer serves record after record, so clearing it keeps bytes of the previous one out
  // of the unused fields and the tail of the cipher field.
  memset(rec, 0, f::kRecordLen);
  f::EncodeMkInfo(item->info, rec, Order::kBig);
  f::PutU32(rec + f::kRecPlainLenOff, item->keyLen, Order::kBig);
  uint8_t plain[TESK_MK_KEY_CAPACITY];
  UlsecWipeGuard wipePlain(plain, sizeof(plain));
  // Must precede TeskUnmaskKey, which writes keyLen bytes into plain.
  if (item->keyLen > sizeof(plain)) return ULSEC_ERR_MEMORY_COPY;
  TeskUnmaskKey(item, plain);
  // A fresh IV is drawn for each record on each write, so an unchanged key is stored as different
  // ciphertext every time.
  if (CacRandom(rec + f::kRecIvOff, f::kIvLen) != ULSEC_SUCCESS) return ULSEC_ERR_RANDOM;
  UlsecBuff macKey{const_cast<uint8_t *>(rmk + 32), 32};
  // The HMAC covers the plain key and reads the info and plain length straight from rec, so both
  // must already be encoded there.
  UlsecBuff items[3] = {{rec, sizeof(TeskMkInfo)}, {rec + f::kRecPlainLenOff, 4}, {plain, item->keyLen}};
  UlsecBuff mac{rec + f::kRecHmacOff, 32};
  uint32_t rc = UlsecCreateHmacCode(ULSEC_ALGID_HMAC_SHA256, items, 3, &macKey, &mac);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Create HMAC fail.");
    return rc;
  }
  f::PutU32(rec + f::kRecAlgOff, ULSEC_ALGID_AES256_CBC, Order::kBig);
  // Goes in as the room available, 128 bytes, and is stored below as the length of the ciphertext.
  uint32_t cipherLen = f::kRecCipherCap;
  if (CacEncrypt(ULSEC_ALGID_AES256_CBC, rmk, 32, rec + f::kRecIvOff, f::kIvLen, plain, item->keyLen,
                 rec + f::kRecCipherOff, &cipherLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacEncrypt() fail.");
    return ULSEC_ERR_ENCRYPT;
  }
  f::PutU32(rec + f::kRecCipherLenOff, cipherLen, Order::kBig);
  return ULSEC_SUCCESS;
}

}  // namespace

// With rk given, its attributes, materials and salt are written, as for a new root key. With rk
// null, the present root key is kept and read back from snapshot->fileName.
uint32_t WriteKsf(TeskKsfSnapshot *snapshot, const char *fileName, const TeskKsfRk *rk) {
  if (snapshot == nullptr || fileName == nullptr) return ULSEC_ERR_INVALID_ARG;
  TeskKsfRk block;
  UlsecWipeGuard wipeBlock(&block, sizeof(block));
  if (rk != nullptr) {
    block = *rk;
  } else {
    // Done before fileName is opened for writing, because both names may refer to the same file.
    uint32_t rc = ReadRootKey(snapshot->fileName, &block);
    if (rc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "ReadRootKey() = %u", rc);
      return rc;
    }
    // The attributes in memory take precedence over those in the file. They are set before MakeRmk
    // so that the key is derived from the same block that is written.
    block.attr = snapshot->rkAttr;
  }
  // The root master key is derived before the file is touched, so that a missing constant or a
  // derivation failure leaves the file as it was.
  uint8_t rmk[TESK_RMK_LEN];
  UlsecWipeGuard wipeRmk(rmk, sizeof(rmk));
  UlsecBuff rmkBuf{rmk, sizeof(rmk)};
  if (MakeRmk(&block, &rmkBuf) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "MakeRmk() fail.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  UlsecHostFile file(fileName, TESK_FILE_WRITE_BINARY);
  if (file.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open file fail");
    return ULSEC_ERR_OPEN_FILE;
  }
  int32_t count = UlsecArrGetCount(snapshot->mkArray);
  // The count and the counter come from the snapshot in both cases. They lie inside the hashed
  // range, so they are set before encoding.
  block.mkNum = static_cast<uint32_t>(count);
  block.updateCounter = snapshot->updateCounter;
  uint8_t raw[f::kRkLen];
  UlsecWipeGuard wipeRaw(raw, sizeof(raw));
  f::EncodeRk(block, raw, Order::kBig);
  // Hashes the encoded bytes 0-191 and stores the result at 192, outside its own input.
  UlsecBuff hashIn{raw, f::kRkHashedLen};
  UlsecBuff hashOut{raw + f::kRkHashOff, 32};
  // From here on errors are kept in rc instead of returned, so that the flush and the close below
  // are still reached.
  uint32_t rc = ULSEC_SUCCESS;
  if (!UlsecCreateHashCode(ULSEC_ALGID_SHA256, &hashIn, 1, &hashOut)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "UlsecCreateHashCode() fail");
    rc = ULSEC_ERR_HASH_CREATE;
  } else if (!UlsecFwrite(g_ksfFlag, sizeof(g_ksfFlag), file.get()) || !UlsecFwrite(raw, sizeof(raw), file.get())) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Write file fail");
    rc = ULSEC_ERR_WRITE_FILE;
  }
  uint8_t rec[f::kRecordLen];
  UlsecWipeGuard wipeRec(rec, sizeof(rec));
  // Stops at the first failure. The header already names the full count, so a file cut short here
  // reads back as incomplete.
  for (int32_t i = 0; i < count && rc == ULSEC_SUCCESS; ++i) {
    auto *item = static_cast<const TeskMkItem *>(UlsecArrGetAt(snapshot->mkArray, i));
    if (item == nullptr) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "memory access fail.");
      rc = ULSEC_ERR_ARRAY;
      break;
    }
    rc = BuildRecord(item, rmk, rec);
    if (rc == ULSEC_SUCCESS && !UlsecFwrite(rec, sizeof(rec), file.get())) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Write file fail");
      rc = ULSEC_ERR_WRITE_FILE;
    }
    if (i != 0 && i % kDoEventsEvery == 0) UlsecDoEvents();
  }
  // Buffered data may fail to reach the file only at the flush or the close, so both results
  // count. An earlier error in rc is kept, as it is closer to the cause.
  if (UlsecFflush(file.get()) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Data flush for ksf writing failed, ferror return %d.", UlsecFerrno(file.get()));
    if (rc == ULSEC_SUCCESS) rc = ULSEC_ERR_WRITE_FILE;
  }
  if (file.Close() != 0 && rc == ULSEC_SUCCESS) rc = ULSEC_ERR_WRITE_FILE;
  return rc;
}
