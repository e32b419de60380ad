// Data protection: sizes, round trips, the openssl tool as an independent reader, headers and trailers
// refused before any key is read, tampering, and the master key found by its hash alone.
#include "sdp.h"

#include <gtest/gtest.h>

#include "cac.h"
#include "tesk_api_fixture.h"

namespace {

using tesk_test::Bytes;

// Lies outside the reserved ids 1024 to 1056, which TeskAddDomainEx refuses.
constexpr uint32_t kDomain = 50;

// Starts each test with domain 50 holding one registered 112-byte key, id 1, which is active. The
// static helpers return result codes instead of asserting success, so the refusal tests can use
// them too.
class SdpTest : public tesk_test::TeskApiFixture {
 protected:
  // The order matters: a key can be registered only into a domain of registered keys, and
  // encryption takes the domain's active key. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    TeskApiFixture::SetUp();
    AddImportDomain(kDomain);
    ASSERT_EQ(Register(kDomain, 1, KeyOf(1, 112)), 0u);
    ASSERT_EQ(TeskActivateMk(kDomain, 1), 0u);
  }
  // The bytes depend only on the index (5, 18, 31, ...), so a test can call this again to get the
  // expected plaintext. As 13 is odd, the pattern repeats only after 256 bytes, and swapped or
  // shifted cipher blocks would show up in a comparison.
  static Bytes Plain(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 13 + 5);
    return p;
  }
  // version 0: no HMAC; 2 or 3: with an HMAC trailer of that header version.
  static uint32_t Encrypt(uint32_t alg, uint32_t hmacAlg, uint32_t version, const Bytes &plain, Bytes *out) {
    // Sized for the HMAC form even when none is asked for: plainLen + 164 also covers the plainLen
    // + 80 that SdpEncryptEx needs. The same variable then goes in as the capacity and comes back
    // as the length written, e.g. 264 in and 176 out for 100 bytes without HMAC.
    uint32_t len = 0;
    EXPECT_EQ(SdpGetCipherDataLenWithHmacEx(static_cast<uint32_t>(plain.size()), &len), 0u);
    out->assign(len, 0);
    static const uint8_t kNothing = 0;  // empty input still needs a pointer
    const uint8_t *in = plain.empty() ? &kNothing : plain.data();
    const auto n = static_cast<uint32_t>(plain.size());
    uint32_t rc;
    if (version == 0) {
      rc = SdpEncryptEx(kDomain, alg, in, n, out->data(), &len);
    } else if (version == 2) {
      rc = SdpEncryptWithHmacEx(kDomain, alg, hmacAlg, in, n, out->data(), &len);
    } else {
      rc = SdpEncryptWithHmacV3(kDomain, alg, hmacAlg, in, n, out->data(), &len);
    }
    if (rc == 0) out->resize(len);
    return rc;
  }
  // The buffer is as long as the whole ciphertext, so it is large enough for the plaintext. It is
  // filled with 0xAA so that zeroing by SdpDecryptEx can be told from a buffer never touched. On
  // failure it keeps its full size, and callers compare all of it with zeros.
  static uint32_t Decrypt(const Bytes &cipher, Bytes *plain) {
    uint32_t len = static_cast<uint32_t>(cipher.size());
    plain->assign(len, 0xAA);
    // Domain 0 is passed on purpose: the key must be found from the header, not from this
    // argument.
    uint32_t rc = SdpDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipher.size()), plain->data(), &len);
    if (rc == 0) plain->resize(len);
    return rc;
  }
};

TEST_F(SdpTest, SizesAndLimits) {
  struct Case {
    bool hmac;
    uint32_t plainLen;
    uint32_t rc, size;
  };
  // 80 is the header plus a full padding block (64 + 16); 164 adds the trailer header and the
  // longest MAC (20 + 64). The limits sit where the 32-bit sum overflows: 0xFFFFFFAF + 80 is
  // 0xFFFFFFFF, and one byte more is refused with 151. With HMAC the last length that fits is
  // 0xFFFFFF5B.
  const Case cases[] = {
      {false, 0, 0, 80},           {false, 100, 0, 180},         {false, 0xFFFFFFAF, 0, 0xFFFFFFFF},
      {false, 0xFFFFFFB0, 151, 0}, {true, 100, 0, 264},          {true, 0xFFFFFF5B, 0, 0xFFFFFFFF},
      {true, 0xFFFFFF5C, 151, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plainLen);
    uint32_t size = 0;
    uint32_t rc = c.hmac ? SdpGetCipherDataLenWithHmacEx(c.plainLen, &size) : SdpGetCipherDataLenEx(c.plainLen, &size);
    EXPECT_EQ(rc, c.rc);
    // The size is compared only on success; the 0 in the refused rows is a filler.
    if (rc == 0) {
      EXPECT_EQ(size, c.size);
    }
  }
  EXPECT_EQ(SdpGetCipherDataLenEx(1, nullptr), ULSEC_ERR_INVALID_ARG);
}

