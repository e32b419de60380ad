// AES-256-GCM under a per-domain key derived from the node key, which is a master key of the
// key-management component's store.
#include "teska.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "norvane_tesk.h"

namespace {

// Both the size of an AES-256 key and of an HMAC-SHA-256 result, so a derived domain key is used
// whole, without cutting or stretching.
constexpr size_t kKeyLen = 32;
constexpr size_t kNodeKeyCap = 128;
// The node key: key 1 of the component's inner-key domain 0, made with every new store and kept as it
// is by a root-key renewal.
constexpr uint32_t kNodeKeyDomain = 0;
constexpr uint32_t kNodeKeyId = 1;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// First byte of each raw cipher text. TESKA_Decrypt refuses any other value, so changing it makes
// texts already stored unreadable.
constexpr unsigned char kVersion = 1;

// Guards the node key, its length and g_have_key. domain_key holds it just for the derivation; the
// ciphers then run unlocked on their own copy of the domain key.
std::mutex g_mu;
TESKA_LOG_FUNC g_log = nullptr;
unsigned char g_node_key[kNodeKeyCap];
uint32_t g_node_key_len = 0;
bool g_have_key = false;

// The text goes through "%s", so a percent sign in it is not read as a format. TESKA_Init calls
// this with g_mu held: a callback that calls back into TESKA functions taking that mutex would
// deadlock.
void log_line(uint32_t level, int line, const char *text) {
  if (g_log != nullptr) g_log(static_cast<uint32_t>(getpid()), level, "teska", line, 0, "%s", text);
}

// Writes 32 bytes to out: the HMAC, keyed with the node key, of a 12-letter label and the domain
// number, high byte first. Domain 258 ends the message with bytes 0, 0, 1, 2. False until
// TESKA_Init has succeeded.
bool domain_key(uint32_t domain, unsigned char *out) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_have_key) return false;
  // The label fills bytes 0 to 11 and the domain takes the last four. Changing the label or the
  // byte order changes each derived key, and existing cipher texts no longer decrypt.
  unsigned char info[16] = "teska-domain";
  info[12] = static_cast<unsigned char>(domain >> 24);
  info[13] = static_cast<unsigned char>(domain >> 16);
  info[14] = static_cast<unsigned char>(domain >> 8);
  info[15] = static_cast<unsigned char>(domain);
  unsigned int len = 0;
  return HMAC(EVP_sha256(), g_node_key, static_cast<int>(g_node_key_len), info, sizeof(info), out, &len) != nullptr &&
         len == kKeyLen;
}

// These bytes are authenticated but not stored in the cipher text: both directions rebuild them
// from the domain argument.
void aad_of(uint32_t domain, unsigned char *aad) {
  aad[0] = static_cast<unsigned char>(domain >> 24);
  aad[1] = static_cast<unsigned char>(domain >> 16);
  aad[2] = static_cast<unsigned char>(domain >> 8);
  aad[3] = static_cast<unsigned char>(domain);
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int TESKA_Init(TESKA_LOG_FUNC log, const char *primary_ks, const char *standby_ks) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_log = log;
  unsigned char key[kNodeKeyCap];
  uint32_t len = sizeof(key);
  // The key is read into a local buffer first. A failure also wipes the key loaded earlier, so
  // after a failed repeat call encryption and decryption return TESKA_ERR_KEYSTORE.
  if (NORVANE_TESK_ReadFileMk(primary_ks, standby_ks, kNodeKeyDomain, kNodeKeyId, key, &len) != 0 || len == 0) {
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(g_node_key, sizeof(g_node_key));
    g_have_key = false;
    log_line(1, __LINE__, "no readable key store");
    return TESKA_ERR_KEYSTORE;
  }
  // Wiped before the copy, so that a shorter new key leaves no tail of a longer old one.
  OPENSSL_cleanse(g_node_key, sizeof(g_node_key));
  memcpy(g_node_key, key, len);
  g_node_key_len = len;
  OPENSSL_cleanse(key, sizeof(key));
  g_have_key = true;
  return TESKA_OK;
}

