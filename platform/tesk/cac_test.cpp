// The crypto adapter against the openssl tool, and its edge cases.
#include "cac.h"

#include <gtest/gtest.h>

#include "tesk_test_util.h"

namespace {

using tesk_test::Bytes;
using tesk_test::Hex;
using tesk_test::Unhex;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

class CacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UlsecCallbacks table = tesk_test::AdapterCallbacks();
    ASSERT_EQ(UlsecRegFuncEx(&table), 0u);
  }
  void TearDown() override { UlsecResetCallbacks(); }
  tesk_test::SandboxRoot root_;
};

enum class Kind { kCipher, kDigest, kHmac, kPbkdf2 };
struct KnownAnswer {
  const char *name;
  Kind kind;
  uint32_t id;
  size_t keyLen;   // cipher or HMAC key, PBKDF2 password
  size_t dataLen;  // plaintext, message, PBKDF2 salt
  int32_t iterations;
  const char *tool;  // the openssl tool's name for the algorithm
};

constexpr KnownAnswer kKnownAnswers[] = {
    {"aes128 0", Kind::kCipher, ULSEC_ALGID_AES128_CBC, 16, 0, 0, "aes-128-cbc"},
    {"aes128 15", Kind::kCipher, ULSEC_ALGID_AES128_CBC, 16, 15, 0, "aes-128-cbc"},
    {"aes128 16", Kind::kCipher, ULSEC_ALGID_AES128_CBC, 16, 16, 0, "aes-128-cbc"},
    {"aes128 100", Kind::kCipher, ULSEC_ALGID_AES128_CBC, 16, 100, 0, "aes-128-cbc"},
    {"aes256 0", Kind::kCipher, ULSEC_ALGID_AES256_CBC, 32, 0, 0, "aes-256-cbc"},
    {"aes256 15", Kind::kCipher, ULSEC_ALGID_AES256_CBC, 32, 15, 0, "aes-256-cbc"},
    {"aes256 16", Kind::kCipher, ULSEC_ALGID_AES256_CBC, 32, 16, 0, "aes-256-cbc"},
    {"aes256 100", Kind::kCipher, ULSEC_ALGID_AES256_CBC, 32, 100, 0, "aes-256-cbc"},
    {"sha256", Kind::kDigest, ULSEC_ALGID_SHA256, 0, 100, 0, "sha256"},
    {"sha384", Kind::kDigest, ULSEC_ALGID_SHA384, 0, 100, 0, "sha384"},
    {"sha512", Kind::kDigest, ULSEC_ALGID_SHA512, 0, 100, 0, "sha512"},
    {"hmac sha256", Kind::kHmac, ULSEC_ALGID_HMAC_SHA256, 32, 100, 0, "SHA256"},
    {"hmac sha512", Kind::kHmac, ULSEC_ALGID_HMAC_SHA512, 64, 100, 0, "SHA512"},
    {"pbkdf2 sha256 x1", Kind::kPbkdf2, ULSEC_ALGID_PBKDF2_HMAC_SHA256, 32, 32, 1, "SHA256"},
    {"pbkdf2 sha256 x10000", Kind::kPbkdf2, ULSEC_ALGID_PBKDF2_HMAC_SHA256, 32, 32, 10000, "SHA256"},
};