TEST_F(SdpTest, RoundTrips) {
  struct Case {
    uint32_t alg, hmacAlg, version;
    size_t plainLen, cipherLen;
  };
  // The lengths are sums of header, padded data, trailer header and MAC. Padding always adds at
  // least one byte, so 0 bytes become 16 and 16 become 32, while 15 still fit in 16.
  const Case cases[] = {
      {ULSEC_ALGID_AES128_CBC, 0, 0, 0, 64 + 16},
      {ULSEC_ALGID_AES128_CBC, 0, 0, 16, 64 + 32},
      {ULSEC_ALGID_AES256_CBC, ULSEC_ALGID_HMAC_SHA256, 2, 100, 64 + 112 + 20 + 32},
      {ULSEC_ALGID_AES256_CBC, ULSEC_ALGID_HMAC_SHA256, 3, 100, 64 + 112 + 20 + 32},
      {ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA512, 2, 15, 64 + 16 + 20 + 64},
      {ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA384, 3, 1000, 64 + 1008 + 20 + 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.alg << "/" << c.hmacAlg << " v" << c.version << " " << c.plainLen);
    Bytes cipher, plain;
    ASSERT_EQ(Encrypt(c.alg, c.hmacAlg, c.version, Plain(c.plainLen), &cipher), 0u);
    EXPECT_EQ(cipher.size(), c.cipherLen);
    SdpCipherHdr h;
    ASSERT_EQ(SdpGetCipherHeaderEx(cipher.data(), static_cast<uint32_t>(cipher.size()), &h), 0u);
    // Version 0 is only this test's mark for "no HMAC"; such a ciphertext carries header version 2
    // with hmacFlag 0.
    EXPECT_EQ(h.version, c.version == 0 ? 2u : c.version);
    EXPECT_EQ(h.hmacFlag, c.version == 0 ? 0u : 1u);
    EXPECT_EQ(std::make_pair(h.domainId, h.keyId), std::make_pair(kDomain, 1u));
    ASSERT_EQ(Decrypt(cipher, &plain), 0u);
    EXPECT_EQ(plain, Plain(c.plainLen));
  }
}

// The work key and the data decoded with the openssl tool alone, from the layout and the plain master key.
TEST_F(SdpTest, CiphertextDecodesWithTheOpensslTool) {
  Bytes cipher;
  const Bytes plain = Plain(37);
  ASSERT_EQ(Encrypt(ULSEC_ALGID_AES128_CBC, 0, 0, plain, &cipher), 0u);
  // Each byte is widened to uint32_t before the shift, since a byte promoted to int and shifted by
  // 24 could reach the sign bit.
  auto be32 = [&](size_t off) {
    return uint32_t{cipher[off]} << 24 | uint32_t{cipher[off + 1]} << 16 | uint32_t{cipher[off + 2]} << 8 |
           cipher[off + 3];
  };
  EXPECT_EQ(be32(0), 2u);
  EXPECT_EQ(be32(16), ULSEC_ALGID_AES128_CBC);
  const std::string salt = tesk_test::Hex(&cipher[28], 8), iv = tesk_test::Hex(&cipher[36], 16);
  const uint32_t dataLen = be32(60);
  // 37 bytes take 11 bytes of padding to reach 48.
  ASSERT_EQ(dataLen, 48u);
  int status = 0;
  // The password is the whole 112-byte master key, and 16 bytes are derived because the cipher is
  // AES-128. A change of digest, salt or iteration count in the library would give another key and
  // fail here.
  const std::string wk = tesk_test::Run("openssl kdf -keylen 16 -kdfopt digest:SHA256 -kdfopt hexpass:" +
                                            tesk_test::Hex(KeyOf(1, 112)) + " -kdfopt hexsalt:" + salt +
                                            " -kdfopt iter:1 PBKDF2",
                                        &status);
  ASSERT_EQ(status, 0);
  const std::string in = root_.File("data.bin");
  // Only the data part goes to the tool, which knows nothing of the 64-byte header.
  tesk_test::WriteFile(in, Bytes(cipher.begin() + 64, cipher.begin() + 64 + dataLen));
  // The tool strips the padding itself, so its output is compared directly with the 37 plaintext
  // bytes.
  const std::string out = tesk_test::Run("openssl enc -d -aes-128-cbc -K " + tesk_test::Hex(tesk_test::Unhex(wk)) +
                                             " -iv " + iv + " -in " + in,
                                         &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Bytes(out.begin(), out.end()), plain);
}