extern "C" int TESKA_Encrypt(uint32_t domain, const char *text, uint32_t length, char **cipher,
                             uint32_t *cipher_length) {
  if (text == nullptr || length == 0 || cipher == nullptr || cipher_length == nullptr) return TESKA_ERR_PARA;
  unsigned char key[kKeyLen];
  if (!domain_key(domain, key)) return TESKA_ERR_KEYSTORE;
  // Version at 0, nonce at 1, text at 13, tag at 13 + length. Five bytes of text give 34 raw
  // bytes, printed as 68 hex digits.
  size_t raw_len = 1 + kNonceLen + length + kTagLen;
  auto *raw = static_cast<unsigned char *>(malloc(raw_len));
  if (raw == nullptr) return TESKA_ERR_MEMORY;
  raw[0] = kVersion;
  unsigned char aad[4];
  aad_of(domain, aad);
  int rc = TESKA_ERR_CRYPTO;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int out_len = 0;
  // The order matters: a fresh random nonce for each call, since GCM must not repeat one under the
  // same key; the additional data, with a null output, before the text; the tag after the final
  // step.
  if (ctx != nullptr && RAND_bytes(raw + 1, kNonceLen) == 1 &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, raw + 1) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &out_len, aad, sizeof(aad)) == 1 &&
      EVP_EncryptUpdate(ctx, raw + 1 + kNonceLen, &out_len, reinterpret_cast<const unsigned char *>(text),
                        static_cast<int>(length)) == 1 &&
      EVP_EncryptFinal_ex(ctx, raw + 1 + kNonceLen + out_len, &out_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, raw + 1 + kNonceLen + length) == 1) {
    auto *hex = static_cast<char *>(malloc(raw_len * 2 + 1));
    if (hex == nullptr) {
      rc = TESKA_ERR_MEMORY;
    } else {
      static const char digits[] = "0123456789abcdef";
      for (size_t i = 0; i < raw_len; ++i) {
        hex[2 * i] = digits[raw[i] >> 4];
        hex[2 * i + 1] = digits[raw[i] & 0xF];
      }
      hex[raw_len * 2] = '\0';
      *cipher = hex;
      *cipher_length = static_cast<uint32_t>(raw_len * 2);
      rc = TESKA_OK;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(raw, raw_len);
  free(raw);
  return rc;
}

extern "C" int TESKA_Decrypt(uint32_t domain, const char *cipher, uint32_t length, char **plain,
                             uint32_t *plain_length) {
  if (cipher == nullptr || plain == nullptr || plain_length == nullptr) return TESKA_ERR_PARA;
  // A line end as read from a file, or the terminating NUL a caller counts with a C text.
  while (length > 0 && (cipher[length - 1] == '\n' || cipher[length - 1] == '\r' || cipher[length - 1] == '\0')) {
    --length;
  }
  // The shortest valid text holds one byte: 1 + 12 + 1 + 16 = 30 raw bytes, 60 digits. Input
  // trimmed to nothing is refused here too.
  if (length % 2 != 0 || length / 2 < 1 + kNonceLen + 1 + kTagLen) return TESKA_ERR_CRYPTO;
  size_t raw_len = length / 2;
  std::string raw(raw_len, '\0');
  for (size_t i = 0; i < raw_len; ++i) {
    int hi = hexval(cipher[2 * i]);
    int lo = hexval(cipher[2 * i + 1]);
    if (hi < 0 || lo < 0) return TESKA_ERR_CRYPTO;
    raw[i] = static_cast<char>(hi << 4 | lo);
  }
  auto *r = reinterpret_cast<unsigned char *>(raw.data());
  if (r[0] != kVersion) return TESKA_ERR_CRYPTO;
  unsigned char key[kKeyLen];
  if (!domain_key(domain, key)) return TESKA_ERR_KEYSTORE;
  size_t text_len = raw_len - 1 - kNonceLen - kTagLen;
  auto *out = static_cast<char *>(malloc(text_len + 1));
  if (out == nullptr) {
    OPENSSL_cleanse(key, sizeof(key));
    return TESKA_ERR_MEMORY;
  }
  unsigned char aad[4];
  aad_of(domain, aad);
  int rc = TESKA_ERR_CRYPTO;
  int out_len = 0;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The tag is set before the final step, which compares it. Until that returns 1 the bytes in out
  // are unverified, so the caller's pointers are set just in the success branch.
  if (ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, r + 1) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &out_len, aad, sizeof(aad)) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out), &out_len, r + 1 + kNonceLen,
                        static_cast<int>(text_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, r + 1 + kNonceLen + text_len) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out) + out_len, &out_len) == 1) {
    out[text_len] = '\0';
    *plain = out;
    *plain_length = static_cast<uint32_t>(text_len);
    rc = TESKA_OK;
  } else {
    OPENSSL_cleanse(out, text_len + 1);
    free(out);
  }
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(raw.data(), raw.size());
  return rc;
}

extern "C" int TESKA_CreateKeyStore(const char *path) {
  if (path == nullptr || path[0] == '\0') return TESKA_ERR_PARA;
  // The component writes a primary and a standby copy; the standby is made under a free name beside the
  // file and removed again: the caller copies the file where its standby belongs.
  std::string standby = std::string(path) + ".standby.XXXXXX";
  // mkstemp creates the file to find a unique name; it is unlinked again so that the component
  // finds the name free.
  int fd = mkstemp(standby.data());
  if (fd < 0) return TESKA_ERR_KEYSTORE;
  close(fd);
  unlink(standby.c_str());
  int rc = NORVANE_TESK_CreateKeyStoreFiles(path, standby.c_str());
  // Runs whatever the result, so a failed creation leaves no standby copy behind either.
  unlink(standby.c_str());
  return rc == 0 ? TESKA_OK : TESKA_ERR_KEYSTORE;
}