TEST_F(CacTest, KnownAnswersMatchTheOpensslTool) {
  const std::string in = root_.File("in");
  for (const KnownAnswer &c : kKnownAnswers) {
    SCOPED_TRACE(c.name);
    Bytes key = Pattern(c.keyLen, 0x11);
    Bytes data = Pattern(c.dataLen, 0x40);
    tesk_test::WriteFile(in, data);
    data.reserve(1);  // a real buffer even for 0 bytes: a null plaintext is refused
    Bytes ours(256);
    uint32_t ourLen = static_cast<uint32_t>(ours.size());
    std::string tool;
    switch (c.kind) {
      case Kind::kCipher: {
        Bytes iv = Pattern(16, 0x90);
        ASSERT_EQ(CacEncrypt(c.id, key.data(), c.keyLen, iv.data(), 16, data.data(), c.dataLen, ours.data(), &ourLen),
                  0u);
        tool = "openssl enc -" + std::string(c.tool) + " -K " + Hex(key) + " -iv " + Hex(iv) + " -in " + in +
               " | od -An -v -tx1";
        // And back again through the adapter.
        Bytes plain(256);
        uint32_t plainLen = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(CacDecrypt(c.id, key.data(), c.keyLen, iv.data(), 16, ours.data(), ourLen, plain.data(), &plainLen),
                  0u);
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plainLen), data);
        break;
      }
      case Kind::kDigest:
        ASSERT_EQ(CacDigest(c.id, data.data(), c.dataLen, ours.data(), &ourLen), 0u);
        tool = "openssl dgst -" + std::string(c.tool) + " -binary " + in + " | od -An -v -tx1";
        break;
      case Kind::kHmac:
        ASSERT_EQ(CacHmac(c.id, key.data(), c.keyLen, data.data(), c.dataLen, ours.data(), &ourLen), 0u);
        tool = "openssl mac -digest " + std::string(c.tool) + " -macopt hexkey:" + Hex(key) + " -in " + in + " HMAC";
        break;
      case Kind::kPbkdf2:
        ourLen = 64;
        ASSERT_EQ(CacPbkdf2(c.id, key.data(), c.keyLen, data.data(), c.dataLen, c.iterations, ourLen, ours.data()), 0u);
        tool = "openssl kdf -keylen 64 -kdfopt digest:" + std::string(c.tool) + " -kdfopt hexpass:" + Hex(key) +
               " -kdfopt hexsalt:" + Hex(data) + " -kdfopt iter:" + std::to_string(c.iterations) + " PBKDF2";
        break;
    }
    int status = -1;
    Bytes theirs = Unhex(tesk_test::Run(tool, &status));
    ASSERT_EQ(status, 0) << tool;
    EXPECT_EQ(Hex(ours.data(), ourLen), Hex(theirs));
  }
}

TEST_F(CacTest, AlgorithmClassesAndSizes) {
  struct Case {
    uint32_t id, type, hmacSize, keyLen, ivLen, blockSize;
  };
  constexpr Case kCases[] = {
      {5, CAC_ALGTYPE_SYMM, 0, 16, 16, 16},        {7, CAC_ALGTYPE_SYMM, 0, 32, 16, 16},
      {1028, CAC_ALGTYPE_DIGEST, 0, 0, 0, 0},      {1030, CAC_ALGTYPE_DIGEST, 0, 0, 0, 0},
      {2052, CAC_ALGTYPE_HMAC, 32, 0, 0, 0},       {2053, CAC_ALGTYPE_HMAC, 48, 0, 0, 0},
      {2054, CAC_ALGTYPE_HMAC, 64, 0, 0, 0},       {3076, CAC_ALGTYPE_PBKDF2, 0, 0, 0, 0},
      {3078, CAC_ALGTYPE_PBKDF2, 0, 0, 0, 0},      {6, CAC_ALGTYPE_UNKNOWN, 0, 0, 0, 0},
      {1027, CAC_ALGTYPE_UNKNOWN, 0, 0, 0, 0},     {2051, CAC_ALGTYPE_UNKNOWN, 0, 0, 0, 0},
      {3079, CAC_ALGTYPE_UNKNOWN, 0, 0, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CacAlgIdToType(c.id), c.type);
    EXPECT_EQ(CacHMACSize(c.id), c.hmacSize);
    EXPECT_EQ(CacSymmKeyLen(c.id), c.keyLen);
    EXPECT_EQ(CacSymmIvLen(c.id), c.ivLen);
    EXPECT_EQ(CacSymmBlockSize(c.id), c.blockSize);
  }
}