TEST_F(SdpTest, BadHeadersAndTrailersAreRefusedBeforeAnyKeyIsRead) {
  Bytes good;
  ASSERT_EQ(Encrypt(ULSEC_ALGID_AES256_CBC, ULSEC_ALGID_HMAC_SHA256, 2, Plain(40), &good), 0u);
  // Changes one or two bytes in a copy of the good ciphertext. Fields are big-endian, so the low
  // byte of a field is its last: 3 for the version, 7 for hmacFlag, 19 for the algorithm, 63 for
  // cipherLen. An off2 of 0 means no second change.
  auto with = [&](size_t off, uint8_t value, size_t off2 = 0, uint8_t value2 = 0) {
    Bytes b = good;
    b[off] = value;
    if (off2 != 0) b[off2] = value2;
    return b;
  };
  struct Case {
    const char *what;
    Bytes cipher;
    uint32_t want;
  };
  // The longest trailer is 20 + 64 = 84 bytes, so 85 is one too many; the 20 bytes of the short
  // one leave no room for a MAC.
  Bytes longTrailer = good;
  longTrailer.insert(longTrailer.end(), 33, 0);  // 20 + 32 + 33 = 85
  Bytes shortTrailer(good.begin(), good.end() - 32);  // 20 left
  // The good cipherLen is 48 (0x30). Clearing byte 63 makes it 0, and 0x10 in byte 62 makes it
  // 0x1030 = 4144, though only 100 bytes follow the header.
  const Case cases[] = {
      {"version 4", with(3, 4), ULSEC_ERR_INVALID_ARG},
      {"version 1", with(3, 1), ULSEC_ERR_INVALID_ARG},
      {"hmacFlag 2", with(7, 2), ULSEC_ERR_INVALID_ARG},
      {"algorithm of no class", with(19, 0x63), ULSEC_ERR_INVALID_ARG},
      {"cipherLen 0", with(63, 0), ULSEC_ERR_INVALID_ARG},
      {"digest as cipher", with(18, 0x04, 19, 0x04), ULSEC_ERR_SDP_ALG},  // 0x404, SHA-256
      {"cipherLen beyond the data", with(62, 0x10), ULSEC_ERR_CIPHER_BUFF},
      {"header cut short", Bytes(good.begin(), good.begin() + 63), ULSEC_ERR_CIPHER_BUFF},
  };
  const Case trailerCases[] = {
      {"trailer of 85 bytes", longTrailer, ULSEC_ERR_INVALID_ARG},
      {"trailer of 20 bytes", shortTrailer, ULSEC_ERR_CIPHER_BUFF},
  };
  // With the component stopped no key can be read: every refusal comes from the bytes alone.
  Bytes plain;
  ASSERT_EQ(Decrypt(good, &plain), 0u);
  UlsecFinalizeEx();
  // The control for the cases below: even the good ciphertext fails now, so a case that got as far
  // as the key lookup could not be mistaken for a header check.
  EXPECT_NE(Decrypt(good, &plain), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decrypt(c.cipher, &plain), c.want);
  }
  // The trailer is read after the data was decrypted, so those cases run with the keys loaded.
  ASSERT_EQ(Start(TESK_ROLE_MASTER), 0u);
  // Domains live only in memory, so the restart dropped domain 50, while key 1 comes back from the
  // key-store files.
  AddImportDomain(kDomain);
  for (const Case &c : trailerCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decrypt(c.cipher, &plain), c.want);
    // The data was already decrypted when the trailer was refused, so the buffer must have been
    // zeroed again.
    EXPECT_EQ(plain, Bytes(plain.size(), 0));
  }
}

TEST_F(SdpTest, TamperedCiphertextFailsAndLeavesNoPlaintext) {
  Bytes good;
  ASSERT_EQ(Encrypt(ULSEC_ALGID_AES256_CBC, ULSEC_ALGID_HMAC_SHA256, 2, Plain(100), &good), 0u);
  const size_t data = 64, trailer = 64 + 112;
  // A row with only one possible result repeats it in alsoAccepted.
  struct Case {
    const char *what;
    size_t offset;
    uint32_t want, alsoAccepted;
  };
  // Changing the first data byte garbles blocks 0 and 1 but not the padding block, so the MAC
  // check catches it. A changed work-key salt gives a wrong key and random padding: usually a
  // decrypt error, but now and then the padding looks valid and the MAC check refuses instead.
  const Case cases[] = {
      {"first data byte", data, ULSEC_ERR_HMAC_MISMATCH, ULSEC_ERR_DECRYPT},
      // CBC: a flipped bit of the block before the padding block flips the same bit of the padding's
      // last byte (12 becomes 13), which no valid padding of 112 bytes holds. A bit of the padding block
      // itself would scramble it, and leave a valid padding about once in 256 runs.
      {"data byte before the padding block", data + 80 + 15, ULSEC_ERR_DECRYPT, ULSEC_ERR_DECRYPT},
      {"first MAC byte", trailer + 20, ULSEC_ERR_HMAC_MISMATCH, ULSEC_ERR_HMAC_MISMATCH},
      {"last MAC byte", trailer + 20 + 31, ULSEC_ERR_HMAC_MISMATCH, ULSEC_ERR_HMAC_MISMATCH},
      {"HMAC salt", trailer + 4, ULSEC_ERR_HMAC_MISMATCH, ULSEC_ERR_HMAC_MISMATCH},
      {"salt of the work key", 28, ULSEC_ERR_DECRYPT, ULSEC_ERR_HMAC_MISMATCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.offset] ^= 0x01;
    Bytes plain;
    uint32_t rc = Decrypt(bad, &plain);
    EXPECT_TRUE(rc == c.want || rc == c.alsoAccepted) << rc;
    EXPECT_EQ(plain, Bytes(plain.size(), 0));
  }
}

TEST_F(SdpTest, KeyIsFoundByItsHashWhenItsIdIsGone) {
  // Key 2 holds the same bytes as key 1 under another id.
  ASSERT_EQ(Register(kDomain, 2, KeyOf(1, 112)), 0u);
  Bytes cipher, plain;
  // The header now names key id 1 and its hash.
  ASSERT_EQ(Encrypt(ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA256, 2, Plain(30), &cipher), 0u);
  ASSERT_EQ(TeskActivateMk(kDomain, 2), 0u);
  ASSERT_EQ(TeskRmvMk(kDomain, 1), 0u);
  // Id 1 is gone, so the lookup falls back to the hash and finds key 2, although the header names
  // another id.
  ASSERT_EQ(Decrypt(cipher, &plain), 0u);
  EXPECT_EQ(plain, Plain(30));
  // Without any key of that hash the ciphertext cannot be read.
  ASSERT_EQ(Register(kDomain, 3, KeyOf(3, 112)), 0u);
  // Key 3 has other bytes and so another hash. With key 2 removed as well, neither the id nor the
  // hash leads to a key.
  ASSERT_EQ(TeskActivateMk(kDomain, 3), 0u);
  ASSERT_EQ(TeskRmvMk(kDomain, 2), 0u);
  EXPECT_EQ(Decrypt(cipher, &plain), ULSEC_ERR_MK_NOT_FOUND);
}

TEST_F(SdpTest, EncryptionRefusals) {
  const Bytes plain = Plain(10);
  Bytes out(200);
  struct Case {
    const char *what;
    uint32_t domain, alg, hmacAlg;
    uint32_t capacity;
    uint32_t want;
  };
  // The capacity is checked against the fixed size rule, not the bytes really needed: 10 bytes
  // need 90 without HMAC and 174 with it, so 89 and 173 are refused although the results would
  // take only 80 and 132.
  const Case cases[] = {
      {"digest as cipher", kDomain, ULSEC_ALGID_SHA256, 0, 200, ULSEC_ERR_ALG_TYPE},
      {"unknown cipher", kDomain, 99, 0, 200, ULSEC_ERR_ALG_TYPE},
      {"buffer one short", kDomain, ULSEC_ALGID_AES128_CBC, 0, 89, ULSEC_ERR_OUTPUT_BUFF_SMALL},
      {"domain without an active key", 1, ULSEC_ALGID_AES128_CBC, 0, 200, ULSEC_ERR_MK_NOT_FOUND},
      {"cipher as HMAC", kDomain, ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_AES256_CBC, 200, ULSEC_ERR_ALG_TYPE},
      {"HMAC buffer one short", kDomain, ULSEC_ALGID_AES128_CBC, ULSEC_ALGID_HMAC_SHA256, 173,
       ULSEC_ERR_OUTPUT_BUFF_SMALL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, because the call may overwrite it with the length written.
    uint32_t len = c.capacity;
    uint32_t rc = c.hmacAlg == 0
                      ? SdpEncryptEx(c.domain, c.alg, plain.data(), 10, out.data(), &len)
                      : SdpEncryptWithHmacEx(c.domain, c.alg, c.hmacAlg, plain.data(), 10, out.data(), &len);
    EXPECT_EQ(rc, c.want);
  }
}

}  // namespace