TEST_F(CacTest, EncryptionEdges) {
  const Bytes key16 = Pattern(16, 1), key32 = Pattern(32, 2), iv = Pattern(16, 3), plain = Pattern(64, 4);
  struct Case {
    const char *name;
    uint32_t id;
    const Bytes *key;
    uint32_t plainLen;
    uint32_t capacity;
    uint32_t rc;
    uint32_t cipherLen;  // when rc is 0
  };
  const Case kCases[] = {
      {"0 bytes give one block", 5, &key16, 0, 64, 0, 16},
      {"15 bytes give one block", 5, &key16, 15, 64, 0, 16},
      {"16 bytes give two blocks", 5, &key16, 16, 64, 0, 32},
      {"capacity of exactly the plaintext", 5, &key16, 16, 16, ULSEC_ERR_OUTPUT_BUFF_SMALL, 0},
      {"capacity below the plaintext", 5, &key16, 16, 15, ULSEC_ERR_INVALID_ARG, 0},
      {"16-byte key for AES-256", 7, &key16, 16, 64, ULSEC_ERR_CRYPTO_LIB, 0},
      {"unknown id", 6, &key16, 16, 64, ULSEC_ERR_CRYPTO_LIB, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(64);
    uint32_t len = c.capacity;
    EXPECT_EQ(CacEncrypt(c.id, c.key->data(), c.key->size(), iv.data(), 16, plain.data(), c.plainLen, out.data(), &len),
              c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(len, c.cipherLen);
    }
  }
  // A wrong key of the right length fails at the padding check rather than giving wrong data.
  Bytes cipher(64), back(64);
  uint32_t clen = 64, plen = 64;
  ASSERT_EQ(CacEncrypt(7, key32.data(), 32, iv.data(), 16, plain.data(), 40, cipher.data(), &clen), 0u);
  Bytes other = key32;
  other[0] ^= 1;
  EXPECT_EQ(CacDecrypt(7, other.data(), 32, iv.data(), 16, cipher.data(), clen, back.data(), &plen),
            ULSEC_ERR_CRYPTO_LIB);
  // A plain buffer too small for the plaintext.
  plen = 39;
  EXPECT_EQ(CacDecrypt(7, key32.data(), 32, iv.data(), 16, cipher.data(), clen, back.data(), &plen),
            ULSEC_ERR_MEMORY_COPY);
}

TEST_F(CacTest, Pbkdf2ChecksInOrder) {
  const Bytes pw = Pattern(8, 1), salt = Pattern(8, 2);
  Bytes out(32);
  struct Case {
    const char *name;
    const uint8_t *pw;
    uint32_t pwLen;
    uint32_t saltLen;
    int32_t iterations;
    uint32_t outLen;
    uint32_t id;
    uint32_t rc;
  };
  const Case kCases[] = {
      {"null password", nullptr, 8, 8, 1, 32, 3076, ULSEC_ERR_INVALID_ARG},
      {"salt length 0", pw.data(), 8, 0, 1, 32, 3076, ULSEC_ERR_INVALID_ARG},
      {"iterations 0", pw.data(), 8, 8, 0, 32, 3076, ULSEC_ERR_INVALID_ARG},
      {"negative iterations", pw.data(), 8, 8, -5, 32, 3076, ULSEC_ERR_INVALID_ARG},
      {"password length 0, output 32", pw.data(), 0, 8, 1, 32, 3076, ULSEC_ERR_INVALID_ARG},
      {"iterations checked before the id", pw.data(), 8, 8, 0, 32, 2052, ULSEC_ERR_INVALID_ARG},
      {"unknown id", pw.data(), 8, 8, 1, 32, 2052, ULSEC_ERR_CRYPTO_LIB},
      {"valid", pw.data(), 8, 8, 1, 32, 3078, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CacPbkdf2(c.id, c.pw, c.pwLen, salt.data(), c.saltLen, c.iterations, c.outLen, out.data()), c.rc);
  }
}

TEST_F(CacTest, FinishedOrReleasedContextLeavesTheVariableNull) {
  uint8_t out[64];
  const uint8_t key[32] = {1};
  struct Case {
    const char *name;
    bool hmac;
    bool release;
    uint32_t capacity;  // too small makes the finish fail
  };
  constexpr Case kCases[] = {
      {"digest final", false, false, 64}, {"digest final failing", false, false, 8},
      {"digest release", false, true, 64}, {"hmac final", true, false, 64},
      {"hmac final failing", true, false, 8}, {"hmac release", true, true, 64},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    CacCtx ctx = nullptr;
    ASSERT_EQ(c.hmac ? CacHmacInit(&ctx, 2052, key, 32) : CacDigestInit(&ctx, 1028), 0u);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(c.hmac ? CacHmacUpdate(ctx, key, 32) : CacDigestUpdate(ctx, key, 32), 0u);
    uint32_t len = c.capacity;
    if (c.release) {
      if (c.hmac) {
        CacHmacReleaseCtx(&ctx);
      } else {
        CacDigestReleaseCtx(&ctx);
      }
    } else {
      uint32_t rc = c.hmac ? CacHmacFinal(&ctx, out, &len) : CacDigestFinal(&ctx, out, &len);
      EXPECT_EQ(rc, c.capacity >= 32 ? 0u : ULSEC_ERR_CRYPTO_LIB);
    }
    EXPECT_EQ(ctx, nullptr);
    len = 64;
    EXPECT_EQ(c.hmac ? CacHmacFinal(&ctx, out, &len) : CacDigestFinal(&ctx, out, &len), ULSEC_ERR_INVALID_ARG);
    EXPECT_EQ(c.hmac ? CacHmacUpdate(ctx, key, 1) : CacDigestUpdate(ctx, key, 1), ULSEC_ERR_INVALID_ARG);
  }
}

int g_entropyCalls = 0;
bool CountingEntropy(uint8_t **buffer, size_t size) {
  ++g_entropyCalls;
  return Norvane_ULSECGetEntropy(buffer, size);
}
bool FailingEntropy(uint8_t **buffer, size_t) {
  *buffer = nullptr;
  return false;
}
bool g_hostRngFails = false;
bool HostRandom(uint8_t *buffer, size_t size) {
  memset(buffer, 0xA5, size);
  return !g_hostRngFails;
}

TEST_F(CacTest, RandomReseedsOnTheFirstCallOnly) {
  UlsecRngCallbacks rng{nullptr, CountingEntropy, Norvane_ULSECCleanupEntropy};
  ASSERT_EQ(UlsecSetRngCallbacks(&rng), 0u);
  g_entropyCalls = 0;
  const uint32_t before = TEST_CacRandomCallCount();
  uint8_t buf[32];
  ASSERT_EQ(CacRandom(buf, sizeof(buf)), 0u);
  // Each case runs in a process of its own, where this is the process's first call.
  EXPECT_EQ(g_entropyCalls, (before & ((1U << 23) - 1)) == 0 ? 1 : 0);
  const int afterFirst = g_entropyCalls;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(CacRandom(buf, sizeof(buf)), 0u);
  EXPECT_EQ(g_entropyCalls, afterFirst);
}

TEST_F(CacTest, RandomSources) {
  uint8_t buf[16];
  // A host generator that answers is used as it is.
  UlsecRngCallbacks host{HostRandom, nullptr, nullptr};
  ASSERT_EQ(UlsecSetRngCallbacks(&host), 0u);
  g_hostRngFails = false;
  ASSERT_EQ(CacRandom(buf, sizeof(buf)), 0u);
  EXPECT_EQ(buf[0], 0xA5);
  EXPECT_EQ(buf[15], 0xA5);
  // One that fails falls back to OpenSSL, whose first seeding needs the host's entropy: without it the
  // call fails rather than drawing from an unseeded generator.
  g_hostRngFails = true;
  UlsecRngCallbacks noEntropy{HostRandom, FailingEntropy, Norvane_ULSECCleanupEntropy};
  ASSERT_EQ(UlsecSetRngCallbacks(&noEntropy), 0u);
  const bool reseedDue = (TEST_CacRandomCallCount() & ((1U << 23) - 1)) == 0;
  EXPECT_EQ(CacRandom(buf, sizeof(buf)), reseedDue ? ULSEC_ERR_CRYPTO_LIB : 0u);
  EXPECT_EQ(CacRandom(buf, sizeof(buf)), 0u);
}

}  // namespace
